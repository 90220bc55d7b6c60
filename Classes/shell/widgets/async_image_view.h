#pragma once
// The image control of the lists and pages: shows a placeholder, loads the
// picture of a URL through the disk cache on the image-load pool, then shows
// it (or the fallback picture "thumbnail.png" when nothing came) and tells
// its delegate. `addImage` is the same control over the photo pager's own
// cache.
//
// The picture is decoded on the loading thread, once, at the size the
// control has when the load starts (aspect kept, covering the control), and
// shared through DecodedImageCache with every control showing it at that
// size; the main thread only puts it in place.
//
// A load holds the control weakly: a control destroyed before its picture
// arrives gets nothing, and neither does its delegate. A control asked to
// load twice shows whichever result arrives last; each result removes one of
// the spinners (tag 777) its loads added. Main thread only, except
// downloadImageThread, which may run on any thread.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/widgets/image_cache.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"

class AsyncImageView;
class ImageLoadPool;

class AsyncImageViewDelegate {
public:
    virtual ~AsyncImageViewDelegate() = default;
    // A picture (or the fallback) has been set.
    virtual void loadImageDidCallBack(AsyncImageView&) {}
};

class AsyncImageView : public platform::Control {
public:
    static constexpr int kSpinnerTag = 777;

    explicit AsyncImageView(const platform::Rect& frame);
    std::string className() const override { return "AsyncImageView"; }

    // Shows the named bundle picture (making the image view when there is none).
    void setDefaultImage(const std::string& name);
    // Loads the picture of a URL or DCIM-relative path; the empty text changes nothing.
    void loadImage(const std::string& url);
    // The load itself: fetches and decodes through the caches and hands the
    // picture to the main thread, without waiting and only while the control
    // lives. Any thread (off the main one it waits for the main thread to
    // read the control's size).
    void downloadImageThread(const std::string& url);
    // Removes one spinner, shows the picture of `bytes` (the fallback for
    // nothing; bytes that are not a picture show none) and tells the delegate.
    void updateImage(const std::optional<ImageBytes>& bytes);
    std::shared_ptr<const platform::Image> image() const;

    std::shared_ptr<platform::ImageView> imageView() const { return imageView_; }
    const std::string& userid() const { return userid_; }
    void setUserid(std::string s) { userid_ = std::move(s); }
    const std::string& username() const { return username_; }
    void setUsername(std::string s) { username_ = std::move(s); }
    std::shared_ptr<AsyncImageViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AsyncImageViewDelegate> d) { delegate_ = std::move(d); }
    // The URL of the last load asked for (the outline names it).
    const std::string& url() const { return url_; }

    // Where loads run; the shared pool unless a test gives its own.
    static void setLoadPool(ImageLoadPool* pool);

    void drawRect(const platform::Rect& rect) override;

protected:
    void prepareSubviews() override;
    virtual const ImageCache& cache() const { return ImageCache::standard(); }

private:
    void ensureImageView();
    // updateImage's second half: the picture (or nothing for the fallback) in place.
    void showPicture(const std::optional<std::shared_ptr<const platform::Image>>& picture);

    std::shared_ptr<platform::ImageView> imageView_;
    std::string userid_, username_, url_;
    std::weak_ptr<AsyncImageViewDelegate> delegate_;
};

// The photo pager's control: the same, over the "mid" cache.
class addImage : public AsyncImageView {
public:
    using AsyncImageView::AsyncImageView;
    std::string className() const override { return "addImage"; }

protected:
    const ImageCache& cache() const override { return ImageCache::mid(); }
};
