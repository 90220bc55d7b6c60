// What the map SDK relies on from the engine runtime, checked the way the SDK
// uses it: text conversion into its own fixed buffers, the message system's
// handler calls, and the application paths.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vstring.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine {
namespace {

using testing::U;

class RuntimeServicesTest : public testing::EngineTest {};

// The SDK converts names into fixed buffers and adds the zero byte itself,
// so the conversion must write exactly the bytes it reports and stop where
// it is told to.
TEST_F(RuntimeServicesTest, WideToGbkWritesOnlyWhatItCounts) {
    const struct {
        const char* what;
        std::u16string text;
        int count;
        std::string bytes;
    } cases[] = {
        {"ASCII one byte each", u"ab", -1, "ab"},
        {"known CJK two bytes", u"\u676D\u5DDE", -1, "\xBA\xBC\xD6\xDD"},
        {"stops at the count", u"\u676D\u5DDEab", 1, "\xBA\xBC"},
        {"stops at a zero unit", std::u16string(u"a\0b", 3), 3, "a"},
        {"unknown unit writes nothing", u"a\U0001F600b", -1, "ab"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned short> w(c.text.begin(), c.text.end());
        w.push_back(0);
        std::vector<char> out(16, 'X');
        const int n = WideToMultiByte(kCodePageGbk, w.data(), c.count, out.data());
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.what;
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), c.bytes) << c.what;
        EXPECT_EQ(out[static_cast<size_t>(n)], 'X') << c.what << ": no terminator written";
    }
}

std::vector<std::pair<int, unsigned>> g_handled;
int Engine(void*, unsigned msg, int, int) {
    g_handled.emplace_back(1, msg);
    return 7;
}
int Ui(void*, unsigned msg, int, int) {
    g_handled.emplace_back(2, msg);
    return 9;
}

TEST_F(RuntimeServicesTest, MessageSystemCallsItsHandlers) {
    g_handled.clear();
    CMsgQueue q;
    ASSERT_EQ(q.StartTimerThread(), 1);
    ASSERT_EQ(q.SetMsgProc(Engine, Ui), 1);

    // Sent messages reach their queue's handler at once with its result.
    EXPECT_EQ(q.SendMessage(1, 10, 0, 0), 7);
    EXPECT_EQ(q.SendMessage(2, 11, 0, 0), 9);
    EXPECT_EQ(g_handled, (std::vector<std::pair<int, unsigned>>{{1, 10}, {2, 11}}));

    // Only queues 1 and 2 exist.
    EXPECT_EQ(q.PostMessage(0, 12, 0, 0), 0);
    EXPECT_EQ(q.PostMessage(3, 12, 0, 0), 0);
    EXPECT_EQ(q.DispatchMessage(), 0) << "nothing was stored";

    // Dispatch returns the handler's result, the interface ring first.
    g_handled.clear();
    ASSERT_NE(q.PostMessage(1, 20, 0, 0), 0);
    ASSERT_NE(q.PostMessage(2, 21, 0, 0), 0);
    EXPECT_EQ(q.DispatchMessage(), 9);
    EXPECT_EQ(q.DispatchMessage(), 7);
    EXPECT_EQ(q.DispatchMessage(), 0);
    EXPECT_EQ(g_handled, (std::vector<std::pair<int, unsigned>>{{2, 21}, {1, 20}}));

    // A stopped system forgets what waited once handlers are set again.
    ASSERT_NE(q.PostMessage(1, 30, 0, 0), 0);
    EXPECT_EQ(q.Stop(), 1);
    ASSERT_EQ(q.SetMsgProc(Engine, Ui), 1);
    EXPECT_EQ(q.DispatchMessage(), 0);

    // A message for a queue without a handler is dropped.
    ASSERT_EQ(q.SetMsgProc(Engine, nullptr), 1);
    g_handled.clear();
    ASSERT_NE(q.PostMessage(2, 40, 0, 0), 0);
    EXPECT_EQ(q.DispatchMessage(), 0);
    EXPECT_TRUE(g_handled.empty());
    q.StopTimerThread();
}

TEST_F(RuntimeServicesTest, ApplicationPathsAreCopiedWithinTheCapacity) {
    unsigned short savedModule[512] = {};
    unsigned short savedData[512] = {};
    GetModulePath(savedModule, 512);
    GetDataPath(savedData, 512);

    SetModulePath(U(u"/home/app/Documents/").data());
    SetDataPath(U(u"/home/app/Library/Caches/").data());
    unsigned short buf[64];
    EXPECT_EQ(GetModulePath(buf, 64), 20);
    EXPECT_EQ(testing::S(buf), u"/home/app/Documents/");
    EXPECT_EQ(GetDataPath(buf, 64), 25);
    EXPECT_EQ(testing::S(buf), u"/home/app/Library/Caches/");

    unsigned short small[6];
    const int n = GetModulePath(small, 6);
    EXPECT_LE(n, 5);
    EXPECT_EQ(small[n], 0) << "cut to the capacity with its terminator";

    SetModulePath(savedModule);
    SetDataPath(savedData);
}

}  // namespace
}  // namespace mapengine
