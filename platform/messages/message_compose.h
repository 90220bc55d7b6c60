#pragma once
// The SMS composer. On the phone the system's composer shows the recipients
// and the text, and the user sends or cancels; the application is told the
// result and dismisses the composer. Here nothing leaves the machine: sending
// records the message (recipients and text) in the composer's record, and,
// when $CORVANE_SMS_LOG names a file, appends it there as one JSON line, so a
// local run shows what would have gone out.
//
// Whether the device can send texts is a flag: true unless $CORVANE_SMS is
// "off" or a test sets it. Main thread only, except the record (any thread).

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

namespace platform {

enum class MessageComposeResult { Cancelled = 0, Sent = 1, Failed = 2 };

class MessageComposeViewController;

class MessageComposeViewControllerDelegate {
public:
    virtual ~MessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewControllerDidFinish(MessageComposeViewController&, MessageComposeResult) {}
};

struct ComposedMessage {
    std::vector<std::string> recipients;
    std::string body;
    bool operator==(const ComposedMessage&) const = default;
};

class MessageComposeViewController : public ViewController {
public:
    MessageComposeViewController();
    std::string className() const override { return "MessageComposeViewController"; }

    static bool canSendText();
    static void setCanSendText(bool can);
    // Reads $CORVANE_SMS and $CORVANE_SMS_LOG again.
    static void useEnvironment();
    // Why those settings cannot be used, or nothing: CORVANE_SMS, when set,
    // is "on" or "off"; CORVANE_SMS_LOG is a file (made at the first message)
    // in a folder that is there.
    static std::string environmentProblem();

    const std::vector<std::string>& recipients() const { return recipients_; }
    void setRecipients(std::vector<std::string> r);
    const std::string& body() const { return body_; }
    void setBody(std::string b);
    std::shared_ptr<MessageComposeViewControllerDelegate> messageComposeDelegate() const { return delegate_.lock(); }
    void setMessageComposeDelegate(std::weak_ptr<MessageComposeViewControllerDelegate> d) { delegate_ = std::move(d); }

    void viewDidLoad() override;
    // What the user does: the buttons "发送" and "取消" call these. A device
    // that cannot send texts fails the send.
    void send();
    void cancel();

    // The messages sent since the last clear, oldest first.
    static std::vector<ComposedMessage> sentMessages();
    static void clearSentMessages();

private:
    void finish(MessageComposeResult result);
    void refresh();

    std::vector<std::string> recipients_;
    std::string body_;
    std::weak_ptr<MessageComposeViewControllerDelegate> delegate_;
    std::shared_ptr<Label> recipientsLabel_, bodyLabel_;
    bool finished_ = false;
};

}  // namespace platform
