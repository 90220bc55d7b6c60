// The full-screen photo viewer: zoom limits, closing, and saving to the album.

#include "Classes/shell/widgets/photo_viewer.h"

#include "platform/ui/photo_album.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

class PhotoViewerTest : public WidgetTest {
protected:
    ~PhotoViewerTest() override { PhotoAlbum::setFailing(false); }

    std::shared_ptr<Image> photo(int w, int h) {
        return Image::fromPixels(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200));
    }
    // What the share composer does: the viewer's view straight into the key window.
    std::weak_ptr<PhotoViewController> open(const std::shared_ptr<Image>& image, const std::string& difftime = "") {
        // The viewer covers the status bar: its view takes the whole 320 x 480 screen.
        Application::shared().setStatusBarHidden(true);
        auto viewer = std::make_shared<PhotoViewController>();
        viewer->setImage(image);
        viewer->setDifftime(difftime);
        window_->addSubview(viewer->view());
        driver_.settle();
        return viewer;
    }
};

TEST_F(PhotoViewerTest, ZoomLimitsFitTheWholePhotoAndNeverEnlargeIt) {
    struct Case {
        int w, h;
        double minZoom;
        Rect shown;
    };
    const Case cases[] = {
        {640, 853, 0.5, {0, 26.75, 320, 426.5}},  // the smaller of 0.5 and 0.563; centred vertically
        {200, 100, 1, {60, 190, 200, 100}},       // smaller than the screen: its own size, centred
        {1280, 480, 0.25, {0, 180, 320, 120}},
    };
    for (const auto& c : cases) {
        auto viewer = open(photo(c.w, c.h)).lock();
        ASSERT_TRUE(viewer);
        auto sv = viewer->scrollView();
        EXPECT_DOUBLE_EQ(sv->minimumZoomScale(), c.minZoom) << c.w << "x" << c.h;
        EXPECT_EQ(sv->maximumZoomScale(), 1);
        EXPECT_DOUBLE_EQ(sv->zoomScale(), c.minZoom);
        EXPECT_EQ(sv->imageView()->frame(), c.shown) << c.w << "x" << c.h;
        viewer->imageClick();
        viewer.reset();
        drain();
    }
}

TEST_F(PhotoViewerTest, ATapClosesTheViewerAndLetsItGo) {
    auto viewer = open(photo(640, 853));
    EXPECT_TRUE(Application::shared().isStatusBarHidden());
    std::string shown = outline();
    EXPECT_NE(shown.find("tappable image 640x853"), std::string::npos) << shown;
    // The creator let go: the window's view keeps the viewer.
    ASSERT_FALSE(viewer.expired());
    EXPECT_TRUE(driver_.tap(ViewQuery::byClass("ImageView")));
    drain();
    EXPECT_TRUE(viewer.expired());
    EXPECT_FALSE(Application::shared().isStatusBarHidden());
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(PhotoViewerTest, ALongPressShowsOneSheetAndSavingConfirmsOnlyWhatTheAlbumTook) {
    auto viewer = open(photo(64, 48));
    auto image = ViewQuery::byClass("ImageView");
    ASSERT_TRUE(driver_.longPress(image, 2.0));
    viewer.lock()->imagelongPress();  // the press reports again while held
    EXPECT_EQ(shownPanels().size(), 1u);
    EXPECT_TRUE(viewer.lock()->showsheet());
    ASSERT_TRUE(driver_.answer("保存照片"));
    drain();
    EXPECT_FALSE(viewer.lock()->showsheet());
    ASSERT_EQ(PhotoAlbum::savedPictures().size(), 1u);
    auto saved = Image::fromFile(PhotoAlbum::savedPictures()[0]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), (Size{64, 48}));
    ASSERT_NE(driver_.shownPanel(), nullptr);
    EXPECT_EQ(driver_.shownPanel()->message(), "已成功保存到手机相册");
    ASSERT_TRUE(driver_.answer("确定"));

    // A refusing album is not confirmed.
    PhotoAlbum::setFailing(true);
    ASSERT_TRUE(driver_.longPress(image, 1.0));
    ASSERT_TRUE(driver_.answer("保存照片"));
    drain();
    EXPECT_EQ(PhotoAlbum::savedPictures().size(), 1u);
    ASSERT_NE(driver_.shownPanel(), nullptr);
    EXPECT_EQ(driver_.shownPanel()->message(), "保存失败");
    ASSERT_TRUE(driver_.answer("确定"));

    // Cancel saves nothing, and the next press shows the sheet again.
    ASSERT_TRUE(driver_.longPress(image, 1.0));
    ASSERT_TRUE(driver_.answer("取消"));
    drain();
    EXPECT_EQ(driver_.shownPanel(), nullptr);
    viewer.lock()->imageClick();
    drain();
    EXPECT_TRUE(viewer.expired());
}

TEST_F(PhotoViewerTest, TheAgeBadgeGrowsLeftwardsWithItsText) {
    EXPECT_EQ(PhotoViewController::badgeFrame(6), (Rect{230, 440, 50, 20}));
    EXPECT_EQ(PhotoViewController::badgeFrame(7), (Rect{205, 440, 75, 20}));
    EXPECT_EQ(PhotoViewController::badgeFrame(10), (Rect{205, 440, 75, 20}));
    EXPECT_EQ(PhotoViewController::badgeFrame(11), (Rect{180, 440, 100, 20}));
    auto viewer = open(photo(10, 10), "3天前拍摄").lock();  // 9 bytes
    std::string shown = outline();
    EXPECT_NE(shown.find("\"3天前拍摄\""), std::string::npos) << shown;
    EXPECT_EQ(window_->subviews()[0]->subviews()[1]->frame(), (Rect{205, 440, 75, 20}));
    viewer->imageClick();
    viewer.reset();
    drain();
}

}  // namespace
}  // namespace widgettest
