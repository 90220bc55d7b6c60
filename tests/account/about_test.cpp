// The about page and the recommended apps, against the local community
// service's recommended-app list.

#include "Classes/account/about_view_controller.h"
#include "platform/ui/button.h"
#include "tests/account/account_fixture.h"

namespace accounttest {
namespace {

// Both tests launch the app through the account fixture, go to the more tab and open a screen by
// selecting a row. They judge the result by the texts shown, by the frames of the grid's buttons
// and by the URLs the application was asked to open. That list of URLs is shared and grows during
// a test, so opened() reads its last entry, and a check on it speaks for the tap just before it.
class AboutTest : public AccountTest {
protected:
    std::string opened() {
        auto& urls = platform::Application::shared().openedURLs();
        return urls.empty() ? std::string() : urls.back();
    }
};

TEST_F(AboutTest, RowsCallTheServiceNumberAndOpenTheSite) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({1, 3}));
    ASSERT_EQ(screen(), "AboutViewController");
    for (const char* text : {"Corvane", "版本号：", "2.0.0", "软件版权：", "Vaspo", "应用中心：", "m.community.invalid",
                             "客服电话：", "0571-88886666"})
        EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText(text))) << text;
    // Each caption prints with its value, in the order a person reads them.
    const std::string shown = driver_.describe();
    // Each search starts where the previous match began, so a caption printed ahead of its
    // predecessor is not found and the assertion names it. The quotes belong to the searched text.
    size_t at = 0;
    for (const char* text : {"\"版本号：\"", "\"2.0.0\"", "\"软件版权：\"", "\"Vaspo\"", "\"应用中心：\"",
                             "\"m.community.invalid\"", "\"客服电话：\"", "\"0571-88886666\""}) {
        const size_t next = shown.find(text, at);
        ASSERT_NE(next, std::string::npos) << text << " after " << at << " in\n" << shown;
        at = next;
    }
    // The driver reports a row that refuses the touch as a failure, so its handler is silenced for
    // this one call. Whether or not the row takes the touch, the number of opened URLs must stay
    // the same.
    const size_t before = platform::Application::shared().openedURLs().size();
    driver_.setFailureHandler([](const std::string&) {});  // the first row may refuse the touch
    driver_.selectRow({0, 0});
    driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
    EXPECT_EQ(platform::Application::shared().openedURLs().size(), before);
    ASSERT_TRUE(driver_.selectRow({0, 2}));
    driver_.settle();
    EXPECT_EQ(opened(), "tel:057188886666") << "dialled without the hyphen";
    ASSERT_TRUE(driver_.selectRow({0, 1}));
    EXPECT_EQ(opened(), "http://m.community.invalid");
}

TEST_F(AboutTest, RecommendedAppsShowTheSiteAndTheGridFromTheServer) {
    std::vector<std::string> loaded;
    platform::WebView::setPageLoader([&loaded](const std::string& url) {
        loaded.push_back(url);
        return platform::WebPage{"<title>社区</title>", {}, std::nullopt};
    });
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({2, 0}));
    auto page = top<AppRecomViewController>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "应用推荐");
    driver_.settle();
    EXPECT_EQ(loaded, std::vector<std::string>{"http://m.community.invalid/"});
    EXPECT_EQ(page->webView()->pageTitle(), "社区");

    page->getRecommonApp();
    driver_.settle();
    ASSERT_FALSE(driver_.shownPanel()) << alertMessage();
    ASSERT_GE(page->listData().size(), 5u) << "the seed lists at least five applications";
    EXPECT_EQ(page->listData()[0]["app_name"].stringValue(), "应用1");
    // Tags count from zero, so tag 4 is the fifth entry.
    auto fifth = std::dynamic_pointer_cast<platform::Button>(page->view()->viewWithTag(4));
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->frame().origin.x, 16);
    EXPECT_EQ(fifth->frame().origin.y, 108) << "the fifth entry starts the second row";
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byAccessibilityLabel("应用2")));
    EXPECT_EQ(opened(), "https://apps.example.com/app/2");

    // A refusal with an empty message gives the network text, and the entries loaded before must
    // survive the failed reload.
    service_->setFault("URL_GetRecommonApp", community::Fault::refuse(0, ""));
    const size_t entries = page->listData().size();
    page->getRecommonApp();
    EXPECT_EQ(alertMessage(), networkText());
    EXPECT_EQ(page->listData().size(), entries);
    // The loader holds a reference to the local vector, so it is taken out before that vector goes
    // away.
    platform::WebView::setPageLoader(nullptr);
}

}  // namespace
}  // namespace accounttest
