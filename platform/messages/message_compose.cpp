/*
 * Shows a composer whose send button records the message instead of transmitting it: in memory for
 * sentMessages() and, when a log path is set, as one JSON line appended to that file. send() and
 * cancel() both end in finish(), which tells the delegate the outcome once. Whether sending is
 * possible and where the log goes are process-wide, read from the settings on first need and
 * guarded, like the record, by gMutex.
 */
#include "platform/messages/message_compose.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/foundation/files.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"

namespace platform {

namespace {

// Guards the globals below. It is not recursive, so the two configure functions leave locking to
// their caller, and send() must call canSendText() before taking it.
std::mutex gMutex;
bool gConfigured = false;
bool gCanSend = true;
// Never destroyed: the record is read from any thread, also while the process exits.
NoDestructor<std::string> gLogFileStore;
NoDestructor<std::vector<ComposedMessage>> gSentStore;
std::string& gLogFile = *gLogFileStore;
std::vector<ComposedMessage>& gSent = *gSentStore;

void configureFromEnvironment() {
    // Only the exact value off disables sending; with no setting it stays on.
    gCanSend = setting("CORVANE_SMS") != "off";
    gLogFile = setting("CORVANE_SMS_LOG").value_or("");
    gConfigured = true;
}

void ensureConfigured() {
    if (!gConfigured) configureFromEnvironment();
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

}  // namespace

MessageComposeViewController::MessageComposeViewController() { CORVANE_ASSERT_MAIN_THREAD(); }

bool MessageComposeViewController::canSendText() {
    std::lock_guard lock(gMutex);
    ensureConfigured();
    return gCanSend;
}

void MessageComposeViewController::setCanSendText(bool can) {
    std::lock_guard lock(gMutex);
    // Loading the settings first matters: otherwise the first later read would load them and
    // overwrite this value.
    ensureConfigured();
    gCanSend = can;
}

void MessageComposeViewController::useEnvironment() {
    std::lock_guard lock(gMutex);
    // Reloads even when already configured, dropping a value given through setCanSendText().
    configureFromEnvironment();
}

void MessageComposeViewController::setRecipients(std::vector<std::string> r) {
    recipients_ = std::move(r);
    refresh();
}

void MessageComposeViewController::setBody(std::string b) {
    body_ = std::move(b);
    refresh();
}

void MessageComposeViewController::viewDidLoad() {
    setTitle("新信息");
    auto v = view();
    v->setBackgroundColor(Color::white());
    auto self = std::static_pointer_cast<MessageComposeViewController>(shared_from_this());
    auto cancelButton = Button::create(Button::Type::RoundedRect, {10, 10, 60, 30});
    cancelButton->setTitle("取消");
    cancelButton->addTarget(self, &MessageComposeViewController::cancel, ControlEventTouchUpInside);
    auto sendButton = Button::create(Button::Type::RoundedRect, {250, 10, 60, 30});
    sendButton->setTitle("发送");
    sendButton->addTarget(self, &MessageComposeViewController::send, ControlEventTouchUpInside);
    recipientsLabel_ = std::make_shared<Label>(Rect{10, 50, 300, 30});
    recipientsLabel_->setFont(Font::systemFont(15));
    bodyLabel_ = std::make_shared<Label>(Rect{10, 90, 300, 200});
    bodyLabel_->setFont(Font::systemFont(15));
    bodyLabel_->setNumberOfLines(0);
    for (const auto& sub :
         std::initializer_list<std::shared_ptr<View>>{cancelButton, sendButton, recipientsLabel_, bodyLabel_})
        v->addSubview(sub);
    refresh();
}

void MessageComposeViewController::refresh() {
    // The labels do not exist until the view has loaded, so values set earlier wait in the members
    // and viewDidLoad() shows them.
    if (recipientsLabel_) recipientsLabel_->setText("收件人：" + joined(recipients_));
    if (bodyLabel_) bodyLabel_->setText(body_);
}

void MessageComposeViewController::send() {
    CORVANE_ASSERT_MAIN_THREAD();
    // Keeps a second tap from recording the message twice.
    if (finished_) return;
    if (!canSendText()) {
        finish(MessageComposeResult::Failed);
        return;
    }
    ComposedMessage message{recipients_, body_};
    std::string logFile;
    {
        // Only the record and the path copy happen under the lock, so writing the file does not
        // hold up other threads.
        std::lock_guard lock(gMutex);
        gSent.push_back(message);
        logFile = gLogFile;
    }
    if (!logFile.empty()) {
        // Recipients 12 and 34 with the body hi give {"recipients":["12","34"],"body":"hi"} and a
        // newline.
        std::string line = "{\"recipients\":[";
        for (std::size_t i = 0; i < message.recipients.size(); ++i)
            line += (i ? "," : "") + jsonText(message.recipients[i]);
        line += "],\"body\":" + jsonText(message.body) + "}\n";
        std::ofstream(logFile, std::ios::app | std::ios::binary) << line;
    }
    finish(MessageComposeResult::Sent);
}

void MessageComposeViewController::cancel() {
    CORVANE_ASSERT_MAIN_THREAD();
    finish(MessageComposeResult::Cancelled);
}

void MessageComposeViewController::finish(MessageComposeResult result) {
    // One answer per composer, as the phone's composer goes after it.
    if (finished_) return;
    // Set before the delegate is told, so a call back into send() or cancel() from there does
    // nothing.
    finished_ = true;
    // The delegate may drop the last reference to the composer; this one holds it until the call
    // returns.
    auto keep = shared_from_this();
    if (auto d = messageComposeDelegate()) d->messageComposeViewControllerDidFinish(*this, result);
}

std::vector<ComposedMessage> MessageComposeViewController::sentMessages() {
    std::lock_guard lock(gMutex);
    return gSent;
}

void MessageComposeViewController::clearSentMessages() {
    std::lock_guard lock(gMutex);
    gSent.clear();
}

// Reads the settings afresh and leaves the loaded configuration alone, so gMutex is not needed.
std::string MessageComposeViewController::environmentProblem() {
    if (const auto sms = setting("CORVANE_SMS"); sms && *sms != "on" && *sms != "off")
        return "CORVANE_SMS " + quotedText(*sms) + " is none of: on, off (whether the phone can send texts)";
    const std::optional<std::string> log = setting("CORVANE_SMS_LOG");
    if (!log) return {};
    const std::string why = appendProblem(*log);
    if (why.empty()) return {};
    return "CORVANE_SMS_LOG " + escapedControls(*log) + " cannot be written: " + escapedControls(why);
}

}  // namespace platform
