// Offline packages end to end on the import thread: zip files in the
// Documents folder are judged, unpacked smallest first, verified, moved into
// the offline tile folder and registered; the interface hears each step.

#include <minizip/zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "map/engine/core/offline_package_import.h"
#include "map/engine/core/offline_record_store.h"
#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/msg_queue.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

void MakeZip(const std::string& path, const Entries& entries) {
    zipFile zf = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zf, nullptr);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        if (!data.empty()) zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

std::string Cfg(int id, const std::string& v, int size) {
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
    const std::vector<unsigned char> bytes = Payload(id, 2048);
    char s[33], e[33];
    MD5::HexDigest(s, bytes.data(), 1024);
    MD5::HexDigest(e, bytes.data() + 1024, 1024);
    const std::string city = "c" + std::to_string(id);
    return {{"VururMap/Mapdata/" + city + ".cfg", Cfg(id, version, dataSize)},
            {"VururMap/Mapdata/" + city + ".chk", "[{\"size\":2048,\"name\":\"" + tile + "\",\"smd5\":\"" +
                                                      std::string(s) + "\",\"emd5\":\"" + std::string(e) + "\"}]"},
            {"VururMap/Mapdata/1_34/" + tile, std::string(bytes.begin(), bytes.end())}};
}

class OfflinePackageImportTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(dir.NativeFile("Documents"));
        fs::create_directories(dir.NativeFile("base"));
        fs::create_directories(dir.NativeFile("store"));
        unsigned short saved[512] = {};
        GetModulePath(saved, 512);
        savedModule = CVString(saved);
        SetModulePath(dir.File("Documents/").GetData());
        store = std::make_unique<COfflineRecordStore>(dir.File("store/"), nullptr);
        import = std::make_unique<COfflinePackageImport>(
            *store,
            [this](int q, unsigned m, int w, int l) {
                if (q == 2 && m == EMSG_OFFLINE_STATE) posted.emplace_back(w, l);
    },
            dir.File("base/"), dir.File("Documents/"));
} void TearDown() override {
    import.reset();
    store.reset();
    SetModulePath(savedModule.GetData());
    EngineTest::TearDown();
}
std::string Doc(const std::string& name) { return dir.NativeFile("Documents/" + name); }
int Stored(int id) {
    COLUpdateRecord key;
    key.local.id = id;
    COLUpdateRecord* found = nullptr;
    return store->Command(COfflineRecordStore::kFind, &key, &found) == 1 ? found->local.state : -1;
}

TempFolder dir;
CVString savedModule;
std::unique_ptr<COfflineRecordStore> store;
std::unique_ptr<COfflinePackageImport> import;
std::vector<std::pair<int, int>> posted;
};  // namespace

TEST_F(OfflinePackageImportTest, PackagesAreUnpackedSmallestFirstAndRegistered) {
    MakeZip(Doc("big.zip"), Package(2, "5", 9000, "12_345.map"));
    MakeZip(Doc("small.vmap.zip"), Package(1, "5", 10, "12_346.map"));
    MakeZip(Doc("broken.zip"), {{"VururMap/Mapdata/x.cfg", "[{]"}});
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {6, 2}, {5, 0}, {3, 1}}));
    EXPECT_EQ(Stored(1), COLUpdateElement::kFinished);
    EXPECT_EQ(Stored(2), COLUpdateElement::kFinished);
    EXPECT_EQ(ReadWholeFile(dir.NativeFile("base/data/1_34/12_345.dat")), Payload(2, 2048));
    EXPECT_FALSE(fs::exists(Doc("big.zip")));
    EXPECT_FALSE(fs::exists(Doc("small.vmap.zip")));
    EXPECT_TRUE(fs::exists(Doc("broken.zip")));
    EXPECT_EQ(import->ImportedPackages(), 2);
    EXPECT_EQ(import->IsImporting(), 0);
    EXPECT_EQ(import->IsImportBusy(), 0);
    EXPECT_EQ(import->IsEnabled(), 0);
}

TEST_F(OfflinePackageImportTest, UnpackingStopsAtTheDeclaredSizeAndAFailureIsNotCarriedOver) {
    // Declares 10 bytes of data and unpacks to 3 MiB of zeros.
    Entries bomb = Package(5, "1", 10, "12_345.map");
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
    MakeZip(Doc("good.zip"), Package(6, "1", 10, "12_346.map"));
    posted.clear();
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 1}, {5, 0}}));
    EXPECT_EQ(Stored(6), COLUpdateElement::kFinished);
}

TEST_F(OfflinePackageImportTest, OlderPackagesAndEmptyFoldersReportFailure) {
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
    EXPECT_EQ(import->CheckPackage(CVString("old.zip"), &info), 2);
    MakeZip(Doc("same.zip"), Package(3, "6", 10, "12_345.map"));
    EXPECT_EQ(import->CheckPackage(CVString("same.zip"), &info), 3);
    EXPECT_EQ(info.version.Compare("6.6.6"), 0);
    fs::remove(Doc("same.zip"));
    // An entry leaving the base folder makes the package fail to unpack.
    Entries evil = Package(4, "1", 10, "12_345.map");
    evil.insert(evil.begin(), {"../../escaped.txt", "x"});
    MakeZip(Doc("evil.zip"), evil);
    ASSERT_EQ(import->Start(1), 1);
    import->Wait();
    EXPECT_FALSE(fs::exists(dir.NativeFile("escaped.txt")));
    EXPECT_EQ(posted, (std::vector<std::pair<int, int>>{{2, 1}, {6, 0}, {5, 1}, {3, 2}}));
    EXPECT_TRUE(fs::exists(Doc("old.zip")));
}

}  // namespace mapengine::testing
}  // namespace mapengine::testing
