#include "Classes/shell/widgets/async_image_view.h"

#include <atomic>
#include <cmath>

#include "Classes/shell/widgets/decoded_image_cache.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/screen.h"

using namespace platform;

namespace {

std::atomic<ImageLoadPool*> gPool{nullptr};

ImageLoadPool& pool() {
    ImageLoadPool* p = gPool.load();
    return p ? *p : ImageLoadPool::shared();
}

// The pixels a control of this size shows; at least one each way.
std::pair<int, int> shownPixels(const Size& s) {
    const double scale = Screen::scale() > 0 ? Screen::scale() : 1;
    auto side = [&](double points) {
        const double px = std::ceil(points * scale);
        return std::isfinite(px) && px >= 1 ? static_cast<int>(std::min(px, 65536.0)) : 1;
    };
    return {side(s.width), side(s.height)};
}

// The picture of `url` at the size it is shown at, decoded once for every
// control that shows it; `done` runs on this thread or the decoding one.
void loadPicture(const ImageCache& cache, const std::string& url, std::pair<int, int> box,
                 const std::function<void(const DecodedImageCache::Result&)>& done) {
    auto source = cache.pictureSource(url);
    auto decode = [&]() -> DecodedImageCache::Result {
        return cache.getImageFromUrl(
            url, [&](const ImageBytes& bytes) { return Image::fromDataCovering(bytes, box.first, box.second); });
    };
    if (!source) {
        done(decode());
        return;
    }
    DecodedImageCache::shared().load({*source, box.first, box.second}, decode, done);
}

}  // namespace

void AsyncImageView::setLoadPool(ImageLoadPool* p) { gPool.store(p); }

AsyncImageView::AsyncImageView(const Rect& frame) : Control(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
    setBackgroundColor(Color::white());
}

void AsyncImageView::prepareSubviews() {
    // The placeholder follows the control's size: the large face for wide controls.
    imageView_ = std::make_shared<ImageView>(bounds());
    imageView_->setImage(Image::named(frame().size.width > 100 ? "head_l.png" : "head_s.png"));
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
}

void AsyncImageView::ensureImageView() {
    ensurePrepared();
    if (imageView_) return;
    imageView_ = std::make_shared<ImageView>(bounds());
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
}

void AsyncImageView::drawRect(const Rect& rect) {
    ensurePrepared();
    Control::drawRect(rect);
}

void AsyncImageView::setDefaultImage(const std::string& name) {
    ensureImageView();
    imageView_->setImage(Image::named(name));
}

void AsyncImageView::loadImage(const std::string& url) {
    if (url.empty()) return;
    ensureImageView();
    url_ = url;
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner->setTag(kSpinnerTag);
    spinner->setFrame(bounds());
    spinner->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    spinner->startAnimating();
    addSubview(spinner);
    std::weak_ptr<AsyncImageView> weak = std::static_pointer_cast<AsyncImageView>(shared_from_this());
    // The job holds the control weakly only: a view must never be released off the main thread.
    const ImageCache* cache = &this->cache();
    const auto box = shownPixels(bounds().size);
    // The picture goes to the main loop, later, as every load's result does
    // (a failure on the main thread too); the job's thread is never the main one.
    auto show = [weak](const DecodedImageCache::Result& picture) {
        RunLoop::main().perform([weak, picture] {
            if (auto view = weak.lock()) view->showPicture(picture);
        });
    };
    // A load no worker could be started for fails as any other load does.
    pool().submit([url, cache, box, show] { loadPicture(*cache, url, box, show); }, [show] { show(std::nullopt); });
}

void AsyncImageView::downloadImageThread(const std::string& url) {
    std::weak_ptr<AsyncImageView> weak;
    std::pair<int, int> box;
    // The control's own fields are read on the main thread only.
    performOnMainThread(
        [&] {
            weak = std::static_pointer_cast<AsyncImageView>(shared_from_this());
            box = shownPixels(bounds().size);
        },
        true);
    loadPicture(cache(), url, box, [weak](const DecodedImageCache::Result& picture) {
        performOnMainThread(
            [weak, picture] {
                if (auto view = weak.lock()) view->showPicture(picture);
            },
            false);
    });
}

void AsyncImageView::updateImage(const std::optional<ImageBytes>& bytes) {
    if (!bytes) {
        showPicture(std::nullopt);
        return;
    }
    const auto box = shownPixels(bounds().size);
    showPicture(Image::fromDataCovering(*bytes, box.first, box.second));
}

void AsyncImageView::showPicture(const std::optional<std::shared_ptr<const Image>>& picture) {
    ensureImageView();
    if (auto spinner = viewWithTag(kSpinnerTag)) spinner->removeFromSuperview();
    imageView_->setImage(picture ? *picture : Image::named("thumbnail.png"));
    if (auto d = delegate_.lock()) d->loadImageDidCallBack(*this);
}

std::shared_ptr<const Image> AsyncImageView::image() const { return imageView_ ? imageView_->image() : nullptr; }
