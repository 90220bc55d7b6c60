// The whole share flow with the real shop page and thread: from the share
// tab, a share with two photos and a tagged friend is published, and both
// its thread and the shop's page show it; a created shop's page opens.

#include "Classes/store/share_detail_view_controller.h"
#include "Classes/store/store_detail_view_controller.h"
#include "Classes/store/store_screens.h"
#include "platform/ui/outline.h"
#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using platform::ViewQuery;

class ShareFlowTest : public ShareTest {
protected:
    ShareFlowTest() { store::registerScreens(); }
    ~ShareFlowTest() override { store::unregisterScreens(); }

    template <class Screen>
    std::shared_ptr<Screen> settledTop() {
        auto screen = topAs<Screen>();
        if (screen) {
            EXPECT_TRUE(pump([&] { return !screen->isLoading(); }));
        }
        drain();
        return screen;
    }
};

TEST_F(ShareFlowTest, ASharePublishedFromTheShareTabAppearsInTheShopsThread) {
    auto composer = openComposer("外婆家");
    ASSERT_TRUE(composer);
    const std::string text = "外婆家的红烧肉很好吃，茶香鸡也不错，下次还来。";
    ASSERT_TRUE(driver_.tap(composer->placeHolderTextView()));
    ASSERT_TRUE(driver_.type(text));
    pickPhoto("red.png");
    pickPhoto("blue.png");
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("和TA一起分享")));
    auto friends = settledTop<TogetherViewController>();
    ASSERT_TRUE(friends);
    auto first = std::dynamic_pointer_cast<TogetherCell>(friends->togetherTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    ASSERT_TRUE(driver_.tap(first->checkButton()));
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("确认")));
    EXPECT_EQ(composer->friendButton()->currentTitle(), "@小明");

    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("提交")));
    ASSERT_TRUE(waitOnClock([&] { return !platform::shownPanels().empty(); })) << driver_.describe();
    ASSERT_EQ(alertMessage(), "分享成功");
    ASSERT_TRUE(driver_.answer("确定"));
    auto thread = settledTop<ShareDetailViewController>();
    ASSERT_TRUE(thread) << driver_.describe();
    EXPECT_EQ(thread->shopId(), "102");
    EXPECT_EQ(thread->tid(), composer->tid());
    const platform::Value& shown = thread->shareData();
    EXPECT_EQ(shown["message"].stringValue(), text);
    EXPECT_EQ(shown["attachmentCount"].intValue(), 2);
    EXPECT_NE(driver_.describe().find(text), std::string::npos);
    auto shares = JSONUtil::analyString(service_->stateJson("shares"));
    ASSERT_TRUE(shares);
    EXPECT_EQ((*shares)[0]["taggedUids"], platform::Value::array({"20001"}));

    // Back on the home list (past the thread's first-run help), the shop's
    // page lists the share first.
    if (auto help = thread->helpButton()) {
        ASSERT_TRUE(driver_.tap(help));
    }
    ASSERT_TRUE(driver_.back());
    driver_.advance(0.5);
    ASSERT_EQ(topClass(), "NearViewController") << driver_.describe();
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("外婆家")));
    auto page = settledTop<StoreDetailViewController>();
    ASSERT_TRUE(page) << driver_.describe();
    ASSERT_FALSE(page->listData().empty());
    EXPECT_EQ(page->listData()[0]["message"].stringValue(), text);
    // The count follows the shop's shares, the new one with them, though the
    // home list that led here still holds the old one.
    int count = 0;
    const auto state = JSONUtil::analyString(service_->stateJson("shares"));
    ASSERT_TRUE(state);
    for (const auto& share : state->items())
        if (share["shopId"].description() == "102") ++count;
    ASSERT_GE(count, 2);
    EXPECT_EQ(page->sharenum()->text(), "网友分享" + std::to_string(count) + "条");
    EXPECT_EQ(page->listData()[0]["tid"].stringValue(), composer->tid());
}

TEST_F(ShareFlowTest, ACreatedShopOpensItsOwnPage) {
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    picker->createStore();
    drain();
    auto form = topAs<CreateStoreViewController>();
    ASSERT_TRUE(form);
    ASSERT_TRUE(pump([&] { return !form->isLoading(); }));
    drain();
    form->textStoreName()->setText("湖边小馆");
    for (const char* tap : {"请选择行业", "美食", "确定", "请选择位置", "西湖区", "确定"})
        ASSERT_TRUE(driver_.tap(ViewQuery::byText(tap))) << driver_.describe();
    form->tfAddress()->setText("北山路8号");
    form->submit();
    auto page = settledTop<StoreDetailViewController>();
    ASSERT_TRUE(page) << driver_.describe();
    EXPECT_EQ(page->shopName(), "湖边小馆");
    EXPECT_EQ(page->shopId(), lastField("URL_getStoreDetail", "shopId"));
    EXPECT_EQ(alertMessage(), platform::Bundle::main().localizedString("MSG_CREATESTORE"));
}

}  // namespace
}  // namespace sharetest
