// The SMS composer: what it shows, what a send records, and the one answer
// its delegate hears.

#include "platform/messages/message_compose.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/outline.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

// Acts as both the presenting screen and the delegate. It keeps each answer in order and then
// dismisses the composer, because the tests expect the delegate to close it; a repeated answer
// would show as an extra entry.
class Presenter : public ViewController, public MessageComposeViewControllerDelegate {
public:
    std::vector<MessageComposeResult> results;
    void messageComposeViewControllerDidFinish(MessageComposeViewController& composer,
                                               MessageComposeResult result) override {
        results.push_back(result);
        composer.dismissModalViewControllerAnimated(false);
    }
};

class MessageComposeTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the manual clock is already in force when
    // the loop and the application are reset. The window comes after the reset, which would
    // otherwise act on it. Driver failures are turned into test failures, with their message.
    MessageComposeTest() : clockScope_(clock_) {
        RunLoop::main().reset();
        Application::resetForTesting();
        driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
        window_ = std::make_shared<Window>();
        window_->makeKeyAndVisible();
        window_->setRootViewController(presenter_);
        MessageComposeViewController::clearSentMessages();
    }
    // The message settings are static, so they go back to the environment's values before the next
    // test. The window is released before the application it was shown in is reset.
    ~MessageComposeTest() override {
        MessageComposeViewController::useEnvironment();
        window_.reset();
        Application::resetForTesting();
        RunLoop::main().reset();
    }
    // Settling lets the presentation finish, so callers can describe or tap the screen at once.
    // The body holds quotes, non-ASCII text and a line break to exercise the escaping in the log.
    std::shared_ptr<MessageComposeViewController> present() {
        auto composer = std::make_shared<MessageComposeViewController>();
        composer->setMessageComposeDelegate(presenter_);
        composer->setRecipients({"13800000001", "13800000002"});
        composer->setBody("Hi,\"你好\"\n");
        presenter_->presentModalViewController(composer, false);
        driver_.settle();
        return composer;
    }

    testsupport::TempHome home_;
    ManualClock clock_;
    // Must stay declared after clock_, which it refers to: members are built in declaration order
    // and destroyed in reverse.
    ScopedClock clockScope_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<Presenter> presenter_ = std::make_shared<Presenter>();
    UIDriver driver_;
};

TEST_F(MessageComposeTest, SendingRecordsTheMessageAndTellsTheDelegateOnce) {
    const std::string log = home_.file("sms.log");
    testsupport::ScopedEnv env("CORVANE_SMS_LOG", log);
    // The variable has to be set first, since this call is what makes the composer take up the log
    // path.
    MessageComposeViewController::useEnvironment();
    auto composer = present();
    const std::string outline = describeWindow(window_).text;
    EXPECT_NE(outline.find("screen \"新信息\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("收件人：13800000001; 13800000002"), std::string::npos) << outline;

    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("发送")));
    // The local pointer keeps the composer alive after its dismissal. This second send must add
    // neither a result, a recorded message nor a log line, which the checks below compare in full.
    composer->send();  // a second answer is not given
    EXPECT_EQ(presenter_->results, std::vector<MessageComposeResult>{MessageComposeResult::Sent});
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    const std::vector<ComposedMessage> sent = {{{"13800000001", "13800000002"}, "Hi,\"你好\"\n"}};
    EXPECT_EQ(MessageComposeViewController::sentMessages(), sent);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The log has one JSON object per line: quotes and the line break inside the body are escaped,
    // while the Chinese characters are written as they are.
    EXPECT_EQ(text.str(), "{\"recipients\":[\"13800000001\",\"13800000002\"],\"body\":\"Hi,\\\"你好\\\"\\n\"}\n");
}

TEST_F(MessageComposeTest, CancellingAndADeviceWithoutTextsSendNothing) {
    present();
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("取消")));
    EXPECT_EQ(presenter_->results, std::vector<MessageComposeResult>{MessageComposeResult::Cancelled});

    EXPECT_TRUE(MessageComposeViewController::canSendText());
    MessageComposeViewController::setCanSendText(false);
    EXPECT_FALSE(MessageComposeViewController::canSendText());
    // Presenting still works on a device that cannot send; it is the send that answers Failed and
    // records nothing. The earlier Cancelled result is still in the list, so the check looks at
    // the last entry.
    present()->send();
    EXPECT_EQ(presenter_->results.back(), MessageComposeResult::Failed);
    EXPECT_TRUE(MessageComposeViewController::sentMessages().empty());

    testsupport::ScopedEnv off("CORVANE_SMS", "off");
    MessageComposeViewController::useEnvironment();
    EXPECT_FALSE(MessageComposeViewController::canSendText());
}

}  // namespace
}  // namespace platform
