// Offline block files: paths, the fixed write order, incomplete files, tiles
// without picture, and lookups that create nothing.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "map/engine/core/storage/offline_data_cache.h"
#include "map/engine/core/tiles/tile_decode.h"
#include "tests/map_core/tile_test_util.h"

namespace mapengine::testing {
namespace {

class OfflineDataCacheTest : public EngineTest {
protected:
    // The engine must be up before the store is opened on its folder.
    void SetUp() override {
        EngineTest::SetUp();
        store.Init(dir.File("sdk/"), Text("10000001"), 0);
    }
    // The string is built from a bare pointer, so it needs the closing zero.
    static CVString Text(const std::string& s) {
        std::vector<unsigned short> u(s.begin(), s.end());
        u.push_back(0);
        return CVString(u.data());
    }
    static std::string Narrow(const CVString& s) {
        std::string out;
        for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
        return out;
    }
    // The payload is seeded from column, row and level, which lets Reads rebuild the expected
    // bytes without keeping them. Length 0 passes a null pointer and records a tile without
    // picture. The result is false when the tile is not the next one due in its block file.
    bool Write(int base, int x, int y, int minLevel, int maxLevel, int level, int length) {
        std::vector<unsigned char> bytes = Payload(x * 1000 + y + level, length);
        const std::string key = std::to_string(x) + "_" + std::to_string(y);
        return store.WriteGridData(base, Text(key), minLevel, maxLevel, level, length ? bytes.data() : nullptr, length);
    }
    // True only when the tile is found with exactly the expected length and bytes. The length is
    // compared first, so memcmp does not run past a shorter payload. The caller owns what ReadTile
    // hands back, hence the EngineFree.
    bool Reads(int base, int x, int y, int level, int length) {
        unsigned char* payload = nullptr;
        int got = 0;
        const std::string key = std::to_string(x) + "_" + std::to_string(y);
        if (!store.ReadTile(base, Text(key), level, payload, got)) return false;
        const bool same = got == length && std::memcmp(payload, Payload(x * 1000 + y + level, length).data(),
                                                       static_cast<size_t>(length)) == 0;
        EngineFree(payload);
        return same;
    }

    // Declared before the store, so the folder is destroyed after it.
    TempFolder dir;
    COfflineDataCache store;
};

TEST_F(OfflineDataCacheTest, BlockPathsAndLookupsThatCreateNothing) {
    CVString path;
    // From level 12 to base level 11 the key is halved: 6321_2345 becomes block 3160_1172. Its
    // folder is the block divided by ten, 316_117.
    ASSERT_TRUE(store.BuildBlockPath(Text("6321_2345"), 12, 11, path, false));
    EXPECT_EQ(Narrow(path), dir.path() + "/sdk/data/316_117/3160_1172.dat");
    // Seven levels down means dividing by 128: 6321 / 128 = 49 and 2345 / 128 = 18, in folder 4_1.
    // The last _18 of the file name is the level.
    ASSERT_TRUE(store.BuildBlockPath(Text("6321_2345"), 18, 11, path, false));
    EXPECT_EQ(Narrow(path), dir.path() + "/sdk/data/4_1/49_18_18.dat");
    // Negative keys are refused, and so is a level above the block's own, such as 2 for base level
    // 3.
    EXPECT_FALSE(store.BuildBlockPath(Text("5_-1"), 12, 11, path, false));
    EXPECT_FALSE(store.BuildBlockPath(Text("5_1"), 2, 3, path, false));
    unsigned char* payload = nullptr;
    int length = 0;
    EXPECT_FALSE(store.ReadTile(11, Text("6321_2345"), 12, payload, length));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sdk/data/316_117"));
}

// Block 5_6 holds one tile at level 3 and four at level 4, columns 10 to 11 and rows 12 to 13.
// Within a level the row runs fastest: 10_12, 10_13, 11_12, 11_13.
TEST_F(OfflineDataCacheTest, TilesGoInTheirFixedOrder) {
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Write(3, 10, 12, 3, 10, 4, 50));  // a level-4 tile before the level-3 one
    ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
    EXPECT_FALSE(Write(3, 11, 12, 3, 10, 4, 50));  // idx 2 of level 4 comes after idx 1
    ASSERT_TRUE(Write(3, 10, 12, 3, 10, 4, 60));
    ASSERT_TRUE(Write(3, 10, 13, 3, 10, 4, 0));  // a tile without picture
    EXPECT_TRUE(Reads(3, 5, 6, 3, 50));
    EXPECT_TRUE(Reads(3, 10, 12, 4, 60));
    EXPECT_FALSE(Reads(3, 11, 12, 4, 60));  // not written yet
    unsigned char* payload = nullptr;
    int length = 0;
    // A tile without picture reads successfully as a small marker record, which sets it apart from
    // a tile not yet written, where ReadTile fails.
    ASSERT_TRUE(store.ReadTile(3, Text("10_13"), 4, payload, length));
    EXPECT_EQ(length, kEmptyTileRecordSize);
    EXPECT_EQ(std::memcmp(payload, "taon", 4), 0);
    EXPECT_EQ(payload[4], 0);
    EngineFree(payload);
    // A second create resumes after the tiles already there.
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    // The tile without picture counts too, so the next one due is 11_12.
    EXPECT_EQ(count, 3);
}

TEST_F(OfflineDataCacheTest, LevelEighteenHasAFileOfItsOwn) {
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(11, Text("3160_1172"), 18, 18, count));
    const std::string file = dir.path() + "/sdk/data/316_117/3160_1172_18.dat";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Level 18 is seven levels below 11, so the block has 128 * 128 = 16384 tiles. The table has
    // its full size from the start, at eight bytes a tile.
    EXPECT_EQ(std::filesystem::file_size(file), 40u + 8u * 16384u);
    // The block's first tile at level 18: column 3160 * 128, row 1172 * 128.
    ASSERT_TRUE(Write(11, 3160 * 128, 1172 * 128, 18, 18, 18, 300));
    EXPECT_TRUE(Reads(11, 3160 * 128, 1172 * 128, 18, 300));
}

// The first four bytes of the file tell whether it is complete. While they say it is being
// written, both reads and writes are refused until CreateOfflineDat has recovered it.
TEST_F(OfflineDataCacheTest, AFileLeftBeingWrittenIsReadOnlyOnceRecoveredToItsCommittedTiles) {
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
    const std::string file = dir.path() + "/sdk/data/0_0/5_6.dat";
    std::vector<unsigned char> bytes = ReadWholeFile(file);
    ASSERT_GE(bytes.size(), 4u);
    // Marked in progress, with the bytes of an unfinished write behind the tile.
    std::memset(bytes.data(), 0xCC, 4);
    bytes.resize(bytes.size() + 77, 0x5A);
    WriteWholeFile(file, bytes);
    EXPECT_FALSE(Reads(3, 5, 6, 3, 50));
    EXPECT_FALSE(Write(3, 10, 12, 3, 10, 4, 60)) << "never appended to before it is recovered";
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    // The committed tile survives, and the download goes on from the second one.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(Reads(3, 5, 6, 3, 50));
    EXPECT_EQ(ReadWholeFile(file).size(), bytes.size() - 77) << "the unfinished bytes are cut off";
    ASSERT_TRUE(Write(3, 10, 12, 3, 10, 4, 60));
    EXPECT_TRUE(Reads(3, 10, 12, 4, 60));
}

TEST_F(OfflineDataCacheTest, AFileCutShortKeepsTheTilesBeforeTheCutAndGoesOnAfterThem) {
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
    ASSERT_TRUE(Write(3, 10, 12, 3, 10, 4, 60));
    ASSERT_TRUE(Write(3, 10, 13, 3, 10, 4, 70));
    const std::string file = dir.path() + "/sdk/data/0_0/5_6.dat";
    std::vector<unsigned char> bytes = ReadWholeFile(file);
    // The header still says complete with three tiles; the last one's bytes are gone.
    bytes.resize(bytes.size() - 30);
    WriteWholeFile(file, bytes);
    EXPECT_FALSE(Reads(3, 10, 13, 4, 70));
    // 11_12 is the next tile by the header's count, yet appending it here would put it behind a
    // broken one.
    EXPECT_FALSE(Write(3, 11, 12, 3, 10, 4, 80)) << "not appended at the cut";
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(Reads(3, 5, 6, 3, 50));
    EXPECT_TRUE(Reads(3, 10, 12, 4, 60));
    // With two tiles kept, the broken 10_13 is due again before 11_12.
    ASSERT_TRUE(Write(3, 10, 13, 3, 10, 4, 70));
    ASSERT_TRUE(Write(3, 11, 12, 3, 10, 4, 80));
    EXPECT_TRUE(Reads(3, 10, 13, 4, 70));
    EXPECT_TRUE(Reads(3, 11, 12, 4, 80));

    // Cut inside the tables: nothing of it can be trusted, the file is made anew.
    bytes = ReadWholeFile(file);
    // The tables of levels 3 to 10 take 174,900 bytes; a cut at 1000 falls within level 7's table,
    // which starts at 804.
    bytes.resize(1000);
    WriteWholeFile(file, bytes);
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Reads(3, 5, 6, 3, 50));
}

// A file whose level directory disagrees with the layout its tiles are
// written by (damaged, or brought in from elsewhere) gives no tile of the
// levels it misplaces and is made anew before anything is appended to it.
TEST_F(OfflineDataCacheTest, AFileWhoseDirectoryDisagreesIsNeitherReadNorAppendedTo) {
    // A 3..10 file: directory at 44 (8 levels), level 3's table at 108 (n and
    // one entry), level 4's at 120 (n and four entries).
    const struct {
        const char* what;
        int at;
        unsigned value;
    } damages[] = {
        {"level 4's table placed on level 3's", 44 + 8, 108},
        {"level 4's table one entry further", 44 + 8, 128},
        {"level 4's table size", 44 + 8 + 4, 12},
        {"level 4's entry count", 120, 1},
        {"the first level", 36, 4},
    };
    const std::string file = dir.path() + "/sdk/data/0_0/5_6.dat";
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // Without this, CreateOfflineDat would find the previous round's file and resume it.
        std::filesystem::remove(file);
        int count = -1;
        ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
        ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
        ASSERT_TRUE(Write(3, 10, 12, 3, 10, 4, 60));
        std::vector<unsigned char> bytes = ReadWholeFile(file);
        // Guards the positions in the table above: if the layout changes, the test stops here and
        // does not damage some other field.
        ASSERT_EQ(bytes[44 + 8], 120);
        for (int i = 0; i < 4; ++i) bytes[d.at + i] = static_cast<unsigned char>(d.value >> (8 * i));
        WriteWholeFile(file, bytes);

        unsigned char* payload = nullptr;
        int length = 0;
        EXPECT_FALSE(store.ReadTile(3, Text("10_12"), 4, payload, length)) << "read back " << length << " bytes";
        // The expectation above does not end the test, so a payload returned against it still has
        // to be freed.
        EngineFree(payload);

        // Made anew: the download starts the block again and every tile
        // reads back as itself.
        ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
        // Both tiles' bytes were still in the file, but with a directory that cannot be relied on
        // they are given up and the count starts from zero.
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(Reads(3, 5, 6, 3, 50));
        ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
        ASSERT_TRUE(Write(3, 10, 12, 3, 10, 4, 60));
        ASSERT_TRUE(Write(3, 10, 13, 3, 10, 4, 70));
        EXPECT_TRUE(Reads(3, 5, 6, 3, 50));
        EXPECT_TRUE(Reads(3, 10, 12, 4, 60));
        EXPECT_TRUE(Reads(3, 10, 13, 4, 70));
    }
}

TEST_F(OfflineDataCacheTest, AFileOfSeveralLevelsUnderALevelEighteenNameGivesNoTile) {
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(11, Text("3160_1172"), 11, 17, count));
    ASSERT_TRUE(Write(11, 3160, 1172, 11, 17, 11, 300));
    // A valid file of levels 11 to 17 now stands where the lookup for level 18 goes. Its level
    // directory lies where a level-18 file has its tile table, so reading it as one would take
    // directory numbers for a tile's place and length.
    std::filesystem::copy_file(dir.path() + "/sdk/data/316_117/3160_1172.dat",
                               dir.path() + "/sdk/data/316_117/3160_1172_18.dat");
    unsigned char* payload = nullptr;
    int length = 0;
    EXPECT_FALSE(
        store.ReadTile(11, Text(std::to_string(3160 * 128) + "_" + std::to_string(1172 * 128)), 18, payload, length))
        << "read back " << length << " bytes of the level directory";
    EngineFree(payload);
}

TEST_F(OfflineDataCacheTest, LookupsFillTilesThroughTheMemoryCache) {
    CGridDataCache memory;
    ASSERT_TRUE(memory.Init(CVString(), CVString(), 9, 0, 0));
    store.SetMemoryCache(&memory);
    int count = -1;
    ASSERT_TRUE(store.CreateOfflineDat(3, Text("5_6"), 3, 10, count));
    ASSERT_TRUE(Write(3, 5, 6, 3, 10, 3, 50));
    CGridDataArray tiles;
    tagGirdData t;
    t.level = 3;
    t.column = 5;
    t.row = 6;
    tiles.Add(t);
    // Column 7 belongs to a block with no file; its tile is left without data and does not disturb
    // the other one.
    t.column = 7;
    tiles.Add(t);
    store.LookupTiles(tiles);
    ASSERT_NE(tiles[0].data, nullptr);
    EXPECT_EQ(tiles[0].length, 50);
    EXPECT_EQ(tiles[1].data, nullptr);
    CGridDataArray again;
    again.Add(tiles[0]);
    // Clearing the pointer makes the second lookup find the tile by its key. Getting the same
    // address back shows that the store had placed the tile in the memory cache and that both
    // arrays share one buffer.
    again[0].data = nullptr;
    memory.Lookup(again);
    EXPECT_EQ(again[0].data, tiles[0].data);
}

}  // namespace
}  // namespace mapengine::testing
