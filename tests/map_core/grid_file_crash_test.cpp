// Tiles on disk survive a kill -9 at any point of an insert: a child process
// inserts tiles and reports each insert that returned; the parent kills it at
// varying points, reopens the cache and checks that every reported tile is
// found and that no tile reads back with other bytes.

#include <unistd.h>

#include <cstring>

#include "map/engine/core/storage/grid_file_cache.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/support/killed_child.h"

namespace mapengine::testing {
namespace {

using GridFileCrashTest = EngineTest;

int LengthOf(int id) { return 100 + (id * 977) % 6000; }

TEST_F(GridFileCrashTest, EveryTileWhoseInsertReturnedSurvivesAKill) {
    TempFolder dir;
    const CVString index = dir.File("Data.Index");
    const CVString data = dir.File("Grid.ca");
    int nextId = 0;
    std::vector<int> confirmed;
    for (int round = 0; round < 40; ++round) {
        testsupport::KilledChild child;
        ASSERT_TRUE(child.Start([&](const testsupport::KilledChild::Report& report) {
            CGridDataFileCache cache;
            cache.Open(index, data, 500, 104857600);
            report(-1);
            // A few inserts per round keep the cache below its capacity, so no
            // reported tile is ever evicted; then the child waits for its kill.
            for (int id = nextId; id < nextId + 12; ++id) {
                std::vector<unsigned char> bytes = Payload(id, LengthOf(id));
                tagGridCacheNode source{};
                source.data = bytes.data();
                source.length = LengthOf(id);
                if (!cache.Insert(GridKeyString(14, id, id), source)) _exit(2);
                report(id);
            }
        }));
        // Kill after a number of reports that changes from round to round, so
        // the kill lands in opening, in a rebuild and in every step of an insert.
        const int wanted = round % 10;
        int got = 0;
        int value = 0;
        auto count = [&confirmed](int reported) {
            if (reported >= 0) confirmed.push_back(reported);
        };
        while (got <= wanted && child.Read(value)) {
            count(value);
            ++got;
        }
        // Inserts that returned before the kill but were not read yet count too.
        ASSERT_TRUE(child.Kill(count)) << "in round " << round;

        CGridDataFileCache cache;
        ASSERT_TRUE(cache.Open(index, data, 500, 104857600));
        for (int id : confirmed) {
            int length = 0;
            unsigned char* r = cache.Find(GridKeyString(14, id, id), length);
            ASSERT_NE(r, nullptr) << "tile " << id << " lost in round " << round;
            EXPECT_EQ(length, LengthOf(id));
            EXPECT_EQ(std::memcmp(r, Payload(id, LengthOf(id)).data(), static_cast<size_t>(length)), 0)
                << "tile " << id << " read back wrong in round " << round;
            EngineFree(r);
        }
        // Tiles that were not reported may be there or not, but never wrong.
        for (int id = nextId; id < nextId + 12; ++id) {
            int length = 0;
            unsigned char* r = cache.Find(GridKeyString(14, id, id), length);
            if (r == nullptr) continue;
            EXPECT_EQ(length, LengthOf(id));
            EXPECT_EQ(std::memcmp(r, Payload(id, LengthOf(id)).data(), static_cast<size_t>(length)), 0);
            EngineFree(r);
        }
        nextId += 12;
        // Half the rounds leave the files as the kill left them for the next
        // child; the other half close cleanly, so both opening paths are used.
        if (round % 2 == 0) cache.Close();
        if (round % 2 == 1) {
            WriteWholeFile(dir.NativeFile("keep.index"), ReadWholeFile(dir.NativeFile("Data.Index")));
            cache.Close();
            WriteWholeFile(dir.NativeFile("Data.Index"), ReadWholeFile(dir.NativeFile("keep.index")));
        }
    }
    EXPECT_GT(confirmed.size(), 40u);
}

}  // namespace
}  // namespace mapengine::testing
