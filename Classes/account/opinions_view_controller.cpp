/*
 * Shows the user's feedback thread as chat bubbles and sends new messages with a description of
 * the device added. getEvenCondition fetches the thread in the background, while messageSend posts
 * a message and waits for the answer. Both requests report to this object, and eventFlg_, set to 1
 * for a send, tells requestFinished which handler takes the reply. A successful send fetches the
 * thread again, and handleThreadReply fills dataSource_ and cellHiget_ together before the table
 * reloads. The input bar follows the keyboard through notifications observed from viewDidLoad on.
 */
#include "Classes/account/opinions_view_controller.h"

#include <cmath>

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/voice_input.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace {

const platform::Color kGrey = platform::Color::rgba(0.906, 0.906, 0.906);

std::string localized(std::string_view key) { return platform::Bundle::main().localizedString(key, ""); }

// Has no delegate, so closing the message calls nothing back.
void showOK(const std::string& message) {
    std::make_shared<platform::AlertView>("", message, std::weak_ptr<platform::AlertViewDelegate>(), "OK")->show();
}

// An empty string stands for no user. getEvenCondition then fetches nothing, and handleSendReply
// leaves the promise of an answer out of its thanks.
std::string userId() {
    const platform::Value uid = platform::UserDefaults::standard().objectForKey("uid");
    return uid.isNull() ? std::string() : uid.stringValue();
}

std::string trimmedText(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    // Text of blanks only ends here, so the search from the end below is sure to find a character.
    // For "  hi \n" first is 2 and the last is 3, which gives length 2 and "hi".
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

opinionsViewController::opinionsViewController() : BaseUIViewController("opinionsViewController") {}

opinionsViewController::~opinionsViewController() {
    // Only the thread request can still be open here: sendRequest_ is set and dropped within
    // messageSend.
    if (threadRequest_) threadRequest_->clearDelegatesAndCancel();
    stopObserving();
}

void opinionsViewController::stopObserving() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : keyboardTokens_) center.removeObserver(token);
    // Emptying the list makes a second call harmless.
    keyboardTokens_.clear();
}

void opinionsViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<opinionsViewController>(shared_from_this());
    auto v = view();
    // The layout: the thread above the input bar; the text box and the send
    // button lie over the bar.
    adviceView_ = std::make_shared<platform::TableView>(platform::Rect{0, 0, 320, 343});
    // The table, text box and voice dialog get weak pointers, because this screen owns them and
    // strong ones would keep it alive in a cycle.
    adviceView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    adviceView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    v->addSubview(adviceView_);
    // The frames set here are the resting position, the same numbers as in
    // moveInputBarWithKeyboardHeight with a height of 0. A change to one needs the same change in
    // the other.
    sendView_ = std::make_shared<platform::ImageView>(platform::Rect{0, 343, 320, 73});
    sendView_->setBackgroundColor(platform::Color::white());
    v->addSubview(sendView_);
    adviceText_ = std::make_shared<PlaceholderTextView>(platform::Rect{8, 354, 210, 54});
    adviceText_->setDelegate(std::weak_ptr<platform::TextViewDelegate>(self));
    v->addSubview(adviceText_);
    sendBtn_ = platform::Button::create(platform::Button::Type::Custom, {250, 362, 65, 32});
    sendBtn_->addTarget(self, &opinionsViewController::messageSend, platform::ControlEventTouchUpInside);
    v->addSubview(sendBtn_);

    // 1. Voice input.
    voxRecognize_ = VoiceInput::makeDialog(v, std::weak_ptr<VoxRecognizeControlDelegate>(self));
    // 2. Title, colours, placeholder.
    setTitle("意见反馈");
    v->setBackgroundColor(kGrey);
    adviceView_->setBackgroundColor(kGrey);
    adviceText_->setPlaceholder("你的意见是对我们的帮助！");
    // The heights belong to dataSource_ by index; old ones must not outlive the posts they were
    // measured from.
    cellHiget_.clear();
    // 3. The thread.
    getEvenCondition();
    adviceView_->setSeparatorStyle(platform::TableView::SeparatorStyle::None);
    // 4. The send button.
    sendBtn_->setTitle("提交");
    sendBtn_->setTitleColor(platform::Color::white());
    sendBtn_->setTitleColor(platform::Color::white(), platform::ControlStateHighlighted);
    sendBtn_->setBackgroundImage(platform::Image::named("btn_3.png"));
    sendBtn_->setBackgroundImage(platform::Image::named("btn_3_h.png"), platform::ControlStateHighlighted);
    // 5. The keyboard moves the input bar.
    std::weak_ptr<opinionsViewController> weak = self;
    // The handlers hold a weak pointer, so the notification center does not keep this screen
    // alive, and a notification that arrives after it has gone does nothing.
    auto onShow = [weak](const platform::Notification& n) {
        auto me = weak.lock();
        if (!me) return;
        // The keyboard's final height is what counts, not its height at the start of the
        // animation.
        const platform::Rect end = platform::rectFromValue(n.userInfo[platform::kKeyboardFrameEndUserInfoKey]);
        me->moveInputBarWithKeyboardHeight(end.size.height,
                                           n.userInfo[platform::kKeyboardAnimationDurationUserInfoKey].doubleValue());
    };
    auto onHide = [weak](const platform::Notification& n) {
        if (auto me = weak.lock())
            me->moveInputBarWithKeyboardHeight(
                0, n.userInfo[platform::kKeyboardAnimationDurationUserInfoKey].doubleValue());
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    keyboardTokens_.push_back(
        center.addObserver(std::weak_ptr<const void>(weak), platform::kKeyboardWillShowNotification, nullptr, onShow));
    keyboardTokens_.push_back(
        center.addObserver(std::weak_ptr<const void>(weak), platform::kKeyboardWillHideNotification, nullptr, onHide));
    // The change-frame notification exists from iOS 5 on. It runs the same handler as showing, so
    // the bar also follows a keyboard that changes its height while open, as when switching to an
    // input method with a row of candidates.
    if (platform::Value(platform::Device::systemVersion()).doubleValue() >= 5)
        keyboardTokens_.push_back(center.addObserver(std::weak_ptr<const void>(weak),
                                                     platform::kKeyboardWillChangeFrameNotification, nullptr, onShow));
    // 6. The microphone button.
    recognizeButton_ = platform::Button::create(platform::Button::Type::Custom, {210, 20, 30, 30});
    auto mic = std::make_shared<platform::ImageView>(platform::Image::named("voiceicon.png"));
    mic->setFrame({10, 5, 15, 24});
    recognizeButton_->addSubview(mic);
    recognizeButton_->setAccessibilityLabel("语音");
    recognizeButton_->addTarget(self, &opinionsViewController::onButtonRecognize, platform::ControlEventTouchUpInside);
    sendView_->addSubview(recognizeButton_);
    // Touches reach the microphone button through its parent, so the bar itself has to accept
    // them.
    sendView_->setUserInteractionEnabled(true);
    // 7. The base screen's own setup.
    BaseUIViewController::viewDidLoad();
}

void opinionsViewController::viewDidUnload() {
    adviceView_.reset();
    // Posts and heights are emptied together, which keeps their indexes matched.
    dataSource_ = platform::Value::array();
    cellHiget_.clear();
    sendBtn_.reset();
    adviceText_.reset();
    BaseUIViewController::viewDidUnload();
}

// --- the thread

void opinionsViewController::getEvenCondition() {
    // Without a user there is no thread to ask for, and nothing to wait for.
    const std::string uid = userId();
    if (uid.empty()) return;
    BPActivityIndicator::currentIndicator()->displayActivity(std::nullopt);
    // A fetch that is still open is dropped, so its late reply cannot replace the newer thread.
    // This happens when a message is sent before the first thread has arrived.
    if (threadRequest_) threadRequest_->clearDelegatesAndCancel();
    threadRequest_ = CommunityServer::formRequest("URL_advise_get");
    threadRequest_->setRequestMethod("POST");
    threadRequest_->setDelegate(
        std::weak_ptr<NetHTTPRequestDelegate>(std::static_pointer_cast<opinionsViewController>(shared_from_this())));
    threadRequest_->setPostValue(platform::Value(localized("appid")), "appid");
    threadRequest_->setPostValue(platform::Value(localized("token")), "token");
    threadRequest_->setPostValue(platform::Value("7"), "app_id");
    threadRequest_->setPostValue(platform::Value(LoginState::sid()), "sid");
    threadRequest_->setPostValue(platform::Value(uid), "uid");
    // Returns at once; the answer comes later to requestFinished or requestFailed, which hide the
    // indicator.
    threadRequest_->startAsynchronous();
}

double opinionsViewController::labelFontHeight(const std::string& text, double width) {
    // Empty text takes no height at all, not even that of one line.
    if (text.empty()) return 0;
    // Wraps at the given width and measures up to a height of 1000 points.
    return platform::sizeWithFont(text, platform::Font::systemFont(14), {width, 1000},
                                  platform::LineBreakMode::CharacterWrap)
        .height;
}

int opinionsViewController::rowHeight(const platform::Value& post) {
    // The 65 points make room around the text for the bubble's border and the line with name and
    // time. Text 36 points high gives a row of 101; the cast drops fractions.
    return static_cast<int>(labelFontHeight(post["content"].stringValue(), 285) + 65);
}

std::optional<double> opinionsViewController::heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) {
    // Asked for a row without a measured height, it gives no value instead of reading past the
    // list.
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= cellHiget_.size()) return std::nullopt;
    return cellHiget_[ip.row];
}

std::shared_ptr<platform::TableViewCell> opinionsViewController::cellForRowAtIndexPath(platform::TableView&,
                                                                                       platform::IndexPath ip) {
    auto cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Subtitle, "ShowUserInfoCell");
    cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    const platform::Value& post = dataSource_[ip.row];
    const std::string content = post["content"].stringValue();
    // Measured with the same width as in rowHeight, so the bubble fits the height stored for the
    // row.
    const double h = labelFontHeight(content, 285);
    auto name = std::make_shared<platform::Label>();
    name->setBackgroundColor(platform::Color::clear());
    name->setFont(platform::Font::systemFont(16));
    auto time = std::make_shared<platform::Label>();
    time->setBackgroundColor(platform::Color::clear());
    time->setFont(platform::Font::systemFont(14));
    time->setTextColor(platform::Color::rgba(195 / 255.0, 193 / 255.0, 191 / 255.0));
    time->setText(post["createdAt"].stringValue());
    std::shared_ptr<ChatPopView> bubble;
    // The user's own posts have the bubble on top and name and time below it; posts by others have
    // name and time first and the bubble below them.
    if (post["isMy"].intValue() != 0) {
        bubble = std::make_shared<ChatPopView>(platform::Rect{10, 0, 300, h + 10}, 0);
        // The label starts at h but is 100 points high, and a label centres its text vertically.
        // With h at 36 the text sits around y 86, below the bubble's end at 46 and inside the row
        // of 101.
        name->setFrame({285, h, 100, 100});
        name->setText("我");
        time->setFrame({15, h, 140, 100});
    } else {
        name->setFrame({10, 0, 100, 45});
        name->setText(post["author"].stringValue() + ":");
        time->setFrame({180, 0, 140, 45});
        // The bubble starts at 25, under the name. With h at 36 it is 46 high and ends at 71 in a
        // row of 101.
        bubble = std::make_shared<ChatPopView>(platform::Rect{10, 25, 300, h + 10}, 1);
    }
    bubble->setText(content);
    // The order is the stacking order: the bubble comes last and lies over the labels where their
    // frames overlap.
    for (const auto& sub : std::initializer_list<std::shared_ptr<platform::View>>{name, time, bubble})
        cell->contentView()->addSubview(sub);
    return cell;
}

// --- replies

void opinionsViewController::requestFinished(const NetHTTPRequestPtr& request) {
    // Replies to requests that this screen no longer holds are ignored.
    if (request != threadRequest_ && request != sendRequest_) return;
    // Handled before any parsing. The flag is reset here too, so a failed send does not make the
    // next thread reply look like a send's.
    if (request->responseStatusCode() == 404) {
        showOK(localized("notFoundinterface"));
        eventFlg_ = 0;
        BPActivityIndicator::currentIndicator()->hide();
        return;
    }
    if (eventFlg_ == 1) {
        handleSendReply(request);
    } else {
        handleThreadReply(request);
    }
}

void opinionsViewController::handleThreadReply(const NetHTTPRequestPtr& request) {
    auto reply = JSONUtil::analyData(request->responseData());
    const auto code = CommunityServer::replyCode(reply);
    if (code == 1) {
        // The thread is the user's own correspondence: it stays out of the log.
        const platform::Value& posts = (*reply)["posts"];
        // A reply without a list of posts shows as an empty thread.
        dataSource_ = posts.isArray() ? posts : platform::Value::array();
        cellHiget_.clear();
        // The heights must be complete before reloadData, because the table then asks
        // heightForRowAtIndexPath for them.
        for (size_t i = 0; i < dataSource_.size(); ++i) cellHiget_.push_back(rowHeight(dataSource_[i]));
        adviceView_->reloadData();
    } else if (code != kNoFeedbackYet) {
        // The code kNoFeedbackYet passes without an alert and leaves the list as it was.
        showOK(CommunityServer::failureMessage(reply));
    }
    BPActivityIndicator::currentIndicator()->hide();
}

void opinionsViewController::handleSendReply(const NetHTTPRequestPtr& request) {
    auto reply = JSONUtil::analyData(request->responseData());
    if (CommunityServer::isSuccess(reply)) {
        // A user with an id is also told that the product manager will answer, since the reply can
        // appear in that user's thread.
        const std::string message = userId().empty() ? "提交成功，谢谢您的意见和建议"
                                                     : "提交成功，谢谢您的意见和建议\n产品经理收到后会第一时间回复";
        auto alert = std::make_shared<platform::AlertView>(
            "", message,
            std::weak_ptr<platform::AlertViewDelegate>(
                std::static_pointer_cast<opinionsViewController>(shared_from_this())),
            "我知道了");
        alert->setTag(1);
        alert->show();
        // The busy indicator stays until the new thread's reply hides it.
        getEvenCondition();
        // Set back before the new thread's reply can arrive, as that fetch runs in the background.
        // Left at 1, the flag would send the thread's reply to this handler, which would thank the
        // user again and start yet another fetch.
        eventFlg_ = 0;
        return;
    }
    eventFlg_ = 0;
    showOK(CommunityServer::failureMessage(reply));
    BPActivityIndicator::currentIndicator()->hide();
}

void opinionsViewController::requestFailed(const NetHTTPRequestPtr& request) {
    if (request != threadRequest_ && request != sendRequest_) return;
    // A cancelled request was given up on purpose, so it raises no failure message.
    if (request->isCancelled()) return;
    BPActivityIndicator::currentIndicator()->hide();
    // The flag is cleared whichever request failed, so that the next thread reply goes to
    // handleThreadReply.
    eventFlg_ = 0;
    CommunityServer::showFailure(std::nullopt);
}

// --- sending

std::string opinionsViewController::deviceLine(NetworkStatus status) {
    std::string network;
    switch (status) {
        case ReachableViaWWAN: network = "2g/3g"; break;
        case ReachableViaWiFi: network = "wifi"; break;
        case NotReachable: network = "无网络"; break;
        default: network = "未知网络"; break;
    }
    // Builds three lines, for instance model "iPhone", system "6.1" and network "wifi", each after
    // its Chinese caption. messageSend puts them under the user's text in the same content field.
    return "手机型号：" + platform::Device::model() + "\n系统版本：" + platform::Device::systemVersion() +
           "\n网络状态：" + network;
}

void opinionsViewController::messageSend() {
    const std::string text = trimmedText(adviceText_->text());
    // Blank text sends nothing and leaves the keyboard and the text box as they are.
    if (text.empty()) return;
    // The catcher only closes the keyboard; left behind, it would swallow
    // touches on the top of the thread.
    removeTapCatcher();
    adviceText_->resignFirstResponder();
    // Brings the bar down directly, in addition to what the keyboard's hide notification does.
    moveInputBarWithKeyboardHeight(0, 0.3);

    const std::string content = text + "\n" + deviceLine(common::checkNetwork());
    // Must be set before the request starts, because requestFinished reads it when the reply
    // arrives during startSynchronous.
    eventFlg_ = 1;
    sendRequest_ = CommunityServer::formRequest("URL_advise");
    sendRequest_->setRequestMethod("POST");
    sendRequest_->setDelegate(
        std::weak_ptr<NetHTTPRequestDelegate>(std::static_pointer_cast<opinionsViewController>(shared_from_this())));
    sendRequest_->setPostValue(platform::Value(LoginState::sid()), "sid");
    sendRequest_->setPostValue(platform::Value(LoginState::uid()), "authorUid");
    // The name the user logged in with: the only name this phone keeps.
    sendRequest_->setPostValue(platform::Value(LoginState::username()), "author");
    sendRequest_->setPostValue(platform::Value("7"), "app_id");
    sendRequest_->setPostValue(platform::Value(content), "content");

    // The handlers for the reply hide this indicator, not this method.
    BPActivityIndicator::currentIndicator()->show();
    // The status bar's network activity shows while the send is under way, and not after.
    auto& app = platform::Application::shared();
    app.setNetworkActivityIndicatorVisible(true);
    // Returns only when the request is over, and its delegate methods are called while
    // sendRequest_ is still set. Dropping the pointer earlier would make requestFinished and
    // requestFailed ignore the answer.
    sendRequest_->startSynchronous();
    app.setNetworkActivityIndicatorVisible(false);
    sendRequest_.reset();
    adviceText_->setText("");
}

void opinionsViewController::moveInputBarWithKeyboardHeight(double height, double duration) {
    auto self = std::static_pointer_cast<opinionsViewController>(shared_from_this());
    // The option lets a move that begins during another start from where the bar is at that
    // moment, without a jump. The closure holds a strong pointer, so the screen stays alive for as
    // long as the animation keeps the closure.
    platform::Animation::animate(duration, 0, platform::AnimationOptionBeginFromCurrentState, [self, height] {
        // The parts move by the same amount and the table shrinks with them. A keyboard of 216
        // points puts the bar at 127, the text box at 138 and the button at 146. The null tests
        // matter because viewDidUnload drops some of these views while the observers remain.
        if (self->adviceView_) self->adviceView_->setFrame({0, 0, 320, 343 - height});
        if (self->sendView_) self->sendView_->setFrame({0, 343 - height, 320, 73});
        if (self->adviceText_) self->adviceText_->setFrame({8, 354 - height, 210, 54});
        if (self->sendBtn_) self->sendBtn_->setFrame({250, 362 - height, 65, 32});
    });
}

// --- keyboard

void opinionsViewController::textViewDidBeginEditing(platform::TextView&) {
    // One catcher is enough; the tag finds the one already in place, so repeated editing does not
    // stack them.
    if (view()->viewWithTag(kTapCatcherTag)) return;
    // A clear control over the top 100 points of the screen. A tap there closes the keyboard
    // through hideControlView instead of reaching the thread.
    auto catcher = std::make_shared<platform::Control>(platform::Rect{0, 0, 320, 100});
    catcher->setTag(kTapCatcherTag);
    catcher->setBackgroundColor(platform::Color::clear());
    catcher->addTarget(std::static_pointer_cast<opinionsViewController>(shared_from_this()),
                       &opinionsViewController::hideControlView, platform::ControlEventTouchUpInside);
    view()->addSubview(catcher);
}

void opinionsViewController::hideControlView() {
    removeTapCatcher();
    adviceText_->resignFirstResponder();
}

void opinionsViewController::removeTapCatcher() {
    // Does nothing when no catcher is there, so callers need not check first.
    if (auto catcher = view()->viewWithTag(kTapCatcherTag)) catcher->removeFromSuperview();
}

// --- voice

void opinionsViewController::onButtonRecognize() {
    removeTapCatcher();
    // The keyboard is closed before the voice dialog starts; onUpdateTextView opens it again once
    // there is text.
    adviceText_->resignFirstResponder();
    if (voxRecognize_) voxRecognize_->start();
}

void opinionsViewController::onResult(VoxRecognizeControl&, const platform::Value& result) {
    // Hands the result on with a weak pointer and the method to call, so a pending result does not
    // keep this screen alive. The recognised text arrives in onUpdateTextView.
    VoiceInput::deliverRecognised(
        result,
        std::weak_ptr<opinionsViewController>(std::static_pointer_cast<opinionsViewController>(shared_from_this())),
        &opinionsViewController::onUpdateTextView);
}

void opinionsViewController::onRecognizeEnd(VoxRecognizeControl& control, int) {
    // The end of recognition only writes to the log; the text box is filled from onResult.
    platform::logInfo("识别结束回调finish.....");
    VoiceInput::logTraffic(control);
}

void opinionsViewController::onUpdateTextView(const std::string& recognised) {
    // The text box is gone after viewDidUnload, and a late result is then dropped.
    if (!adviceText_) return;
    // The new words are joined to what the box already holds, so typed text survives dictation.
    adviceText_->setText(VoiceInput::appendRecognised(adviceText_->text(), recognised));
    // The placeholder is blanked by hand, so that it does not show together with the recognised
    // text.
    if (auto placeholder = adviceText_->placeHolderLabel()) placeholder->setText("");
    // Opens the keyboard so the user can correct the text; sending still takes a tap on the
    // button.
    adviceText_->becomeFirstResponder();
}
