#pragma once
// The full-screen photo viewer: one photo, zoomable, over everything else. A
// tap closes it; a long press offers to save the photo to the photo album.
//
// ImageScrollView zooms one image view: the whole photo fits at the smallest
// scale, it is never shown larger than its own size, and it stays centred
// while smaller than the screen. It holds its `myDelegate` (the viewer) while
// it is in a window, so a creator may add the viewer's view to the window and
// let go of the viewer; once the view leaves the window the viewer goes.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/alert_view.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

// The actions an image scroll view sends for its photo.
class ImageScrollViewActions {
public:
    virtual ~ImageScrollViewActions() = default;
    virtual void imageClick() {}
    virtual void imagelongPress() {}
};

class ImageScrollView : public platform::ScrollView, public platform::ScrollViewDelegate {
public:
    explicit ImageScrollView(const platform::Rect& frame);
    std::string className() const override { return "ImageScrollView"; }

    // Shows the photo at the smallest zoom, with tap and long-press actions when `myDelegate` is set.
    void displayImage(const std::shared_ptr<const platform::Image>& image);
    // The picture of a file, in a frame of `size`, without actions.
    void displayTiledImageNamed(const std::string& path, platform::Size size);
    void setMaxMinZoomScalesForCurrentBounds();

    // Keeping the view's centre and scale across a rotation (offered).
    platform::Point pointToCenterAfterRotation() const;
    double scaleToRestoreAfterRotation() const;
    void restoreCenterPoint(platform::Point oldCenter, double oldScale);
    platform::Point maximumContentOffset() const;
    platform::Point minimumContentOffset() const { return {0, 0}; }

    std::shared_ptr<platform::View> imageView() const { return imageView_; }
    unsigned index() const { return index_.load(); }
    void setIndex(unsigned i) { index_.store(i); }
    std::shared_ptr<ImageScrollViewActions> myDelegate() const { return myDelegate_; }
    void setMyDelegate(std::shared_ptr<ImageScrollViewActions> d) { myDelegate_ = std::move(d); }

    std::shared_ptr<platform::View> viewForZoomingInScrollView(platform::ScrollView&) override { return imageView_; }
    void layoutSubviews() override;
    void willMoveToWindow(platform::Window* window) override;

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<platform::ImageView> imageView_;
    std::atomic<unsigned> index_{0};
    std::shared_ptr<ImageScrollViewActions> myDelegate_;
};

class PhotoViewController : public platform::ViewController,
                            public ImageScrollViewActions,
                            public platform::ActionSheetDelegate {
public:
    std::string className() const override { return "PhotoViewController"; }

    std::shared_ptr<const platform::Image> image() const { return image_; }
    void setImage(std::shared_ptr<const platform::Image> image) { image_ = std::move(image); }
    const std::string& difftime() const { return difftime_; }
    void setDifftime(std::string t) { difftime_ = std::move(t); }
    bool showsheet() const { return showsheet_; }
    std::shared_ptr<ImageScrollView> scrollView() const { return scrollView_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override { image_.reset(); }

    // A tap on the photo: the viewer goes and the status bar comes back.
    void imageClick() override;
    // A long press: the save sheet, once however long the press.
    void imagelongPress() override;
    void actionSheetDidDismissWithButtonIndex(platform::ActionSheet& sheet, int index) override;
    // Saves to the photo album; the confirmation shows only once the album has the photo.
    void savePhoto();
    void pressBack();

    // The badge frame for an age text of `n` GB18030 bytes.
    static platform::Rect badgeFrame(size_t n);

private:
    std::shared_ptr<const platform::Image> image_;
    std::string difftime_;
    bool showsheet_ = false;
    std::shared_ptr<ImageScrollView> scrollView_;
};
