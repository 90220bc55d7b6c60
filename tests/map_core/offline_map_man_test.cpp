// The offline map manager: the blocks of a city, the walk through a block's
// tile pyramid in batches, progress and completion, the commands; then a
// whole download end to end through the engine against the tile server fake,
// with a stall, failed batches, a stop and a restart, and the downloaded
// tiles drawn with the tile service down.

#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "map/engine/core/offline/offline_map_man.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/core/storage/tile_file_io.h"
#include "map/engine/runtime/msg_queue.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

using Posted = std::tuple<int, unsigned, int, int>;

COLUpdateRecord LevelOffer(int id, int base, int endLevel, std::vector<const char*> blocks) {
    COLUpdateRecord r;
    r.server.id = id;
    r.server.name = CVString("city");
    r.server.dataVersion = CVString("1");
    r.server.mapVersion = CVString("1");
    r.server.cityVersion = CVString("1");
    r.server.baseLevel = base;
    r.server.startLevel = base;
    r.server.endLevel = endLevel;
    for (const char* b : blocks) r.server.blockNames.Add(CVString(b));
    return r;
}

// Skips the data syncs of the block files: these tests are not about power loss.
class NoSyncTileFileIO : public CTileFileIO {
public:
    int Sync(CVFile&) override { return 1; }
};

// Fills a block file, in its fixed order, with `count` tiles without picture.
void Prefill(COfflineDataCache& files, int base, int bx, int by, int first, int last, int count) {
    int n = 0;
    const std::string block = std::to_string(bx) + "_" + std::to_string(by);
    ASSERT_TRUE(files.CreateOfflineDat(base, CVString(block.c_str()), first, last, n));
    ASSERT_EQ(n, 0);
    for (int level = first; level <= last && n < count; ++level) {
        const int side = 1 << (level - base);
        for (int t = 0; t < side * side && n < count; ++t, ++n) {
            const std::string key = std::to_string(bx * side + t / side) + "_" + std::to_string(by * side + t % side);
            ASSERT_TRUE(files.WriteGridData(base, CVString(key.c_str()), first, last, level, nullptr, 0)) << n;
        }
    }
}

class OfflineMapManTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        files.Init(dir.File("sdk/"), CVString("10000001"), 0);
        store = std::make_unique<COfflineRecordStore>(
            dir.File(""), [this](int q, unsigned m, int w, int l) { posted.emplace_back(q, m, w, l); });
        man.SetRecordStore(store.get());
        man.SetDataCache(&files);
        man.SetTileClient(&client);
    }
    void Queue(const COLUpdateRecord& offer) {
        CVArray<COLUpdateRecord> records;
        records.Add(offer);
        ASSERT_EQ(store->Command(COfflineRecordStore::kMerge, &records, nullptr), 1);
    }
    COLUpdateRecord Stored(int id) {
        COLUpdateRecord key;
        key.local.id = id;
        COLUpdateRecord* found = nullptr;
        return store->Command(COfflineRecordStore::kFind, &key, &found) == 1 ? *found : COLUpdateRecord{};
    }
    std::vector<std::string> Keys() {
        std::vector<std::string> out;
        for (int i = 0; i < man.BatchKeys().GetSize(); ++i) out.push_back(Narrow(man.BatchKeys()[i]));
        return out;
    }
    // Stores every tile of the batch, as replies hand them over.
    void StoreBatch() {
        for (int i = 0; i < man.BatchTiles().GetSize(); ++i) {
            const tagOfflineBatchTile t = man.BatchTiles()[i];
            const std::vector<unsigned char> bytes = Payload(t.x + t.y, 64);
            ASSERT_EQ(man.OnTileData(bytes.data(), 64, man.BatchKeys()[i], t.level), 1) << i;
        }
        man.Continue(man.GetDoneInBlock(), 1);
    }

    NoSyncTileFileIO noSync;
    CScopedTileFileIO scopedIO{noSync};
    TempFolder dir;
    COfflineDataCache files;
    CGridHttpClient client;  // not started: it sends nothing, the batches are read here
    std::unique_ptr<COfflineRecordStore> store;
    std::vector<Posted> posted;
    COfflineMapMan man;
};

TEST_F(OfflineMapManTest, ABaseLevelThreeCityIsWalkedLevelByLevelInBatchesOfTen) {
    EXPECT_EQ(man.GetRequestId(), 1000000);
    EXPECT_EQ(man.IsEnabled(), 0) << "the client identity never enables downloads";
    EXPECT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 0) << "nothing queued";
    Queue(LevelOffer(7, 3, 10, {"5_6", "7_7"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    EXPECT_EQ(Stored(7).local.state, COLUpdateElement::kDownloading);
    ASSERT_EQ(man.Blocks().GetSize(), 2);
    const tag_GridRisk b = man.Blocks()[1];
    EXPECT_EQ(std::make_tuple(b.baseLevel, b.firstLevel, b.lastLevel, b.x, b.y), std::make_tuple(3, 3, 10, 7, 7));
    EXPECT_EQ(man.GetTotal(), 2 * 21845);
    EXPECT_EQ(man.BatchTiles().GetSize(), 0) << "disabled: nothing is sent";
    EXPECT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 0) << "one city at a time";

    ASSERT_EQ(man.Command(COfflineMapMan::kEnable, 1), 1);
    EXPECT_EQ(Keys(), std::vector<std::string>{"5_6"});
    StoreBatch();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"10_12", "10_13", "11_12", "11_13"}));
    StoreBatch();
    EXPECT_EQ(man.BatchTiles()[0].level, 5);
    EXPECT_EQ(Keys().size(), 10u);
    EXPECT_EQ(Keys().front(), "20_24");
    StoreBatch();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"22_26", "22_27", "23_24", "23_25", "23_26", "23_27"}));
    StoreBatch();
    EXPECT_EQ(man.BatchTiles()[0].level, 6);
    EXPECT_EQ(man.GetDone(), 21);

    // Disabled, nothing moves; enabling again goes on where it stopped.
    man.Command(COfflineMapMan::kEnable, 0);
    const std::vector<std::string> pending = Keys();
    man.Continue(man.GetDoneInBlock(), 1);
    EXPECT_EQ(Keys(), pending);
    man.Command(COfflineMapMan::kEnable, 1);
    EXPECT_EQ(Keys(), pending);
}

TEST_F(OfflineMapManTest, NextTileFollowsTheTilesAlreadyInTheBlock) {
    Queue(LevelOffer(7, 3, 10, {"5_6"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    struct Case {
        int done, level, x, y;
    };
    for (const Case c : {Case{0, 3, 5, 6}, Case{1, 4, 10, 12}, Case{4, 4, 11, 13}, Case{5, 5, 20, 24},
                         Case{5 + 16 + 63, 6, 40 + 7, 48 + 7}, Case{21845 - 1, 10, 5 * 128 + 127, 6 * 128 + 127}}) {
        ASSERT_EQ(man.LocateNextTile(c.done), 1) << c.done;
        EXPECT_EQ(std::make_tuple(man.GetLevel(), man.GetNextX(), man.GetNextY()), std::make_tuple(c.level, c.x, c.y))
            << c.done;
    }
    EXPECT_EQ(man.LocateNextTile(21845), 0);
    EXPECT_EQ(COfflineMapMan::BlockTileCount(11, 11, 17), 5461);
    EXPECT_EQ(COfflineMapMan::BlockTileCount(11, 18, 18), 16384);
}

TEST_F(OfflineMapManTest, BlocksOfAHighLevelCityAndWhatTheirFilesHoldAlready) {
    // 6_7 is complete on disk, 8_9 half done, 3_4 new; level 18 has a file of its own.
    Prefill(files, 11, 6, 7, 11, 17, 5461);
    Prefill(files, 11, 8, 9, 11, 17, 100);
    int count = 0;
    ASSERT_TRUE(files.CreateOfflineDat(11, CVString("6_7"), 18, 18, count));
    Queue(LevelOffer(9, 11, 18, {"6_7", "8_9", "../x", "3_4"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    std::vector<std::tuple<int, int, int, int, int>> blocks;
    for (int i = 0; i < man.Blocks().GetSize(); ++i) {
        const tag_GridRisk& b = man.Blocks()[i];
        blocks.emplace_back(b.baseLevel, b.firstLevel, b.lastLevel, b.x, b.y);
    }
    const std::vector<std::tuple<int, int, int, int, int>> want = {
        {11, 18, 18, 6, 7}, {11, 11, 17, 8, 9}, {11, 18, 18, 8, 9}, {11, 11, 17, 3, 4}, {11, 18, 18, 3, 4}};
    EXPECT_EQ(blocks, want) << "the name that is no block is skipped";
    EXPECT_EQ(man.GetTotal(), 3 * (5461 + 16384));
    EXPECT_EQ(man.GetDone(), 5461 + 100);
    EXPECT_EQ(man.GetDoneInBlock(), 0);
}

// Stored names are checked again when a city is started: a block beyond the
// level's grid (a 9-digit column, which the name check allows) would give
// tile numbers past an int.
TEST_F(OfflineMapManTest, BlocksBeyondTheLevelsGridAreSkipped) {
    Queue(LevelOffer(21, 11, 18, {"999999999_5", "5_999999999", "2048_1", "1_2048", "2047_2047"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    std::vector<std::tuple<int, int, int, int>> kept;
    for (int i = 0; i < man.Blocks().GetSize(); ++i) {
        const tag_GridRisk& b = man.Blocks()[i];
        kept.emplace_back(b.firstLevel, b.lastLevel, b.x, b.y);
    }
    EXPECT_EQ(kept, (std::vector<std::tuple<int, int, int, int>>{{11, 17, 2047, 2047}, {18, 18, 2047, 2047}}));
    // The block at the grid's edge reaches the last tile of level 17.
    ASSERT_EQ(man.LocateNextTile(5461 - 1), 1);
    EXPECT_EQ(std::make_tuple(man.GetLevel(), man.GetNextX(), man.GetNextY()),
              std::make_tuple(17, (1 << 17) - 1, (1 << 17) - 1));
}

TEST_F(OfflineMapManTest, TheGridOfABaseLevelThreeCityIsEightBlocksASide) {
    Queue(LevelOffer(22, 3, 10, {"999999999_999999999", "8_0", "0_8", "7_7"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    ASSERT_EQ(man.Blocks().GetSize(), 1);
    EXPECT_EQ(std::make_tuple(man.Blocks()[0].x, man.Blocks()[0].y), std::make_tuple(7, 7));
}

TEST_F(OfflineMapManTest, TheNextBlockGoesOnAfterTheTilesItsFileHolds) {
    Prefill(files, 11, 1, 1, 11, 17, 5461 - 2);
    Prefill(files, 11, 2, 2, 11, 17, 5461 - 3);
    Queue(LevelOffer(4, 11, 17, {"1_1", "2_2"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    man.Command(COfflineMapMan::kEnable, 1);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"127_126", "127_127"}));
    StoreBatch();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"191_189", "191_190", "191_191"}))
        << "the second block's first missing tile, not its first tile";
    const int before = static_cast<int>(posted.size());
    StoreBatch();

    // Complete: finished in both elements, saved, and the manager idle.
    const COLUpdateRecord r = Stored(4);
    EXPECT_EQ(std::make_tuple(r.local.state, r.local.ratio, r.server.state, r.server.ratio),
              std::make_tuple(4, 10000, 4, 10000));
    EXPECT_EQ(man.Blocks().GetSize(), 0);
    EXPECT_EQ(man.GetTotal(), 0);
    EXPECT_GT(static_cast<int>(posted.size()), before);
    const int after = static_cast<int>(posted.size());
    man.Continue(0, 1);
    EXPECT_EQ(static_cast<int>(posted.size()), after) << "a finished city is not finished again";
}

TEST_F(OfflineMapManTest, SkipDeleteAndStopEndTheDownload) {
    Queue(LevelOffer(1, 11, 17, {"1_1"}));
    Queue(LevelOffer(2, 11, 17, {"2_2"}));
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    EXPECT_EQ(man.Current().local.id, 1);
    man.Command(COfflineMapMan::kSkip, 99);
    EXPECT_EQ(man.Current().local.id, 1) << "another city's id changes nothing";
    man.Command(COfflineMapMan::kSkip, 1);
    EXPECT_EQ(man.Current().local.id, 2);
    EXPECT_EQ(man.Blocks()[0].x, 2);

    // Removing the city deletes its block file unless another city uses it.
    const std::string file2 = dir.path() + "/sdk/data/0_0/2_2.dat";
    ASSERT_TRUE(std::filesystem::exists(file2));
    int id = 2;
    ASSERT_EQ(store->Command(COfflineRecordStore::kRemove, &id, nullptr), 1);
    ASSERT_EQ(man.Command(COfflineMapMan::kDelete, 2), 1);
    EXPECT_EQ(man.Blocks().GetSize(), 0);
    EXPECT_FALSE(std::filesystem::exists(file2));
    EXPECT_EQ(man.Command(COfflineMapMan::kDelete, 2), 0) << "nothing left to delete";

    id = 1;
    ASSERT_EQ(store->Command(COfflineRecordStore::kQueue, &id, nullptr), 1);
    ASSERT_EQ(man.Command(COfflineMapMan::kStartNext, 0), 1);
    ASSERT_EQ(store->Command(COfflineRecordStore::kClear, nullptr, nullptr), 1);  // no stop hook here
    man.Command(COfflineMapMan::kStop, 0);
    EXPECT_EQ(man.Blocks().GetSize(), 0);
    EXPECT_EQ(man.GetTotal(), 0);
    EXPECT_EQ(man.Command(COfflineMapMan::kImport, 0), 0);
    EXPECT_EQ(man.Command(77, 0), 1);
}

TEST_F(OfflineMapManTest, StoredBlockNamesThatAreNoNamesNeverReachTheFiles) {
    // A city file edited by hand (or damaged) naming a path.
    {
        const std::string text =
            "[\r\n{\"li\":\"5\",\"ln\":\"x\",\"lr\":0,\"lu\":0,\"ll\":4,\"lx\":0,\"ly\":0,\"ldv\":\"1\",\"lmv\":\"1\","
            "\"lb\":\"11\",\"ls\":\"11\",\"le\":\"17\",\"lcv\":\"1\",\"lup\":\"0\",\"lt\":[{\"d\":\"../../victim\"},"
            "{\"d\":\"1_1\"}],\"si\":\"5\"}\r\n]";
        store.reset();
        WriteWholeFile(dir.NativeFile("OfflineUpdate.dat"), std::vector<unsigned char>(text.begin(), text.end()));
        store = std::make_unique<COfflineRecordStore>(dir.File(""), nullptr);
        man.SetRecordStore(store.get());
    }
    const COLUpdateRecord r = Stored(5);
    ASSERT_EQ(r.local.blockNames.GetSize(), 1);
    EXPECT_EQ(Narrow(r.local.blockNames[0]), "1_1");
    COLUpdateElement e;
    e.baseLevel = 11;
    e.endLevel = 18;
    e.blockNames.Add(CVString("../../victim"));
    const std::string victim = dir.path() + "/victim.dat";
    WriteWholeFile(victim, {1, 2, 3});
    man.DeleteCityFiles(e);
    EXPECT_TRUE(std::filesystem::exists(victim));
}

// ---- end to end ----

class OfflineDownloadTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 480;
    void SetUp() override {
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
        sdk.AttachMap(kWidth, kHeight);
        ASSERT_EQ(sdk.Start(), 1);
        ASSERT_TRUE(sdk.PumpUntil([&] { return !sdk.control().GetTileClient().IsBusy(); }));
        storeFolder = CVString((sdk.sdkFolder() + "/").c_str());
        sdk.root()->SetOfflineRecordStore(new COfflineRecordStore(storeFolder, EnginePostMessage));
    }
    void TearDown() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }
    COfflineMapMan& man() { return sdk.control().OfflineMan(); }
    COfflineRecordStore& store() { return *sdk.root()->m_pOfflineRecordStore; }
    void Command(int sub, int argument) {
        sdk.root()->m_msgQueue.PostMessage(1, EMSG_OFFLINE_CMD, sub, argument);
        sdk.Pump();
    }
    // The timer thread's tick of timer 1005.
    void Tick() {
        EngineMsgProc(nullptr, EMSG_TIMER, TIMER_ID_OFFLINE_WATCHDOG, 0);
        sdk.Pump();
    }
    int Done() { return man().GetDone(); }

    NoSyncTileFileIO noSync;
    CScopedTileFileIO scopedIO{noSync};
    fakes::TileServer server;
    EngineSdk sdk{EngineSdkOptions().TileAddress(fakes::TileServer::address())};
    CVString storeFolder;
};

TEST_F(OfflineDownloadTest, ACityDownloadsBlockByBlockThroughFaultsAndDrawsWithTheServiceDown) {
    // Two level-11 blocks whose files hold all but their last 25 and 15
    // tiles: the download fetches those, block by block.
    {
        COfflineDataCache files;
        files.Init(sdk.root()->m_sysInfo.sdkFolder, CVString("10000001"), 0);
        Prefill(files, 11, 100, 200, 11, 17, 5461 - 25);
        Prefill(files, 11, 101, 200, 11, 17, 5461 - 15);
    }
    server.setFault(fakes::MapReply::Fault::Stall, 0);
    CVArray<COLUpdateRecord> offer;
    offer.Add(LevelOffer(31, 11, 17, {"100_200", "101_200"}));
    ASSERT_EQ(store().Command(COfflineRecordStore::kMerge, &offer, nullptr), 1);
    sdk.Pump();  // the store's (1, 0) starts the city
    ASSERT_EQ(man().Blocks().GetSize(), 2);
    EXPECT_EQ(sdk.root()->m_msgQueue.GetTimerCount(), 1) << "the watchdog is armed";
    const int start = Done();
    EXPECT_EQ(start, 2 * 5461 - 40);

    // The watchdog ticks only when the test says so: the timer thread's own
    // tick (every 8 s) lands between the steps below on a loaded machine.
    sdk.root()->m_msgQueue.StopTimerThread();

    // Enabled, the first batch goes out (and stalls); the watchdog sends it again.
    Command(COfflineMapMan::kEnable, 1);
    EXPECT_EQ(man().GetRequestId(), 1000001);
    EXPECT_EQ(man().BatchTiles()[0].level, 17);
    Tick();
    Tick();
    EXPECT_EQ(man().GetRequestId(), 1000002) << "a stalled batch is sent again after one quiet tick";

    // Failed batches: one immediate retry, then the watchdog's.
    server.setFault(fakes::MapReply::Fault::CloseAfter, 20);
    Tick();
    ASSERT_TRUE(
        sdk.PumpUntil([&] { return man().GetRequestId() == 1000004 && !sdk.control().GetTileClient().IsBusy(); }));
    sdk.Pump();
    EXPECT_EQ(Done(), start);
    EXPECT_EQ(man().GetRequestId(), 1000004) << "no tight loop against a failing service";

    // The service is back: tiles arrive; a stop ends the download mid-way.
    // The watchdog ticks every 2 s meanwhile, as its thread would: a batch
    // sent while the last failed connection still closed gets sent again.
    server.setFault(fakes::MapReply::Fault::None, 0);
    bool arrived = false;
    for (int i = 0; i < 30 && !arrived; ++i) {
        Tick();
        arrived = sdk.PumpUntil([&] { return Done() >= start + 10; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(arrived);
    Command(COfflineMapMan::kStop, 0);
    EXPECT_EQ(man().Blocks().GetSize(), 0);
    const int stopped = Done();
    EXPECT_LT(stopped, start + 40);

    // Queued again, it resumes from what the files hold and completes.
    int id = 31;
    ASSERT_EQ(store().Command(COfflineRecordStore::kQueue, &id, nullptr), 1);
    sdk.Pump();
    EXPECT_GE(Done(), stopped);
    ASSERT_TRUE(sdk.PumpUntil([&] { return man().Blocks().GetSize() == 0; }, std::chrono::seconds(30)));
    COLUpdateRecord key;
    key.local.id = 31;
    COLUpdateRecord* stored = nullptr;
    ASSERT_EQ(store().Command(COfflineRecordStore::kFind, &key, &stored), 1);
    EXPECT_EQ(stored->local.state, COLUpdateElement::kFinished);
    EXPECT_EQ(stored->local.ratio, 10000);
    EXPECT_EQ(sdk.root()->m_msgQueue.GetTimerCount(), 0) << "the watchdog is killed with the city";
    for (const auto& ask : server.asked()) {
        if (ask.level != 17) continue;
        EXPECT_TRUE(ask.column == 6463 || ask.column == 6527) << ask.column;
    }

    // With the tile service down, a downloaded tile draws from the offline files.
    server.setStatus(503);
    const int tc = 6463, tr = 12850;
    sdk.control().MoveTo((tc * 256 + 128) * 2, (tr * 256 + 128) * 2, 0, 1, 1);
    sdk.control().ZoomTo(17, 1, 0, 1);
    sdk.control().MoveTo((tc * 256 + 128) * 2, (tr * 256 + 128) * 2, 0, 1, 1);
    sdk.Pump();
    sdk.root()->m_msgQueue.SendMessage(2, EMSG_REDRAW, 0, 0);
    const std::vector<std::uint32_t> pixels = sdk.WindowPixels();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_EQ(pixels[static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2] | 0xFF000000u,
              fakes::PatternPixel(17, tc, tr, 128, 128));
}

}  // namespace
}  // namespace mapengine::testing
