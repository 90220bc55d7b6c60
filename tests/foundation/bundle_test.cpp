/*
 * Checks the strings-table parser on text in memory, then Bundle on real folders: lookups,
 * overlays, info values and resource paths. The Bundle tests share a fixture that fills a folder
 * in a temporary home, names it in the environment and resets the singletons, so that
 * Bundle::main() starts from those files. A test that changes the environment or the default table
 * afterwards has to reset the singletons again before it asks for the bundle. Overlays set on a
 * live bundle need no reset.
 */
#include "platform/foundation/bundle.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings_table.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Bundle;
using platform::StringTable;
using testsupport::ScopedEnv;
using testsupport::TempHome;
using testsupport::TempHomeTest;

// One table holds the accepted forms together, so a form that throws the parser off also spoils
// the entries after it. The C++ literal doubles the backslashes; the parser sees \101, octal for
// 65 or 'A', and the surrogate pair \UD83D\UDE00, which joins to U+1F600. The leading bytes are a
// UTF-8 mark and must not become part of the first key.
TEST(StringTableTest, ParsesEntriesEscapesAndComments) {
    const char* text =
        "\xef\xbb\xbf/* header\n   comment */\n"
        "\"URL_login\" = \"http://127.0.0.1:8080/login\"; // trailing comment\n"
        "\"ERR_NETWORK\"=\"网络不给力\";\n"
        "\"escapes\" = \"q\\\" b\\\\ n\\n t\\t r\\r a\\'\";\n"
        "\"unicode\" = \"\\U676D\\u5dde \\UD83D\\UDE00\";\n"
        "\"octal\" = \"\\101\\7\";\n"
        "unquoted_key.1 = value/with:colons-$;\n"
        "\"same\";\n"
        "\"twice\" = \"first\";\n"
        "\"twice\" = \"second\";\n"
        "\"semicolon;inside\" = \"a /* not a comment */ b // nor this\";\n"
        "\"\" = \"empty key\";\n";
    std::string error;
    std::optional<StringTable> table = platform::parseStringTable(text, &error);
    ASSERT_TRUE(table) << error;
    const std::pair<const char*, std::string> expected[] = {
        {"URL_login", "http://127.0.0.1:8080/login"},
        {"ERR_NETWORK", "网络不给力"},
        {"escapes", "q\" b\\ n\n t\t r\r a'"},
        {"unicode", "杭州 😀"},
        {"octal", "A\a"},
        {"unquoted_key.1", "value/with:colons-$"},
        {"same", "same"},
        {"twice", "second"},
        {"semicolon;inside", "a /* not a comment */ b // nor this"},
        {"", "empty key"},
    };
    // Eleven entries make ten keys, because "twice" is given two times and the second value
    // replaces the first.
    EXPECT_EQ(std::size(expected), table->size());
    for (const auto& [key, value] : expected) {
        // The assertion stops the test before at() would throw on a missing key.
        ASSERT_TRUE(table->count(key)) << key;
        EXPECT_EQ(value, table->at(key)) << key;
    }
}

TEST(StringTableTest, ReadsUtf16WithByteOrderMark) {
    std::string le("\xff\xfe", 2);
    // Widens ASCII to little-endian UTF-16 by putting a zero byte after the character: 'k' becomes
    // 6B 00.
    for (char c : std::string("\"k\" = \"v\";")) {
        le += c;
        le += '\0';
    }
    std::optional<StringTable> table = platform::parseStringTable(le);
    ASSERT_TRUE(table);
    EXPECT_EQ("v", table->at("k"));
}

// The expected text is only a part of the message, so the wording around it may change, but where
// a line number is given it belongs to the contract. Octal \777 is 511, more than a byte can hold,
// and is refused instead of being cut down.
TEST(StringTableTest, MalformedTablesAreRefusedWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        // A missing ';' is missed on the entry's own line, not on the next one.
        {"\"a\" = \"b\";\n\"c\" = \"d\"\n", "line 2: expected ';'"},
        {"\"a\" = \"b\"\n", "line 1: expected ';'"},
        {"\"a\" = \"b\" // the value\n\n", "line 1: expected ';'"},
        {"\"a\"\n\"b\";", "line 1: expected '=' or ';'"},
        {"\"a\" = \"unterminated;\n", "line 1: quoted text never closed"},
        {"\"a\" \"b\";", "line 1: expected '=' or ';'"},
        {"\"a\" = ;", "line 1: expected a value"},
        {"= \"b\";", "line 1: expected a key"},
        {"/* open comment \"a\" = \"b\";", "comment never closed"},
        {"\"a\" = \"\\U12\";", "four hexadecimal digits"},
        {"\"a\" = \"\\777\";", "octal"},
        {"\"a\" = \"\xff\";", "invalid UTF-8"},
        {"\"a\" = \"b\"", "line 1: expected ';'"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps the message of one case from satisfying the next.
        std::string error;
        EXPECT_FALSE(platform::parseStringTable(c.text, &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << " gave: " << error;
    }
    // A table with nothing in it is valid and empty, unlike a refused one, which gives no table at
    // all.
    EXPECT_TRUE(platform::parseStringTable("")->empty());
    EXPECT_TRUE(platform::parseStringTable("// only a comment")->empty());
}

// A bundle folder of its own for each test, named by CORVANE_BUNDLE.
class BundleTest : public TempHomeTest {
protected:
    // env_ is built from folder_, so folder_ has to stay declared before it. The overlay variable
    // is removed so that a value in the caller's environment cannot change the lookups.
    BundleTest()
        : folder_(home_.file("bundle")),
          env_("CORVANE_BUNDLE", folder_),
          noOverlay_("CORVANE_STRINGS_OVERLAY", std::nullopt) {
        // EXPECT is used because a constructor cannot return early the way ASSERT needs; the call
        // gives a false value on success.
        EXPECT_FALSE(platform::createDirectories(folder_ + "/images"));
        write("Localizable.strings",
              "\"URL_login\" = \"https://community.example/login\";\n\"ERR_NETWORK\" = \"network\";\n");
        write("Info.strings", "\"CFBundleVersion\" = \"1.2.0\";\n\"CFBundleDisplayName\" = \"Corvane\";\n");
        write("images/pin.png", "PNG");
        write("about.html", "<html>");
        // Comes last, once the files and variables are in place, so that the next Bundle::main()
        // finds them.
        TempHome::resetSingletons();
    }

    // A failed ASSERT leaves only this helper, not the test that called it, though the test is
    // still marked as failed. Names are joined to folder_ as they stand, so "../x" lands beside
    // the bundle folder.
    void write(const std::string& name, const std::string& content) {
        ASSERT_FALSE(platform::writeFileAtomically(folder_ + "/" + name, content, 0644));
    }

    std::string folder_;
    ScopedEnv env_;
    ScopedEnv noOverlay_;
};

// The order of lookup is the table's entry, then the default if it is not empty, then the key
// itself, so a missing text shows up as its key.
TEST_F(BundleTest, LooksUpStringsWithDefaultsAndMissingKeys) {
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(folder_, bundle.resourcePath());
    EXPECT_EQ("network", bundle.localizedString("ERR_NETWORK", ""));
    EXPECT_EQ("fallback", bundle.localizedString("MSG_MISSING", "fallback"));
    EXPECT_EQ("MSG_MISSING", bundle.localizedString("MSG_MISSING", ""));
    EXPECT_EQ("登录", bundle.localizedString("登录"));
}

TEST_F(BundleTest, OverlayEntriesWin) {
    write("overlay.strings", "\"URL_login\" = \"http://127.0.0.1:4567/login\";\n");
    Bundle& bundle = Bundle::main();
    ASSERT_TRUE(bundle.setStringsOverlay(folder_ + "/overlay.strings"));
    EXPECT_EQ("http://127.0.0.1:4567/login", bundle.localizedString("URL_login"));
    EXPECT_EQ("network", bundle.localizedString("ERR_NETWORK"));  // not overlaid

    // A broken overlay is refused and the one before it stays.
    write("broken.strings", "\"URL_login\" = ");
    platform::LogCapture capture;
    std::string error;
    EXPECT_FALSE(bundle.setStringsOverlay(folder_ + "/broken.strings", &error));
    EXPECT_NE(std::string::npos, error.find("line 1"));
    // A file that does not exist is refused like a malformed one, and the error argument may be
    // left out.
    EXPECT_FALSE(bundle.setStringsOverlay(folder_ + "/missing.strings"));
    EXPECT_EQ("http://127.0.0.1:4567/login", bundle.localizedString("URL_login"));

    // Clearing brings back the default table's value, so the overlay never overwrote it.
    bundle.clearStringsOverlay();
    EXPECT_EQ("https://community.example/login", bundle.localizedString("URL_login"));
}

// Tables laid over each other, each as it is (the user's in UTF-16, the
// services' in UTF-8): a later table's entry wins, the others stay.
TEST_F(BundleTest, AddedOverlaysWinEntryByEntry) {
    std::string utf16("\xfe\xff", 2);  // big-endian, with its mark
    // Big-endian this time: the zero byte goes before the character, so 'U' becomes 00 55.
    for (char c : std::string("\"URL_login\" = \"user\"; \"MSG_MINE\" = \"mine\";")) {
        utf16 += '\0';
        utf16 += c;
    }
    write("user.strings", utf16);
    write("services.strings", "\"URL_login\" = \"http://127.0.0.1:4567/login\";\n\"URL_map\" = \"m\";\n");
    write("environment.strings", "\"ENV_ONLY\" = \"env\";\n");
    // Sets the variable the fixture had removed; the reset below is needed for the bundle to
    // notice it.
    ScopedEnv environment("CORVANE_STRINGS_OVERLAY", folder_ + "/environment.strings");
    TempHome::resetSingletons();
    Bundle& bundle = Bundle::main();
    // Proves the environment's table was in force at first. Without this check, the later lookup
    // that gives back "ENV_ONLY" would also pass if the table had never been read.
    EXPECT_EQ("env", bundle.localizedString("ENV_ONLY"));
    std::string error;
    // The order of the two calls matters: both tables hold URL_login, and the one added last must
    // win.
    ASSERT_TRUE(bundle.addStringsOverlay(folder_ + "/user.strings", &error)) << error;
    ASSERT_TRUE(bundle.addStringsOverlay(folder_ + "/services.strings", &error)) << error;
    const std::pair<const char*, const char*> expected[] = {
        {"URL_login", "http://127.0.0.1:4567/login"},  // the later table's
        {"MSG_MINE", "mine"},                          // only in the first
        {"URL_map", "m"},                              // only in the second
        {"ERR_NETWORK", "network"},                    // in neither: the default table's
        {"ENV_ONLY", "ENV_ONLY"},                      // the environment's gave way
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(value, bundle.localizedString(key)) << key;

    // A table that is refused leaves the overlay as it was.
    write("broken.strings", "\"URL_login\" = ");
    platform::LogCapture capture;
    EXPECT_FALSE(bundle.addStringsOverlay(folder_ + "/broken.strings", &error));
    EXPECT_NE(std::string::npos, error.find("line 1")) << error;
    // One value comes from each added table, so a refusal that dropped either layer would show
    // here.
    EXPECT_EQ("http://127.0.0.1:4567/login", bundle.localizedString("URL_login"));
    EXPECT_EQ("mine", bundle.localizedString("MSG_MINE"));
}

TEST_F(BundleTest, OverlayFromTheEnvironment) {
    write("overlay.strings", "\"URL_login\" = \"http://127.0.0.1:4567/login\";\n");
    ScopedEnv overlay("CORVANE_STRINGS_OVERLAY", folder_ + "/overlay.strings");
    // The overlay file and its variable both have to exist before this reset, since no overlay
    // call follows it.
    TempHome::resetSingletons();
    EXPECT_EQ("http://127.0.0.1:4567/login", Bundle::main().localizedString("URL_login"));
}

TEST_F(BundleTest, BrokenDefaultTableIsLoggedAndEmpty) {
    // Replaces the fixture's good table. Only the first entry lacks its ';', yet the table is
    // dropped whole: URL_login gives its key below, not "x".
    write("Localizable.strings", "\"URL_login\" = \"x\"\n\"b\" = \"c\";");
    TempHome::resetSingletons();
    // Capturing starts before Bundle::main() is asked for, so the message about the broken table
    // is caught.
    platform::LogCapture capture;
    EXPECT_EQ("URL_login", Bundle::main().localizedString("URL_login"));
    EXPECT_TRUE(capture.contains("line 1: expected ';'"));
}

TEST_F(BundleTest, InfoValuesAndResources) {
    Bundle& bundle = Bundle::main();
    EXPECT_EQ("1.2.0", bundle.infoValue("CFBundleVersion").value());
    EXPECT_EQ("Corvane", bundle.infoValue("CFBundleDisplayName").value());
    EXPECT_FALSE(bundle.infoValue("CFBundleIdentifier"));

    // The same file can be reached with its folder as an argument or within the name, and an empty
    // type means that the name already carries its extension.
    EXPECT_EQ(folder_ + "/images/pin.png", bundle.pathForResource("pin", "png", "images"));
    EXPECT_EQ(folder_ + "/images/pin.png", bundle.pathForResource("images/pin", "png"));
    EXPECT_EQ(folder_ + "/about.html", bundle.pathForResource("about.html", ""));
    EXPECT_EQ("<html>", bundle.resourceBytes("about", "html").value());
    // A path that cannot be resolved is an empty string, while missing bytes are an empty
    // optional.
    EXPECT_EQ("", bundle.pathForResource("missing", "png"));
    EXPECT_EQ("", bundle.pathForResource("", "png"));
    EXPECT_FALSE(bundle.resourceBytes("missing", "png"));
    // Names never lead out of the bundle.
    write("../secret.txt", "s");
    EXPECT_EQ("", bundle.pathForResource("../secret", "txt"));
    EXPECT_EQ("", bundle.pathForResource("secret", "txt", ".."));
}

// Without CORVANE_BUNDLE the program finds the project's own resources.
TEST(BundleLocationTest, FindsTheProjectResourcesFromTheProgram) {
    // A plain TEST, because the BundleTest fixture would set this variable to its own folder.
    ScopedEnv noBundle("CORVANE_BUNDLE", std::nullopt);
    TempHome home;
    std::string folder = Bundle::main().resourcePath();
    // Checks for the files a project bundle must hold instead of comparing with a fixed path, so
    // the test does not depend on where the project lies.
    EXPECT_TRUE(platform::fileExists(folder + "/Localizable.strings")) << folder;
    EXPECT_TRUE(Bundle::main().infoValue("CFBundleVersion").has_value());
}

}  // namespace
