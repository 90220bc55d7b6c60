#pragma once
// The image picker: a navigation controller whose one screen lists the photos
// of its source; choosing one tells the delegate with the picture under
// kImagePickerControllerOriginalImage, the Cancel item tells it the user gave
// up. The delegate dismisses the picker, as on the phone.
//
// Photos come from image files: the photo library and the saved album read
// the photo album folder (photoAlbumDirectory()); there is no camera unless a
// test or the program installs a photo source that provides one.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

namespace platform {

class ImagePickerController;

// $CORVANE_PHOTOS when set, else <home>/Media/Photos (made when missing).
std::string photoAlbumDirectory();
// Why CORVANE_PHOTOS cannot be used, or nothing: set, it names a folder that
// is there (only the default folder is made).
std::string photoAlbumSettingProblem();
// Saves the picture as the next "IMG_nnnn.JPG" of the album; the completion
// runs afterwards on the main run loop with an error text ("" on success).
void imageWriteToSavedPhotosAlbum(const Image& image, std::function<void(const std::string& error)> completion);

inline constexpr const char* kImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char* kImagePickerControllerEditedImage = "UIImagePickerControllerEditedImage";
inline constexpr const char* kImagePickerControllerMediaType = "UIImagePickerControllerMediaType";

// Values are std::shared_ptr<Image> for the images and std::string for the media type.
using ImagePickerInfo = std::map<std::string, std::any>;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void didFinishPickingMediaWithInfo(ImagePickerController&, const ImagePickerInfo&) {}
    virtual void imagePickerControllerDidCancel(ImagePickerController&) {}
};

class ImagePickerController : public NavigationController {
public:
    enum class SourceType { PhotoLibrary, Camera, SavedPhotosAlbum };
    enum class CameraFlashMode { Off = -1, Auto = 0, On = 1 };

    struct Photo {
        std::string name;
        std::shared_ptr<Image> image;
    };
    // Returns nothing for a source that is not available.
    using PhotoSource = std::function<std::optional<std::vector<Photo>>(SourceType)>;

    ImagePickerController();
    std::string className() const override { return "ImagePickerController"; }

    static bool isSourceTypeAvailable(SourceType type);
    // nullptr restores the default (files in CORVANE_PHOTOS, no camera).
    static void setPhotoSource(PhotoSource source);

    SourceType sourceType() const { return source_; }
    void setSourceType(SourceType s) { source_ = s; }
    CameraFlashMode cameraFlashMode() const { return flash_; }
    void setCameraFlashMode(CameraFlashMode f) { flash_ = f; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool a) { allowsEditing_ = a; }
    std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const { return pickerDelegate_.lock(); }
    void setPickerDelegate(std::weak_ptr<ImagePickerControllerDelegate> d) { pickerDelegate_ = std::move(d); }

    // What the user does on the list.
    void pick(const Photo& photo);
    void cancel();
    std::vector<Photo> photos() const;

private:
    SourceType source_ = SourceType::PhotoLibrary;
    CameraFlashMode flash_ = CameraFlashMode::Auto;
    bool allowsEditing_ = false;
    std::weak_ptr<ImagePickerControllerDelegate> pickerDelegate_;
};

}  // namespace platform
