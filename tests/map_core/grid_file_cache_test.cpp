// The disk tile cache: chains of blocks, eviction, rebuilds after crashes and
// damaged indexes, a full disk.

#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "map/engine/core/storage/grid_file_cache.h"
#include "map/engine/core/storage/tile_file_io.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

constexpr int kLimit = 104857600;

class GridFileCacheTest : public EngineTest {
protected:
    bool Open(CGridDataFileCache& cache, int capacity = 500, int bytes = kLimit) {
        return cache.Open(dir.File("Data.Index"), dir.File("Grid.ca"), capacity, bytes);
    }
    static CVString Key(int n) { return GridKeyString(12, n, n + 1); }
    static bool Put(CGridDataFileCache& cache, int n, int length) {
        std::vector<unsigned char> bytes = Payload(n, length);
        tagGridCacheNode source{};
        source.data = bytes.data();
        source.length = length;
        return cache.Insert(Key(n), source);
    }
    // True when tile n reads back with exactly its payload.
    static bool Holds(CGridDataFileCache& cache, int n, int length) {
        const std::optional<std::vector<unsigned char>> bytes = Read(cache, n);
        return bytes && *bytes == Payload(n, length);
    }
    // The bytes of tile n, or nothing on a miss.
    static std::optional<std::vector<unsigned char>> Read(CGridDataFileCache& cache, int n) {
        int length = 0;
        unsigned char* data = cache.Find(Key(n), length);
        if (data == nullptr) return std::nullopt;
        std::vector<unsigned char> bytes(data, data + length);
        EngineFree(data);
        return bytes;
    }
    long DataBytes() { return static_cast<long>(ReadWholeFile(dir.NativeFile("Grid.ca")).size()); }

    TempFolder dir;
};

TEST_F(GridFileCacheTest, TilesTakeWholeBlocksAndReadBack) {
    struct Case {
        int length;
        int blocks;
    };
    const Case cases[] = {{1, 1}, {1976, 1}, {1977, 2}, {4016, 2}, {4017, 3}, {102400, 51}};
    EXPECT_EQ(CGridDataFileCache::BlocksFor(0), 1);
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache));
    long before = DataBytes();
    EXPECT_EQ(before, 2048);  // block 0
    int n = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(CGridDataFileCache::BlocksFor(c.length), c.blocks) << c.length;
        ASSERT_TRUE(Put(cache, n, c.length));
        cache.Close();  // the data reaches the file and the index is written
        ASSERT_TRUE(Open(cache));
        EXPECT_EQ(DataBytes() - before, 2048L * c.blocks) << c.length;
        before = DataBytes();
        EXPECT_TRUE(Holds(cache, n, c.length)) << c.length;
        ++n;
    }
    EXPECT_EQ(cache.GetRecordCount(), n);
}

TEST_F(GridFileCacheTest, TheTileAfterTheLastRecordEvictsTheLeastRecentlyUsed) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 500));
    for (int n = 0; n < 500; ++n) ASSERT_TRUE(Put(cache, n, 3000));
    EXPECT_TRUE(Holds(cache, 0, 3000));  // tile 0 becomes the most recent
    ASSERT_TRUE(Put(cache, 500, 3000));  // evicts tile 1
    EXPECT_FALSE(Holds(cache, 1, 3000));
    EXPECT_TRUE(Holds(cache, 0, 3000));
    EXPECT_TRUE(Holds(cache, 500, 3000));
    EXPECT_EQ(cache.GetRecordCount(), 500);
    // Tile 1's blocks were reused for tile 500: the file did not grow for it.
    EXPECT_EQ(DataBytes(), 2048L * (1 + 500 * 2));
}

TEST_F(GridFileCacheTest, AtTheBlockLimitANewTileEvictsAsManyTilesAsItNeeds) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 50, 2048 * 11));  // block 0 and ten blocks for tiles
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(Put(cache, n, 1000));
    ASSERT_TRUE(Put(cache, 10, 5000));  // three blocks: tiles 0, 1 and 2 go
    for (int n = 0; n < 3; ++n) EXPECT_FALSE(Holds(cache, n, 1000)) << n;
    for (int n = 3; n < 10; ++n) EXPECT_TRUE(Holds(cache, n, 1000)) << n;
    EXPECT_TRUE(Holds(cache, 10, 5000));
    EXPECT_EQ(DataBytes(), 2048L * 11);
}

// Lookups between inserts, removals and a reset: a tile written after a
// lookup (the file grew), a chain over scattered freed blocks, and nothing
// after the files were reset.
TEST_F(GridFileCacheTest, LookupsFollowEveryChangeOfTheDataFile) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 50));
    for (int n = 0; n < 8; ++n) ASSERT_TRUE(Put(cache, n, 1000));  // blocks 1 to 8
    EXPECT_TRUE(Holds(cache, 0, 1000));
    ASSERT_TRUE(Put(cache, 8, 9000));  // five new blocks at the end
    EXPECT_TRUE(Holds(cache, 8, 9000));
    for (int n = 1; n < 8; n += 2) cache.Remove(Key(n));  // blocks 2, 4, 6 and 8 free
    EXPECT_FALSE(Holds(cache, 1, 1000));
    ASSERT_TRUE(Put(cache, 9, 6000));  // four blocks, none next to another
    EXPECT_TRUE(Holds(cache, 9, 6000));
    for (int n = 0; n < 8; n += 2) EXPECT_TRUE(Holds(cache, n, 1000)) << n;
    EXPECT_TRUE(Holds(cache, 8, 9000));
    ASSERT_TRUE(cache.ResetLocked());
    EXPECT_FALSE(Holds(cache, 8, 9000));
    ASSERT_TRUE(Put(cache, 10, 5000));
    EXPECT_TRUE(Holds(cache, 10, 5000));
}

TEST_F(GridFileCacheTest, ReopenAfterAnUncleanEndRebuildsEveryTile) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache));
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(Put(cache, n, 500 + 300 * n));
    cache.Remove(Key(7));
    // The files as a crash now would leave them: the index still marked open.
    WriteWholeFile(dir.NativeFile("crash.index"), ReadWholeFile(dir.NativeFile("Data.Index")));
    WriteWholeFile(dir.NativeFile("crash.data"), ReadWholeFile(dir.NativeFile("Grid.ca")));
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("crash.index"))[4], 0);
    CGridDataFileCache after;
    ASSERT_TRUE(after.Open(dir.File("crash.index"), dir.File("crash.data"), 500, kLimit));
    EXPECT_EQ(after.GetRecordCount(), 19);
    for (int n = 0; n < 20; ++n) EXPECT_EQ(Holds(after, n, 500 + 300 * n), n != 7) << n;
}

TEST_F(GridFileCacheTest, ClosingWritesEveryLiveRecordAndACleanIndexIsTrusted) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 10, 2048 * 8));
    for (int n = 0; n < 7; ++n) ASSERT_TRUE(Put(cache, n, 100));
    // A tile of three blocks frees records in the middle of the list.
    ASSERT_TRUE(Put(cache, 7, 5000));
    cache.Close();
    ASSERT_TRUE(Open(cache, 10, 2048 * 8));
    int kept = 0;
    for (int n = 0; n < 7; ++n) kept += Holds(cache, n, 100) ? 1 : 0;
    EXPECT_TRUE(Holds(cache, 7, 5000));
    EXPECT_EQ(kept + 1, cache.GetRecordCount());
    EXPECT_EQ(kept, 4);
}

// Index files that were marked clean but do not match the data file.
TEST_F(GridFileCacheTest, ADamagedCleanIndexIsRebuilt) {
    struct Damage {
        const char* what;
        int offset;  // into the index file
        std::vector<unsigned char> bytes;
    };
    const int rec = 64;  // first record
    const std::vector<Damage> damages = {
        {"first block past the end", rec + 64, {0x00, 0x01, 0x00, 0x00}},
        {"first block 0", rec + 64, {0, 0, 0, 0}},
        {"length beyond the chain", rec + 72, {0x00, 0x20, 0x00, 0x00}},
        {"key without terminator", rec, std::vector<unsigned char>(64, 'k')},
        {"two records on one chain", rec + 84 + 64, {0x01, 0, 0, 0}},
        {"free block on a live chain", rec + 2 * 84 + 4, {0x01, 0, 0, 0}},
        {"count beyond the records", 8, {0x09, 0, 0, 0}},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        TempFolder fresh;
        CGridDataFileCache cache;
        auto open = [&] { return cache.Open(fresh.File("i"), fresh.File("d"), 10, kLimit); };
        ASSERT_TRUE(open());
        for (int n = 0; n < 3; ++n) {
            std::vector<unsigned char> bytes = Payload(n, 700);
            tagGridCacheNode s{};
            s.data = bytes.data();
            s.length = 700;
            ASSERT_TRUE(cache.Insert(Key(n), s));
        }
        cache.Remove(Key(2));  // one free block in the index
        cache.Close();
        std::vector<unsigned char> index = ReadWholeFile(fresh.NativeFile("i"));
        ASSERT_GE(index.size(), static_cast<size_t>(d.offset) + d.bytes.size());
        std::copy(d.bytes.begin(), d.bytes.end(), index.begin() + d.offset);
        WriteWholeFile(fresh.NativeFile("i"), index);
        ASSERT_TRUE(open());
        for (int n = 0; n < 2; ++n) EXPECT_EQ(Read(cache, n), Payload(n, 700)) << n;
        EXPECT_EQ(Read(cache, 2), std::nullopt);
        // New tiles never land on blocks a live tile holds.
        for (int n = 10; n < 14; ++n) {
            std::vector<unsigned char> bytes = Payload(n, 700);
            tagGridCacheNode s{};
            s.data = bytes.data();
            s.length = 700;
            ASSERT_TRUE(cache.Insert(Key(n), s));
        }
        for (int n : {0, 1, 10, 11, 12, 13}) EXPECT_EQ(Read(cache, n), Payload(n, 700)) << n;
        cache.Close();
    }
}

TEST_F(GridFileCacheTest, MoreChainsThanRecordsKeepsWhatFitsAndFreesTheRest) {
    {
        CGridDataFileCache big;
        ASSERT_TRUE(Open(big, 20));
        for (int n = 0; n < 12; ++n) ASSERT_TRUE(Put(big, n, 3000));
    }
    CGridDataFileCache small;
    // The index says clean with 12 records; a pool of 5 cannot take them all
    // and a missing index forces the scan.
    std::remove(dir.NativeFile("Data.Index").c_str());
    ASSERT_TRUE(Open(small, 5));
    EXPECT_EQ(small.GetRecordCount(), 5);
    for (int n = 0; n < 5; ++n) EXPECT_TRUE(Holds(small, n, 3000)) << n;
    // The dropped chains are free space now, and new tiles written over them
    // never make a dropped tile come back with someone else's bytes.
    for (int n = 100; n < 110; ++n) ASSERT_TRUE(Put(small, n, 3000));
    small.Close();
    std::remove(dir.NativeFile("Data.Index").c_str());
    CGridDataFileCache again;
    ASSERT_TRUE(Open(again, 20));
    for (int n = 5; n < 12; ++n) EXPECT_FALSE(Holds(again, n, 3000)) << n;
    int found = 0;
    for (int n = 100; n < 110; ++n) found += Holds(again, n, 3000) ? 1 : 0;
    EXPECT_EQ(found, 5);  // the last five written, within the pool of five
}

TEST_F(GridFileCacheTest, ADataFileThatIsNotWholeBlocksIsDeleted) {
    {
        CGridDataFileCache cache;
        ASSERT_TRUE(Open(cache));
        ASSERT_TRUE(Put(cache, 1, 100));
    }
    WriteWholeFile(dir.NativeFile("Grid.ca"), std::vector<unsigned char>(3000, 1));
    std::remove(dir.NativeFile("Data.Index").c_str());
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache));
    EXPECT_EQ(DataBytes(), 2048);
    EXPECT_FALSE(Holds(cache, 1, 100));
}

TEST_F(GridFileCacheTest, AFullDiskFailsInsertsWithoutLosingStoredTiles) {
    CFullDiskTileFileIO io;
    CScopedTileFileIO use(io);
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache));
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(Put(cache, n, 3000));
    io.SetLimit(io.Written() + 3000);  // room for one and a half blocks
    EXPECT_FALSE(Put(cache, 5, 3000));
    EXPECT_FALSE(Put(cache, 6, 5000));
    io.SetLimit(SIZE_MAX);
    for (int n = 7; n < 12; ++n) ASSERT_TRUE(Put(cache, n, 3000));
    EXPECT_EQ(DataBytes() % 2048, 0);
    for (int n : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11}) EXPECT_TRUE(Holds(cache, n, 3000)) << n;
    cache.Close();
    ASSERT_TRUE(Open(cache));
    for (int n : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11}) EXPECT_TRUE(Holds(cache, n, 3000)) << n;
    EXPECT_FALSE(Holds(cache, 5, 3000));
}

// A chain being read stays out of every writer's reach: whether its tile is
// removed or evicted meanwhile, no other tile is written over its blocks, the
// read answers the tile whole or not at all, and the blocks come free when it
// is over.
TEST_F(GridFileCacheTest, AChainBeingReadIsNeverWrittenOver) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "evicted");
        TempFolder fresh;
        SlowTileFileIO io;
        CScopedTileFileIO use(io);
        CGridDataFileCache cache;
        ASSERT_TRUE(cache.Open(fresh.File("i"), fresh.File("d"), 50, 2048 * 8));  // blocks 1 to 7
        ASSERT_TRUE(Put(cache, 1, 1000));                                         // block 1
        ASSERT_TRUE(Put(cache, 2, 1000));                                         // block 2
        cache.Remove(Key(1));
        ASSERT_TRUE(Put(cache, 3, 5000));  // blocks 1, 3 and 4: read as two runs
        ASSERT_TRUE(Put(cache, 4, 1000));  // block 5; blocks 6 and 7 are left
        ASSERT_EQ(cache.GetFreeBlockCount(), 0);
        // The read waits after the chain's first block, for the rest.
        io.Arm(SlowTileFileIO::Access::kRead, 1);
        auto reader = std::async(std::launch::async, [&] { return Read(cache, 3); });
        ASSERT_TRUE(io.WaitEntered());
        EXPECT_TRUE(ReturnsWhileBlocked(
            [&] {
                if (removed) cache.Remove(Key(3));
                // Four blocks: the two never used and those of tiles 2 and 4,
                // which go as the least recent (tile 3 before them, if present).
                EXPECT_TRUE(Put(cache, 5, 8000));
            },
            [&] { io.Release(); }))
            << "a caller waited for another thread's disk read";
        io.Release();
        const std::optional<std::vector<unsigned char>> got = reader.get();
        if (got) {
            EXPECT_EQ(*got, Payload(3, 5000)) << "the read mixed another tile's bytes in";
        }
        EXPECT_FALSE(Holds(cache, 3, 5000));
        EXPECT_TRUE(Holds(cache, 5, 8000));
        EXPECT_EQ(cache.GetFreeBlockCount(), 3) << "tile 3's blocks come free once the read is over";
        ASSERT_TRUE(Put(cache, 6, 5000));
        EXPECT_TRUE(Holds(cache, 6, 5000));
        EXPECT_TRUE(Holds(cache, 5, 8000));
    }
}

// A tile being written is not there until its record is published: lookups
// miss it, a second insert of the key is refused, other tiles come and go
// meanwhile, and no block ends up shared or lost.
TEST_F(GridFileCacheTest, ATileBeingWrittenIsInvisibleAndInsertedOnce) {
    SlowTileFileIO io;
    CScopedTileFileIO use(io);
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 50));
    ASSERT_TRUE(Put(cache, 1, 1000));
    io.Arm(SlowTileFileIO::Access::kWrite);
    auto writer = std::async(std::launch::async, [&] { return Put(cache, 2, 5000); });
    ASSERT_TRUE(io.WaitEntered());
    EXPECT_TRUE(ReturnsWhileBlocked(
        [&] {
            EXPECT_FALSE(Read(cache, 2));
            EXPECT_FALSE(Put(cache, 2, 3000)) << "a second insert of a key being written";
            EXPECT_TRUE(Holds(cache, 1, 1000));
            EXPECT_TRUE(Put(cache, 3, 5000));
            EXPECT_TRUE(Holds(cache, 3, 5000));
            cache.Remove(Key(1));
        },
        [&] { io.Release(); }))
        << "a caller waited for another thread's disk write";
    io.Release();
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(Holds(cache, 2, 5000));
    EXPECT_TRUE(Holds(cache, 3, 5000));
    EXPECT_EQ(cache.GetRecordCount(), 2);
    cache.Remove(Key(2));
    cache.Remove(Key(3));
    EXPECT_EQ(cache.GetFreeBlockCount(), 7) << "every block written is free again, once";
    cache.Close();
    ASSERT_TRUE(Open(cache, 50));  // the index written at close is sound
    EXPECT_EQ(cache.GetFreeBlockCount(), 7);
}

// Threads looking up, inserting and removing the same few tiles in a cache
// short of records and blocks: every lookup answers a tile whole or not at
// all, and in the end every block is free again, once.
TEST_F(GridFileCacheTest, BusyThreadsNeverReadMixedBytesNorLoseBlocks) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 10, 2048 * 20));                   // blocks 1 to 19
    const auto length = [](int n) { return 1000 + 300 * n; };  // one to three blocks
    for (int n = 0; n < 16; ++n) ASSERT_TRUE(Put(cache, n, length(n)));
    std::atomic<int> mixed{0};
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) {
        threads.emplace_back([&, id] {
            unsigned seed = 7u + static_cast<unsigned>(id);
            for (int i = 0; i < 400; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int n = static_cast<int>((seed >> 16) % 16);
                switch ((seed >> 8) % 4) {
                    case 0: Put(cache, n, length(n)); break;
                    case 1: cache.Remove(Key(n)); break;
                    default:
                        if (auto got = Read(cache, n); got && *got != Payload(n, length(n))) ++mixed;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mixed.load(), 0);
    for (int n = 0; n < 16; ++n) cache.Remove(Key(n));
    EXPECT_EQ(cache.GetRecordCount(), 0);
    EXPECT_EQ(cache.GetFreeBlockCount(), 19);
    cache.Close();
    ASSERT_TRUE(Open(cache, 10, 2048 * 20));
    EXPECT_EQ(cache.GetFreeBlockCount(), 19);
}

}  // namespace
}  // namespace mapengine::testing
