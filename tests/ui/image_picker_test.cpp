/*
 * Checks that a picked photo or a cancel reaches the picker's delegate, and that photos written to
 * the album turn up in a new picker. The first test replaces the photo source with a lambda and
 * plays the user through driver_, with Composer as both presenter and delegate. The second sets no
 * source and reads back what imageWriteToSavedPhotosAlbum stored.
 */
#include "platform/ui/image_picker.h"

#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace platform {
namespace {

class ImagePickerTest : public UITest {
protected:
    // The source is set through a static call and outlives a test, while the lambda set below
    // captures a local photo by reference. Clearing it here keeps a later picker from calling into
    // a finished test.
    ~ImagePickerTest() override { ImagePickerController::setPhotoSource(nullptr); }
};

class Composer : public ViewController, public ImagePickerControllerDelegate {
public:
    std::vector<std::shared_ptr<Image>> picked;
    int cancels = 0;
    void didFinishPickingMediaWithInfo(ImagePickerController& p, const ImagePickerInfo& info) override {
        // at() throws if the key is absent, and any_cast throws unless the value is held as
        // exactly std::shared_ptr<Image>.
        picked.push_back(std::any_cast<std::shared_ptr<Image>>(info.at(kImagePickerControllerOriginalImage)));
        p.dismissViewControllerAnimated(true);
    }
    void imagePickerControllerDidCancel(ImagePickerController& p) override {
        ++cancels;
        p.dismissViewControllerAnimated(true);
    }
};

TEST_F(ImagePickerTest, PickingAndCancellingGoThroughTheDelegate) {
    auto photo = Image::fromPixels(2, 2, std::vector<uint8_t>(16, 200));
    ImagePickerController::setPhotoSource(
        [&](ImagePickerController::SourceType t) -> std::optional<std::vector<ImagePickerController::Photo>> {
            // nullopt makes the source type unavailable; a list, here of one photo, makes it
            // available.
            if (t == ImagePickerController::SourceType::Camera) return std::nullopt;
            return std::vector<ImagePickerController::Photo>{{"IMG_0001.JPG", photo}};
        });
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::Camera));
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::PhotoLibrary));

    auto composer = std::make_shared<Composer>();
    window_->setRootViewController(composer);
    auto picker = std::make_shared<ImagePickerController>();
    picker->setPickerDelegate(composer);
    composer->presentModalViewController(picker, true);
    EXPECT_NE(driver_.describe().find("\"IMG_0001.JPG\""), std::string::npos) << driver_.describe();
    EXPECT_TRUE(driver_.selectRow({0, 0}));
    ASSERT_EQ(composer->picked.size(), 1u);
    // Compares pointers: the delegate gets the very image the source supplied, not a copy.
    EXPECT_EQ(composer->picked[0], photo);
    EXPECT_EQ(composer->presentedViewController(), nullptr);

    auto again = std::make_shared<ImagePickerController>();
    again->setPickerDelegate(composer);
    composer->presentModalViewController(again, true);
    EXPECT_TRUE(driver_.tap(ViewQuery::byTitle("取消")));
    EXPECT_EQ(composer->cancels, 1);
    EXPECT_EQ(visibleViewController(window_), composer);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(ImagePickerTest, SavedPhotosLandInTheAlbumAndShowInThePicker) {
    auto photo = Image::fromPixels(2, 2, std::vector<uint8_t>(16, 90));
    std::vector<std::string> results;
    imageWriteToSavedPhotosAlbum(*photo, [&](const std::string& error) { results.push_back(error); });
    imageWriteToSavedPhotosAlbum(*photo, [&](const std::string& error) { results.push_back(error); });
    EXPECT_TRUE(results.empty()) << "the completion comes later, on the run loop";
    // Runs the pending completions; an empty string reports success.
    driver_.settle();
    EXPECT_EQ(results, (std::vector<std::string>{"", ""}));
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(photoAlbumDirectory().rfind(home_.path(), 0), 0u) << "the album lives in the application home";
    auto picker = std::make_shared<ImagePickerController>();
    auto photos = picker->photos();
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].name, "IMG_0001.JPG");
    EXPECT_EQ(photos[1].name, "IMG_0002.JPG");
    EXPECT_EQ(photos[1].image->pixelWidth(), 2);
}

}  // namespace
}  // namespace platform
