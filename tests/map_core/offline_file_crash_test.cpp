// Offline block files survive a kill -9 at any point of a tile write: a child
// process appends tiles to a block file and reports each write that
// returned; the parent kills it at varying points, opens the block file again
// as a download does and checks that every reported tile is still there and
// that no tile reads back with other bytes. The next child goes on from what
// the file holds.

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/core/storage/offline_data_cache.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/support/killed_child.h"

namespace mapengine::testing {
namespace {

using OfflineFileCrashTest = EngineTest;

constexpr int kBlockX = 5;
constexpr int kBlockY = 6;

struct TileAt {
    int level;
    std::string key;
};

// The n-th tile of block 5_6 (base level 3) in the file's fixed order.
TileAt TileOf(int n) {
    int level = 3;
    while (n >= (1 << (2 * (level - 3)))) n -= 1 << (2 * (level - 3)), ++level;
    const int side = 1 << (level - 3);
    return {level, std::to_string(kBlockX * side + n / side) + "_" + std::to_string(kBlockY * side + n % side)};
}

int LengthOf(int n) { return n % 7 == 3 ? 0 : 200 + (n * 1931) % 9000; }

bool ReadsBack(COfflineDataCache& files, int n) {
    const TileAt t = TileOf(n);
    unsigned char* payload = nullptr;
    int length = 0;
    if (!files.ReadTile(3, CVString(t.key.c_str()), t.level, payload, length)) return false;
    bool same;
    if (LengthOf(n) == 0) {
        same = length > 0;  // a tile without picture reads as the empty tile record
    } else {
        same = length == LengthOf(n) &&
               std::memcmp(payload, Payload(n, LengthOf(n)).data(), static_cast<size_t>(length)) == 0;
    }
    EngineFree(payload);
    return same;
}

TEST_F(OfflineFileCrashTest, EveryTileWhoseWriteReturnedSurvivesAKill) {
    TempFolder dir;
    const CVString folder = dir.File("sdk/");
    const CVString block("5_6");
    int confirmed = 0;  // tiles 0 .. confirmed - 1 were reported written
    int kills = 0;
    for (int round = 0; round < 40; ++round) {
        testsupport::KilledChild child;
        ASSERT_TRUE(child.Start([&](const testsupport::KilledChild::Report& report) {
            COfflineDataCache files;
            files.Init(folder, CVString("10000001"), 0);
            int n = 0;
            if (!files.CreateOfflineDat(3, block, 3, 10, n)) _exit(2);
            report(-1);
            for (int end = n + 40; n < end; ++n) {
                const TileAt t = TileOf(n);
                const std::vector<unsigned char> bytes = Payload(n, LengthOf(n));
                if (!files.WriteGridData(3, CVString(t.key.c_str()), 3, 10, t.level,
                                         LengthOf(n) ? bytes.data() : nullptr, LengthOf(n)))
                    _exit(3);
                report(n);
            }
        }));
        // Kill after a number of reports that changes from round to round, so
        // the kill lands in opening, in a recovery and in every step of a write.
        const int wanted = round % 23;
        int got = 0;
        int value = 0;
        auto count = [&confirmed](int reported) {
            if (reported >= 0 && reported + 1 > confirmed) confirmed = reported + 1;
        };
        while (got <= wanted && child.Read(value)) {
            count(value);
            ++got;
        }
        ASSERT_TRUE(child.Kill(count)) << "in round " << round;
        ++kills;

        COfflineDataCache files;
        files.Init(folder, CVString("10000001"), 0);
        int held = -1;
        ASSERT_TRUE(files.CreateOfflineDat(3, block, 3, 10, held));
        ASSERT_GE(held, confirmed) << "committed tiles lost in round " << round;
        for (int n = 0; n < held; ++n) ASSERT_TRUE(ReadsBack(files, n)) << "tile " << n << " in round " << round;
        EXPECT_FALSE(ReadsBack(files, held)) << "an uncommitted tile reads in round " << round;
        confirmed = held;
    }
    EXPECT_EQ(kills, 40);
    EXPECT_GT(confirmed, 150);
}

}  // namespace
}  // namespace mapengine::testing
