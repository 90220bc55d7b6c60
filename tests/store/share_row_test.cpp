// The share row of the shop page: what it shows and the height it takes.

#include "Classes/store/store_share_cell.h"
#include "tests/store/store_fixture.h"
#include "tests/support/temp_home.h"

namespace storetest {
namespace {

using platform::Value;

Value share(const Value& photos, const Value& message, const Value& time = Value("3分钟前")) {
    Value v = Value::dictionary({{"author", "ann"}, {"smallAvatar", ""}, {"thumbUrl", photos}});
    if (!message.isNull()) v.set("message", message);
    if (!time.isNull()) v.set("timepast", time);
    return v;
}

// A row with photos looks them up in the image cache, in the application home.
class StoreShareCellTest : public testsupport::TempHomeTest {};

TEST_F(StoreShareCellTest, HeightFollowsPhotosAndMessage) {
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

TEST_F(StoreShareCellTest, TimeTextsShorterThanTheirCutAreShownWhole) {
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
}  // namespace storetest
