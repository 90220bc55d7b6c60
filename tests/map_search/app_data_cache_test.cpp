/*
 * Checks which entries a bounded cache drops, in what order, and that dropped data goes through
 * the free function handed over with it. Each entry carries a distinct type number, and the free
 * function logs that number in a global list, so the list reads as the order of release.
 */
#include "map/engine/search/app_data_cache.h"

#include <string>
#include <vector>

#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

std::vector<int> g_freed;

// Owns the int from the moment the cache calls it; the logged type tells which entry went.
void FreeInt(void*& data, int type) {
    g_freed.push_back(type);
    delete static_cast<int*>(data);
    data = nullptr;
}

class AppDataCacheTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The log is global and outlives a test, so each one must start with it empty.
        g_freed.clear();
    }
    static CVString Key(int i) { return CVString(("http://q/" + std::to_string(i)).c_str()); }
};

TEST_F(AppDataCacheTest, EvictsByAgeOfInsertion) {
    CAppDataCache cache;
    cache.SetMaxCount(5);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(cache.Add(Key(i), new int(i), i, &FreeInt), 1);
    void* data = nullptr;
    int type = 0;
    ASSERT_TRUE(cache.Find(Key(1), data, type));
    EXPECT_EQ(*static_cast<int*>(data), 1);
    // Found a moment ago, still the oldest: the sixth insertion evicts it.
    cache.Add(Key(6), new int(6), 6, &FreeInt);
    EXPECT_EQ(g_freed, std::vector<int>{1});
    EXPECT_FALSE(cache.Find(Key(1), data, type));
    EXPECT_EQ(cache.GetCount(), 5);
}

TEST_F(AppDataCacheTest, SameKeyTwiceFindsTheNewerAndClearFreesOldestFirst) {
    CAppDataCache cache;
    cache.SetMaxCount(50);
    cache.Add(Key(1), new int(10), 11, &FreeInt);
    cache.Add(Key(1), new int(20), 12, &FreeInt);
    cache.Add(Key(2), new int(30), 13, &FreeInt);
    EXPECT_EQ(cache.GetCount(), 3);
    void* data = nullptr;
    int type = 0;
    // Two entries share this key and both count towards the 3; the lookup gives type 12, the later
    // one, while the older stays stored until Clear.
    ASSERT_TRUE(cache.Find(Key(1), data, type));
    EXPECT_EQ(type, 12);
    cache.Clear();
    EXPECT_EQ(g_freed, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(cache.GetCount(), 0);
}

// A cache that may hold nothing frees what it is given instead of taking
// from an empty list.
TEST_F(AppDataCacheTest, ZeroCapacityTakesNothing) {
    CAppDataCache cache;
    // SetMaxCount is not called, so this is the capacity a new cache starts with. The return of 0
    // means not stored, yet the int is already freed and the caller must not delete it.
    EXPECT_EQ(cache.Add(Key(1), new int(1), 7, &FreeInt), 0);
    EXPECT_EQ(g_freed, std::vector<int>{7});
    EXPECT_EQ(cache.GetCount(), 0);
}

}  // namespace
}  // namespace mapengine::testing
