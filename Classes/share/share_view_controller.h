#pragma once
// "我来分享", the share composer: the text of a share about one shop, photos
// from the camera or the album (each uploaded on its own thread from the
// moment it is picked), the tagged friends, and publishing. Publishing waits,
// without blocking the screen and for a bounded time, until every kept photo
// is uploaded, then sends one form; success opens the new share's thread.
// Any failure ends in an alert and keeps the text, photos and tags. Main
// thread, apart from the photo list's upload threads.

#include <memory>
#include <optional>
#include <string>

#include "Classes/share/share_photos.h"
#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/help_overlay.h"
#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/widgets/small_text_widgets.h"
#include "net/form_data_request.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "speech/Source/vox_recognize_control.h"

class ShareViewController : public BaseUIViewController,
                            public ShareComposerInput,
                            public platform::ActionSheetDelegate,
                            public platform::AlertViewDelegate,
                            public platform::ImagePickerControllerDelegate,
                            public VoxRecognizeControlDelegate,
                            public NetHTTPRequestDelegate {
public:
    static constexpr double kPhotoPitch = 59;
    // How long publishing waits for photo uploads before it gives up.
    static constexpr double kPublishWaitSeconds = 60;

    ShareViewController();
    ~ShareViewController() override;
    std::string className() const override { return "ShareViewController"; }

    const std::string& storeid() const { return storeid_; }
    void setStoreid(const std::string& id) override { storeid_ = id; }
    const std::string& storeName() const { return storeName_; }
    void setStoreName(const std::string& name) override { storeName_ = name; }
    // Invited friend entries (uid, invited_uid, invited_name, selected).
    const platform::Value& friends() const { return friends_; }
    void setFriends(const platform::Value& friends) { friends_ = friends; }
    void displayFriends();

    void viewDidLoad() override;

    void placeClick();
    void friendClick();
    void addPhoto();
    void showBigPhoto(platform::Control& sender);
    void deletePhoto(platform::Control& sender);
    void onButtonRecognize();
    void helpClicked();
    void rightItemClick(platform::Control& sender) override;

    void actionSheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;
    void didFinishPickingMediaWithInfo(platform::ImagePickerController& picker,
                                       const platform::ImagePickerInfo& info) override;
    void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;
    // A picked photo: its record, its upload thread and the grid.
    void addPickedImage(const std::shared_ptr<const platform::Image>& image);
    void displayPhotos();

    void requestFinished(const NetHTTPRequestPtr& request) override;
    void requestFailed(const NetHTTPRequestPtr& request) override;
    void alertViewDidDismissWithButtonIndex(platform::AlertView& alert, int index) override;

    void onResult(VoxRecognizeControl& control, const platform::Value& result) override;
    void onRecognizeEnd(VoxRecognizeControl& control, int endCode) override;
    void onUpdateTextView(const std::string& recognised);

    // The `images` field for the kept, uploaded photos, in picking order.
    platform::Value imageList() const;
    // The tagged friends' ids joined by ",".
    std::string shareUid() const;

    SharePhotoList& photos() { return photos_; }
    const std::string& tid() const { return tid_; }
    // Between an accepted "提交" and its outcome.
    bool isPublishing() const { return publishing_; }
    std::shared_ptr<PlaceholderTextView> placeHolderTextView() const { return placeHolderTextView_; }
    std::shared_ptr<platform::Button> placeButton() const { return placeButton_; }
    std::shared_ptr<platform::Button> friendButton() const { return friendButton_; }
    std::shared_ptr<platform::ScrollView> scrollView() const { return scrollView_; }
    std::shared_ptr<platform::Label> tipLabel() const { return tipLabel_; }
    std::shared_ptr<platform::Button> helpButton() const { return help_.layer; }

private:
    std::shared_ptr<ShareViewController> self();
    SharePhotoList::Destination uploadDestination() const;
    void checkUploads();
    void sendPublish();
    void publishFailed(const std::string& message);
    void openThread();

    std::string storeid_, storeName_, tid_;
    platform::Value friends_ = platform::Value::array();
    SharePhotoList photos_;
    std::shared_ptr<NetFormDataRequest> netRequest_;
    bool publishing_ = false;
    platform::TimePoint publishStarted_{};
    std::weak_ptr<platform::AlertView> successAlert_;

    std::shared_ptr<PlaceholderTextView> placeHolderTextView_;
    std::shared_ptr<platform::Button> placeButton_, friendButton_, photoButton_, recognizeButton_;
    std::shared_ptr<platform::ScrollView> scrollView_;
    std::shared_ptr<platform::Label> tipLabel_;
    std::shared_ptr<VoxRecognizeControl> voxRecognize_;
    HelpOverlay help_;
    std::shared_ptr<platform::ViewController> photoViewer_;
};
