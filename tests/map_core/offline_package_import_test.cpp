// Offline packages end to end on the import thread: zip files in the
// Documents folder are judged, unpacked smallest first, verified, moved into
// the offline tile folder and registered; the interface hears each step.

#include <minizip/zip.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "map/engine/core/offline/offline_package_import.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/msg_queue.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// ASSERT_* returns from this helper alone, so after a failure here the calling test still runs on
// with an incomplete zip. Entries are written in the order given, which the tests use to decide
// what the import meets first. Mode 0 creates the file anew, replacing one of the same name.
void MakeZip(const std::string& path, const Entries& entries) {
    zipFile zf = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zf, nullptr);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        // An entry without data is still opened and closed, so it exists in the zip as an empty
        // file.
        if (!data.empty()) zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

// Builds a one-element JSON array whose object holds the same fields twice, under the key prefixes
// l and s. PackageCfg(1, "5", 10) starts [{"li":"1","ln":"city","lr":100,"lu":10 and goes on with
// "si":"1" after the first block list. The version goes into three keys, which is why version "6"
// is compared as "6.6.6" further down.
std::string PackageCfg(int id, const std::string& v, int size) {
    std::string out = "[{";
    for (const char* p : {"l", "s"}) {
        const std::string k(p);
        if (k == "s") out += ",";
        out += "\"" + k + "i\":\"" + std::to_string(id) + "\",\"" + k + "n\":\"city\",\"" + k + "r\":100,\"" + k +
               "u\":" + std::to_string(size) + ",\"" + k + "l\":4,\"" + k + "x\":1,\"" + k + "y\":2,\"" + k +
               "dv\":\"" + v + "\",\"" + k + "mv\":\"" + v + "\",\"" + k + "cv\":\"" + v + "\",\"" + k +
               "b\":\"11\",\"" + k + "s\":\"3\",\"" + k + "e\":\"18\",\"" + k + "t\":[{\"d\":\"1_34\"}]";
    }
    return out + "}]";
}

// A package of one city with one tile file named after the city.
Entries Package(int id, const std::string& version, int dataSize, const std::string& tile) {
    // The bytes depend on the city id, so a test can rebuild them with the same arguments and
    // compare the installed file.
    const std::vector<unsigned char> bytes = Payload(id, 2048);
    char s[33], e[33];
    // The check list carries one digest of the first 1024 bytes and one of the last 1024. With a
    // 2048-byte file the two halves cover every byte, so a change anywhere breaks one of them.
    MD5::HexDigest(s, bytes.data(), 1024);
    MD5::HexDigest(e, bytes.data() + 1024, 1024);
    const std::string city = "c" + std::to_string(id);
    // Tests rely on this order: an insert at begin() + 1 lands between the .cfg and the .chk, and
    // back() is the tile file.
    return {{"VururMap/Mapdata/" + city + ".cfg", PackageCfg(id, version, dataSize)},
            {"VururMap/Mapdata/" + city + ".chk", "[{\"size\":2048,\"name\":\"" + tile + "\",\"smd5\":\"" +
                                                      std::string(s) + "\",\"emd5\":\"" + std::string(e) + "\"}]"},
            {"VururMap/Mapdata/1_34/" + tile, std::string(bytes.begin(), bytes.end())}};
}

// Gives each test its own Documents, base and store folders, a real record store and an importer
// wired to them. Tests drop zips into Documents, call Start and Wait, then look at three results:
// the posted messages, the stored city state and the files left on disk.
class OfflinePackageImportTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(dir.NativeFile("Documents"));
        fs::create_directories(dir.NativeFile("base"));
        fs::create_directories(dir.NativeFile("store"));
        // The module path outlives a single test, so the old value is kept here and put back in
        // TearDown. The size passed counts array elements, not bytes.
        unsigned short saved[512] = {};
        GetModulePath(saved, 512);
        savedModule = CVString(saved);
        SetModulePath(dir.File("Documents/").GetData());
        store = std::make_unique<COfflineRecordStore>(dir.File("store/"), nullptr);
        import = std::make_unique<COfflinePackageImport>(
            *store,
            [this](int q, unsigned m, int w, int l) {
                // Runs on the import thread and takes no lock, so tests touch posted only before
                // Start or after Wait. Messages to other queues or with other ids are dropped.
                if (q == 2 && m == EMSG_OFFLINE_STATE) posted.emplace_back(w, l);
    },
            dir.File("base/"), dir.File("Documents/"));
} void TearDown() override {
    import.reset();
    // The importer was built on a reference to this store, so it has to be gone before the store
    // is.
    store.reset();
    SetModulePath(savedModule.GetData());
    EngineTest::TearDown();
}
std::string Doc(const std::string& name) { return dir.NativeFile("Documents/" + name); }
// Looks the city up by id alone and returns the state of its local half, or -1 when the store has
// no such city.
int Stored(int id) {
    COLUpdateRecord key;
    key.local.id = id;
    COLUpdateRecord* found = nullptr;
    return store->Command(COfflineRecordStore::kFind, &key, &found) == 1 ? found->local.state : -1;
}

// The import measures the free space of the application home's disk.
testsupport::TempHome home;
// Declared ahead of the store and the importer: members are destroyed in reverse order, so the
// folder outlasts both users of its files.
TempFolder dir;
CVString savedModule;
std::unique_ptr<COfflineRecordStore> store;
std::unique_ptr<COfflinePackageImport> import;
// The (w, l) pairs in the order they were posted. As the tests below expect them: (2, n) as the
// n-th package is taken up, (6, n) with n cities registered, (5, 0) or (5, 1) for the outcome of
// unpacking, and (3, n) for n packages not imported, which is left out when there are none.
std::vector<std::pair<int, int>> posted;
};  // namespace

TEST_F(OfflinePackageImportTest, PackagesAreUnpackedSmallestFirstAndRegistered) {
    // The 9000 and 10 are the sizes the packages declare, not what they hold: both carry one
    // 2048-byte tile file.
    MakeZip(Doc("big.zip"), Package(2, "5", 9000, "12_345.map"));
    MakeZip(Doc("small.vmap.zip"), Package(1, "5", 10, "12_346.map"));
    MakeZip(Doc("broken.zip"), {{"VururMap/Mapdata/x.cfg", "[{]"}});
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    // Both packages are unpacked before the registration count is posted, and broken.zip, whose
    // .cfg is not valid JSON, shows up only in the closing (3, 1).
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {6, 2}, {5, 0}, {3, 1}}));
    EXPECT_EQ(Stored(1), COLUpdateElement::kFinished);
    EXPECT_EQ(Stored(2), COLUpdateElement::kFinished);
    // The tile file moves from VururMap/Mapdata/1_34 to data/1_34 and changes its extension from
    // .map to .dat; its bytes stay as they were.
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("base/data/1_34/12_345.dat")), Payload(2, 2048));
    EXPECT_FALSE(fs::exists(Doc("big.zip")));
    EXPECT_FALSE(fs::exists(Doc("small.vmap.zip")));
    EXPECT_TRUE(fs::exists(Doc("broken.zip")));
    EXPECT_EQ(import->ImportedPackages(), 2);
    EXPECT_EQ(import->IsImporting(), 0);
    EXPECT_EQ(import->IsImportBusy(), 0);
    // Start was given 1, yet the enabled flag reads 0 again once the import has ended.
    EXPECT_EQ(import->IsEnabled(), 0);
}

TEST_F(OfflinePackageImportTest, UnpackingStopsAtTheDeclaredSizeAndAFailureIsNotCarriedOver) {
    // Declares 10 bytes of data and unpacks to 3 MiB of zeros.
    Entries bomb = Package(5, "1", 10, "12_345.map");
    // The filler sits after the .cfg and before the .chk and the tile, so unpacking is cut before
    // those are reached. The other packages here also declare 10 bytes and unpack 2048 and more
    // without trouble, so the limit leaves some room above the declared size and the filler has to
    // be far beyond it.
    bomb.insert(bomb.begin() + 1, {"VururMap/Mapdata/1_34/filler.map", std::string(3 << 20, '\0')});
    MakeZip(Doc("bomb.zip"), bomb);
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 0}, {5, 1}, {3, 1}}));
    EXPECT_TRUE(fs::exists(Doc("bomb.zip"))) << "not taken as imported";
    EXPECT_FALSE(fs::exists(dir.NativeFile("base/VururMap/Mapdata/1_34/filler.map"))) << "the cut entry is removed";
    EXPECT_EQ(Stored(5), -1);

    // The next import starts afresh and succeeds.
    fs::remove(Doc("bomb.zip"));
    // A different city and tile, so that nothing left from city 5 could make this import look
    // successful.
    MakeZip(Doc("good.zip"), Package(6, "1", 10, "12_346.map"));
    posted.clear();
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 1}, {5, 0}}));
    EXPECT_EQ(Stored(6), COLUpdateElement::kFinished);
}

TEST_F(OfflinePackageImportTest, APackageStaysUntilItsCityIsRegistered) {
    // Unpacks, but its tile file does not match the check list.
    Entries bad = Package(7, "1", 10, "12_345.map");
    // Byte 100 lies in the first 1024, so smd5 no longer matches while the size and emd5 still do.
    // The flip comes before zipping, so the zip's own checksum is right and unpacking succeeds.
    bad.back().second[100] ^= 1;
    MakeZip(Doc("bad.zip"), bad);
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    // Compare (5, 0) here with (5, 1) for the package that was cut: unpacking went well, and the
    // failure shows in zero registered cities and one package left over.
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 0}, {5, 0}, {3, 1}}));
    EXPECT_EQ(Stored(7), -1);
    EXPECT_TRUE(fs::exists(Doc("bad.zip")));
    // The journal is removed at the end even though its package could not be registered.
    EXPECT_FALSE(fs::exists(dir.NativeFile(std::string("base/") + COfflinePackageImport::kJournalFile)));
}

TEST_F(OfflinePackageImportTest, AnImportStoppedByACrashIsFinishedByTheNext) {
    // The stopped import had registered city 3 from done.zip but not yet
    // deleted it, and had unpacked city 4 from todo.zip without moving it.
    MakeZip(Doc("first.zip"), Package(3, "6", 10, "12_345.map"));
    // Puts city 3 into the store at version 6 through a real import, which is the state the
    // hand-written journal below claims.
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    ASSERT_EQ(Stored(3), COLUpdateElement::kFinished);
    MakeZip(Doc("done.zip"), Package(3, "6", 10, "12_345.map"));
    MakeZip(Doc("todo.zip"), Package(4, "2", 10, "12_346.map"));
    // Named in the journal as a package of city 3 too, but replaced since
    // by another (older) package: it is not the one that was unpacked.
    MakeZip(Doc("replaced.zip"), Package(3, "5", 10, "12_345.map"));
    // One journal entry: zip name, size of the zip file in bytes, city id and the three versions
    // joined by dots.
    auto entry = [&](const std::string& zip, uintmax_t size, int id, const std::string& version) {
        return "{\"z\":\"" + zip + "\",\"u\":" + std::to_string(size) + ",\"i\":" + std::to_string(id) + ",\"v\":\"" +
               version + "\"}";
    };
    const std::string journal = "[" + entry("done.zip", fs::file_size(Doc("done.zip")), 3, "6.6.6") + "," +
                                entry("todo.zip", fs::file_size(Doc("todo.zip")), 4, "2.2.2") + "," +
                                entry("replaced.zip", fs::file_size(Doc("replaced.zip")) + 1, 3, "6.6.6") + "]";
    const std::string journalPath = dir.NativeFile(std::string("base/") + COfflinePackageImport::kJournalFile);
    WriteWholeFile(journalPath, std::vector<unsigned char>(journal.begin(), journal.end()));

    posted.clear();
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    // done.zip went before the scan; todo.zip was imported again.
    EXPECT_FALSE(fs::exists(Doc("done.zip")));
    EXPECT_FALSE(fs::exists(Doc("todo.zip")));
    EXPECT_TRUE(fs::exists(Doc("replaced.zip")));
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 1}, {5, 0}, {3, 1}}));
    EXPECT_EQ(Stored(4), COLUpdateElement::kFinished);
    EXPECT_FALSE(fs::exists(journalPath));
}

TEST_F(OfflinePackageImportTest, AnAbandonedImportEndsAtOnceAndTheNextFinishesIt) {
    // The second package unpacks to 48 MiB: the import is abandoned as it
    // begins to, and ends without unpacking it.
    MakeZip(Doc("small.zip"), Package(1, "5", 10, "12_346.map"));
    // The declared 60 MiB exceed the 48 MiB filler, so the size limit cannot be what stops this
    // package; only the abandon can.
    Entries big = Package(2, "5", 60 << 20, "12_345.map");
    big.insert(big.begin() + 1, {"VururMap/Mapdata/1_34/filler.map", std::string(48 << 20, '\0')});
    MakeZip(Doc("big.zip"), big);
    // Guards atBig and seen, which the import thread writes. The poster below captures these
    // locals by reference, and the last Wait of the test ends the import before they go out of
    // scope.
    std::mutex mutex;
    std::condition_variable changed;
    bool atBig = false;
    std::vector<std::pair<int, int>> seen;
    import = std::make_unique<COfflinePackageImport>(
        *store,
        [&](int q, unsigned m, int w, int l) {
            if (q != 2 || m != EMSG_OFFLINE_STATE) return;
    std::unique_lock<std::mutex> lock(mutex);
    seen.emplace_back(w, l);
    // Once atBig is set the poster no longer holds anything up, so the second import passes its
    // own (2, 2) freely.
    if (w != 2 || l != 2 || atBig) return;
    // Holds the first import at the big package until the abandon is under way.
    atBig = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets the test thread see atBig and go on to Abandon.
    // Without the 10 s limit a failed abandon would hang the test.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return import->IsAbandoning(); });
},
        dir.File("base/"), dir.File("Documents/"));
ASSERT_EQ(import->Start(1), 1);
{
    std::unique_lock<std::mutex> lock(mutex);
    // If the poster got here first, the predicate is already true and the wait returns at once;
    // the notification need not arrive after the wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return atBig; }));
}
// The time is printed and not asserted, since it depends on the machine. Abandon returns once the
// import has ended, so a separate thread is needed to wake the poster meanwhile.
const auto start = std::chrono::steady_clock::now();
// The poster is woken by the flag; a wake it misses costs it its 10 s guard.
std::thread nudge([&] {
    while (!import->IsAbandoning()) std::this_thread::yield();
    // The poster holds this mutex from checking its predicate until it sleeps. Taking it after the
    // flag is up means the poster is either asleep and gets the notification, or has yet to check
    // and finds the flag set.
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
});
import->Abandon();
nudge.join();
std::printf("the import ended %.1f ms after it was abandoned\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
EXPECT_EQ(import->IsImporting(), 0);
EXPECT_EQ(import->IsImportBusy(), 0);
// Read without the mutex: the import has ended and the nudging thread is joined, so nobody else
// touches seen.
EXPECT_EQ(seen.back(), std::make_pair(5, 1)) << "the interface hears the import failed";
EXPECT_FALSE(fs::exists(dir.NativeFile("base/VururMap/Mapdata/1_34/filler.map"))) << "the cut entry is removed";
EXPECT_TRUE(fs::exists(Doc("big.zip")));
EXPECT_TRUE(fs::exists(Doc("small.zip"))) << "unpacked, not yet registered";
// small.zip was fully unpacked before the abandon, but registering comes after all packages are
// unpacked, so its city is not in the store.
EXPECT_EQ(Stored(1), -1);

// The next import takes up both.
fs::remove(Doc("big.zip"));
// Same name, city and version without the filler, so the second import has little to unpack.
MakeZip(Doc("big.zip"), Package(2, "5", 10, "12_345.map"));
ASSERT_EQ(import->Start(1), 1);
import->Wait();
EXPECT_EQ(Stored(1), COLUpdateElement::kFinished);
EXPECT_EQ(Stored(2), COLUpdateElement::kFinished);
}  // namespace mapengine::testing

TEST_F(OfflinePackageImportTest, OlderPackagesAndEmptyFoldersReportFailure) {
    // Start(0) is refused outright. Start(1) on an empty folder is accepted, and the failure is
    // reported through the posted messages instead.
    ASSERT_EQ(import->Start(0), 0);
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{6, 0}, {5, 1}}));

    MakeZip(Doc("new.zip"), Package(3, "6", 10, "12_345.map"));
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    ASSERT_EQ(Stored(3), COLUpdateElement::kFinished);
    posted.clear();
    MakeZip(Doc("old.zip"), Package(3, "5", 10, "12_345.map"));
    tagOffLineFileInfo info;
    // CheckPackage takes the name within the Documents folder and judges the zip against the store
    // without importing it: 2 for a version older than the stored one, 3 for the same version.
    EXPECT_EQ(import->CheckPackage(CVString("old.zip"), &info), 2);
    MakeZip(Doc("same.zip"), Package(3, "6", 10, "12_345.map"));
    EXPECT_EQ(import->CheckPackage(CVString("same.zip"), &info), 3);
    EXPECT_EQ(info.version.Compare("6.6.6"), 0);
    // Leaves old.zip and evil.zip as the only packages, which makes the closing (3, 2) exact.
    fs::remove(Doc("same.zip"));
    // An entry leaving the base folder makes the package fail to unpack.
    Entries evil = Package(4, "1", 10, "12_345.map");
    // Placed first, so the import meets this entry before the package's own files.
    evil.insert(evil.begin(), {"../../escaped.txt", "x"});
    MakeZip(Doc("evil.zip"), evil);
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_FALSE(fs::exists(dir.NativeFile("escaped.txt")));
    // Only evil.zip gets as far as unpacking. old.zip is sorted out beforehand by its version, and
    // the two together make (3, 2).
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 0}, {5, 1}, {3, 2}}));
    EXPECT_TRUE(fs::exists(Doc("old.zip")));
}

// A package of city 7 at `version` with kTiles tile files in block 1_34.
constexpr int kTiles = 24;
// The first number repeats every ten tiles; the index after it keeps the names distinct.
// TileName(13) is 12_343_13.map.
std::string TileName(int i) { return "12_34" + std::to_string(i % 10) + "_" + std::to_string(i) + ".map"; }
std::string DatPath(const std::string& base, int i) {
    std::string name = TileName(i);
    // Swaps the four characters of .map for .dat, giving the place of the tile after the import.
    // The base passed in is the folder of a round, which has its own base folder inside.
    return base + "/base/data/1_34/" + name.replace(name.size() - 4, 4, ".dat");
}
Entries CityPackage(int version) {
    Entries entries = {{"VururMap/Mapdata/c7.cfg", PackageCfg(7, std::to_string(version), 10)}};
    std::string checks;
    for (int i = 0; i < kTiles; ++i) {
        // Version 1 uses the payload seeds 100 to 123 and version 2 uses 200 to 223. The ranges do
        // not overlap, so the bytes of an installed tile tell which version it came from.
        const std::vector<unsigned char> bytes = Payload(version * 100 + i, 2048);
        char s[33], e[33];
        MD5::HexDigest(s, bytes.data(), 1024);
        MD5::HexDigest(e, bytes.data() + 1024, 1024);
        checks += std::string(i == 0 ? "" : ",") + "{\"size\":2048,\"name\":\"" + TileName(i) + "\",\"smd5\":\"" + s +
                  "\",\"emd5\":\"" + e + "\"}";
        entries.emplace_back("VururMap/Mapdata/1_34/" + TileName(i), std::string(bytes.begin(), bytes.end()));
    }
    // The check list is complete only after the loop, so it is inserted behind the .cfg to keep
    // the order .cfg, .chk, tiles.
    entries.insert(entries.begin() + 1, {"VururMap/Mapdata/c7.chk", "[" + checks + "]"});
    return entries;
}

// How far the import had come when it was killed, from what it left.
enum Stage { kUntouched, kUnpacking, kMoving, kRegistered, kDone, kStages };
const char* const kStageNames[] = {"before unpacking", "unpacking or unpacked", "moving tile files",
                                   "registered, package not yet deleted", "finished"};

TEST_F(OfflinePackageImportTest, AKilledImportIsFinishedByTheNextStart) {
    // Each round: city 7 is held at version 1 and the Documents folder has
    // its version 2 package; a child imports it and is killed at a random
    // moment. The store must then hold version 1 or 2, version 2 only with
    // all its tile files in place and the package only gone once registered;
    // the next import must leave version 2 in place and the package gone.
    TempFolder prepared;
    const std::string seed = prepared.path() + "/round";
    fs::create_directories(seed + "/Documents");
    fs::create_directories(seed + "/store");
    SetModulePath(prepared.File("round/Documents/").GetData());
    {
        // The inner scope closes the store and the importer before the folder is copied as the
        // starting point of the rounds.
        COfflineRecordStore first(prepared.File("round/store/"), nullptr);
        COfflinePackageImport import(first, nullptr, prepared.File("round/base/"), prepared.File("round/Documents/"));
        MakeZip(seed + "/Documents/city.zip", CityPackage(1));
        ASSERT_EQ(import.Start(1), 1);
        import.Wait();
    }
    ASSERT_FALSE(fs::exists(seed + "/Documents/city.zip"));
    MakeZip(seed + "/Documents/city.zip", CityPackage(2));

    // Opens the store afresh, as a restart would, so it sees what reached the disk. Returns -1
    // when city 7 is absent, not finished, or has versions that differ from each other.
    auto version = [](const std::string& base) {
        COfflineRecordStore held(CVString((base + "/store/").c_str()), nullptr);
        EXPECT_EQ(held.LoadError(), "");
        COLUpdateRecord key;
        key.local.id = 7;
        COLUpdateRecord* found = nullptr;
        if (held.Command(COfflineRecordStore::kFind, &key, &found) != 1) return -1;
        const COLUpdateElement& l = found->local;
        const bool whole = l.state == COLUpdateElement::kFinished &&
                           l.dataVersion.Compare(l.cityVersion.GetData()) == 0 &&
                           l.mapVersion.Compare(l.cityVersion.GetData()) == 0;
        return whole ? static_cast<int>(WcsToInt(l.cityVersion.GetData())) : -1;
    };
    // Counts the tiles whose bytes match the given version exactly; a tile cut short matches
    // neither version.
    auto tilesAt = [](const std::string& base, int version) {
        int n = 0;
        for (int i = 0; i < kTiles; ++i) n += ReadWholeFile(DatPath(base, i)) == Payload(version * 100 + i, 2048);
        return n;
    };

    // One import undisturbed, to know how long one takes here.
    const std::string calibration = prepared.path() + "/calibration";
    fs::copy(seed, calibration, fs::copy_options::recursive);
    // Imports in a child process and kills it after killAfter, or, when that is negative, once the
    // child reports that the import is done. Returns the time up to the kill, which includes
    // starting the process and opening the store, or -1 if no pipe could be made.
    auto runChild = [&](const std::string& base, std::chrono::microseconds killAfter) {
        SetModulePath(CVString((base + "/Documents/").c_str()).GetData());
        int report[2];
        if (pipe(report) != 0) return std::chrono::microseconds(-1);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            // Store and importer are created after the fork because threads do not carry over into
            // a child.
            COfflineRecordStore store(CVString((base + "/store/").c_str()), nullptr);
            COfflinePackageImport import(store, nullptr, CVString((base + "/base/").c_str()),
                                         CVString((base + "/Documents/").c_str()));
            // _exit leaves without running the test framework's cleanup, or destructors inherited
            // from the parent, in the child.
            if (import.Start(1) != 1) _exit(2);
            import.Wait();
            const char done = 1;
            if (write(report[1], &done, 1) != 1) _exit(1);
            // Stays alive after reporting, so that the parent's signal ends it in every successful
            // case and no destructor gets to tidy up.
            for (;;) pause();
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // below return 0 instead of blocking for good.
        close(report[1]);
        if (killAfter.count() < 0) {
            char done = 0;
            if (read(report[0], &done, 1) != 1) ADD_FAILURE() << "the undisturbed import did not end";
        } else {
            std::this_thread::sleep_for(killAfter);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        kill(child, SIGKILL);
        close(report[0]);
        int status = 0;
        // Reaps the child and makes sure it is gone before its files are examined.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << WEXITSTATUS(status);
        return took;
    };
    const auto once = runChild(calibration, std::chrono::microseconds(-1));
    ASSERT_GT(once.count(), 0);
    ASSERT_EQ(version(calibration), 2);
    ASSERT_EQ(tilesAt(calibration, 2), kTiles);

    const unsigned randomSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(randomSeed));
    std::mt19937 random(randomSeed);
    // An import round syncs every tile it moves: the suite's default is small (a busy disk made
    // rounds take seconds); CORVANE_KILL_ROUNDS=300 runs the long loop by hand.
    const char* roundsText = std::getenv("CORVANE_KILL_ROUNDS");
    // Unset, zero, negative or non-numeric text all give 8 rounds.
    const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 8;
    int stages[kStages] = {};
    for (int round = 0; round < rounds; ++round) {
        const std::string base = prepared.path() + "/r" + std::to_string(round);
        fs::copy(seed, base, fs::copy_options::recursive);
        // The delay runs from 0 to 120 % of an undisturbed import, so some kills land after the
        // end. If one import takes 10000 us, the remainder is taken by 12001 and the delay is 0 to
        // 12000 us.
        runChild(base, std::chrono::microseconds(random() % (once.count() * 6 / 5 + 1)));

        const int held = version(base);
        const bool package = fs::exists(base + "/Documents/city.zip");
        const int newTiles = tilesAt(base, 2);
        ASSERT_TRUE(held == 1 || held == 2) << "round " << round << ": the store holds " << held;
        if (held == 2) {
            EXPECT_EQ(newTiles, kTiles) << "round " << round << ": registered before its tile files were in place";
        } else {
            EXPECT_TRUE(package) << "round " << round << ": the package went before its city was registered";
            // While version 1 is registered, each tile must be wholly old or wholly new. A sum
            // below 24 would mean that a kill left one absent or half written.
            EXPECT_EQ(newTiles + tilesAt(base, 1), kTiles) << "round " << round;
        }
        // All new tiles in place while the store still says version 1 counts as moving, since
        // registration comes last. Without new tiles, the unpacked c7.cfg tells whether unpacking
        // had begun.
        Stage stage =
            held == 2 ? (package ? kRegistered : kDone)
                      : (newTiles > 0 ? kMoving
                                      : (fs::exists(base + "/base/VururMap/Mapdata/c7.cfg") ? kUnpacking : kUntouched));
        ++stages[stage];

        // The next start.
        SetModulePath(CVString((base + "/Documents/").c_str()).GetData());
        {
            // This import runs in the test process on whatever the killed child left, with a store
            // freshly loaded from disk.
            COfflineRecordStore store(CVString((base + "/store/").c_str()), nullptr);
            COfflinePackageImport import(store, nullptr, CVString((base + "/base/").c_str()),
                                         CVString((base + "/Documents/").c_str()));
            ASSERT_EQ(import.Start(1), 1);
            import.Wait();
        }
        // The outcome must be the same for every stage; the stage name in the message tells where
        // the kill had struck.
        EXPECT_EQ(version(base), 2) << "round " << round << " (" << kStageNames[stage] << ")";
        EXPECT_EQ(tilesAt(base, 2), kTiles) << "round " << round << " (" << kStageNames[stage] << ")";
        EXPECT_FALSE(fs::exists(base + "/Documents/city.zip")) << "round " << round;
        EXPECT_FALSE(fs::exists(base + "/base/" + COfflinePackageImport::kJournalFile)) << "round " << round;
        // The checks above do not end the test by themselves, so this stops at the first bad round
        // before its folder is removed.
        if (HasFailure()) return;
        fs::remove_all(base);
    }
    std::printf("kills %d (one import takes about %lld us here):", rounds, static_cast<long long>(once.count()));
    // The tally shows how the kills spread over the stages. It is not asserted, because random
    // moments need not hit each one.
    for (int s = 0; s < kStages; ++s) std::printf(" %s %d;", kStageNames[s], stages[s]);
    std::printf(" every one finished by the next start\n");
}

}  // namespace mapengine::testing
}  // namespace mapengine::testing
