// The help page: the reason handed to the page's script, local links in
// place with Back, external links only after the user agrees, orientations.
#include <gtest/gtest.h>

#include "barcode/qr_help_controller.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/ui/window.h"
#include "tests/barcode/barcode_test_base.h"
#include "tests/support/scoped_env.h"

namespace {

// Stands in for the object that owns the help page. The flag `responds` is what it answers when
// asked whether it takes the finish call, so one test can go from the notified path to the
// self-dismissing path by flipping it.
struct Finished : QRHelpDelegate {
    int finished = 0;
    bool responds = true;
    bool respondsToHelpControllerDidFinish() const override { return responds; }
    void helpControllerDidFinish(QRHelpController&) override { ++finished; }
};

class HelpTest : public barcodetest::ReaderTest {
protected:
    // Making the help the window's root gets its view loaded, and the drain runs what that posted.
    // Callers can therefore check the page, the scripts and the toolbar right away.
    std::shared_ptr<QRHelpController> show(const std::string& reason) {
        auto help = std::make_shared<QRHelpController>(reason);
        window_->setRootViewController(help);
        drain();
        return help;
    }
};

TEST_F(HelpTest, ReasonReachesThePageScriptAsDataOnceThePageHasLoaded) {
    EXPECT_EQ(QRHelpController::reasonScript("INFO"), "onQRHelp({reason:\"INFO\"});");
    // The quote in the reason comes out as \" and so cannot end the string literal; the rest of
    // the input stays text inside it instead of running as script.
    EXPECT_EQ(QRHelpController::reasonScript("\"});alert(1);//"), "onQRHelp({reason:\"\\\"});alert(1);//\"});");
    EXPECT_EQ(QRHelpController::reasonScript("a\\b\n</script>\xe2\x80\xa8"),
              "onQRHelp({reason:\"a\\\\b\\n\\u003c/script>\\u2028\"});");

    // An empty reason is replaced by "INFO", both in reason() and in the script that the page
    // receives.
    auto help = show("");
    EXPECT_EQ(help->reason(), "INFO");
    auto web = help->webView();
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->isHidden());
    EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>{"onQRHelp({reason:\"INFO\"});"});
    EXPECT_NE(web->url().find("scan-help.html"), std::string::npos);
    EXPECT_EQ(help->toolbar()->items().size(), 2u);  // space, Done
}

TEST_F(HelpTest, LocalLinksNavigateInPlaceAndBackComesAndGoes) {
    auto help = show("FAIL");
    auto web = help->webView();
    const std::string first = web->url();
    // The second page comes from the same bundle under a file: URL, which is what makes the link
    // local and lets it load without a question.
    const std::string more = "file://" + platform::Bundle::main().pathForResource("scan-help-more", "html");
    web->followLink(more);
    drain();
    EXPECT_EQ(web->url(), more);
    // Back is put in front of the space and Done, so two items become three.
    ASSERT_EQ(help->toolbar()->items().size(), 3u);
    EXPECT_EQ(help->toolbar()->items().front(), help->backButton());
    // The script ran once, for the first load only.
    EXPECT_EQ(web->evaluatedScripts().size(), 1u);
    // Going back reaches the first page, where nothing is left to go back to, so the item is
    // removed again and the count returns to two.
    help->backButton()->trigger();
    drain();
    EXPECT_EQ(web->url(), first);
    EXPECT_EQ(help->toolbar()->items().size(), 2u);
}

TEST_F(HelpTest, ExternalLinksAskFirst) {
    auto help = show("INFO");
    auto web = help->webView();
    const std::string page = web->url();
    web->followLink("http://shop.example/about");
    drain();
    // The link is held while the panel is up: the web view still shows the help page.
    EXPECT_EQ(web->url(), page);
    auto panels = platform::shownPanels();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]->title(), "Open External Link");
    EXPECT_EQ(panels[0]->message(), "Close this application and open link in Safari?");
    panels[0]->clickButtonAtIndex(0);  // Cancel
    EXPECT_TRUE(platform::Application::shared().openedURLs().empty());

    // A refusal is not remembered, so the same link asks again. Taking the panel at index 0 relies
    // on the cancelled one having left the list.
    web->followLink("http://shop.example/about");
    drain();
    platform::shownPanels().at(0)->clickButtonAtIndex(1);  // OK
    EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>{"http://shop.example/about"});
}

TEST_F(HelpTest, DoneTellsTheDelegateOrDismissesThePresentedHelp) {
    auto root = std::make_shared<platform::ViewController>();
    window_->setRootViewController(root);
    auto help = std::make_shared<QRHelpController>("INFO");
    auto delegate = std::make_shared<Finished>();
    help->setDelegate(delegate);
    root->presentViewController(help, false);
    help->dismiss();
    EXPECT_EQ(delegate->finished, 1);
    // A delegate that takes the call is also responsible for removing the help, which stays
    // presented until then.
    EXPECT_EQ(root->presentedViewController(), help);
    // The same help is dismissed again, now with a delegate that declines the call. It takes
    // itself down, and the count stays at 1.
    delegate->responds = false;
    help->dismiss();
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(HelpTest, OrientationsFollowTheParentUntilSetHere) {
    auto parent = std::make_shared<platform::ViewController>();  // portrait only
    auto help = std::make_shared<QRHelpController>();
    parent->addChildViewController(help);
    EXPECT_TRUE(help->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait));
    EXPECT_FALSE(help->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
    // An orientation set here replaces the parent's answer instead of adding to it: portrait,
    // allowed through the parent a moment ago, is now refused.
    help->setInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft, true);
    EXPECT_TRUE(help->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
    EXPECT_FALSE(help->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait));
}

TEST_F(HelpTest, MissingPageIsLoggedAndLeavesAWorkingDone) {
    testsupport::ScopedEnv bundle("CORVANE_BUNDLE", home_.path());
    // The variable has to be set before this reset, so that the next lookup builds the main bundle
    // from the home directory, where the page is absent.
    platform::Bundle::resetMain();
    platform::LogCapture log;
    auto help = std::make_shared<QRHelpController>();
    auto delegate = std::make_shared<Finished>();
    help->setDelegate(delegate);
    // Asking for the view is what loads the page, so the substitute bundle and the log capture
    // must both be in place by now.
    help->view();
    // Drops the substitute bundle so that it does not stay cached for later tests.
    platform::Bundle::resetMain();
    EXPECT_TRUE(log.contains("ERROR: unable to load scan-help.html from bundle"));
    EXPECT_TRUE(help->webView()->isHidden());
    help->dismiss();
    EXPECT_EQ(delegate->finished, 1);
}

}  // namespace
