// Shared utilities, image utilities and the base screen's title rule.

#include <gtest/gtest.h>

#include "Classes/shell/base_view_controller.h"
#include "Classes/shell/common.h"
#include "Classes/shell/contacts_source.h"
#include "Classes/shell/image_util.h"
#include "net/json.h"
#include "platform/foundation/files.h"
#include "tests/support/temp_home.h"
#include "platform/foundation/clock.h"

namespace {

// Pins the exact results of the shared helpers: text and date rules in common and common2, the
// phone book export, the title cut, and the image operations. Most cases are tables of inputs with
// literal answers, so a changed rule shows up as a changed row. The image tests build small
// bitmaps with corners and plain, pass them through one operation and read single pixels back with
// at. No shell fixture is used; tests that replace the clock, the home or the contacts source do
// it themselves.
TEST(CommonTest, IsEmptyStringTable) {
    // Only spaces and tabs count as blank, so a lone newline is text. The number 0 and an empty
    // array are values of another kind and are not empty strings.
    struct Case {
        platform::Value value;
        bool empty;
    } cases[] = {
        {platform::Value(), true},         {platform::Value(""), true},     {platform::Value("  \t "), true},
        {platform::Value("\n"), false},    {platform::Value(" a "), false}, {platform::Value(0), false},
        {platform::Value::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(common::isEmptyString(c.value), c.empty) << c.value.description();
    EXPECT_TRUE(common::isEmptyString(std::optional<std::string>()));
    EXPECT_TRUE(common2::isEmptyString(std::string_view(" ")));
}

TEST(CommonTest, ConvertToIntCountsGB18030Bytes) {
    // A Chinese character here takes two bytes and an ASCII letter one: "a杭" gives 1 + 2 = 3. An
    // absent string counts as 0.
    EXPECT_EQ(common::convertToInt("abc"), 3);
    EXPECT_EQ(common::convertToInt(std::string("杭州")), 4);
    EXPECT_EQ(common::convertToInt("a杭"), 3);
    EXPECT_EQ(common::convertToInt(std::optional<std::string>()), 0);
}

TEST(CommonTest, DaysAndNextMonth) {
    // Century years are leap years only when 400 divides them, which is why February has 28 days
    // in 1900 but 29 in 2000.
    EXPECT_EQ(common::getDaysFromYear(1900, 2), 28);
    EXPECT_EQ(common::getDaysFromYear(2000, 2), 29);
    EXPECT_EQ(common::getDaysFromYear(2012, 2), 29);
    EXPECT_EQ(common::getDaysFromYear(2013, 4), 30);
    // December rolls over into January of the next year, and the month is padded to two digits.
    EXPECT_EQ(common::getNextMonthFromYear(2012, 12), "2013-01");
    EXPECT_EQ(common::getNextMonthFromYear(2012, 9), "2012-10");
}

TEST(CommonTest, RelativeDates) {
    platform::Date now(1'000'000);
    // Units are cut down, never rounded up: 59.9 seconds show as 59, and 3599 seconds are 59
    // minutes. The rows sit on both sides of each change of unit.
    struct Case {
        double ago;
        std::string shown;
    } cases[] = {
        {0, "0秒前"}, {59.9, "59秒前"}, {60, "1分钟前"}, {3599, "59分钟前"}, {3600, "1小时前"}, {86399, "23小时前"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::getDisplayDate(now.addingTimeInterval(-c.ago), now), c.shown) << c.ago;
    // Three days back is past the relative wording, so the plain date string appears. The instant
    // lies on a whole second, which lets it survive the trip through text and back unchanged.
    platform::Date old = now.addingTimeInterval(-86400 * 3);
    EXPECT_EQ(common::getDisplayDate(old, now), common::getDateString(old));
    auto parsed = common::stringToDate(common::getDateString(old));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->timeIntervalSince1970(), old.timeIntervalSince1970());
    EXPECT_EQ(common::getDisplayString("not a date", now), "");

    // Without an explicit "now" the clock seam's wall time is used.
    platform::ManualClock manual;
    // Declared after the manual clock, so it is destroyed first and the seam never points at a
    // clock that is gone.
    platform::ScopedClock scoped(manual);
    manual.setWallTime(platform::WallTime(std::chrono::seconds(1'000'000)));
    EXPECT_EQ(common::getDisplayDate(now.addingTimeInterval(-120)), "2分钟前");
    // The date stays 120 seconds before the starting time. After the advance it is 3720 seconds
    // old, which is cut to one hour.
    manual.advance(platform::fromSeconds(3600));
    EXPECT_EQ(common::getDisplayDate(now.addingTimeInterval(-120)), "1小时前");
}

TEST(CommonTest, DayCountsAndAges) {
    // The first day counts as day 1. From 1 January 2012, January to March fill 31 + 29 + 31 = 91
    // days, so day 100 is 9 April.
    EXPECT_EQ(common::getOneHundredDaysFromYear(2012, 1, 1), "20120409");
    EXPECT_EQ(common::getOneHundredDaysFromYear(2011, 12, 1), "20120309");
    // Backwards ranges differ: an earlier day in the same month gives a negative count, while this
    // date in the month before gives 0. A caller cannot take 0 to mean the same day.
    EXPECT_EQ(common::getDaysFromYear(2012, 3, 20, 2012, 3, 5), -15);
    EXPECT_EQ(common::getDaysFromYear(2012, 3, 20, 2012, 2, 25), 0);
    EXPECT_EQ(common::getDaysFromYear(2012, 12, 30, 2013, 1, 2), 3);  // across the turn of the year
    EXPECT_EQ(common::getDaysFromYear(2012, 2, 1, 2012, 3, 1), 29);

    // The first element of trans tells the cases apart: "1001" for a date that does not parse,
    // "1002" for a birth still ahead, "100" plus a day count up to day 100. Beyond that come
    // years, months, days and total days. The total includes the birth day: 31 January to 2 June
    // 2012 is 1 + 29 + 31 + 30 + 31 + 2 = 124.
    struct Case {
        std::string from, to;
        std::vector<std::string> trans;
        std::string birth, baby;
    } cases[] = {
        {"2012-01", "2012-02-01", {"1001"}, "日期出错了", "日期出错了"},
        {"2012-03-01", "2012-02-01", {"1002"}, "准妈妈", "准妈妈"},
        {"2012-01-01", "2012-01-01", {"100", "1"}, "1天", "1天大了"},
        {"2012-01-01", "2012-04-09", {"100", "100"}, "100天", "100天大了"},
        {"2012-01-01", "2012-04-10", {"0", "3", "9", "101"}, "3个月9天", "3个月9天 (101天) 大了"},
        {"2012-01-31", "2012-06-02", {"0", "4", "2", "124"}, "4个月2天", "4个月2天 (124天) 大了"},
        {"2010-05-10 08:00:00", "2013-05-10", {"3", "0", "0", "1097"}, "3岁", "3周岁生日快乐"},
        {"2011-05-10", "2012-05-10", {"0", "12", "0", "367"}, "12个月", "12个月 (367天) 大了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(common::dateTransFromDate(c.from, c.to), c.trans);
        // One full year is still told as 12 months, while three years are told in years. On the
        // third birthday itself the baby text becomes a greeting without a day count.
        EXPECT_EQ(common::dateTransformBirthDate(c.from, c.to), c.birth);
        EXPECT_EQ(common::babyAgeCountBirthDate(c.from, c.to), c.baby);
    }
}

TEST(CommonTest, ContactsAsCompactEscapedJSON) {
    // Each number makes its own entry, so Ann yields two and Nobody, who has none, is left out.
    // First and last name are joined by a space, which is dropped when the last name is empty.
    std::vector<AddressBookPerson> people = {
        {"Ann", "", {"138 0000-1111", "021-555"}},
        {"Bo \"B\"", "Li\\", {"139"}},
        {"Nobody", "Phone", {}},
    };
    auto text = common::contactsJSON(people);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[{\"name\":\"Ann\",\"mobile\":\"138 0000-1111\"},{\"name\":\"Ann\",\"mobile\":\"021-555\"},"
              "{\"name\":\"Bo \\\"B\\\" Li\\\\\",\"mobile\":\"139\"}]");
    // Parsing the text back proves that the escapes are valid JSON. Bo sits at index 2 because
    // Ann's two numbers take the first two places.
    auto parsed = JSONValue(std::string_view(*text));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[2]["name"].asString(), "Bo \"B\" Li\\");

    // Nobody with a number: nothing, not an empty array.
    EXPECT_FALSE(common::contactsJSON({{"A", "B", {}}}));
    // A control character is escaped too.
    EXPECT_EQ(*common::contactsJSON({{"a\x01", "", {"1"}}}), "[{\"name\":\"a\\u0001\",\"mobile\":\"1\"}]");
}

TEST(CommonTest, GetAllContactsReadsTheInstalledPhoneBook) {
    // Having no source installed and having a source that returns nothing both end in no text, so
    // callers need only one check.
    ContactsSource::install(nullptr);
    EXPECT_FALSE(common::getAllContacts());
    ContactsSource::install([] { return std::optional<std::vector<AddressBookPerson>>({{"A", "B", {"1"}}}); });
    EXPECT_EQ(common::getAllContacts().value_or(""), "[{\"name\":\"A B\",\"mobile\":\"1\"}]");
    ContactsSource::install([] { return std::optional<std::vector<AddressBookPerson>>(); });
    EXPECT_FALSE(common::getAllContacts());
    // The source outlives this test, so it is removed again to keep later tests from reading this
    // phone book.
    ContactsSource::install(nullptr);
}

TEST(CommonTest, TheTwoUtilityClassesKeepTheirPicturesApart) {
    testsupport::TempHome home;
    const std::string url = "http://127.0.0.1:1/logo.png?w=80";
    // Both helpers derive the file name from the address alone, and nothing is fetched here. The
    // "mid" prefix keeps the two classes from overwriting each other's file for one address.
    EXPECT_EQ(*common2::getFilenameFromUrl(url), "mid" + *common::getFilenameFromUrl(url));
    EXPECT_FALSE(common::getFilenameFromUrl(""));
    // The picture is put under Documents/DCIM, where common looks up the bare name; the size of 5
    // is the length of the word written.
    platform::createDirectories(home.file("Documents/DCIM"));
    platform::writeFileAtomically(home.file("Documents/DCIM/a.png"), "bytes");
    EXPECT_EQ(common::getNSDataFromUrl("a.png")->size(), 5u);
    EXPECT_FALSE(common2::getNSDataFromUrl("../DCIM/../a.png"));
}

TEST(BaseScreenTest, TitleIsCutAfterEightCharactersBeyondSixteenBytes) {
    // Length is measured in bytes, the cut in characters. Eight Chinese characters are 16 bytes
    // and stay whole, a ninth makes 18 and cuts. "ab" with eight Chinese characters is also 18
    // bytes, and its first eight characters are "ab" and six more.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"一二三四五六七八", "一二三四五六七八"},
        {"一二三四五六七八九", "一二三四五六七八..."},
        {"abcdefghijklmnopq", "abcdefgh..."},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"ab一二三四五六七八", "ab一二三四五六..."},
        // Characters beyond the basic plane are never split.
        {"😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀..."},
    };
    for (const auto& c : cases) EXPECT_EQ(BaseUIViewController::shortenedTitle(c.in), c.out) << c.in;
}

// --- images

using platform::Image;
using platform::ImageOrientation;

// The defaulted comparison covers alpha too, so a pixel with the right colour but the wrong
// transparency still fails.
struct RGBA {
    uint8_t r, g, b, a;
    bool operator==(const RGBA&) const = default;
};

const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// A 2 x 3 bitmap: top-left red, top-right green, bottom-left blue, bottom-right white,
// the middle row grey.
std::shared_ptr<Image> corners(ImageOrientation o) {
    // Pixels run row by row from the top, two to a row. The uneven 2 x 3 shape makes a missed swap
    // of width and height visible.
    std::vector<RGBA> px = {kRed, kGreen, {128, 128, 128, 255}, {128, 128, 128, 255}, kBlue, kWhite};
    std::vector<uint8_t> bytes;
    for (auto p : px) bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
    return Image::fromPixels(2, 3, bytes, 1, o);
}

// Reads the stored pixel and ignores the orientation tag. In a picture 2 wide, (1, 2) starts at
// byte (2 * 2 + 1) * 4 = 20. Nothing checks the range, so x and y must lie inside the bitmap.
RGBA at(const Image& img, int x, int y) {
    const auto& p = img.pixels();
    size_t i = (static_cast<size_t>(y) * img.pixelWidth() + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

TEST(ImageUtilTest, FixOrientationTurnsEveryOrientationUpright) {
    // Where the stored corners end up when the picture is shown:
    // {top-left, top-right, bottom-left, bottom-right} of the upright result.
    struct Case {
        ImageOrientation o;
        int w, h;
        RGBA tl, tr, bl, br;
    } cases[] = {
        {ImageOrientation::Up, 2, 3, kRed, kGreen, kBlue, kWhite},
        {ImageOrientation::Down, 2, 3, kWhite, kBlue, kGreen, kRed},
        {ImageOrientation::Left, 3, 2, kGreen, kWhite, kRed, kBlue},
        {ImageOrientation::Right, 3, 2, kBlue, kRed, kWhite, kGreen},
        {ImageOrientation::UpMirrored, 2, 3, kGreen, kRed, kWhite, kBlue},
        {ImageOrientation::DownMirrored, 2, 3, kBlue, kWhite, kRed, kGreen},
        {ImageOrientation::LeftMirrored, 3, 2, kRed, kBlue, kGreen, kWhite},
        {ImageOrientation::RightMirrored, 3, 2, kWhite, kGreen, kBlue, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.o));
        auto src = corners(c.o);
        auto out = fixOrientation(src);
        ASSERT_TRUE(out);
        // The tag and the corners are checked together, because resetting the tag without moving
        // the pixels would show the picture turned the wrong way.
        EXPECT_EQ(out->orientation(), ImageOrientation::Up);
        ASSERT_EQ(out->pixelWidth(), c.w);
        ASSERT_EQ(out->pixelHeight(), c.h);
        EXPECT_EQ(at(*out, 0, 0), c.tl);
        EXPECT_EQ(at(*out, c.w - 1, 0), c.tr);
        EXPECT_EQ(at(*out, 0, c.h - 1), c.bl);
        EXPECT_EQ(at(*out, c.w - 1, c.h - 1), c.br);
        // The input is left as it was.
        EXPECT_EQ(src->orientation(), c.o);
    }
}

// Fills alpha with 200 along with the colours, so these pictures are partly transparent. Later
// tests rely on this to see whether an operation keeps alpha.
std::shared_ptr<Image> plain(int w, int h, ImageOrientation o = ImageOrientation::Up) {
    return Image::fromPixels(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200), 1, o);
}

TEST(ImageUtilTest, FixOrientationLimitsLargePictures) {
    // The limit applies to the upright picture. 1280 x 960 shrinks by 640 / 960 to about 853 x
    // 640, and 960 x 1280 tagged Right gives the same. Pictures with one side under 640 keep their
    // size, even at 600 x 2000.
    struct Case {
        int w, h;
        ImageOrientation o;
        double outW, outH;
    } cases[] = {
        {1280, 960, ImageOrientation::Up, 853, 640},    {2000, 1000, ImageOrientation::Up, 1280, 640},
        {960, 1280, ImageOrientation::Right, 853, 640},  // a portrait photo stored sideways
        {700, 600, ImageOrientation::Up, 700, 600},     {600, 2000, ImageOrientation::Up, 600, 2000},
    };
    for (const auto& c : cases) {
        auto out = fixOrientation(plain(c.w, c.h, c.o));
        ASSERT_TRUE(out);
        // The exact width is 853.33, so a difference of one is allowed for whichever way it is
        // rounded.
        EXPECT_NEAR(out->size().width, c.outW, 1) << c.w << "x" << c.h;
        EXPECT_NEAR(out->size().height, c.outH, 1) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(fixOrientation(nullptr));
}

TEST(ImageUtilTest, CenterInSizeKeepsTheMiddle) {
    // 120 x 60: left third red, middle third green, right third blue; into 60 x 60 the middle half remains.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            // Red fills columns 0 to 29, green 30 to 89 and blue 90 to 119. Cutting 30 columns
            // from each side leaves only green.
            RGBA p = x < 30 ? kRed : x < 90 ? kGreen : kBlue;
            bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
        }
    auto out = ImageUtil::imageCenterInSize(Image::fromPixels(120, 60, bytes), {60, 60});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->pixelWidth(), 60);
    ASSERT_EQ(out->pixelHeight(), 60);
    // Columns 1 and 58 of the result lie close to the cuts, so an offset wrong by a few pixels
    // would bring in red or blue.
    EXPECT_EQ(at(*out, 1, 30), kGreen);
    EXPECT_EQ(at(*out, 58, 30), kGreen);

    // Here the whole picture is kept: 200 x 100 is halved to 100 x 50, which leaves 25 clear rows
    // above and below. Row 5 falls in the margin, row 50 in the picture.
    auto fit = ImageUtil::imageFitInSize(plain(200, 100), {100, 100});
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->pixelWidth(), 100);
    EXPECT_EQ(at(*fit, 50, 5).a, 0);     // transparent margin above
    EXPECT_EQ(at(*fit, 50, 50).a, 200);  // the picture in the middle
}

}  // namespace

namespace {

TEST(ImageFilterTest, ColourMatrixScanLinesAndDots) {
    auto img = plain(16, 9);  // every channel 200
    // Each output channel takes five numbers: weights for red, green, blue and alpha, then an
    // offset. Inverting gives -200 + 255 = 55, while the last row passes alpha through as 200.
    std::array<double, 20> invert = {-1, 0, 0, 0, 255, 0, -1, 0, 0, 255, 0, 0, -1, 0, 255, 0, 0, 0, 1, 0};
    auto inv = ImageUtil::processImage(img, invert);
    ASSERT_TRUE(inv);
    EXPECT_EQ(at(*inv, 3, 3), (RGBA{55, 55, 55, 200}));
    std::array<double, 20> boost{};
    boost[0] = 2;  // red doubled and clamped, the rest cleared
    EXPECT_EQ(at(*ImageUtil::processImage(img, boost), 0, 0), (RGBA{255, 0, 0, 0}));

    // The value 100 leaves room to double: lit rows reach 200 without clamping, and alpha stays at
    // 100. Rows 0 and 8 are lit, row 1 is not.
    std::vector<uint8_t> dark(16 * 9 * 4, 100);
    auto lines = ImageUtil::scanLine(Image::fromPixels(16, 9, dark));
    EXPECT_EQ(at(*lines, 0, 0), (RGBA{200, 200, 200, 100}));
    EXPECT_EQ(at(*lines, 0, 1), (RGBA{100, 100, 100, 100}));
    EXPECT_EQ(at(*lines, 5, 8), (RGBA{200, 200, 200, 100}));

    auto dots = ImageUtil::bopo(img);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->pixelWidth(), 16);
    EXPECT_EQ(dots->pixelHeight(), 8);  // cut to a multiple of 8
    // The block's centre weighs most, so it is darkest.
    EXPECT_LT(at(*dots, 4, 4).r, at(*dots, 0, 0).r);
    EXPECT_EQ(at(*dots, 4, 4).a, 200);
    // A 7 x 7 picture does not hold one whole 8 x 8 block, so there is nothing to draw and no
    // image comes back.
    EXPECT_FALSE(ImageUtil::bopo(plain(7, 7)));
}

TEST(ImageFilterTest, FisheyeMaskAndFrames) {
    // A bitmap of 2 x 3 checks that the lens handles tiny sizes. The second picture has a single
    // colour, so bending it must leave the centre pixel unchanged.
    auto fish = ImageUtil::fisheye(corners(ImageOrientation::Up));
    ASSERT_TRUE(fish);
    EXPECT_EQ(fish->pixelWidth(), 2);
    auto big = ImageUtil::fisheye(plain(40, 30));
    ASSERT_TRUE(big);
    EXPECT_EQ(at(*big, 20, 15), (RGBA{200, 200, 200, 200}));

    auto framed = ImageUtil::getMaskImage(plain(10, 10), 320);
    ASSERT_TRUE(framed);
    // The result is twice as wide in pixels as the size asked for. Near its corner the frame is
    // clear, and the picture shows in the middle.
    EXPECT_EQ(framed->pixelWidth(), 640);
    EXPECT_EQ(at(*framed, 10, 10).a, 0);
    EXPECT_EQ(at(*framed, 320, 320).r, 200);

    // White mask half clears the picture, black half keeps it.
    std::vector<uint8_t> maskPx;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Columns 0 and 1 are black, 2 and 3 white. The checks read columns 0 and 3, away from
            // the border between the halves.
            uint8_t v = x < 2 ? 0 : 255;
            maskPx.insert(maskPx.end(), {v, v, v, 255});
        }
    std::vector<uint8_t> red;
    for (int i = 0; i < 16; ++i) red.insert(red.end(), {255, 0, 0, 255});
    auto masked = ImageUtil::maskImage(Image::fromPixels(4, 4, red), Image::fromPixels(4, 4, maskPx));
    ASSERT_TRUE(masked);
    EXPECT_EQ(at(*masked, 0, 1).a, 255);
    EXPECT_EQ(at(*masked, 3, 1).a, 0);
    EXPECT_FALSE(ImageUtil::maskImage(nullptr, nullptr));
    // A missing mark picture leaves the image as it is.
    EXPECT_EQ(at(*ImageUtil::setMark(plain(4, 4), "no-such-mark.png"), 1, 1), (RGBA{200, 200, 200, 200}));
}

}  // namespace
