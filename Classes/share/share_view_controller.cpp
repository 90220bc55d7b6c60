/*
 * Builds the composer's views in code and carries a share from the first photo to the pushed
 * thread page. Picked images go into photos_, and displayPhotos() redraws the grid from a snapshot
 * after each change. A tap on "提交" sets publishing_ and starts checkUploads(), which runs again
 * about once a second until it calls sendPublish() or publishFailed(). The reply arrives in
 * requestFinished(), and dismissing its success alert leads to openThread(). publishing_ blocks a
 * second submit until a failure clears it. The grid and publishing code use views made in
 * viewDidLoad(), so the view has to be loaded first.
 */
#include "Classes/share/share_view_controller.h"

#include "Classes/share/select_store_view_controller.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/shell/voice_input.h"
#include "Classes/shell/widgets/photo_viewer.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace {
// The fields of one entry in the `images` value. imageList() fills shopId from the composer's own
// shop and copies the others from the photo's upload reply.
const char* const kImageKeys[] = {"id",       "shopId", "fileName", "origFileName", "fileUri",
                                  "fileSize", "height", "width",    "fileType"};
constexpr const char* kFriendPrompt = "和TA一起分享";
}  // namespace

ShareViewController::ShareViewController() : BaseUIViewController("ShareViewController") {}

// The request's delegate is cleared and the pending checkUploads() dropped before the members go.
// The indicator is hidden only when this composer's publish put it up. photos_ is destroyed after
// this body, and its destructor stops and joins the upload threads, so closing the screen can wait
// for them briefly.
ShareViewController::~ShareViewController() {
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    platform::RunLoop::main().cancelPerforms(this);
    if (publishing_ && BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

// Needs a shared_ptr owner, so it can't be used in the constructor or the destructor.
std::shared_ptr<ShareViewController> ShareViewController::self() {
    return std::static_pointer_cast<ShareViewController>(shared_from_this());
}

void ShareViewController::viewDidLoad() {
    auto me = self();
    auto v = view();
    // The layout: the text, the place and friend buttons, the photo button,
    // the grid with its hint, and the voice button.
    placeHolderTextView_ = std::make_shared<PlaceholderTextView>(platform::Rect{10, 10, 300, 100});
    v->addSubview(placeHolderTextView_);
    placeButton_ = platform::Button::create(platform::Button::Type::Custom, {10, 118, 145, 30});
    placeButton_->addTarget(me, &ShareViewController::placeClick, platform::ControlEventTouchUpInside);
    v->addSubview(placeButton_);
    friendButton_ = platform::Button::create(platform::Button::Type::Custom, {165, 118, 145, 30});
    friendButton_->addTarget(me, &ShareViewController::friendClick, platform::ControlEventTouchUpInside);
    v->addSubview(friendButton_);
    photoButton_ = platform::Button::create(platform::Button::Type::Custom, {10, 156, 100, 30});
    photoButton_->setTitle("添加照片");
    photoButton_->addTarget(me, &ShareViewController::addPhoto, platform::ControlEventTouchUpInside);
    v->addSubview(photoButton_);
    recognizeButton_ = platform::Button::create(platform::Button::Type::Custom, {280, 156, 30, 30});
    recognizeButton_->setAccessibilityLabel("语音");
    recognizeButton_->addTarget(me, &ShareViewController::onButtonRecognize, platform::ControlEventTouchUpInside);
    v->addSubview(recognizeButton_);
    scrollView_ = std::make_shared<platform::ScrollView>(platform::Rect{10, 194, 300, 117});
    v->addSubview(scrollView_);
    tipLabel_ = std::make_shared<platform::Label>(platform::Rect{10, 194, 300, 30});
    tipLabel_->setText("还没有照片，点“添加照片”拍一张吧");
    tipLabel_->setTextColor(platform::Color::lightGray());
    v->addSubview(tipLabel_);
    // Friends may have been set before the button existed, when displayFriends() returns without
    // drawing; this call shows them.
    displayFriends();

    // 1. The voice input dialog and the microphone on its button.
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(me));
    auto icon = std::make_shared<platform::ImageView>(platform::Image::named("voiceicon.png"));
    icon->setFrame({5, 3, 15, 23});
    recognizeButton_->addSubview(icon);

    // 2. Title, the text view's placeholder and the shop's name.
    BaseUIViewController::viewDidLoad();
    setTitle("我来分享");
    placeHolderTextView_->setFont(platform::Font::systemFont(14));
    placeHolderTextView_->setPlaceholder("评价几句，20个字以上");
    // The name is read once, here. setStoreName() only stores it, so it has to be set before the
    // view loads to appear on the button.
    placeButton_->setTitle(storeName_);
    addRgihtItem("提交");

    // 3. The one-time guide over the window at the first share.
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey("firstShare")) {
        auto window = platform::Application::shared().keyWindow();
        if (window) {
            help_ = HelpOverlay::make({0, 0, 320, 480},
                                      {{"share.png", {10, 77, 300, 58}}, {"sharehelp1", {40, 170, 240, 128}}},
                                      /*dimmed=*/true);
            help_.layer->addTarget(me, &ShareViewController::helpClicked, platform::ControlEventTouchUpInside);
            help_.showOn(*window);
        }
        // Cleared whether or not there was a window to show the guide on.
        defaults.setBool(false, "firstShare");
        defaults.synchronize();
    }
}

void ShareViewController::helpClicked() {
    help_.remove();
    help_ = {};
}

// Joins the tagged names into the button's title: "Ann" and "Bo" give "@Ann @Bo", and no friends
// give the grey prompt. It can be called before the view is loaded and then does nothing. The
// colour is set for both states so that the title keeps it while pressed.
void ShareViewController::displayFriends() {
    if (!friendButton_) return;
    std::string title;
    for (const auto& entry : friends_.items()) {
        if (!title.empty()) title += " ";
        title += "@" + entry["invited_name"].stringValue();
    }
    const bool any = !friends_.empty();
    friendButton_->setTitle(any ? title : kFriendPrompt);
    const platform::Color colour = any ? platform::Color::black() : platform::Color::lightGray();
    friendButton_->setTitleColor(colour, platform::ControlStateNormal);
    friendButton_->setTitleColor(colour, platform::ControlStateHighlighted);
}

void ShareViewController::placeClick() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ShareViewController::friendClick() {
    placeHolderTextView_->resignFirstResponder();
    // No callback is passed: the friend picker finds this composer on the navigation stack and
    // sets its friends directly.
    if (auto nav = navigationController())
        nav->pushViewController(ScreenRegistry::make("TogetherViewController"), true);
}

void ShareViewController::addPhoto() {
    placeHolderTextView_->resignFirstResponder();
    auto sheet =
        std::make_shared<platform::ActionSheet>("添加照片？", std::weak_ptr<platform::ActionSheetDelegate>(self()),
                                                "取消", std::nullopt, std::vector<std::string>{"拍照", "相册"});
    sheet->showInView(view());
}

void ShareViewController::actionSheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) {
    // Index 0 is "拍照" and 1 is "相册"; cancel and anything outside that range end here.
    if (index == sheet.cancelButtonIndex() || index < 0 || index > 1) return;
    using Source = platform::ImagePickerController::SourceType;
    auto picker = std::make_shared<platform::ImagePickerController>();
    picker->setPickerDelegate(std::weak_ptr<platform::ImagePickerControllerDelegate>(self()));
    // Without a camera, "拍照" falls through to the photo library, so the user still gets a picker.
    if (index == 0 && platform::ImagePickerController::isSourceTypeAvailable(Source::Camera)) {
        picker->setSourceType(Source::Camera);
        picker->setCameraFlashMode(platform::ImagePickerController::CameraFlashMode::Auto);
    } else {
        picker->setSourceType(Source::PhotoLibrary);
    }
    presentModalViewController(picker, true);
}

void ShareViewController::didFinishPickingMediaWithInfo(platform::ImagePickerController&,
                                                        const platform::ImagePickerInfo& info) {
    // Dismissed first, so the picker closes even when the info holds no original image.
    dismissModalViewControllerAnimated(true);
    auto it = info.find(platform::kImagePickerControllerOriginalImage);
    if (it == info.end()) return;
    // The pointer form of any_cast gives null on another type instead of throwing. The type has to
    // match exactly, so a shared_ptr to a const Image would be passed over.
    if (const auto* image = std::any_cast<std::shared_ptr<platform::Image>>(&it->second)) addPickedImage(*image);
}

void ShareViewController::imagePickerControllerDidCancel(platform::ImagePickerController&) {
    dismissModalViewControllerAnimated(true);
}

// Read afresh for each pick and each publish, so a retry thread carries the login of that moment
// rather than the one from when the photo was picked.
SharePhotoList::Destination ShareViewController::uploadDestination() const {
    return {CommunityServer::url("URL_uploadImage"), LoginState::sid(), LoginState::uid()};
}

void ShareViewController::addPickedImage(const std::shared_ptr<const platform::Image>& image) {
    // Tests whether a position came back, not its value, so the first photo at position 0 redraws
    // the grid too.
    if (photos_.add(image, uploadDestination())) displayPhotos();
}

void ShareViewController::deletePhoto(platform::Control& sender) {
    if (sender.tag() < 0) return;
    // The tag is the record's position in photos_, not the cell's place in the grid. Deleted
    // records stay in the list, so the tags of the other buttons remain valid.
    if (photos_.remove(static_cast<size_t>(sender.tag()))) displayPhotos();
}

void ShareViewController::showBigPhoto(platform::Control& sender) {
    if (sender.tag() < 0) return;
    // The snapshot still includes deleted records, so the tag indexes it directly.
    const auto all = photos_.snapshot();
    const auto index = static_cast<size_t>(sender.tag());
    if (index >= all.size()) return;
    auto viewer = std::make_shared<PhotoViewController>();
    viewer->setImage(all[index].image);
    if (auto window = platform::Application::shared().keyWindow()) {
        window->addSubview(viewer->view());
        // Kept until the next photo is shown; a tap takes its view away.
        photoViewer_ = viewer;
    }
}

void ShareViewController::displayPhotos() {
    auto me = self();
    // Walks a copy of the list, because removeFromSuperview() changes the subviews of the scroll
    // view during the loop.
    for (const auto& sub : std::vector<std::shared_ptr<platform::View>>(scrollView_->subviews()))
        sub->removeFromSuperview();
    int k = 0;
    for (const auto& photo : photos_.snapshot()) {
        if (photo.deleted) continue;
        // k counts only the photos drawn, while the tags below keep the record's index. With
        // record 1 of 0 to 5 deleted, record 5 is drawn with k = 4: x = 0, y = 59, label "照片5",
        // tag 5.
        const double x = (k % 4) * kPhotoPitch, y = (k / 4) * kPhotoPitch;
        auto cell = std::make_shared<platform::View>(platform::Rect{x, y, kPhotoPitch, kPhotoPitch});
        auto show = platform::Button::create(platform::Button::Type::Custom, {0, 4, 49, 49});
        show->setTag(static_cast<int>(photo.index));
        show->setAccessibilityLabel("照片" + std::to_string(k + 1));
        show->addTarget(me, &ShareViewController::showBigPhoto, platform::ControlEventTouchUpInside);
        auto thumb = std::make_shared<platform::ImageView>(photo.thumbnail);
        thumb->setFrame({0, 0, 49, 49});
        thumb->layer().cornerRadius = 6;
        thumb->setClipsToBounds(true);
        // Lets a tap on the picture reach the button beneath it.
        thumb->setUserInteractionEnabled(false);
        show->addSubview(thumb);
        cell->addSubview(show);
        // Overlaps the top right corner of the photo button, which spans x 0 to 49. It is added
        // after that button so that it lies on top and gets the taps there.
        auto remove = platform::Button::create(platform::Button::Type::Custom, {39, 0, 20, 20});
        remove->setImage(platform::Image::named("ico_9.png"));
        remove->setTag(static_cast<int>(photo.index));
        remove->setAccessibilityLabel("删除照片" + std::to_string(k + 1));
        remove->addTarget(me, &ShareViewController::deletePhoto, platform::ControlEventTouchUpInside);
        cell->addSubview(remove);
        scrollView_->addSubview(cell);
        ++k;
    }
    const platform::Size frame = scrollView_->frame().size;
    if (k == 0) {
        tipLabel_->setHidden(false);
        scrollView_->setContentSize(frame);
    } else {
        tipLabel_->setHidden(true);
        // k is now the number of photos drawn, and both divisions drop the remainder. Five photos
        // give a height of 59 + 58 = 117 and an offset of 59, which puts the row of the newest
        // photo at the top. The offset uses k - 1 so that four photos, one full row, stay at 0.
        scrollView_->setContentSize({frame.width, (k / 4) * kPhotoPitch + 58});
        scrollView_->setContentOffset({0, ((k - 1) / 4) * kPhotoPitch});
    }
}

platform::Value ShareViewController::imageList() const {
    platform::Value list = platform::Value::array();
    for (const auto& photo : const_cast<SharePhotoList&>(photos_).snapshot()) {
        if (photo.deleted || photo.state != SharePhotoList::State::Uploaded) continue;
        platform::Value object = platform::Value::dictionary();
        for (const char* key : kImageKeys) {
            // Compared as text, since == on two char pointers would compare addresses. The shop
            // comes from the composer even if the reply has a shopId; other keys absent from the
            // reply are left out of the entry.
            if (std::string_view(key) == "shopId")
                object.set(key, storeid_);
            else if (photo.data.contains(key))
                object.set(key, photo.data[key]);
        }
        list.append(object);
    }
    return list;
}

// Ids "12" and "34" give "12,34"; no friends give an empty string, and sendPublish() then leaves
// the field out.
std::string ShareViewController::shareUid() const {
    std::string out;
    for (const auto& entry : friends_.items()) {
        if (!out.empty()) out += ",";
        out += entry["invited_uid"].stringValue();
    }
    return out;
}

void ShareViewController::rightItemClick(platform::Control&) {
    // One publish at a time: a second tap while it runs would send the share twice.
    if (publishing_) return;
    const std::string content =
        platform::trim(placeHolderTextView_->text(), platform::CharacterSet::WhitespaceAndNewline);
    // The text is trimmed first, so one of spaces and line breaks alone is treated like an empty
    // one. A result of 0 shows ERR_SHARECONTENT, 1 shows ERR_TOOSHORT, and any other value goes on
    // to publish.
    const int n = common::convertToInt(content);
    if (n == 0 || n == 1) {
        CommunityServer::showAlert(
            platform::Bundle::main().localizedString(n == 1 ? "ERR_TOOSHORT" : "ERR_SHARECONTENT", ""));
        return;
    }
    placeHolderTextView_->resignFirstResponder();
    // The flag and the start time have to be set before checkUploads(), which may send or fail
    // within this same call: publishFailed() clears the flag, and setting it afterwards would
    // block later taps. retryFailed() also comes first, as photos that failed earlier would
    // otherwise end the publish at once.
    publishing_ = true;
    publishStarted_ = platform::now();
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    // Photos whose uploads gave up get another round with this publish.
    photos_.retryFailed(uploadDestination());
    checkUploads();
}

// One step of the wait. Readiness is looked at before the time limit, so uploads that finish just
// as the time runs out are still published. Only kept photos count, so deleting a stuck photo
// during the wait lets the publish go ahead at the next check.
void ShareViewController::checkUploads() {
    switch (photos_.readiness()) {
        case SharePhotoList::Readiness::Ready: sendPublish(); return;
        case SharePhotoList::Readiness::Failed:
            publishFailed(platform::Bundle::main().localizedString("ERR_UPLOADPHOTO", ""));
            return;
        case SharePhotoList::Readiness::Waiting: break;
    }
    // Tested once per check, so the wait ends at the first check at or after 60 seconds, not
    // exactly on it.
    if (platform::now() - publishStarted_ >= platform::fromSeconds(kPublishWaitSeconds)) {
        publishFailed(platform::Bundle::main().localizedString("ERR_UPLOADPHOTO", ""));
        return;
    }
    // The weak pointer keeps a pending check from holding the composer alive. `this` is only the
    // key by which the destructor cancels it.
    std::weak_ptr<ShareViewController> weak = self();
    platform::RunLoop::main().performAfterDelay(this, "checkUploads", platform::fromSeconds(1.0), [weak] {
        if (auto me = weak.lock()) me->checkUploads();
    });
}

void ShareViewController::sendPublish() {
    if (netRequest_) netRequest_->clearDelegatesAndCancel();
    netRequest_ = CommunityServer::formRequest("URL_publishShare");
    netRequest_->setShouldAttemptPersistentConnection(false);
    LoginState::addTo(*netRequest_);
    netRequest_->addPostValue(storeid_, "shopId");
    netRequest_->addPostValue(storeName_, "address");
    // Read from the text view again at this point, so the form carries the text as it stands once
    // the uploads are done.
    netRequest_->addPostValue(
        platform::trim(placeHolderTextView_->text(), platform::CharacterSet::WhitespaceAndNewline), "content");
    netRequest_->addPostValue("", "subject");
    auto app = CorvaneAppDelegate::shared();
    netRequest_->addPostValue(app ? app->cityNumber() : platform::Value(), "cityNumber");
    netRequest_->addPostValue(JSONUtil::toJson(imageList()), "images");
    netRequest_->addPostValue("corvane_iphone", "clientName");
    if (!friends_.empty()) netRequest_->addPostValue(shareUid(), "shareUid");
    netRequest_->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(self()));
    netRequest_->startAsynchronous();
}

// The common way out when uploads or the connection fail. Clearing the flag lets the next tap on
// "提交" start over with the same text, photos and tags.
void ShareViewController::publishFailed(const std::string& message) {
    publishing_ = false;
    BPActivityIndicator::currentIndicator()->hide();
    CommunityServer::showAlert(message);
}

void ShareViewController::requestFinished(const NetHTTPRequestPtr& request) {
    // Only the current request may change the state; a callback from one that was replaced is
    // ignored.
    if (request != netRequest_) return;
    BPActivityIndicator::currentIndicator()->hide();
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) {
        publishing_ = false;
        CommunityServer::showFailure(reply);
        return;
    }
    tid_ = (*reply)["tid"].stringValue();
    // Still publishing until the alert is answered: the share is out.
    successAlert_ = CommunityServer::showAlert("分享成功", std::weak_ptr<platform::AlertViewDelegate>(self()));
}

void ShareViewController::requestFailed(const NetHTTPRequestPtr& request) {
    if (request != netRequest_) return;
    publishFailed(platform::Bundle::main().localizedString("ERR_NETWORK", ""));
}

void ShareViewController::alertViewDidDismissWithButtonIndex(platform::AlertView& alert, int) {
    // Only the success alert opens the thread. The weak pointer yields null once that alert is
    // gone, which matches no alert.
    if (successAlert_.lock().get() != &alert) return;
    openThread();
}

void ShareViewController::openThread() {
    // Popping below may release the navigation stack's hold on this composer, so it keeps itself
    // alive until the thread page is pushed.
    auto keep = self();
    auto nav = navigationController();
    if (!nav) return;
    auto thread = ScreenRegistry::make("ShareDetailViewController");
    if (auto input = std::dynamic_pointer_cast<ShareThreadInput>(thread)) {
        input->setShopId(storeid_);
        input->setTid(tid_);
    }
    // Back to the screen below the share flow on this composer's own stack.
    const auto stack = nav->viewControllers();
    // Looks from the bottom for the first screen of the share flow. [Home, SelectStore, Composer]
    // matches at 1 and pops to Home; [Home, Shop, Composer] matches at 2 and pops to Shop.
    // Starting at 1 keeps stack[i - 1] valid and never removes the root.
    for (size_t i = 1; i < stack.size(); ++i) {
        if (std::dynamic_pointer_cast<SelectStoreViewController>(stack[i]) ||
            std::dynamic_pointer_cast<ShareViewController>(stack[i])) {
            // Not animated, so the user sees a single transition, the push of the thread page.
            nav->popToViewController(stack[i - 1], false);
            break;
        }
    }
    nav->pushViewController(thread, true);
}

void ShareViewController::onButtonRecognize() {
    placeHolderTextView_->resignFirstResponder();
    if (voxRecognize_) voxRecognize_->start();
}

void ShareViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    // The text goes on to onUpdateTextView(); the weak pointer means that the delivery does not
    // keep a closed composer alive.
    VoiceInput::deliverRecognised(result, std::weak_ptr<ShareViewController>(self()),
                                  &ShareViewController::onUpdateTextView);
}

void ShareViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    platform::logInfo("识别结束回调finish.....");
    VoiceInput::logTraffic(control);
}

void ShareViewController::onUpdateTextView(const std::string& recognised) {
    // Adds the recognised words to what is already typed instead of replacing it. The hint is
    // emptied by hand, and the keyboard that onButtonRecognize() put away comes back so that the
    // user can go on editing.
    placeHolderTextView_->setText(VoiceInput::appendRecognised(placeHolderTextView_->text(), recognised));
    if (auto label = placeHolderTextView_->placeHolderLabel()) label->setText("");
    placeHolderTextView_->becomeFirstResponder();
}
