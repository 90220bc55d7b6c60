// Importing unpacked offline cities: configuration and check list reading,
// tile file verification by size and digests, the move into the offline tile
// folder and the city's registration in the record store.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "map/engine/core/offline/offline_import.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/msg_queue.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

namespace fs = std::filesystem;

// Gives the 32 hex digits of the MD5 over the 1024 bytes starting at `from`; the 33rd char holds
// the terminator. The caller must make sure that from + 1024 does not pass the end of the bytes.
std::string Digest(const std::vector<unsigned char>& bytes, size_t from) {
    char hex[33];
    MD5::HexDigest(hex, bytes.data() + from, 1024);
    return hex;
}

// Builds the members of one element without braces, so that Cfg can put two of them into a single
// object. The prefix p starts every key: "l" gives "li", "ln" and so on. An empty `blocks` gives
// an empty list.
std::string Element(const char* p, int id, const std::string& versions, const std::string& blocks) {
    const std::string k(p);
    return "\"" + k + "i\":\"" + std::to_string(id) + "\",\"" + k + "n\":\"city\",\"" + k + "r\":100,\"" + k +
           "u\":4096,\"" + k + "l\":4,\"" + k + "x\":1,\"" + k + "y\":2," + versions + ",\"" + k + "b\":\"11\",\"" + k +
           "s\":\"3\",\"" + k + "e\":\"18\",\"" + k + "t\":[" + blocks + "]";
}

// A configuration whose three versions (data, map, city) are all `v`.
std::string Cfg(int id, const std::string& v, const std::string& blocks = "{\"d\":\"1_34\"}") {
    auto versions = [&](const char* p) {
        const std::string k(p);
        return "\"" + k + "dv\":\"" + v + "\",\"" + k + "mv\":\"" + v + "\",\"" + k + "cv\":\"" + v + "\"";
    };
    // One array holding one object, with the "l" and the "s" element side by side:
    // [{"li":"131",...,"lt":[{"d":"1_34"}],"si":"131",...}].
    return "[{" + Element("l", id, versions("l"), blocks) + "," + Element("s", id, versions("s"), blocks) + "}]";
}

// Keeps both sides of an import under one temporary root: the sources in VururMap/Mapdata, the
// moved tiles in data, the record store in store. Tests arrange sources with Put and Tile, call
// Import, then look at the files, the posted messages and the stored record.
class OfflineImportTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(dir.NativeFile("store"));
        fs::create_directories(Source(""));
        // The store gets no post function, so `posted` holds only what the import itself posts.
        store = std::make_unique<COfflineRecordStore>(dir.File("store/"), nullptr);
    }
    std::string Source(const std::string& name) { return dir.NativeFile("VururMap/Mapdata/" + name); }
    void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        WriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
    }
    // A tile file in its block folder and its check list entry.
    std::string Tile(const std::string& folder, const std::string& name, int seed, int size = 2048) {
        const std::vector<unsigned char> bytes = Payload(seed, size);
        fs::create_directories(Source(folder));
        WriteWholeFile(Source(folder + name), bytes);
        // The two digests cover the first and the last 1024 bytes: for 2048 bytes the two halves,
        // for 1024 bytes the same range twice. Below 1024 the unsigned subtraction would wrap, so
        // such a file gets "0" for both.
        const std::string s = size >= 1024 ? Digest(bytes, 0) : "0";
        const std::string e = size >= 1024 ? Digest(bytes, bytes.size() - 1024) : "0";
        return "{\"size\":" + std::to_string(size) + ",\"name\":\"" + name + "\",\"smd5\":\"" + s + "\",\"emd5\":\"" +
               e + "\"}";
    }
    int Import() {
        // Cleared on each run, so the expectations see the messages of the latest import alone.
        // Other queues and message types are dropped by the filter below.
        posted.clear();
        return ImportMapdata(dir.File(""), *store, [this](int q, unsigned m, int w, int l) {
            if (q == 2 && m == EMSG_OFFLINE_STATE) posted.emplace_back(w, l);
        });
    }
    // Looks the city up by its local id and returns null when the store has none. The pointer
    // leads to the store's own record, not to a copy, so the tests fetch it anew after each
    // import.
    COLUpdateRecord* Stored(int id) {
        COLUpdateRecord key;
        key.local.id = id;
        COLUpdateRecord* found = nullptr;
        return store->Command(COfflineRecordStore::kFind, &key, &found) == 1 ? found : nullptr;
    }

    // Declared before the store, so the folder outlives the store that keeps its file in it.
    TempFolder dir;
    std::unique_ptr<COfflineRecordStore> store;
    std::vector<std::pair<int, int>> posted;
};

TEST_F(OfflineImportTest, VerifiedCitiesMoveIntoTheTileFolderAndRegister) {
    // Tile runs once for this entry, so two check lists name a tile that has a single source file.
    const std::string shared = Tile("1_34/", "12_345.map", 1);
    Put(Source("a.cfg"), Cfg(131, "5"));
    Put(Source("a.chk"), "[" + shared + "," + Tile("1_34/", "12_345_18.map", 2, 1024) + "]");
    // The second city names the first one's tile again: it is neither
    // verified nor moved a second time.
    Put(Source("b.cfg"), Cfg(132, "5"));
    // The last entry has a name but no size or digests. The city must still count as imported, so
    // such an entry is passed over and does not fail it.
    Put(Source("b.chk"), "[" + shared + "," + Tile("123_56/", "1234_567_18.map", 3) + ",{\"name\":\"x\"}]");
    // An older destination file is replaced.
    Put(dir.NativeFile("data/1_34/12_345.dat"), "old");

    EXPECT_EQ(Import(), 2);
    // One message ends the run; its last value is the number of cities imported.
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{6, 2}}));
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("data/1_34/12_345.dat")), Payload(1, 2048));
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("data/1_34/12_345_18.dat")), Payload(2, 1024));
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("data/123_56/1234_567_18.dat")), Payload(3, 2048));
    // Success removes the configuration and leaves the check list.
    EXPECT_FALSE(fs::exists(Source("a.cfg")));
    EXPECT_TRUE(fs::exists(Source("a.chk")));
    ASSERT_NE(Stored(131), nullptr);
    EXPECT_EQ(Stored(131)->local.state, COLUpdateElement::kFinished);
    EXPECT_EQ(Stored(131)->local.ratio, 10000);
    CVString block("1_34");
    // Here the command's result is the count of cities naming the block. Both do, through Cfg's
    // default block list, although one of them also brings a tile from another folder.
    EXPECT_EQ(store->Command(COfflineRecordStore::kBlockUsers, &block, nullptr), 2);
}

TEST_F(OfflineImportTest, TileFilesMovedBeforeAStopAreTakenAsMoved) {
    // An import stopped after moving two of the city's three tile files: one
    // reached its name, one was copied but not yet renamed over the old file.
    Put(Source("a.cfg"), Cfg(131, "5"));
    // Built before the renames below, because Tile writes each source file while it computes the
    // digests.
    const std::string entries =
        Tile("1_34/", "12_345.map", 1) + "," + Tile("1_34/", "12_346.map", 2) + "," + Tile("1_34/", "12_347.map", 3);
    Put(Source("a.chk"), "[" + entries + "]");
    fs::create_directories(dir.NativeFile("data/1_34"));
    fs::rename(Source("1_34/12_345.map"), dir.NativeFile("data/1_34/12_345.dat"));
    Put(dir.NativeFile("data/1_34/12_346.dat"), "old");
    fs::rename(Source("1_34/12_346.map"), dir.NativeFile("data/1_34/12_346.dat.tmp"));

    EXPECT_EQ(Import(), 1);
    // Seed 1 belongs to 12_345, seed 2 to 12_346 and seed 3 to 12_347, hence 4 + seed as the last
    // digit.
    for (int seed : {1, 2, 3})
        EXPECT_EQ(ReadWholeFile(dir.NativeFile("data/1_34/12_34" + std::to_string(4 + seed) + ".dat")),
                  Payload(seed, 2048));
    EXPECT_FALSE(fs::exists(dir.NativeFile("data/1_34/12_346.dat.tmp")));
    ASSERT_NE(Stored(131), nullptr);
    EXPECT_EQ(Stored(131)->local.state, COLUpdateElement::kFinished);

    // A moved file that no longer matches its check list fails the city.
    Put(Source("b.cfg"), Cfg(132, "5"));
    Put(Source("b.chk"), "[" + Tile("1_34/", "12_348.map", 4) + "]");
    fs::rename(Source("1_34/12_348.map"), dir.NativeFile("data/1_34/12_348.dat"));
    // The same 2048 bytes in length as the entry says, so only the digests can tell the
    // difference.
    Put(dir.NativeFile("data/1_34/12_348.dat"), std::string(2048, 'x'));
    // Zero also shows that the first city, whose import is done, is not counted again.
    EXPECT_EQ(Import(), 0);
    EXPECT_EQ(Stored(132), nullptr);
}

TEST_F(OfflineImportTest, AMoveThatFailsHalfWayLeavesTheOldTileFileWhole) {
    Put(Source("a.cfg"), Cfg(131, "5"));
    Put(Source("a.chk"), "[" + Tile("1_34/", "12_345.map", 1, 4096) + "]");
    Put(dir.NativeFile("data/1_34/12_345.dat"), "old");
    // The disk takes no file beyond 1000 bytes while the import copies.
    struct sigaction ignore {};
    struct sigaction before {};
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the import can handle.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit goes down; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later: the limit and the signal handling apply to the whole
    // process, and a failed assertion here would return before they are restored.
    const int imported = Import();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_EQ(imported, 0);
    // The copy goes to the .tmp name first, so a failure half way never touches the old file.
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("data/1_34/12_345.dat")), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadWholeFile(Source("1_34/12_345.map")), Payload(1, 4096)) << "the source stays for a later import";
    EXPECT_FALSE(fs::exists(dir.NativeFile("data/1_34/12_345.dat.tmp")));
    EXPECT_EQ(Stored(131), nullptr);
}

// Each case arranges one defect for city 7, and all share the same expectations: nothing imported,
// nothing moved, the configuration kept and the store unchanged.
TEST_F(OfflineImportTest, RefusedCitiesLeaveTheirFilesAndRegisterNothing) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"two elements",
         [&] {
             // Cutting both brackets off the first text and only the opening one off the second
             // gives "[{...},{...}]", a well-formed array with one object too many.
             Put(Source("c.cfg"), "[" + Cfg(7, "5").substr(1, Cfg(7, "5").size() - 2) + "," + Cfg(7, "5").substr(1));
         }},
        {"a key missing",
         [&] {
             std::string cfg = Cfg(7, "5");
             // The seven characters include the leading comma, so the rest stays well formed and
             // only the key is missing.
             cfg.erase(cfg.find(",\"lx\":1"), 7);
             Put(Source("c.cfg"), cfg);
         }},
        {"no blocks", [&] { Put(Source("c.cfg"), Cfg(7, "5", "")); }},
        {"unsafe block name", [&] { Put(Source("c.cfg"), Cfg(7, "5", "{\"d\":\"../1\"}")); }},
        {"wrong digest",
         [&] {
             Put(Source("c.cfg"), Cfg(7, "5"));
             std::string entry = Tile("1_34/", "12_345.map", 1);
             // Seven is the length of smd5":" and leads to the first hex digit. The size and the
             // end digest still match the file.
             entry.replace(entry.find("smd5\":\"") + 7, 4, "ffff");
             Put(Source("c.chk"), "[" + entry + "]");
         }},
        {"short file",
         [&] {
             Put(Source("c.cfg"), Cfg(7, "5"));
             // The entry's size agrees with the file, but 1000 bytes cannot fill a 1024-byte
             // digest range.
             Put(Source("c.chk"), "[" + Tile("1_34/", "12_345.map", 1, 1000) + "]");
         }},
        {"tile name leaving its folder",
         [&] {
             Put(Source("c.cfg"), Cfg(7, "5"));
             // Called only to create the file; the entry is written by hand below, with the size
             // this file really has.
             Tile("1_34/", "12_345.map", 1);
             Put(Source("c.chk"), "[{\"size\":2048,\"name\":\"../1_34/12_345.map\",\"smd5\":\"a\",\"emd5\":\"b\"}]");
         }},
        {"empty check list",
         [&] {
             Put(Source("c.cfg"), Cfg(7, "5"));
             Put(Source("c.chk"), "[]");
         }},
        {"older than the stored city",
         [&] {
             COLUpdateRecord r;
             // Version 6 goes into the store first, so the package with version 5 is the older
             // one.
             ASSERT_EQ(ParseOfflineCfg(Cfg(7, "6").data(), static_cast<int>(Cfg(7, "6").size()), r), 1);
             CVArray<COLUpdateRecord> one;
             one.Add(r);
             store->Command(COfflineRecordStore::kMerge, &one, nullptr);
             Put(Source("c.cfg"), Cfg(7, "5"));
             Put(Source("c.chk"), "[" + Tile("1_34/", "12_345.map", 1) + "]");
         }},
    };
    for (const auto& c : cases) {
        // Sources, moved tiles and records are all wiped, so no case depends on what an earlier
        // one left behind.
        fs::remove_all(Source(""));
        fs::remove_all(dir.NativeFile("data"));
        fs::create_directories(Source(""));
        store->Command(COfflineRecordStore::kClear, nullptr, nullptr);
        c.arrange();
        // Taken after arranging, because one case stores the city itself; the check is that the
        // import changes nothing, not that the city is absent.
        const bool wasStored = Stored(7) != nullptr;
        EXPECT_EQ(Import(), 0) << c.name;
        EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{6, 0}})) << c.name;
        EXPECT_TRUE(fs::exists(Source("c.cfg"))) << c.name;
        EXPECT_FALSE(fs::exists(dir.NativeFile("data/1_34/12_345.dat"))) << c.name;
        EXPECT_EQ(Stored(7) != nullptr, wasStored) << c.name;
    }
}

TEST_F(OfflineImportTest, PackagesAreJudgedAgainstTheStoredCity) {
    COLUpdateRecord stored;
    ASSERT_EQ(ParseOfflineCfg(Cfg(9, "5").data(), static_cast<int>(Cfg(9, "5").size()), stored), 1);
    EXPECT_EQ(stored.local.ratio, 10000);
    EXPECT_EQ(IsPackageNewer(*store, stored), 1);  // nothing stored yet
    CVArray<COLUpdateRecord> one;
    one.Add(stored);
    store->Command(COfflineRecordStore::kMerge, &one, nullptr);
    const struct {
        const char* versions;
        // Against the stored version 5 an equal version is accepted too, so the same package can
        // be imported again; only 4 is refused.
        int newer;
    } cases[] = {{"5", 1}, {"6", 1}, {"4", 0}};
    for (const auto& c : cases) {
        COLUpdateRecord r;
        ASSERT_EQ(ParseOfflineCfg(Cfg(9, c.versions).data(), static_cast<int>(Cfg(9, c.versions).size()), r), 1);
        EXPECT_EQ(IsPackageNewer(*store, r), c.newer) << c.versions;
    }
    // A stored city with an empty map version takes no package.
    COLUpdateRecord key;
    key.local.id = 9;
    COLUpdateRecord* found = nullptr;
    ASSERT_EQ(store->Command(COfflineRecordStore::kFind, &key, &found), 1);
    // Changes the store's record in place. The package is the one accepted above while the store
    // was empty, so the refusal comes from the stored side.
    found->local.mapVersion.Empty();
    EXPECT_EQ(IsPackageNewer(*store, stored), 0);
}

TEST_F(OfflineImportTest, TileNamesGiveTheirBlockFolder) {
    const struct {
        const char* name;
        const char* folder;  // null: refused
    } cases[] = {
        {"12_345.map", "1_34/"},   {"12_345_18.map", "1_34/"}, {"1234_567_18.map", "123_56/"}, {"../1_2.map", nullptr},
        {"1_2/../x.map", nullptr}, {"a_1.map", nullptr},       {"12_.map", nullptr},           {"", nullptr}};
    for (const auto& c : cases) {
        CVString folder;
        const bool ok = TileBlockFolder(CVString(c.name), folder);
        EXPECT_EQ(ok, c.folder != nullptr) << c.name;
        // A refused name has a null folder in the table, which must not reach Compare.
        if (ok && c.folder != nullptr) {
            EXPECT_EQ(folder.Compare(c.folder), 0) << c.name;
        }
    }
    // Even without a source folder the import reports its end, with a count of zero.
    fs::remove_all(Source(""));
    EXPECT_EQ(Import(), 0);
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{6, 0}}));
}

}  // namespace
}  // namespace mapengine::testing
