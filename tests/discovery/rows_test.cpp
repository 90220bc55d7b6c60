// The shop row and the share row: what they show and the share row's height.

#include "Classes/discovery/shop_cell.h"
#include "tests/discovery/discovery_fixture.h"

namespace discoverytest {
namespace {

using platform::Value;

Value share(const Value& photos, const Value& message, const Value& time = Value("3分钟前")) {
    Value v = Value::dictionary({{"author", "ann"}, {"smallAvatar", ""}, {"thumbUrl", photos}});
    if (!message.isNull()) v.set("message", message);
    if (!time.isNull()) v.set("timepast", time);
    return v;
}

Value urls(int n) {
    Value a = Value::array();
    for (int i = 0; i < n; ++i) a.append("http://127.0.0.1:1/p" + std::to_string(i) + ".png");
    return a;
}

TEST_F(DiscoveryTest, ShopRowShowsNameAndAddressLinedUpWhenLocated) {
    auto near = launchToHome();
    ASSERT_TRUE(near);
    auto cell = ShopCell::cell();
    EXPECT_EQ(cell->reuseIdentifier(), "ShopCell");
    const Value entry = Value::dictionary({{"shopName", "楼外楼"}, {"address", "西湖路1号"}, {"tel", "1"}});
    fillShopCell(*cell, entry, *app_);
    EXPECT_EQ(cell->lblShopName()->text(), "楼外楼");
    EXPECT_EQ(cell->lblShopName()->frame(), (platform::Rect{15, 12, 270, 18}));
    EXPECT_EQ(cell->lblAddress()->frame(), (platform::Rect{20, 37, 300, 15}));
    EXPECT_FALSE(cell->asyImagelogo());
    locate("上海市");
    fillShopCell(*cell, entry, *app_);
    EXPECT_EQ(cell->lblAddress()->text(), "西湖路1号");
    EXPECT_EQ(cell->lblAddress()->frame(), (platform::Rect{15, 37, 300, 15}));
}

TEST(StoreShareCellTest, HeightFollowsPhotosAndMessage) {
    StoreShareCell cell(platform::TableViewCell::Style::Default, "share");
    struct Case {
        int photos;
        Value message;
        double height;
        int shown;
    };
    const Case cases[] = {{0, Value(), 60, 0}, {1, Value(), 140, 1}, {5, Value(), 140, 3}};
    for (const Case& c : cases) {
        cell.reloadData(share(urls(c.photos), c.message));
        EXPECT_EQ(cell.frame().size.height, c.height) << c.photos;
        int shown = 0;
        for (int i = 0; i < 3; ++i) shown += cell.image(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(shown, c.shown);
    }
    // A long message is bounded to 50 points and 2 lines.
    cell.reloadData(share(urls(0), std::string(400, 'x') + " end"));
    const double C = cell.content()->frame().size.height;
    EXPECT_GT(C, 18);
    EXPECT_LE(C, 50);
    EXPECT_EQ(cell.frame().size.height, C + 60);
    EXPECT_EQ(cell.content()->numberOfLines(), 2);
}

TEST(StoreShareCellTest, TimeTextsShorterThanTheirCutAreShownWhole) {
    StoreShareCell cell(platform::TableViewCell::Style::Default, "share");
    cell.reloadData(share(urls(0), Value("hi"), Value("刚刚")));
    EXPECT_EQ(cell.timeLabel()->text(), "刚刚");
    cell.reloadData(share(urls(0), Value("hi"), Value("2012-05-06 07:08:09 前")));
    EXPECT_EQ(cell.timeLabel()->text(), "2012-05-06");
    Value noTime = share(urls(0), Value("hi"), Value());
    noTime.set("createdAt", "2012-05");
    cell.reloadData(noTime);
    EXPECT_EQ(cell.timeLabel()->text(), "2012-05");
    EXPECT_EQ(cell.timeLabel()->frame(), (platform::Rect{45, 9, 200, 20}));
}

}  // namespace
}  // namespace discoverytest
