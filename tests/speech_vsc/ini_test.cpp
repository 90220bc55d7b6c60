/*
 * Checks the parser and lookups for ini files on an ini_object, and the shared object handed out
 * by the manager. Text or a file is loaded into a list of entries holding section, key and value,
 * which the typed getters then search. Comments and blank lines are entries as well, so that
 * writing the file back can keep them. The manager test opens a file, adds an entry and closes
 * with write-back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/vsc/port/ini.h"
#include "tests/speech_vsc/test_support.h"

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override { ini_ = ini_object_new(); }
    void TearDown() override { ini_object_free(ini_); }

    int load(const std::string& text) { return ini_load_string(ini_, text.data(), (int)text.size()); }

    // Flattens the list to "section|key|value" in list order, so a test sees grouping and order as
    // well as content. Comments and blank lines show an empty key.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (isplist_node* n = isplist_first(ini_->entries); n; n = isplist_next(ini_->entries, n)) {
            auto* e = static_cast<ini_entry*>(isplist_data(n));
            out.push_back(std::string(e->section) + "|" + e->key + "|" + e->value);
        }
        return out;
    }

    // Only VSP_ERR_NOT_FOUND becomes "<absent>". After any other result the buffer is returned,
    // which still reads "default" if the lookup wrote nothing.
    std::string get(const char* section, const char* key) {
        char buf[64] = "default";
        int len = sizeof buf;
        int ret = ini_get_string(ini_, section, key, buf, &len, nullptr);
        return ret == VSP_ERR_NOT_FOUND ? "<absent>" : std::string(buf);
    }

    ini_object* ini_ = nullptr;
};

TEST_F(IniTest, LinesSectionsCommentsAndRepeatedKeys) {
    EXPECT_EQ(load("; lead comment\n"
                   "early = dropped\n"
                   "[logger]\n"
                   "  level = 31  \n"
                   "level = 7\n"
                   "novalue\n"
                   "# note\n"
                   "[asr]\n"
                   "level = 2\n"
                   "[logger]\n"
                   "file = x.log\n"
                   "\n"
                   "[ tail ]\n"
                   "k=v=w"),
              0);
    // Entries are grouped by section: file and the blank line come from the second [logger] block
    // but stand before asr. The first level wins, a line without "=" is dropped, and so is a key
    // before any section, though a comment there is kept. Section names keep their blanks, and a
    // line is split at its first "=".
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "||; lead comment",
                             "logger|level|31",
                             "logger||# note",
                             "logger|file|x.log",
                             "logger||",
                             "asr|level|2",
                             " tail |k|v=w",
                         }));
    EXPECT_EQ(get("logger", "level"), "31");
    EXPECT_EQ(get("", "early"), "<absent>");
    EXPECT_EQ(get(" tail ", "k"), "v=w");  // last line without newline is kept whole
}

TEST_F(IniTest, LoadStringReportsRepeatedKeyOfTheLastEntry) {
    // The result is that of the last entry. In the test above a repeated key in the middle still
    // gave 0.
    EXPECT_EQ(load("[s]\na=1\na=2\n"), VSP_ERR_REPEATED_KEY);
    EXPECT_EQ(get("s", "a"), "1");
    EXPECT_EQ(ini_load_string(ini_, nullptr, 0), VSP_ERR_INVALID_DATA);
}

TEST_F(IniTest, TypedLookups) {
    load(
        "[s]\nnum = 42\nbig = 99999\nword = abc\nempty =\nT = TRUE\nf = false\nzero = 0\n"
        "seven = 7\n");
    // v starts at -5, outside the range 10 to 1000, so a row expecting -5 shows that nothing was
    // written. An empty value does that and still returns 0.
    struct IntCase {
        const char* key;
        int expected_ret;
        int expected;
    } ints[] = {
        {"num", 0, 42},
        {"big", 0, 1000},  // lowered to the maximum
        {"word", 0, 10},   // no digits: 0, raised to the minimum
        {"empty", 0, -5},  // default kept
        {"missing", VSP_ERR_NOT_FOUND, -5},
    };
    for (const auto& c : ints) {
        int v = -5;
        EXPECT_EQ(ini_get_int(ini_, "s", c.key, &v, 10, 1000), c.expected_ret) << c.key;
        EXPECT_EQ(v, c.expected) << c.key;
    }
    // Unlike the integer lookup, an empty value is written here, as 1. A nonzero number counts as
    // true and a word that is not a truth value as false.
    struct BoolCase {
        const char* key;
        int expected;
    } bools[] = {{"T", 1}, {"f", 0}, {"zero", 0}, {"seven", 1}, {"word", 0}, {"empty", 1}};
    for (const auto& c : bools) {
        int v = -1;
        EXPECT_EQ(ini_get_bool(ini_, "s", c.key, &v), 0) << c.key;
        EXPECT_EQ(v, c.expected) << c.key;
    }
    int v = -1;
    EXPECT_EQ(ini_get_bool(ini_, "s", "missing", &v), VSP_ERR_NOT_FOUND);

    char small[4];
    int len = sizeof small;
    EXPECT_EQ(ini_get_string(ini_, "s", "num", small, &len, nullptr), 0);
    EXPECT_STREQ(small, "42");
    // "abc" needs four bytes with its terminator. Given three, the call fails but leaves the
    // terminated start "ab".
    len = 3;
    EXPECT_EQ(ini_get_string(ini_, "s", "word", small, &len, nullptr), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(len, 3);
    // Lookups are case-sensitive.
    EXPECT_EQ(ini_get_int(ini_, "S", "num", &v, 0, 100), VSP_ERR_NOT_FOUND);
}

TEST_F(IniTest, AtMostTwoHundredEntries) {
    std::string text = "[s]\n";
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        text += "k" + n + "=" + n + "\n";
    }
    // The 50 entries over the limit are dropped and the load still returns 0; k0 to k199 fill the
    // 200 places.
    EXPECT_EQ(load(text), 0);
    EXPECT_EQ(isplist_count(ini_->entries), INI_MAX_ENTRIES);
    EXPECT_EQ(get("s", "k199"), "199");
    EXPECT_EQ(get("s", "k200"), "<absent>");
}

TEST_F(IniTest, LongLinesAreReadInPieces) {
    vsc_test::TempDataDir tmp;
    std::string path = tmp.path() + "/long.cfg";
    vsc_test::write_file(path, "[s]\nkey=" + std::string(500, 'v') + "\n");
    ASSERT_EQ(ini_load_file(ini_, path.c_str()), 0);
    // Larger than the whole line, so a shorter value can only come from the reading.
    char buf[600];
    int len = sizeof buf;
    ASSERT_EQ(ini_get_string(ini_, "s", "key", buf, &len, nullptr), 0);
    // One piece holds 399 characters, of which "key=" takes 4, leaving 395. The other 105 arrive
    // as a piece without "=" and are dropped.
    EXPECT_EQ(strlen(buf), 399u - 4u);
    EXPECT_EQ(ini_load_file(ini_, (tmp.path() + "/missing.cfg").c_str()), VSP_ERR_OPEN_FILE);
}

TEST(IniManager, SharedObjectAndWriteBackOnlyWhenFlagged) {
    vsc_test::TempDataDir tmp;
    std::string path = tmp.path() + "/w.cfg";
    vsc_test::write_file(path, "[a]\nx = 1\n");
    ini_object* ini = ini_mngr_init();
    EXPECT_EQ(ini->in_use, 1);
    ASSERT_EQ(ini_open(ini, path.c_str(), 3), 0);
    EXPECT_EQ(ini->open_flag, 3);
    ini_entry e = {"a", "y", const_cast<char*>("2")};
    // The object takes over the entry and its value, so both are heap copies and the test does not
    // free them.
    ini_entry* copy = static_cast<ini_entry*>(malloc(sizeof e));
    *copy = e;
    copy->value = strdup("2");
    ASSERT_EQ(ini_add_entry(ini, copy, 0), 0);
    ini->write_back = 1;
    EXPECT_EQ(ini_close(ini, 1), 0);
    EXPECT_EQ(vsc_test::read_file(path), "[a]\nx = 1\ny = 2\n");
    ini_mngr_fini();
    // The object is still read after ini_mngr_fini, so it has to outlive the manager's use of it.
    EXPECT_EQ(ini->in_use, 0);
}

TEST(IniManager, ClosingNothingIsAnInvalidParameter) {
    EXPECT_EQ(ini_close(nullptr, 0), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(ini_close(nullptr, 1), VSP_ERR_INVALID_PARA);
}

}  // namespace
