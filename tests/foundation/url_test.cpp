#include "platform/foundation/url.h"

#include <gtest/gtest.h>

using platform::URL;

namespace {

TEST(URLTest, Components) {
    auto url = URL::parse("HTTP://us%20er:p%40ss@Example.com:8080/a/b%20c.tar.gz;x?q=1&r=%E4%B8%AD#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "HTTP");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->user(), "us er");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->encodedPath(), "/a/b%20c.tar.gz;x");
    EXPECT_EQ(url->path(), "/a/b c.tar.gz;x");
    EXPECT_EQ(url->lastPathComponent(), "b c.tar.gz;x");
    EXPECT_EQ(url->query(), "q=1&r=%E4%B8%AD");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->requestTarget(), "/a/b%20c.tar.gz;x?q=1&r=%E4%B8%AD");
    EXPECT_EQ(url->absoluteString(), "HTTP://us%20er:p%40ss@Example.com:8080/a/b%20c.tar.gz;x?q=1&r=%E4%B8%AD#frag");
    EXPECT_TRUE(url->isAbsolute());
    EXPECT_FALSE(url->isFileURL());
}

TEST(URLTest, AbsentAndEmptyParts) {
    const struct {
        const char* text;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query, fragment, user, password;
        const char* extension;
        const char* target;
    } cases[] = {
        {"http://h", "h", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "/"},
        {"http://h:/", "h", std::nullopt, "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "/"},
        {"http://h:80/", "h", 80, "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "/"},
        {"http://h/?", "h", std::nullopt, "/", "", std::nullopt, std::nullopt, std::nullopt, "", "/?"},
        {"http://h/x.png#", "h", std::nullopt, "/x.png", std::nullopt, "", std::nullopt, std::nullopt, "png", "/x.png"},
        {"http://u@h/d/", "h", std::nullopt, "/d/", std::nullopt, std::nullopt, "u", std::nullopt, "", "/d/"},
        {"http://u:@h/.hidden", "h", std::nullopt, "/.hidden", std::nullopt, std::nullopt, "u", "", "", "/.hidden"},
        {"http://[::1]:8080/", "::1", 8080, "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "/"},
        {"http://127.0.0.1:0", "127.0.0.1", 0, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->pathExtension(), c.extension);
        EXPECT_EQ(url->requestTarget(), c.target);
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(URLTest, RelativeReferencesAndOtherSchemes) {
    auto rel = URL::parse("../a/b?c");
    ASSERT_TRUE(rel.has_value());
    EXPECT_FALSE(rel->isAbsolute());
    EXPECT_FALSE(rel->hasAuthority());
    EXPECT_EQ(rel->encodedPath(), "../a/b");

    auto mail = URL::parse("mailto:someone@example.com");
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_FALSE(mail->hasAuthority());
    EXPECT_EQ(mail->path(), "someone@example.com");

    auto file = URL::fileURL("/tmp/a b/\xE4\xB8\xAD.txt");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%20b/%E4%B8%AD.txt");
    EXPECT_EQ(file.path(), "/tmp/a b/\xE4\xB8\xAD.txt");
    EXPECT_EQ(file.pathExtension(), "txt");
}

TEST(URLTest, RejectsMalformedText) {
    for (const char* bad :
         {"http://h/a b", "http://h/\xE4\xB8\xAD", "http://h/%zz",  "http://h/%4",  "http://h:65536/", "http://h:8a/",
          "http://[::1/", "http://[::1]x/",        "http://a@b@c/", "1http://h",    "a:b:c d",         "http://h/#a#b",
          "http://h/<x>", "http://h/\"",           "http://h/{}",   "http://h/a|b", "http://h/\x01",   "http://h/a\\b",
          "ht tp://h",    "http://h/[x]",          "http://h]/"}) {
        EXPECT_FALSE(URL::parse(bad).has_value()) << bad;
    }
    EXPECT_TRUE(URL::parse("").has_value());
    EXPECT_TRUE(URL::parse("http://h/?a[]=1").has_value());
}

// The examples of RFC 3986, section 5.4.
TEST(URLTest, ResolvesAgainstBase) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base.has_value());
    const struct {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& c : cases) {
        auto resolved = URL::parse(c.reference, *base);
        ASSERT_TRUE(resolved.has_value()) << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.reference;
    }
    // A redirect target: a path against an address without a path.
    EXPECT_EQ(URL::parse("x/y", *URL::parse("http://h:81"))->absoluteString(), "http://h:81/x/y");
    EXPECT_EQ(URL::parse("https://o/p", *base)->host(), "o");
    EXPECT_FALSE(URL::parse("g", *URL::parse("relative/base")).has_value());
    EXPECT_FALSE(URL::parse("g h", *base).has_value());
    // A path without an authority never turns into one.
    auto odd = URL::parse("x:/..//h@p/q");
    ASSERT_TRUE(odd.has_value());
    auto resolved = odd->resolvedAgainst(*base);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->absoluteString(), "x:/.//h@p/q");
    EXPECT_FALSE(URL::parse(resolved->absoluteString())->hasAuthority());
}

}  // namespace
