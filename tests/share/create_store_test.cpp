// Creating a shop: the form's checks in order (names measured in GB18030
// bytes), the confirmed industry and district, the location, and the shop
// page that opens with the new shop.

#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/screen_registry.h"
#include "tests/share/share_fixture.h"

namespace sharetest {
namespace {

using platform::ViewQuery;

// Stands in for the shop page: records what the form hands over.
class RecordingShopPage : public BaseUIViewController, public ShopPageInput {
public:
    RecordingShopPage() : BaseUIViewController("StoreDetailViewController") {}
    std::string className() const override { return "StoreDetailViewController"; }
    void setShopId(const platform::Value& v) override { shopId = v.stringValue(); }
    void setShopName(const platform::Value& v) override { shopName = v.stringValue(); }
    std::string shopId, shopName;
};

class CreateStoreTest : public ShareTest {
protected:
    CreateStoreTest() {
        ScreenRegistry::registerScreen("StoreDetailViewController",
                                       [] { return std::make_shared<RecordingShopPage>(); });
    }
    ~CreateStoreTest() override { ScreenRegistry::unregisterScreen("StoreDetailViewController"); }

    std::shared_ptr<CreateStoreViewController> openForm() {
        auto picker = openPicker();
        if (!picker) return nullptr;
        // Nothing found: the create row is the only one.
        EXPECT_TRUE(driver_.tap(picker->searhBar()));
        EXPECT_TRUE(driver_.type("没有这家店"));
        EXPECT_TRUE(driver_.pressReturn());
        EXPECT_TRUE(settle(picker));
        EXPECT_TRUE(driver_.tap(ViewQuery::byTitle("没有找到？我来创建")));
        auto form = topAs<CreateStoreViewController>();
        EXPECT_TRUE(form) << driver_.describe();
        if (form) {
            EXPECT_TRUE(pump([&] { return !form->isLoading(); }));
        }
        drain();
        return form;
    }

    // Opens a wheel, taps the rows by title, confirms.
    void choose(const std::string& opener, const std::vector<std::string>& rows) {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        ASSERT_TRUE(driver_.tap(ViewQuery::byAccessibilityLabel(opener))) << driver_.describe();
        for (const auto& row : rows) ASSERT_TRUE(driver_.tap(ViewQuery::byTitle(row))) << driver_.describe();
        ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("确定")));
    }

    void fillName(CreateStoreViewController& form, const std::string& name) { form.textStoreName()->setText(name); }

    std::string submit(CreateStoreViewController& form) {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        form.submit();
        drain();
        return alertMessage();
    }
};

TEST_F(CreateStoreTest, ChecksRunInOrderWithNamesMeasuredInBytes) {
    auto form = openForm();
    ASSERT_TRUE(form);
    const std::string noName = "请输入Corvane名称！";
    const std::string tooLong = platform::Bundle::main().localizedString("ERR_STORENAME");
    const std::string noIndustry = "请选择所属行业！";
    std::string cjk20, cjk21;
    for (int i = 0; i < 20; ++i) cjk20 += "店";
    cjk21 = cjk20 + "店";
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"", noName},
        {"   ", noName},
        {cjk20, noIndustry},  // 40 bytes: the name passes
        {cjk21, tooLong},
        {std::string(40, 'a'), noIndustry},
        {std::string(41, 'a'), tooLong},
    };
    for (const auto& c : cases) {
        fillName(*form, c.name);
        EXPECT_EQ(submit(*form), c.expected) << "name of " << c.name.size() << " bytes";
    }
    // The industry label holds a text from the start; only a confirmed choice counts.
    EXPECT_FALSE(form->area()->text().empty());
    fillName(*form, "新店");
    choose("选择行业", {"美食"});
    EXPECT_EQ(submit(*form), "请选择所在位置！");
    choose("选择位置", {"上城区"});
    form->tfAddress()->setText("");
    EXPECT_EQ(submit(*form), "请输入地址！");
    EXPECT_EQ(requestCount("URL_createStore"), 0u);
}

TEST_F(CreateStoreTest, SendsTheConfirmedChoiceAndOpensTheNewShop) {
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->tfAddress()->text(), "");  // not located: nothing to start from
    fillName(*form, "新开的面馆");
    choose("选择行业", {"美食", "火锅"});
    EXPECT_EQ(form->area()->text(), "美食/火锅");
    // The wheels move on without a second confirmation: the form keeps the first.
    ASSERT_TRUE(driver_.tap(ViewQuery::byAccessibilityLabel("选择行业")));
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("购物")));
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("取消")));
    choose("选择位置", {"西湖区"});
    EXPECT_EQ(form->location()->text(), "浙江省杭州市西湖区");
    form->tfAddress()->setText("文三路1号");
    EXPECT_EQ(submit(*form), platform::Bundle::main().localizedString("MSG_CREATESTORE"));

    EXPECT_EQ(lastFieldNames("URL_createStore"),
              (std::vector<std::string>{"uid", "sid", "username", "storeName", "clientName", "category", "categorySub",
                                        "province", "city", "district", "address", "cityNumber"}));
    EXPECT_EQ(lastField("URL_createStore", "category"), "2");
    EXPECT_EQ(lastField("URL_createStore", "categorySub"), "21");
    EXPECT_EQ(lastField("URL_createStore", "district"), "西湖区");
    EXPECT_EQ(lastField("URL_createStore", "clientName"), "corvane_iphone");
    auto page = topAs<RecordingShopPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shopName, "新开的面馆");
    EXPECT_EQ(lastField("URL_getStoreDetail", "shopId"), page->shopId);
    EXPECT_NE(service_->stateJson("shops").find("新开的面馆"), std::string::npos);
    // The form stays below the shop page.
    auto stack = page->navigationController()->viewControllers();
    EXPECT_EQ(stack[stack.size() - 2], form);
}

// Typing in a field and leaving it (the address lifts the form, the name does
// not) leaves every field where a finger reaches it, to be corrected.
TEST_F(CreateStoreTest, FieldsStayWithinReachAfterEditing) {
    auto form = openForm();
    ASSERT_TRUE(form);
    const platform::Rect resting = form->view()->frame();
    ASSERT_TRUE(driver_.tap(form->textStoreName()));
    ASSERT_TRUE(driver_.type("湖边小馆"));
    choose("选择行业", {"美食", "火锅"});
    EXPECT_EQ(form->view()->frame(), resting);
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("湖边小馆"))) << driver_.describe();
    EXPECT_TRUE(form->textStoreName()->isEditing());
    ASSERT_TRUE(driver_.tap(form->tfAddress()));
    EXPECT_EQ(form->view()->frame().origin.y, resting.origin.y - 20);
    ASSERT_TRUE(driver_.pressReturn());
    EXPECT_EQ(form->view()->frame(), resting);
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("湖边小馆"))) << driver_.describe();
}

TEST_F(CreateStoreTest, ACategoryWithoutSubCategoriesAndAFailedDetail) {
    auto form = openForm();
    ASSERT_TRUE(form);
    fillName(*form, "修鞋铺");
    choose("选择行业", {"生活服务"});
    EXPECT_EQ(form->area()->text(), "生活服务/");
    choose("选择位置", {"滨江区"});
    form->tfAddress()->setText("江南大道2号");
    service_->setFault("URL_getStoreDetail", community::Fault::of(community::Fault::Kind::ServerError));
    submit(*form);
    EXPECT_EQ(lastField("URL_createStore", "categorySub"), "");
    auto page = topAs<RecordingShopPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shopName, "修鞋铺");  // the typed name, as the detail said nothing
    EXPECT_FALSE(BPActivityIndicator::exists());
}

TEST_F(CreateStoreTest, LocationFillsTheAddressAndTheCoordinates) {
    launchToHome();
    locate("杭州市", 30.28, 120.16);
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->tfAddress()->text(), "浙江省杭州市");
    // Without a map view the location button only says it cannot help.
    ASSERT_TRUE(driver_.tap(ViewQuery::byTitle("定位")));
    EXPECT_EQ(alertMessage(), "定位服务没有开启或者不能使用");
    ASSERT_TRUE(driver_.answer("确认"));
    fillName(*form, "楼外楼分店");
    choose("选择行业", {"美食", "杭帮菜"});
    choose("选择位置", {"西湖区"});
    submit(*form);
    auto names = lastFieldNames("URL_createStore");
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "longitude");
    EXPECT_EQ(names.back(), "latitude");
    EXPECT_EQ(lastField("URL_createStore", "latitude"), "30.28");
    EXPECT_EQ(lastField("URL_createStore", "longitude"), "120.16");
}

TEST_F(CreateStoreTest, WithoutDistrictsTheFormStopsAtTheDistrict) {
    launchToHome();
    service_->setFault("URL_getDistrictsByCityId", community::Fault::refuse(0, "城市不存在"));
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(alertMessage(), "(no alert)");  // a refused district list says nothing
    EXPECT_TRUE(form->districtList().empty());
    fillName(*form, "新店");
    choose("选择行业", {"购物"});
    form->tfAddress()->setText("某路3号");
    EXPECT_EQ(submit(*form), "请选择所在位置！");
}

}  // namespace
}  // namespace sharetest
