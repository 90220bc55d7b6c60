// The memory tile cache: least-recently-used order, removal, write-through
// and fall-back to the disk cache.

#include <cstring>
#include <future>

#include "map/engine/core/storage/grid_data_cache.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

class GridDataCacheTest : public EngineTest {
protected:
    static void Put(CGridDataCache& cache, int column, int toDisk = 0, int length = 64) {
        std::vector<unsigned char> bytes = Payload(column, length);
        CGridDataArray tiles;
        tagGirdData t;
        t.level = 12;
        t.column = column;
        t.row = -column;  // keys with a minus sign are keys like any other
        t.data = bytes.data();
        t.length = length;
        tiles.Add(t);
        cache.Put(tiles, toDisk);
    }
    // The payload's seed when the tile is cached (the first byte tells), or -1.
    static bool Has(CGridDataCache& cache, int column, int length = 64) {
        CGridDataArray tiles;
        tagGirdData t;
        t.level = 12;
        t.column = column;
        t.row = -column;
        tiles.Add(t);
        cache.Lookup(tiles);
        return tiles[0].data != nullptr && tiles[0].length == length &&
               std::memcmp(tiles[0].data, Payload(column, length).data(), static_cast<size_t>(length)) == 0;
    }

    TempFolder dir;
};

TEST_F(GridDataCacheTest, TheTenthTileEvictsTheLeastRecentlyUsed) {
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(CVString(), CVString(), 9, 0, 0));
    for (int c = 0; c < 9; ++c) Put(cache, c);
    EXPECT_TRUE(Has(cache, 0));  // a hit makes tile 0 the most recent
    Put(cache, 9);
    EXPECT_FALSE(Has(cache, 1));
    EXPECT_TRUE(Has(cache, 0));
    EXPECT_TRUE(Has(cache, 9));
}

TEST_F(GridDataCacheTest, ARemovedTileIsGoneAndItsNodeIsReusedFirst) {
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(CVString(), CVString(), 3, 0, 0));
    Put(cache, 1);
    Put(cache, 2);
    Put(cache, 3);
    tagGirdData t;
    t.level = 12;
    t.column = 2;
    t.row = -2;
    cache.Remove(t, 0);
    EXPECT_FALSE(Has(cache, 2));
    Put(cache, 4);  // takes tile 2's node, so tile 1 stays
    EXPECT_TRUE(Has(cache, 1));
    EXPECT_TRUE(Has(cache, 3));
    EXPECT_TRUE(Has(cache, 4));
}

TEST_F(GridDataCacheTest, PuttingAPresentKeyKeepsTheOldPayload) {
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(CVString(), CVString(), 3, 0, 0));
    Put(cache, 1);
    Put(cache, 1, 0, 80);
    EXPECT_TRUE(Has(cache, 1, 64));
}

TEST_F(GridDataCacheTest, AMemoryMissThatHitsTheDiskComesBackToMemory) {
    {
        CGridDataCache cache;
        ASSERT_TRUE(cache.Init(dir.File("Data.Index"), dir.File("Grid.ca"), 2, 500, 104857600));
        for (int c = 0; c < 4; ++c) Put(cache, c, 1, 3000);
        EXPECT_FALSE(Has(cache, 5, 3000));
    }
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(dir.File("Data.Index"), dir.File("Grid.ca"), 2, 500, 104857600));
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(Has(cache, c, 3000)) << c;
    EXPECT_TRUE(cache.Clear());
    EXPECT_FALSE(Has(cache, 0, 3000));
    EXPECT_EQ(cache.GetDiskCache()->GetRecordCount(), 0);
}

// A lookup that waits for a slow disk read holds no other caller: memory hits,
// stores (written through to disk) and removals answer meanwhile; a store of
// the same tile meanwhile wins over what the read brings back.
TEST_F(GridDataCacheTest, ASlowDiskReadHoldsNoOtherCaller) {
    SlowTileFileIO io;
    CScopedTileFileIO use(io);
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(dir.File("Data.Index"), dir.File("Grid.ca"), 3, 50, 104857600));
    Put(cache, 1, 1, 3000);
    Put(cache, 2, 1, 3000);
    for (int c = 3; c < 6; ++c) Put(cache, c);  // tiles 1 and 2 are on disk only
    io.Arm(SlowTileFileIO::Access::kRead);
    auto reader = std::async(std::launch::async, [&] { return Has(cache, 1, 3000); });
    ASSERT_TRUE(io.WaitEntered());
    EXPECT_TRUE(ReturnsWhileBlocked(
        [&] {
            EXPECT_TRUE(Has(cache, 5));
            Put(cache, 6, 1, 3000);
            EXPECT_TRUE(Has(cache, 6, 3000));
            tagGirdData gone;
            gone.level = 12;
            gone.column = 5;
            gone.row = -5;
            cache.Remove(gone, 1);
            EXPECT_FALSE(Has(cache, 5));
            Put(cache, 2, 0, 500);  // tile 2 again, with other bytes
        },
        [&] { io.Release(); }))
        << "a caller waited for another thread's disk read";
    io.Release();
    EXPECT_TRUE(reader.get());
    EXPECT_TRUE(Has(cache, 6, 3000));

    // A disk read that finds its tile stored meanwhile gives up its buffer.
    Put(cache, 7);
    Put(cache, 8);
    Put(cache, 9);  // tile 2's short payload leaves memory; tile 2 stays on disk
    io.Arm(SlowTileFileIO::Access::kRead);
    auto late = std::async(std::launch::async, [&] { return Has(cache, 2, 3000); });
    ASSERT_TRUE(io.WaitEntered());
    EXPECT_TRUE(ReturnsWhileBlocked([&] { Put(cache, 2, 0, 500); }, [&] { io.Release(); }));
    io.Release();
    EXPECT_FALSE(late.get());
    EXPECT_TRUE(Has(cache, 2, 500));
}

// A read from disk that ends after its tile was removed, or the cache
// cleared, does not bring the tile back to memory.
TEST_F(GridDataCacheTest, ATileGoneWhileReadFromDiskStaysGone) {
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "cleared" : "removed");
        TempFolder fresh;
        SlowTileFileIO io;
        CScopedTileFileIO use(io);
        CGridDataCache cache;
        ASSERT_TRUE(cache.Init(fresh.File("i"), fresh.File("d"), 3, 50, 104857600));
        tagGirdData t;
        t.level = 12;
        t.column = 20;
        t.row = -20;
        Put(cache, 20, 1, 1000);  // block 1
        Put(cache, 21, 1, 1000);  // block 2
        cache.Remove(t, 1);
        Put(cache, 10, 1, 3000);                      // blocks 1 and 3: read in two runs
        for (int c = 11; c < 14; ++c) Put(cache, c);  // tile 10 is on disk only
        // The read waits once it has the tile's first block.
        io.Arm(SlowTileFileIO::Access::kRead, 1);
        auto reader = std::async(std::launch::async, [&] { return Has(cache, 10, 3000); });
        ASSERT_TRUE(io.WaitEntered());
        t.column = 10;
        t.row = -10;
        EXPECT_TRUE(
            ReturnsWhileBlocked([&] { cleared ? (void)cache.Clear() : cache.Remove(t, 1); }, [&] { io.Release(); }));
        io.Release();
        EXPECT_FALSE(reader.get());
        EXPECT_FALSE(Has(cache, 10, 3000));
    }
}

// A clear while a store writes through to disk stops it: no tile of the
// store is on disk after the clear.
TEST_F(GridDataCacheTest, AClearStopsTheDiskWritesOfAStoreUnderWay) {
    SlowTileFileIO io;
    CScopedTileFileIO use(io);
    CGridDataCache cache;
    ASSERT_TRUE(cache.Init(dir.File("Data.Index"), dir.File("Grid.ca"), 3, 50, 104857600));
    std::vector<unsigned char> first = Payload(1, 3000);
    std::vector<unsigned char> second = Payload(2, 3000);
    CGridDataArray tiles;
    for (int c : {1, 2}) {
        tagGirdData t;
        t.level = 12;
        t.column = c;
        t.row = -c;
        t.data = (c == 1 ? first : second).data();
        t.length = 3000;
        tiles.Add(t);
    }
    io.Arm(SlowTileFileIO::Access::kWrite);
    auto store = std::async(std::launch::async, [&] { cache.Put(tiles, 1); });
    ASSERT_TRUE(io.WaitEntered());
    EXPECT_TRUE(ReturnsWhileBlocked([&] { EXPECT_TRUE(cache.Clear()); }, [&] { io.Release(); }));
    io.Release();
    store.get();
    EXPECT_EQ(cache.GetDiskCache()->GetRecordCount(), 0);
    for (int c = 3; c < 6; ++c) Put(cache, c);  // nothing of the store is left in memory
    EXPECT_FALSE(Has(cache, 1, 3000));
    EXPECT_FALSE(Has(cache, 2, 3000));
}

}  // namespace
}  // namespace mapengine::testing
