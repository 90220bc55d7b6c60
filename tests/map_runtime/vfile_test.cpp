/*
 * Checks the engine's file layer against a real file system: open flags and positions, directory
 * handling, listing by extension, zip extraction, package listing and the device queries. Each
 * test gets a fresh fixture object, so it has a home folder of its own and leaves no files for the
 * next. Tests act through engine calls on paths under that home, then look at the result with
 * plain stat and stream reads, so the engine is not judged by its own answers. Zip tests first
 * write their archives with the zip library, which lets them include entries an ordinary package
 * would not have.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "map/engine/runtime/vfile.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/support/temp_home.h"
#include "zip.h"

namespace mapengine {
namespace {

using testing::S;

class VFileTest : public testing::EngineTest {
protected:
    CVString P(const std::string& relative) const { return CVString(home_.file(relative).c_str()); }
    static bool Exists(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
    }
    // A missing file reads as an empty string, so comparing with non-empty content also proves
    // that the file exists.
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::TempHome home_;
};

TEST_F(VFileTest, OpenFlagsReadWriteAndPositions) {
    CVFile f;
    EXPECT_EQ(f.Open(P("missing.bin"), kFileRead), 0);
    EXPECT_FALSE(f.IsOpened());
    EXPECT_EQ(f.Open(P("missing.bin"), kFileUpdate), 0) << "update needs an existing file";
    ASSERT_EQ(f.Open(P("data.bin"), kFileCreate | kFileUpdate), 1);
    EXPECT_EQ(f.Write("0123456789abcdef", 16), 16);
    EXPECT_EQ(f.Write("x", 0), 0);
    EXPECT_EQ(f.Seek(10, 0), 10);
    EXPECT_EQ(f.GetLength(), 16);
    EXPECT_EQ(f.GetPosition(), 10) << "GetLength keeps the position";
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 0), 0);
    // The ten digits fill offsets 0 to 9, so three bytes read from position 10 are "abc".
    EXPECT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(f.SeekToEnd(), 16);
    f.SeekToBegin();
    EXPECT_EQ(f.GetPosition(), 0);

    // Opening again on an open object closes the old file first.
    ASSERT_EQ(f.Open(P("data.bin"), kFileUpdate), 1);
    // Update without create keeps the old content and starts at position 0, so only the first two
    // of the 16 bytes change: "01" becomes "ZZ".
    EXPECT_EQ(f.Write("ZZ", 2), 2);
    f.Close();
    EXPECT_FALSE(f.IsOpened());
    // A second close must be harmless, and reads and seeks on the closed object then return 0.
    f.Close();
    EXPECT_EQ(Slurp(home_.file("data.bin")), "ZZ23456789abcdef");
    EXPECT_EQ(f.Read(buf, 3), 0);
    EXPECT_EQ(f.Seek(3, 0), 0);
    ASSERT_EQ(f.Open(P("data.bin"), 4098), 1);
    EXPECT_EQ(f.GetLength(), 0) << "create truncates";
}

TEST_F(VFileTest, DirectoriesRenameAndRemove) {
    const std::string deep = home_.file("a/b/c");
    EXPECT_EQ(CVFile::IsDirectoryExist(P("a/b/c")), 0);
    EXPECT_EQ(CVFile::CreateDirectory(P("a/b/c")), 1);
    EXPECT_EQ(CVFile::IsDirectoryExist(P("a/b/c")), 1);
    EXPECT_EQ(CVFile::CreateDirectory(P("a/b/c/")), 1) << "an existing directory";
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    // The mask drops the file type bits that stat reports along with the permissions, leaving
    // owner-only access to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    { std::ofstream(home_.file("src.txt")) << "payload"; }
    // Neither x nor x/y exists yet, so the rename has to create the target's parent folders
    // itself.
    EXPECT_EQ(CVFile::Rename(P("src.txt"), P("x/y/dst.txt")), 1);
    EXPECT_FALSE(Exists(home_.file("src.txt")));
    EXPECT_EQ(Slurp(home_.file("x/y/dst.txt")), "payload");
    EXPECT_EQ(CVFile::Rename(P("nothing.txt"), P("x/z.txt")), 0);
    EXPECT_EQ(CVFile::Remove(P("x/y/dst.txt")), 1);
    EXPECT_EQ(CVFile::Remove(P("x/y/dst.txt")), 0);
}

TEST_F(VFileTest, FindFilesMatchesTheExtensionAnywhere) {
    CVFile::CreateDirectory(P("tiles"));
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the listing starts.
    for (const char* name : {"a.dat", "b.dat.bak", ".hidden.dat", "c.txt"})
        std::ofstream(home_.file(std::string("tiles/") + name)) << "x";
    auto list = [&](const char* ext) {
        CVString dir(P("tiles"));
        CVArray<CVString> out;
        CVFile::FindFiles(dir, CVString(ext), out);
        std::vector<std::u16string> names;
        for (int i = 0; i < out.GetSize(); ++i) names.push_back(S(out[i]));
        // Directory order is not defined, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(list("dat"), (std::vector<std::u16string>{u"a.dat", u"b.dat.bak"}));
    EXPECT_EQ(list(".dat"), list("dat"));
    // An empty extension matches every visible name; .hidden.dat stays out here as it did for
    // "dat", although it ends in that extension.
    EXPECT_EQ(list(""), (std::vector<std::u16string>{u"a.dat", u"b.dat.bak", u"c.txt"}));
    CVString missing(P("none"));
    CVArray<CVString> out;
    EXPECT_EQ(CVFile::FindFiles(missing, CVString("dat"), out), 0);
    CVString tooLong(std::string(300, 'a').c_str());
    EXPECT_EQ(CVFile::FindFiles(tooLong, CVString("dat"), out), 0);
}

// Writes a zip with the given entries; an entry whose data is null is a
// directory, `link` marks a symbolic-link entry.
struct Entry {
    std::string name;
    // Empty data writes no bytes; the trailing slash in a name such as "maps/" is what marks a
    // directory. For a link this holds the target path.
    std::string data;
    bool link = false;
};

// Returns void because the fatal assertions need it; a failure in here ends only this helper, and
// the calling test runs on.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zf, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        // Unix mode bits sit in the upper 16 bits of the external attributes, hence the shift.
        if (e.link) info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        // The version value has 3 (Unix) in its high byte and 20 (zip 2.0) in its low byte; the
        // host byte tells a reader to take the upper attribute bits as a Unix mode, without which
        // the link entry could pass for a plain file.
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, (3 << 8) | 20 /* made on unix */, 0, 0),
                  ZIP_OK);
        if (!e.data.empty()) zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

TEST_F(VFileTest, UnzipExtractsDirectoriesAndFiles) {
    MakeZip(home_.file("pkg.zip"), {{"maps/", ""}, {"maps/city.dat", "tiles"}, {"conf.cfg", "cfg"}});
    EXPECT_EQ(UnzipAll(P("pkg.zip"), P("out")), 1);
    EXPECT_EQ(Slurp(home_.file("out/maps/city.dat")), "tiles");
    EXPECT_EQ(Slurp(home_.file("out/conf.cfg")), "cfg");

    EXPECT_EQ(UnzipCfg(P("pkg.zip"), P("cfgonly"), CVString()), 1);
    EXPECT_EQ(Slurp(home_.file("cfgonly/conf.cfg")), "cfg");
    EXPECT_FALSE(Exists(home_.file("cfgonly/maps/city.dat")));

    MakeZip(home_.file("nocfg.zip"), {{"a.txt", "a"}});
    // An archive with no cfg entry counts as a failure, and its other files are not extracted.
    EXPECT_EQ(UnzipCfg(P("nocfg.zip"), P("none"), CVString()), 0);
    EXPECT_FALSE(Exists(home_.file("none/a.txt")));
    EXPECT_EQ(UnzipAll(P("missing.zip"), P("out2")), 0);
}

TEST_F(VFileTest, UnzipRefusesNamesThatLeaveTheTarget) {
    struct Case {
        const char* what;
        Entry entry;
        std::string escaped;  // a path that must not appear
    } cases[] = {
        {"parent", {"../evil.txt", "x"}, "evil.txt"},
        {"nested parent", {"a/../../evil2.txt", "x"}, "evil2.txt"},
        {"absolute", {home_.file("abs.txt"), "x"}, "abs.txt"},
        {"link", {"link", home_.file("victim"), true}, "out/link"},
    };
    // Targets resolve against out: "a/../../evil2.txt" climbs from out/a to the home itself, so
    // the file would land beside out, where the check looks.
    for (const Case& c : cases) {
        const std::string zip = home_.file(std::string(c.what) + ".zip");
        MakeZip(zip, {c.entry});
        EXPECT_EQ(UnzipAll(CVString(zip.c_str()), P("out")), 0) << c.what;
        EXPECT_FALSE(Exists(home_.file(c.escaped))) << c.what;
    }
}

TEST_F(VFileTest, ZipPackagesAreListedFromTheDocumentsFolder) {
    CVFile::CreateDirectory(P("Documents"));
    MakeZip(home_.file("Documents/beijing.zip"), {{"a.txt", "abc"}});
    std::ofstream(home_.file("Documents/notes.txt")) << "x";
    SetModulePath(testing::U(u"").data());
    std::string docs = home_.file("Documents") + "/";
    SetModulePath(CVString(docs.c_str()).GetData());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CVArray<tagZipPackageInfo> out;
    // notes.txt lies in the same folder, so a count of 1 shows that only the zip is listed.
    EXPECT_EQ(FindZipPackages(0, out), 1);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(S(out[0].name), u"beijing.zip");
    EXPECT_GT(out[0].size, 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(cwd, after) << "the working directory stays";
}

TEST_F(VFileTest, DeviceQueries) {
    CVString id, again;
    GetDeviceId(id);
    GetDeviceId(again);
    EXPECT_GE(id.GetLength(), 32);
    EXPECT_EQ(id.Compare(again), 0) << "stable within one home";
    // Reading the stored file directly shows that the identifier is persisted, not merely held in
    // memory between the two calls.
    std::ifstream stored(home_.file("Library/device_identifier"));
    std::string storedId;
    stored >> storedId;
    EXPECT_EQ(id.Compare(storedId.c_str()), 0) << "kept in the application home";
    CVString imei;
    GetImei(imei);
    EXPECT_EQ(imei.GetLength(), 15);
    tagScreenInfo screen{};
    SetScreenMetrics(320, 480, 326, 326);
    EXPECT_EQ(GetScreenInfo(&screen), 1);
    EXPECT_EQ(screen.width, 320);
    EXPECT_EQ(screen.dpiY, 326);
    tagDiskSpaceInfo disk{};
    EXPECT_EQ(GetDiskSpaceInfo(&disk), 1);
    EXPECT_GT(disk.total, 0);
}

}  // namespace
}  // namespace mapengine
