#include "platform/net/cookie_store.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

URL url(const char* text) { return *URL::parse(text); }

std::vector<HTTPCookie> parse(const char* u, std::vector<std::string> setCookies) {
    HTTPHeaderFields h;
    for (auto& s : setCookies) h.emplace_back("Set-Cookie", s);
    return HTTPCookieStorage::cookiesFromHeaders(h, url(u));
}

std::string names(const std::vector<HTTPCookie>& cs) {
    std::string out;
    for (const auto& c : cs) out += (out.empty() ? "" : " ") + c.name + "=" + c.value;
    return out;
}

}  // namespace

TEST(CookieStore, DomainPathSecureAndExpiryRules) {
    HTTPCookieStorage store;
    store.setCookies(parse("http://www.shop.example/app/list",
                           {"sid=1; Path=/", "dir=2", "dom=3; Domain=.shop.example; Path=/", "sec=4; Secure",
                            "foreign=5; Domain=other.example", "gone=6; Max-Age=0", "deep=7; Path=/app/list"}));
    EXPECT_EQ(names(store.cookiesForURL(url("http://www.shop.example/app/list"))), "deep=7 dir=2 sid=1 dom=3");
    EXPECT_EQ(names(store.cookiesForURL(url("https://www.shop.example/app/x"))), "dir=2 sec=4 sid=1 dom=3");
    EXPECT_EQ(names(store.cookiesForURL(url("http://img.shop.example/"))), "dom=3") << "host-only cookies stay home";
    EXPECT_EQ(names(store.cookiesForURL(url("http://www.shop.example/application"))), "sid=1 dom=3")
        << "a path matches whole segments only";
    EXPECT_EQ(names(store.cookiesForURL(url("http://other.example/"))), "");
}

TEST(CookieStore, SameSlotReplacesAndPathsKeepApart) {
    HTTPCookieStorage store;
    store.setCookies(parse("http://127.0.0.1:8080/a", {"k=1; Path=/", "k=2; Path=/a"}));
    store.setCookies(parse("http://127.0.0.1:8080/a", {"k=3; Path=/"}));
    auto all = store.cookies();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(names(store.cookiesForURL(url("http://127.0.0.1:9999/a"))), "k=2 k=3");
    store.setCookies(parse("http://127.0.0.1/", {"k=x; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
    EXPECT_EQ(store.cookies().size(), 1u) << "an expired cookie clears its slot";
    store.deleteCookie(store.cookies().at(0));
    EXPECT_TRUE(store.cookies().empty());
}
