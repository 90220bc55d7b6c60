/*
 * Checks a disk cache that keeps blocks of background POIs under a text key, one temporary file
 * per key and five keys at most. Store writes the blocks of a key; Lookup fills the wanted blocks
 * that it finds and lists the others as missing. The cache places its files under the module path,
 * so the fixture points that path at a fresh directory before a test and restores it afterwards.
 * The tests cover replacement, eviction with reuse of file names, and files whose contents do not
 * match what was stored.
 */
#include "map/engine/search/poi_bkg_cache.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "map/engine/runtime/vfile.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

// A module path of its own for each test, so the temporary files land there.
class PoiBkgCacheTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        GetModulePath(saved_, 512);
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/poibkgXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The cache appends its file names directly to the module path, so the slash has to be
        // part of it.
        dir_ = std::string(pattern) + "/";
        // The module path is a zero-terminated string of 16-bit units. The directory name is plain
        // ASCII, so widening it character by character is enough.
        std::vector<unsigned short> units(dir_.begin(), dir_.end());
        units.push_back(0);
        SetModulePath(units.data());
    }
    void TearDown() override {
        SetModulePath(saved_);
        // The files go first, because rmdir removes only an empty directory. Five names cover all
        // slots, and unlink simply fails for those that a test never created.
        for (int i = 0; i < 5; ++i) unlink(file(i).c_str());
        rmdir(dir_.c_str());
        EngineTest::TearDown();
    }
    std::string file(int n) const { return dir_ + "POIBKGDATA" + std::to_string(n) + ".TMP"; }
    static bool exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    // Builds a block with numbered records. With 0 records it serves both as a request for Lookup
    // to fill and as a block that is really empty.
    static tag_PoiBkgDataElem Block(int level, int x, int y, int records, const char* name = "p") {
        tag_PoiBkgDataElem b;
        b.level = level;
        b.x = x;
        b.y = y;
        for (int i = 0; i < records; ++i) {
            tag_PoiBkgBaseData r;
            std::snprintf(r.name, sizeof r.name, "%s%d", name, i);
            std::snprintf(r.uid, sizeof r.uid, "u%d", i);
            r.x = 1000.0 + i;
            r.y = 2000.0 + i;
            b.pois.Add(r);
        }
        return b;
    }

    unsigned short saved_[512] = {};
    std::string dir_;
};

TEST_F(PoiBkgCacheTest, StoredBlocksComeBackAndOthersAreMissing) {
    CPoiBkgCache cache;
    CRecordArray<tag_PoiBkgDataElem> blocks;
    blocks.Add(Block(15, 1, 2, 3));
    blocks.Add(Block(15, 1, 3, 0));
    ASSERT_TRUE(cache.Store(CVString("bank"), blocks));
    EXPECT_EQ(S(cache.GetPath(0)), std::u16string(dir_.begin(), dir_.end()) + u"POIBKGDATA0.TMP");

    CRecordArray<tag_PoiBkgDataElem> wanted;
    wanted.Add(Block(15, 1, 2, 0));
    wanted.Add(Block(15, 1, 3, 0));
    wanted.Add(Block(15, 9, 9, 0));
    CRecordArray<tag_PoiBkgDataElem> missing;
    // Lookup returns true once the key is known, even though one block is not found. Callers have
    // to read the missing list to learn whether the answer is complete.
    ASSERT_TRUE(cache.Lookup(CVString("bank"), wanted, missing));
    ASSERT_EQ(wanted[0].pois.GetSize(), 3);
    EXPECT_STREQ(wanted[0].pois[2].name, "p2");
    EXPECT_STREQ(wanted[0].pois[2].uid, "u2");
    EXPECT_EQ(wanted[0].pois[2].y, 2002.0);
    EXPECT_EQ(wanted[1].pois.GetSize(), 0) << "an empty block is cached too";
    ASSERT_EQ(missing.GetSize(), 1);
    EXPECT_EQ(missing[0].x, 9);

    // A key never stored: every block is missing.
    EXPECT_FALSE(cache.Lookup(CVString("other"), wanted, missing));
    // Three and not four: the list still held one block from the call before, so Lookup starts it
    // afresh.
    EXPECT_EQ(missing.GetSize(), 3);

    // Stored twice: the newer records win.
    CRecordArray<tag_PoiBkgDataElem> again;
    again.Add(Block(15, 1, 2, 1, "new"));
    ASSERT_TRUE(cache.Store(CVString("bank"), again));
    ASSERT_TRUE(cache.Lookup(CVString("bank"), wanted, missing));
    // One record replaces the earlier three. Neither the file nor the reused request block adds
    // old records to new ones.
    ASSERT_EQ(wanted[0].pois.GetSize(), 1);
    EXPECT_STREQ(wanted[0].pois[0].name, "new0");
    // Storing no blocks is refused, even for a key that is already cached.
    EXPECT_FALSE(cache.Store(CVString("bank"), CRecordArray<tag_PoiBkgDataElem>()));
}

TEST_F(PoiBkgCacheTest, SixthKeyEvictsTheOldestAndReusesItsFileName) {
    CPoiBkgCache cache;
    CRecordArray<tag_PoiBkgDataElem> blocks;
    blocks.Add(Block(15, 1, 2, 1));
    // Six different keys go through five slots, so storing key5 pushes out key0.
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(cache.Store(CVString(("key" + std::to_string(k)).c_str()), blocks));
    EXPECT_EQ(cache.GetCount(), 5);
    EXPECT_EQ(cache.FindKey(CVString("key0")), -1);
    // The newest element sits at index 0. It takes over the file name POIBKGDATA0.TMP, which key0
    // gave up, so an index in the cache and the number in a file name are unrelated.
    EXPECT_EQ(cache.FindKey(CVString("key5")), 0);
    EXPECT_EQ(S(cache.GetPath(0)), std::u16string(dir_.begin(), dir_.end()) + u"POIBKGDATA0.TMP");
    // A known key in a full cache still loses the oldest element first.
    ASSERT_TRUE(cache.Store(CVString("key5"), blocks));
    // Making room comes before looking for the key: key1 is dropped from the five, then key5 is
    // found and needs no new element, which leaves four.
    EXPECT_EQ(cache.GetCount(), 4);
    EXPECT_EQ(cache.FindKey(CVString("key1")), -1);
    cache.Clear();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(exists(file(i))) << i;
}

// A file cut short, or left by an earlier run, never yields records the file
// does not hold.
TEST_F(PoiBkgCacheTest, DamagedOrStaleFilesAreReadSafely) {
    // A stale file under the first name: a new element starts it empty.
    FILE* stale = std::fopen(file(0).c_str(), "wb");
    ASSERT_NE(stale, nullptr);
    std::fputs("left over from an earlier run", stale);
    std::fclose(stale);
    CPoiBkgCache cache;
    CRecordArray<tag_PoiBkgDataElem> blocks;
    blocks.Add(Block(15, 1, 2, 2));
    ASSERT_TRUE(cache.Store(CVString("k"), blocks));
    struct stat st {};
    ASSERT_EQ(stat(file(0).c_str(), &st), 0);
    // The file is exactly a 4-byte count and two records. Any of the stale text kept in front or
    // behind would make it longer.
    EXPECT_EQ(st.st_size, 4 + 2 * CPoiBkgCache::kRecordBytes);

    // The count still says 2 but only one record is left. The block must then be reported missing
    // as a whole, not returned with the one record that could be read.
    ASSERT_EQ(truncate(file(0).c_str(), 4 + CPoiBkgCache::kRecordBytes), 0);
    CRecordArray<tag_PoiBkgDataElem> wanted;
    wanted.Add(Block(15, 1, 2, 0));
    CRecordArray<tag_PoiBkgDataElem> missing;
    cache.Lookup(CVString("k"), wanted, missing);
    EXPECT_EQ(missing.GetSize(), 1) << "a count beyond the file is a missing block";
    EXPECT_EQ(wanted[0].pois.GetSize(), 0);
}

}  // namespace
}  // namespace mapengine::testing
