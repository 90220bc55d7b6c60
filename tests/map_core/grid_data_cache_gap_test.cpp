// The memory tile cache between a removal (or a clear) and its disk step: a
// lookup in that gap neither serves nor brings back the disk's copy.

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "map/engine/core/storage/grid_data_cache.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

// Holds the next removal or clear after it let the lock go and before it
// reaches the disk.
class HeldCache : public CGridDataCache {
public:
    void Arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        entered_ = released_ = false;
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

protected:
    void BeforeDiskStep() override {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool entered_ = false;
    bool released_ = false;
};

tagGirdData Tile(int column) {
    tagGirdData t;
    t.level = 12;
    t.column = column;
    t.row = column + 1;
    return t;
}

void Put(CGridDataCache& cache, int column, int length) {
    std::vector<unsigned char> bytes = Payload(column, length);
    CGridDataArray tiles;
    tagGirdData t = Tile(column);
    t.data = bytes.data();
    t.length = length;
    tiles.Add(t);
    cache.Put(tiles, 1);
}

bool Has(CGridDataCache& cache, int column) {
    CGridDataArray tiles;
    tagGirdData t = Tile(column);
    tiles.Add(t);
    cache.Lookup(tiles);
    return tiles[0].data != nullptr;
}

class GridDataCacheGapTest : public EngineTest {};

TEST_F(GridDataCacheGapTest, ALookupBeforeTheDiskStepNeverBringsTheTileBack) {
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "cleared" : "removed");
        TempFolder dir;
        HeldCache cache;
        ASSERT_TRUE(cache.Init(dir.File("i"), dir.File("d"), 4, 50, 104857600));
        Put(cache, 1, 3000);  // in memory and on disk
        Put(cache, 2, 700);
        cache.Arm();
        auto gone = std::async(std::launch::async, [&] {
            if (cleared) {
                EXPECT_TRUE(cache.Clear());
            } else {
                cache.Remove(Tile(1), 1);
            }
        });
        ASSERT_TRUE(cache.WaitEntered());
        // The disk still holds the tile here.
        EXPECT_FALSE(Has(cache, 1));
        EXPECT_FALSE(Has(cache, 1));
        EXPECT_EQ(Has(cache, 2), !cleared);  // other tiles answer from memory
        cache.Release();
        gone.get();
        EXPECT_FALSE(Has(cache, 1));
        EXPECT_EQ(cache.GetDiskCache()->GetRecordCount(), cleared ? 0 : 1);
        // Once the disk step is done the key is a key like any other.
        Put(cache, 1, 500);
        EXPECT_TRUE(Has(cache, 1));
    }
}

}  // namespace
}  // namespace mapengine::testing
