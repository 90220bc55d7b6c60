// The shop row: what it shows.

#include "Classes/discovery/shop_cell.h"
#include "tests/discovery/discovery_fixture.h"

namespace discoverytest {
namespace {

using platform::Value;

// Fills the same cell twice, first without and then with a location. The address moves from x 20
// to x 15, in line with the name, so a refilled cell must set its frames again instead of keeping
// the old ones.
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
    // The entry has no shopLogo, so the cell must have no logo image.
    EXPECT_FALSE(cell->asyImagelogo());
    locate("上海市");
    fillShopCell(*cell, entry, *app_);
    EXPECT_EQ(cell->lblAddress()->text(), "西湖路1号");
    EXPECT_EQ(cell->lblAddress()->frame(), (platform::Rect{15, 37, 300, 15}));
}

}  // namespace
}  // namespace discoverytest
