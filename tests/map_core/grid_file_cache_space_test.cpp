// The disk tile cache never loses space: a chain given up by a failed lookup,
// blocks a clean index accounts for nowhere, a tile that can never fit, a
// tile removed while it is written; and damaged or cut index files are
// rebuilt without harm.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <future>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "map/engine/core/storage/grid_file_cache.h"
#include "map/engine/core/storage/tile_file_io.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

constexpr int kSpaceLimit = 104857600;
constexpr int kTenBlocks = 2048 * 11;  // block 0 and ten blocks for tiles

class GridFileCacheSpaceTest : public EngineTest {
protected:
    bool Open(CGridDataFileCache& cache, int capacity, int bytes) {
        return cache.Open(dir->File("Data.Index"), dir->File("Grid.ca"), capacity, bytes);
    }
    static CVString Key(int n) { return GridKeyString(12, n, n + 1); }
    static bool Put(CGridDataFileCache& cache, int n, int length) {
        std::vector<unsigned char> bytes = Payload(n, length > 0 && length < (1 << 20) ? length : 1);
        tagGridCacheNode source{};
        source.data = bytes.data();
        source.length = length;
        return cache.Insert(Key(n), source);
    }
    static bool Holds(CGridDataFileCache& cache, int n, int length) {
        int got = 0;
        unsigned char* data = cache.Find(Key(n), got);
        if (data == nullptr) return false;
        const std::vector<unsigned char> bytes(data, data + got);
        EngineFree(data);
        return bytes == Payload(n, length);
    }
    // Writes bytes into a file in place (the cache's descriptor sees them).
    static void Patch(const std::string& path, long offset, const std::vector<unsigned char>& bytes) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    long DataBytes() { return static_cast<long>(ReadWholeFile(dir->NativeFile("Grid.ca")).size()); }

    void Fresh() { dir = std::make_unique<TempFolder>(); }

    // In a fresh folder, six one-block tiles (blocks 1 to 6), tile 5 removed,
    // the cache closed: a clean index with the records of tiles 4 to 0, most
    // recent first, then one free block (its count at kFreeCountAt).
    static constexpr int kFreeCountAt = 64 + 5 * 84;
    void SixTilesTheLastRemoved() {
        Fresh();
        CGridDataFileCache cache;
        ASSERT_TRUE(Open(cache, 10, kSpaceLimit));
        for (int n = 0; n < 6; ++n) ASSERT_TRUE(Put(cache, n, 700));
        cache.Remove(Key(5));
        cache.Close();
    }

    std::unique_ptr<TempFolder> dir = std::make_unique<TempFolder>();
};

// Ten one-block tiles fill ten blocks; tile 0's chain is damaged on disk, so
// its lookup fails. Its block comes free, at once or, when its length word
// cannot be zeroed then, at the next open, and a new tile takes it without
// evicting anyone.
TEST_F(GridFileCacheSpaceTest, AChainThatFailsItsLookupComesFree) {
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "zeroed at the next open" : "zeroed at once");
        Fresh();
        CFullDiskTileFileIO io;
        CScopedTileFileIO use(io);
        CGridDataFileCache cache;
        ASSERT_TRUE(Open(cache, 50, kTenBlocks));
        for (int n = 0; n < 10; ++n) ASSERT_TRUE(Put(cache, n, 1000));
        ASSERT_EQ(cache.GetFreeBlockCount(), 0);
        Patch(dir->NativeFile("Grid.ca"), 2048 + 8, {'x'});  // tile 0's key in block 1
        if (diskFull) io.SetLimit(io.Written());
        EXPECT_FALSE(Holds(cache, 0, 1000));
        io.SetLimit(SIZE_MAX);
        EXPECT_EQ(cache.GetFreeBlockCount(), diskFull ? 0 : 1);
        EXPECT_EQ(cache.GetRecordCount(), 9);
        cache.Close();
        ASSERT_TRUE(Open(cache, 50, kTenBlocks));
        EXPECT_EQ(cache.GetFreeBlockCount(), 1);
        ASSERT_TRUE(Put(cache, 10, 1000));
        for (int n = 1; n <= 10; ++n) EXPECT_TRUE(Holds(cache, n, 1000)) << n;
        EXPECT_EQ(DataBytes(), kTenBlocks);
        // A rebuild finds exactly the live tiles: the given-up chain is gone.
        cache.Close();
        std::remove(dir->NativeFile("Data.Index").c_str());
        ASSERT_TRUE(Open(cache, 50, kTenBlocks));
        EXPECT_EQ(cache.GetRecordCount(), 10);
        EXPECT_FALSE(Holds(cache, 0, 1000));
        for (int n = 1; n <= 10; ++n) EXPECT_TRUE(Holds(cache, n, 1000)) << n;
    }
}

// SixTilesTheLastRemoved's clean index: damage that leaves blocks neither in
// a chain nor free gives them back, their length words zeroed so no rebuild
// takes them for tiles.
TEST_F(GridFileCacheSpaceTest, BlocksACleanIndexAccountsForNowhereComeFree) {
    const struct {
        const char* what;
        int capacity;
        int offset;  // of the damage in the index (-1: none)
        std::vector<unsigned char> bytes;
        int freeBlocks;
        std::vector<int> kept;
        int rebuilt;  // records a rebuild finds once new tiles took the free blocks
    } cases[] = {
        // Each new tile evicts one of the three kept.
        {"records beyond the pool", 3, -1, {}, 3, {4, 3, 2}, 3},
        {"free list without its block", 10, kFreeCountAt, {0, 0, 0, 0}, 1, {0, 1, 2, 3, 4}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SixTilesTheLastRemoved());
        CGridDataFileCache cache;
        if (c.offset >= 0) Patch(dir->NativeFile("Data.Index"), c.offset, c.bytes);
        ASSERT_TRUE(Open(cache, c.capacity, kSpaceLimit));
        EXPECT_EQ(cache.GetFreeBlockCount(), c.freeBlocks);
        for (int n : c.kept) EXPECT_TRUE(Holds(cache, n, 700)) << n;
        // New tiles take the blocks given back: the file does not grow.
        const long before = DataBytes();
        for (int n = 0; n < c.freeBlocks; ++n) ASSERT_TRUE(Put(cache, 100 + n, 700));
        EXPECT_EQ(DataBytes(), before);
        cache.Close();
        std::remove(dir->NativeFile("Data.Index").c_str());
        ASSERT_TRUE(Open(cache, 20, kSpaceLimit));
        EXPECT_EQ(cache.GetRecordCount(), c.rebuilt);
        for (int n = 0; n < c.freeBlocks; ++n) EXPECT_TRUE(Holds(cache, 100 + n, 700)) << n;
        cache.Close();
    }
}

// A tile larger than every block the cache may hold, or of no length, is
// refused before anything is evicted; one that fits exactly goes in.
TEST_F(GridFileCacheSpaceTest, ATileThatCanNeverFitEvictsNothing) {
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 50, kTenBlocks));
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(Put(cache, n, 1000));
    for (const int length : {20337, 25000, INT_MAX, 0, -1, INT_MIN}) {
        EXPECT_FALSE(Put(cache, 20, length)) << length;
        EXPECT_EQ(cache.GetRecordCount(), 10) << length;
    }
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(Holds(cache, n, 1000)) << n;
    ASSERT_TRUE(Put(cache, 20, 20336));  // ten blocks: every other tile goes
    EXPECT_TRUE(Holds(cache, 20, 20336));
    EXPECT_EQ(cache.GetRecordCount(), 1);
    EXPECT_EQ(DataBytes(), kTenBlocks);
}

// A removal while the tile is being written wins: the write publishes
// nothing, and its blocks come free.
TEST_F(GridFileCacheSpaceTest, ATileRemovedWhileWrittenNeverLands) {
    SlowTileFileIO io;
    CScopedTileFileIO use(io);
    CGridDataFileCache cache;
    ASSERT_TRUE(Open(cache, 50, kSpaceLimit));
    ASSERT_TRUE(Put(cache, 1, 700));
    io.Arm(SlowTileFileIO::Access::kWrite);
    auto insert = std::async(std::launch::async, [&] { return Put(cache, 7, 3000); });
    ASSERT_TRUE(io.WaitEntered());
    cache.Remove(Key(7));
    io.Release();
    EXPECT_FALSE(insert.get());
    EXPECT_FALSE(Holds(cache, 7, 3000));
    EXPECT_EQ(cache.GetRecordCount(), 1);
    EXPECT_EQ(cache.GetFreeBlockCount(), 2);
    ASSERT_TRUE(Put(cache, 8, 3000));  // takes the two blocks
    EXPECT_EQ(cache.GetFreeBlockCount(), 0);
    cache.Close();
    // Nor does a rebuild find it.
    std::remove(dir->NativeFile("Data.Index").c_str());
    ASSERT_TRUE(Open(cache, 50, kSpaceLimit));
    EXPECT_FALSE(Holds(cache, 7, 3000));
    EXPECT_TRUE(Holds(cache, 1, 700));
    EXPECT_TRUE(Holds(cache, 8, 3000));
    EXPECT_EQ(cache.GetRecordCount(), 2);
    ASSERT_TRUE(Put(cache, 7, 3000));  // the key is a key like any other again
    EXPECT_TRUE(Holds(cache, 7, 3000));
}

// Index files cut short or declaring far more than they hold, though marked
// clean: the cache is rebuilt from the data file and every tile stays.
TEST_F(GridFileCacheSpaceTest, CutOrOverstatedIndexesAreRebuilt) {
    const std::vector<unsigned char> huge = {0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* what;
        long cut;    // the index's new size (-1: as it is)
        int offset;  // of the damage (-1: none)
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", 0, -1, {}},
        {"cut in the header", 30, -1, {}},
        {"cut in a record", 64 + 84 + 10, -1, {}},
        {"cut in the free count", kFreeCountAt + 2, -1, {}},
        {"cut in the free list", kFreeCountAt + 6, -1, {}},
        {"record count far above", -1, 8, huge},
        {"free count far above", -1, kFreeCountAt, huge},
        {"free count just below the sign", -1, kFreeCountAt, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"negative length", -1, 64 + 72, huge},
        {"length far above its chain", -1, 64 + 72, {0, 0, 0, 0x7F}},
        {"zero length", -1, 64 + 72, {0, 0, 0, 0}},
        {"first block far past the end", -1, 64 + 64, huge},
        {"free block far past the end", -1, kFreeCountAt + 4, {0, 0, 0, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SixTilesTheLastRemoved());
        CGridDataFileCache cache;
        std::vector<unsigned char> index = ReadWholeFile(dir->NativeFile("Data.Index"));
        ASSERT_EQ(index.size(), static_cast<size_t>(kFreeCountAt + 8));
        if (c.cut >= 0) index.resize(static_cast<size_t>(c.cut));
        if (c.offset >= 0) std::copy(c.bytes.begin(), c.bytes.end(), index.begin() + c.offset);
        WriteWholeFile(dir->NativeFile("Data.Index"), index);
        ASSERT_TRUE(Open(cache, 10, kSpaceLimit));
        for (int n = 0; n < 5; ++n) EXPECT_TRUE(Holds(cache, n, 700)) << n;
        EXPECT_FALSE(Holds(cache, 5, 700));
        EXPECT_EQ(cache.GetRecordCount(), 5);
        // New tiles never land on blocks a live tile holds.
        for (int n = 10; n < 14; ++n) ASSERT_TRUE(Put(cache, n, 700)) << n;
        for (int n : {0, 1, 2, 3, 4, 10, 11, 12, 13}) EXPECT_TRUE(Holds(cache, n, 700)) << n;
        cache.Close();
    }
}

}  // namespace
}  // namespace mapengine::testing
