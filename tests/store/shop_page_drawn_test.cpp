// The shop page as a person sees it: the snapshot shows its shares where the
// outline lists them, at rest and scrolled, and the page at rest matches its
// golden picture. CORVANE_UPDATE_GOLDEN=1 writes the golden; a mismatch
// writes the picture drawn beside it (NAME.actual.png) to compare.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/window.h"
#include "tests/store/store_fixture.h"
#include "tests/support/builtin_text_metric.h"
#include "tests/support/golden.h"

namespace storetest {
namespace {

std::string listed(const std::vector<platform::UndrawnElement>& blank) {
    std::string out;
    for (const auto& e : blank) {
        char where[96];
        std::snprintf(where, sizeof where, " at %g,%g %gx%g\n", e.frame.origin.x, e.frame.origin.y, e.frame.size.width,
                      e.frame.size.height);
        out += "  " + e.line + where;
    }
    return out;
}

void expectGolden(const platform::Image& drawn, const std::shared_ptr<platform::View>& pictured,
                  const std::string& name) {
    testsupport::expectGolden(drawn, pictured, STORE_GOLDEN, name);
}

class ShopPageDrawnTest : public StoreTest {
protected:
    // The page with its first shares and their pictures in.
    std::shared_ptr<StoreDetailViewController> openWithPictures() {
        auto page = openShop("楼外楼");
        if (!page) return nullptr;
        ImageLoadPool::shared().waitUntilIdle();
        drain();
        driver_.settle();
        return page;
    }

    // The layout measured and drawn with the built-in metric and pixel font,
    // the same on every machine.
    testsupport::BuiltinTextMetric metric_;
};

TEST_F(ShopPageDrawnTest, TheSnapshotShowsEveryShareTheOutlineListsAtRestAndScrolled) {
    auto page = openWithPictures();
    ASSERT_TRUE(page);
    const std::string outline = driver_.describe();
    ASSERT_NE(outline.find("row 0.1"), std::string::npos) << outline;
    ASSERT_NE(outline.find("\"西湖边的猫\""), std::string::npos) << outline;
    auto blank = platform::undrawnElements(driver_.window(), 2);
    EXPECT_TRUE(blank.empty()) << "blank in the snapshot:\n" << listed(blank) << outline;

    ASSERT_TRUE(driver_.drag(page->shareTableView(), {0, -300}));
    ImageLoadPool::shared().waitUntilIdle();
    drain();
    const std::string scrolled = driver_.describe();
    ASSERT_NE(scrolled.find("row 0.4"), std::string::npos) << scrolled;
    blank = platform::undrawnElements(driver_.window(), 2);
    EXPECT_TRUE(blank.empty()) << "blank in the snapshot:\n" << listed(blank) << scrolled;
}

TEST_F(ShopPageDrawnTest, TheShopPageAtRestLooksAsItsGoldenPicture) {
    auto page = openWithPictures();
    ASSERT_TRUE(page);
    auto drawn = platform::renderSnapshot(driver_.window(), 2);
    ASSERT_TRUE(drawn);
    expectGolden(*drawn, driver_.window(), "shop_page");
}

}  // namespace
}  // namespace storetest
