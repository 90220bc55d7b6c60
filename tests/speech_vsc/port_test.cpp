/*
 * Checks the portability layer: number and string helpers, paths and the data folder, clock,
 * events, mutexes, threads, the fixed-size list and name lookup. Most tests are tables of inputs
 * and expected results, including the edges where a helper differs from its standard namesake.
 * Timed tests install a manual clock through ScopedClock, so waits and timeouts are measured on
 * that clock. The clock, the resolver and the data folder are settings of the whole process, so a
 * test that replaces one must not leave a pointer to its own local object behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/vsc/port/vsp_bytes.h"
#include "speech/vsc/port/vsp_port.h"
#include "tests/speech_vsc/test_support.h"
#include "tests/support/gate.h"

using vsc_test::ManualClock;
using vsc_test::ScopedClock;

TEST(VspStrtol, Table) {
    // Limits are those of 32 bits even where long is wider. On overflow the value sticks at the
    // limit and reading stops before the digit that did not fit: "2147483648" consumes 9
    // characters, as 214748364 fits and the final 8 does not. The standard strtol would consume
    // all ten. Without digits nothing is consumed.
    struct Case {
        const char* text;
        int base;
        long value;
        int consumed;
    } cases[] = {
        {"-12a", 10, -12, 3},
        {"99999999999", 10, 2147483647, 9},
        {"-2147483648", 10, -2147483647L - 1, 11},
        {"-2147483649", 10, -2147483647L - 1, 10},
        {"2147483647", 10, 2147483647, 10},
        {"2147483648", 10, 2147483647, 9},
        {" \t+42 ", 0, 42, 5},
        {"0x1fZ", 16, 31, 4},
        {"FF", 16, 255, 2},
        {"0x10", 10, 0, 1},
        {"abc", 10, 0, 0},
        {"", 10, 0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(vsp_strtol(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
    EXPECT_EQ(vsp_atoi("0x10"), 0);
}

TEST(VspBytes, LittleEndianWordsAndHexDigits) {
    struct Word {
        uint32_t value;
        unsigned char bytes[4];
    } words[] = {
        {0, {0, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {0x80000000, {0, 0, 0, 0x80}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& w : words) {
        // The word is written at an odd offset between two guard bytes, which shows that no
        // alignment is needed and that exactly four bytes are touched.
        unsigned char buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        vsp_put_le32(buffer + 1, w.value);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(buffer[5], 0xAA);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[1 + i], w.bytes[i]) << w.value << " byte " << i;
        EXPECT_EQ(vsp_get_le32(buffer + 1), w.value);
    }
    // "/" and ":" are the neighbours of "0" and "9" in ASCII, and g follows the last hex letter.
    const std::pair<char, int> digits[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
    };
    for (const auto& [c, value] : digits) EXPECT_EQ(vsp_hex_digit(c), value) << c;
}

TEST(VspSplitStr, PiecesTrimAndLimit) {
    char* items[8] = {};
    // count goes in as the room in items and comes back as the number of pieces found. The pieces
    // are heap strings that the caller frees.
    int count = 8;
    ASSERT_EQ(vsp_split_str(" a = 1 ,,b\nc ", items, &count, ",\n", 1), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(items[0], "a = 1");
    EXPECT_STREQ(items[1], "");
    EXPECT_STREQ(items[2], "b");
    EXPECT_STREQ(items[3], "c");
    for (int i = 0; i < count; ++i) free(items[i]);

    count = 8;
    // Empty text gives no piece at all, whereas "x," below gives two.
    EXPECT_EQ(vsp_split_str("", items, &count, ",", 1), 0);
    EXPECT_EQ(count, 0);

    // A trailing separator closes an empty piece.
    count = 8;
    ASSERT_EQ(vsp_split_str("x,", items, &count, ",", 0), 0);
    EXPECT_EQ(count, 2);
    for (int i = 0; i < count; ++i) free(items[i]);

    // More pieces than allowed: 10117, the count tells how many were found.
    count = 2;
    EXPECT_EQ(vsp_split_str("1,2,3", items, &count, ",", 0), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_EQ(count, 3);
    // Even when the call fails, the pieces that had room were allocated and must be freed.
    free(items[0]);
    free(items[1]);

    // Pieces are cut at 200 characters.
    std::string long_piece(300, 'x');
    count = 1;
    ASSERT_EQ(vsp_split_str(long_piece.c_str(), items, &count, ",", 0), 0);
    EXPECT_EQ(strlen(items[0]), 200u);
    free(items[0]);
}

TEST(VspTrim, ControlBlankExtraAndFullWidthSpace) {
    // Characters have to be followed from the start of the text: in C4 A1 A1 the first two bytes
    // form one character and the last A1 stands alone, so the ending is no full-width space (A1
    // A1). Likewise B0 takes the blank after it as its second byte.
    struct Case {
        std::string in;
        char extra;
        std::string out;
    } cases[] = {
        {"\xA1\xA1"
         "abc\t",
         ' ', "abc"},
        {"  a b  ", ' ', "a b"},
        {"xxaxx", 'x', "a"},
        {"\xA1\xA1\xA1\xA1", ' ', ""},
        // The second byte of a double-byte character is never trimmed as a
        // character of its own, even when it equals the extra character.
        {" \xB0 ", ' ', "\xB0 "},
        {"\xC4\xA1\xA1", ' ', "\xC4\xA1\xA1"},
        {"", ' ', ""},
    };
    for (const auto& c : cases) {
        std::string buf = c.in;
        // Trims in place and returns the new length.
        int n = vsp_trim(buf.data(), c.extra);
        EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
        EXPECT_EQ(n, (int)c.out.size());
    }
}

TEST(ParseUrl, HostPortPath) {
    // port and path hold the defaults, which stay when the URL does not name them. The path comes
    // back without its leading slash.
    char host[VSP_MAX_PATH] = "", path[VSP_MAX_PATH] = "index.htm";
    int port = 80;
    ASSERT_EQ(parse_url("http://asr.example.test:1028/vsc/index.htm", host, &port, path), 0);
    EXPECT_STREQ(host, "asr.example.test");
    EXPECT_EQ(port, 1028);
    EXPECT_STREQ(path, "vsc/index.htm");

    // The call before overwrote both, so the defaults are set again.
    vsp_strcpy(path, "index.htm");
    port = 80;
    ASSERT_EQ(parse_url("bare-host", host, &port, path), 0);
    EXPECT_STREQ(host, "bare-host");
    EXPECT_EQ(port, 80);
    EXPECT_STREQ(path, "index.htm");

    ASSERT_EQ(parse_url("10.1.2.3/p", host, &port, path), 0);
    EXPECT_STREQ(host, "10.1.2.3");
    EXPECT_EQ(port, 80);
    EXPECT_STREQ(path, "p");

    EXPECT_EQ(parse_url(nullptr, host, &port, path), VSP_ERR_NULL_HANDLE);
}

TEST(VspStrings, Helpers) {
    char buf[16];
    EXPECT_STREQ(vsp_strlcpy(buf, "abcdef", 4), "abc");
    vsp_strcpy(buf, "abcdef");
    // Source and target may be the same buffer. The size counts the terminator, so 3 leaves two
    // characters.
    EXPECT_STREQ(vsp_strlcpy(buf, buf, 3), "ab");
    EXPECT_EQ(vsp_strnicmp("ABC", "abd", 0), 0);
    EXPECT_LT(vsp_stricmp("ABC", "abd"), 0);
    EXPECT_EQ(vsp_strrchr("a/b/c", '/') - "a/b/c", 3);
    // Unlike strrchr, searching for the terminator finds nothing.
    EXPECT_EQ(vsp_strrchr("abc", 0), nullptr);
    // "world" ends at character 11, so a limit of 10 cuts it off.
    EXPECT_EQ(vsp_strnstr("hello world", "world", 10), nullptr);
    EXPECT_NE(vsp_strnstr("hello world", "world", 11), nullptr);
    EXPECT_NE(vsp_stristr("Content-LENGTH: 5", "content-length"), nullptr);
    // Without a buffer the result is allocated and the caller frees it.
    char* s = vsp_itoa(-255, nullptr, 10);
    EXPECT_STREQ(s, "-255");
    free(s);
    // Outside base 10 a negative number is shown as its 32-bit pattern.
    EXPECT_STREQ(vsp_itoa(-1, buf, 16), "ffffffff");
    EXPECT_STREQ(vsp_itoa(5, buf, 2), "101");
    EXPECT_EQ(vsp_itoa(5, buf, 37), nullptr);
    char move[] = "abcdef";
    // The ranges overlap with the target behind the source, so the copy has to run from the end.
    // Copying forwards would read bytes already replaced and give "ababab".
    vsp_memmove(move + 2, move, 4);
    EXPECT_STREQ(move, "ababcd");
}

TEST(VspPath, JoinDirAndAbsolute) {
    char dir[VSP_MAX_PATH] = "a\\b/";
    // Backslashes become slashes, and the slash already at the end is not doubled.
    ASSERT_NE(vsp_path_join(dir, "c\\d.cfg"), nullptr);
    EXPECT_STREQ(dir, "a/b/c/d.cfg");
    char out[VSP_MAX_PATH];
    EXPECT_STREQ(vsp_path_dir(out, "x\\y\\z.log"), "x/y");
    EXPECT_STREQ(vsp_path_dir(out, "plain"), "plain");
    EXPECT_TRUE(vsp_path_is_absolute("/x"));
    EXPECT_TRUE(vsp_path_is_absolute("\\\\server"));
    EXPECT_TRUE(vsp_path_is_absolute("c:x"));
    EXPECT_FALSE(vsp_path_is_absolute("x/y"));
    std::string longname(VSP_MAX_PATH, 'n');
    char small[VSP_MAX_PATH] = "dir";
    // The name alone fills the whole buffer, so joining fails with null.
    EXPECT_EQ(vsp_path_join(small, longname.c_str()), nullptr);
}

TEST(VspDataDir, PrivateFolderUnderHome) {
    vsc_test::TempDataDir tmp;
    vsp_set_data_dir(nullptr);  // take the default under CORVANE_HOME
    char dir[VSP_MAX_PATH];
    ASSERT_EQ(vsp_data_dir(dir), 0);
    EXPECT_EQ(std::string(dir), tmp.path() + "/speech");
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    // The folder is created on the first request, open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char path[VSP_MAX_PATH];
    ASSERT_EQ(vsp_data_path(path, "vsc.log"), 0);
    EXPECT_EQ(std::string(path), tmp.path() + "/speech/vsc.log");
    // An absolute name is taken as it is, without the data folder in front.
    ASSERT_EQ(vsp_data_path(path, "/abs/x"), 0);
    EXPECT_STREQ(path, "/abs/x");
}

TEST(VspDataDir, ConfigFileFromDirectoryOrDataFolder) {
    vsc_test::TempDataDir tmp;
    char path[VSP_MAX_PATH];
    ASSERT_EQ(vsp_find_config_file(path, "vsc.cfg", tmp.path().c_str()), 0);
    EXPECT_EQ(std::string(path), tmp.data("vsc.cfg"));  // not there: the data folder
    vsc_test::write_file(tmp.path() + "/vsc.cfg", "[logger]\n");
    ASSERT_EQ(vsp_find_config_file(path, "vsc.cfg", tmp.path().c_str()), 0);
    EXPECT_EQ(std::string(path), tmp.path() + "/vsc.cfg");
    ASSERT_EQ(vsp_find_config_file(path, "vsc.cfg", nullptr), 0);
    EXPECT_EQ(std::string(path), tmp.data("vsc.cfg"));
}

TEST(VspClock, TickWrapsAndElapsedUsesUnsignedDifference) {
    // The tick starts at 0xFFFFFFFA. Ten milliseconds later it has wrapped to 4, and 4 -
    // 0xFFFFFFFA in unsigned 32-bit arithmetic is again 10, which is why durations are compared as
    // differences.
    ManualClock clock(0xFFFFFFFFull - 5);
    ScopedClock scoped(&clock);
    uint32_t start = vsp_tick_ms();
    clock.advance(10);
    uint32_t now = vsp_tick_ms();
    EXPECT_LT(now, start);
    EXPECT_EQ(now - start, 10u);

    // An event wait that spans the wrap still times out after its time.
    ispevent* ev = ispevent_create();
    EXPECT_EQ(ispevent_wait(ev, 30), VSP_ERR_TIME_OUT);
    // The test does not advance the clock for the wait, so the wait itself moves it: 10 + 30 = 40.
    EXPECT_GE(vsp_tick_ms() - start, 40u);
    ispevent_destroy(ev);
}

TEST(VspTimeString, FieldsOfTheWallClock) {
    setenv("TZ", "UTC0", 1);
    tzset();
    ManualClock clock;
    ScopedClock scoped(&clock);
    clock.set_wall(1354957503, 42);  // 2012-12-08 09:05:03.042 UTC
    char buf[64];
    // Only the milliseconds are padded: hour, minute and second stay 9:5:3 while 42 becomes 042.
    EXPECT_STREQ(vsp_time_string(buf), "112/11/8-9:5:3 042");
}

TEST(IspEvent, TimeoutZeroTestsOnceAndSetIsConsumedOnce) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    ispevent* ev = ispevent_create();
    EXPECT_EQ(ispevent_wait(ev, 0), VSP_ERR_TIME_OUT);
    ispevent_set(ev);
    // A successful wait takes the signal away, so the next one times out again.
    EXPECT_EQ(ispevent_wait(ev, 0), 0);
    EXPECT_EQ(ispevent_wait(ev, 0), VSP_ERR_TIME_OUT);
    ispevent_destroy(ev);
    EXPECT_EQ(ispevent_wait(nullptr, 0), VSP_ERR_INVALID_HANDLE);
}

TEST(IspMutex, TimesOutWhileHeldElsewhere) {
    ManualClock clock;
    ScopedClock scoped(&clock);
    ispmutex* m = ispmutex_create();
    ASSERT_EQ(ispmutex_acquire(m, 15000), 0);
    std::atomic<int> result{-2};
    std::thread other([&] { result = ispmutex_acquire(m, 15000); });
    // Joined before the release, so the whole attempt falls in the time the mutex is held.
    other.join();
    EXPECT_EQ(result.load(), VSP_ERR_TIME_OUT);
    ispmutex_release(m);
    // The timed-out attempt leaves nothing behind: one release is enough to make the mutex free
    // again.
    EXPECT_EQ(ispmutex_acquire(m, 0), 0);
    ispmutex_release(m);
    ispmutex_destroy(m);
    EXPECT_EQ(ispmutex_acquire(nullptr, 10), VSP_ERR_INVALID_HANDLE);
}

namespace {
// Keeps the thread alive until the gate opens, so the count can be read while it is certain to
// run.
void* wait_to_leave(void* arg) {
    static_cast<testsupport::Gate*>(arg)->pass();
    return nullptr;
}
}  // namespace

// The library's count sees a thread from its start until its procedure has
// returned, and a thread started otherwise while it counts itself: what
// VSPStopThreads waits on.
TEST(IspThread, TheCountSeesEveryThreadOfTheLibraryUntilItEnds) {
    // Counts are compared with this value because other tests may have left threads running.
    const int before = ispthread_running();
    testsupport::Gate leave;
    ispthread* th = ispthread_create(wait_to_leave, &leave);
    ASSERT_NE(th, nullptr);
    // Checked without waiting, so the thread has to be counted before ispthread_create returns.
    EXPECT_EQ(ispthread_running(), before + 1);
    EXPECT_EQ(ispthread_wait_all(0), VSP_ERR_TIME_OUT);
    {
        // Counts the calling thread for as long as the object lives; leaving the block takes it
        // off again.
        ispthread_counted counted;
        EXPECT_EQ(ispthread_running(), before + 2);
    }
    EXPECT_EQ(ispthread_running(), before + 1);
    leave.open();
    ispthread_destroy(th);  // the join
    EXPECT_TRUE(testsupport::eventually([&] { return ispthread_running() == before; }));
    EXPECT_EQ(ispthread_create(nullptr, nullptr), nullptr);
}

TEST(IspList, FixedCapacityOrderAndRemoval) {
    // The list lives in a block of fixed size with room for three nodes. It stores only pointers,
    // so the local integers stay the test's own.
    isplist* list = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(3));
    ASSERT_NE(list, nullptr);
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_TRUE(isplist_empty(list));
    ASSERT_NE(isplist_push_back(list, &b), nullptr);
    ASSERT_NE(isplist_push_front(list, &a), nullptr);
    ASSERT_NE(isplist_push_back(list, &c), nullptr);
    // Full: nothing changes.
    EXPECT_EQ(isplist_push_back(list, &d), nullptr);
    EXPECT_EQ(isplist_count(list), 3);
    std::vector<int> order;
    for (isplist_node* n = isplist_first(list); n; n = isplist_next(list, n))
        order.push_back(*static_cast<int*>(isplist_data(n)));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(isplist_peek_back(list), &c);
    EXPECT_EQ(isplist_remove(list, &b), 0);
    EXPECT_EQ(isplist_find(list, &b), nullptr);
    isplist_node* node_c = isplist_find(list, &c);
    ASSERT_NE(node_c, nullptr);
    // The removal of b freed a node, so the full list can take d. The order is now a, d, c.
    ASSERT_NE(isplist_insert_before(list, node_c, &d), nullptr);
    EXPECT_EQ(isplist_pop_front(list), &a);
    EXPECT_EQ(isplist_pop_front(list), &d);
    EXPECT_EQ(isplist_pop_front(list), &c);
    EXPECT_EQ(isplist_pop_front(list), nullptr);
    EXPECT_EQ(isplist_create(nullptr, ISPLIST_HEADER_SIZE - 1), nullptr);
    isplist_destroy(list);
}

TEST(VspDns, DottedAddressAndResolverSeam) {
    // Knows a single name and fails for the rest. The dotted address below therefore succeeds only
    // because vsp_dns does not ask the resolver for it.
    struct FixedResolver : vsp_resolver {
        int resolve(const char* host, char* out, size_t len) override {
            if (std::string(host) != "asr.test") return -1;
            vsp_strlcpy(out, "127.0.0.9", (int)len);
            return 0;
        }
    } resolver;
    vsp_set_resolver(&resolver);
    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
    char out[16];
    EXPECT_EQ(vsp_dns("10.0.0.1", out), 0);
    EXPECT_STREQ(out, "10.0.0.1");
    EXPECT_EQ(vsp_dns("asr.test", out), 0);
    EXPECT_STREQ(out, "127.0.0.9");
    EXPECT_EQ(vsp_dns("nowhere.test", out), -1);
    // The resolver is a local object, so it is taken out before it goes out of scope.
    vsp_set_resolver(nullptr);
}
