#include "Classes/shell/widgets/async_image_view.h"

#include <atomic>

#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/foundation/run_loop.h"

using namespace platform;

namespace {

std::atomic<ImageLoadPool*> gPool{nullptr};

ImageLoadPool& pool() {
    ImageLoadPool* p = gPool.load();
    return p ? *p : ImageLoadPool::shared();
}

}  // namespace

void AsyncImageView::setLoadPool(ImageLoadPool* p) { gPool.store(p); }

AsyncImageView::AsyncImageView(const Rect& frame) : Control(frame) { setBackgroundColor(Color::white()); }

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
    pool().submit([weak, url, cache] {
        auto bytes = cache->getNSDataFromUrl(url);
        performOnMainThread(
            [weak, bytes] {
                if (auto view = weak.lock()) view->updateImage(bytes);
            },
            false);
    });
}

void AsyncImageView::downloadImageThread(const std::string& url) {
    std::weak_ptr<AsyncImageView> weak = std::static_pointer_cast<AsyncImageView>(shared_from_this());
    auto bytes = cache().getNSDataFromUrl(url);
    performOnMainThread(
        [weak, bytes] {
            if (auto view = weak.lock()) view->updateImage(bytes);
        },
        false);
}

void AsyncImageView::updateImage(const std::optional<ImageBytes>& bytes) {
    ensureImageView();
    if (auto spinner = viewWithTag(kSpinnerTag)) spinner->removeFromSuperview();
    if (bytes)
        imageView_->setImage(Image::fromData(*bytes));
    else
        imageView_->setImage(Image::named("thumbnail.png"));
    if (auto d = delegate_.lock()) d->loadImageDidCallBack(*this);
}

std::shared_ptr<const Image> AsyncImageView::image() const { return imageView_ ? imageView_->image() : nullptr; }
