/*
 * Runs a NetDownloadCache behind real requests to a local fake server, under a clock that the
 * tests move by hand so that ages in seconds are exact. The usual path is to fetch a page, advance
 * the clock and fetch again, then tell from the server's request count and didUseCachedResponse()
 * who answered. Other tests read the stored headers and body directly, or put a faulty file system
 * under the cache. The last ones hold one thread inside a file read or write with a Gate while
 * other callers go on using the cache.
 */
#include "net/download_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_request.h"
#include "platform/crypto/md5.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/run_loop.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::RecordedRequest;

using testsupport::u;

namespace {

// Gives an absent entry its own text, so it cannot pass for an empty body when compared.
std::string entryText(const std::optional<NetBytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// Names are compared exactly, case included, so a caller must spell a name as the cache stores it,
// such as "Etag". The first match is returned.
std::optional<std::string> header(const NetHeaderList& h, const std::string& name) {
    for (const auto& [k, v] : h)
        if (k == name) return v;
    return std::nullopt;
}

// The wall-clock text of now plus `seconds`, as a server would write it.
std::string httpDate(double seconds) {
    // Negative seconds give a time in the past. Right after a fetch, httpDate(0) equals the stored
    // fetch date, because the clock stands still unless a test moves it.
    return platform::formatRFC1123(platform::Date::now().addingTimeInterval(seconds));
}

class DownloadCacheTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        // This storage is shared by the whole process, so cookies from an earlier test would
        // otherwise be sent here.
        platform::HTTPCookieStorage::shared().removeAll();
        cache_ = std::make_shared<NetDownloadCache>();
        cache_->setStoragePath(home_.file("cache"));
    }
    void TearDown() override {
        // The server stops first, then the main loop gets a few turns, so callbacks already queued
        // there can run while the fixture's members still exist.
        fake_.stop();
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runOnce();
    }
    // A synchronous GET through the cache.
    NetHTTPRequestPtr fetch(const std::string& path, int policy = 0,
                            const std::function<void(NetHTTPRequest&)>& configure = {}) {
        // Policy 0 leaves the choice to the cache's default, which the first fixture test sees as
        // NetAskServerIfModifiedWhenStaleCachePolicy.
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)), cache_, policy);
        // Runs before the start, since destinations, headers and storage settings have to be in
        // place when the request goes out.
        if (configure) configure(*r);
        r->startSynchronous();
        return r;
    }
    // A page that answers 304 to a request naming its current tag, else the body.
    void routeTagged(const std::string& path, const std::string& body, const std::string& tag,
                     const std::string& cacheControl) {
        // Captures copies, because the server calls this handler long after the arguments of
        // routeTagged are gone.
        fake_.route(path, [=](const RecordedRequest& req) {
            if (req.header("If-None-Match") == tag) {
                // The 304 carries the tag but no Cache-Control and no body, so a renewed entry has
                // to take both its lifetime and its content from what was stored.
                FakeReply r = FakeReply::text("", 304);
                r.reason = "Not Modified";
                return r.header("Etag", tag);
            }
            return FakeReply::text(body)
                .header("Etag", tag)
                .header("Last-Modified", "Sat, 01 Jun 2019 10:00:00 GMT")
                .header("Cache-Control", cacheControl);
        });
    }
    std::size_t hits(const std::string& path) const {
        std::size_t n = 0;
        // The target must match in full; each comparison adds 1 or 0.
        for (const auto& r : fake_.requests()) n += r.target == path;
        return n;
    }
    std::optional<NetHeaderList> stored(const std::string& path) {
        return cache_->cachedResponseHeadersForURL(u(fake_.url(path)));
    }

    // Keep these two first and in this order. The clock has to exist before scoped_ installs it,
    // and as members are destroyed in reverse, the server and the cache go while the manual clock
    // is still in place.
    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
    HttpFake fake_;
    std::shared_ptr<NetDownloadCache> cache_;
};

}  // namespace

TEST(DownloadCacheNames, KeysAndFileExtensions) {
    // With true as the second argument the digest comes in upper case, which the find_first_of
    // check below relies on.
    const std::string key = platform::md5Hex("http://h.test/a/b", true);
    EXPECT_EQ(NetDownloadCache::keyForURL(u("http://h.test/a/b")), key);
    EXPECT_EQ(NetDownloadCache::keyForURL(u("http://h.test/a/b/")), key) << "one trailing slash is dropped";
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_of("abcdef"), std::string::npos) << "upper-case digits";

    // Whatever is not a short plain extension becomes "html". The query is not looked at, so
    // "?x=a.b" does not yield "b"; an escaped slash cannot bring path parts into a file name; and
    // 16 letters are kept where 17 are not.
    struct Case {
        const char* url;
        const char* extension;
    } cases[] = {
        {"http://h.test/logo.png", "png"},
        {"http://h.test/page", "html"},
        {"http://h.test/page.json?x=a.b", "json"},
        {"http://h.test/x.cachedheaders", "html"},  // a body must never take the headers file's name
        {"http://h.test/x.CachedHeaders", "html"},
        {"http://h.test/x.p%2F..%2Fq", "html"},
        {"http://h.test/x.a-b", "html"},
        {"http://h.test/x.abcdefghijklmnopq", "html"},  // longer than 16
        {"http://h.test/x.abcdefghijklmnop", "abcdefghijklmnop"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetDownloadCache::fileExtensionForURL(u(c.url)), c.extension) << c.url;
}

TEST_F(DownloadCacheTest, StoresAPageAndServesItWhileCurrentThenRevalidatesWith304) {
    routeTagged("/page", "first body", "\"v1\"", "max-age=60");
    auto first = fetch("/page");
    ASSERT_EQ(first->error(), nullptr);
    EXPECT_FALSE(first->didUseCachedResponse());
    EXPECT_EQ(first->cachePolicy(), NetAskServerIfModifiedWhenStaleCachePolicy) << "the cache's default";

    const std::string key = NetDownloadCache::keyForURL(u(fake_.url("/page")));
    // An entry is a pair of files sharing the key: the body under the URL's extension and the
    // headers under a fixed one.
    EXPECT_TRUE(platform::fileExists(home_.file("cache/SessionStore/" + key + ".html")));
    EXPECT_TRUE(platform::fileExists(home_.file("cache/SessionStore/" + key + ".cachedheaders")));

    clock_.advance(platform::fromSeconds(30));
    auto second = fetch("/page");
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(entryText(second->responseData()), "first body");
    EXPECT_EQ(second->responseHeader("Etag"), "\"v1\"");
    EXPECT_EQ(hits("/page"), 1u) << "a current entry is served without asking";

    clock_.advance(platform::fromSeconds(31));  // 61 s after the fetch: stale
    auto third = fetch("/page");
    ASSERT_EQ(third->error(), nullptr);
    ASSERT_EQ(hits("/page"), 2u);
    auto asked = fake_.requests().back();
    EXPECT_EQ(asked.header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(asked.header("If-Modified-Since"), "Sat, 01 Jun 2019 10:00:00 GMT");
    EXPECT_TRUE(third->didUseCachedResponse()) << "the 304 is answered from the cache";
    // The caller sees the stored 200 rather than the 304 that went over the wire, so code that
    // checks the status need not know about revalidation.
    EXPECT_EQ(third->responseStatusCode(), 200);
    EXPECT_EQ(entryText(third->responseData()), "first body");

    // Stored again on the 304: current for another minute.
    clock_.advance(platform::fromSeconds(50));
    // This is 50 s after the 304 but 111 s after the first fetch, so with max-age=60 only a
    // renewed fetch date can make the entry current.
    auto fourth = fetch("/page");
    EXPECT_TRUE(fourth->didUseCachedResponse());
    EXPECT_EQ(hits("/page"), 2u);
}

TEST_F(DownloadCacheTest, AChangedPageReplacesTheStoredOne) {
    std::string body = "old", tag = "\"a\"";
    // Captures by reference so that the page can change between fetches. fetch is synchronous, so
    // no request is being answered while body and tag are assigned.
    fake_.route("/news", [&](const RecordedRequest& req) {
        if (req.header("If-None-Match") == tag) return FakeReply::text("", 304);
        return FakeReply::text(body).header("Etag", tag).header("Cache-Control", "max-age=10");
    });
    fetch("/news");
    body = "new", tag = "\"b\"";
    // One second past max-age=10, so the server is asked. The request names tag "a", the page now
    // has "b", and the full new reply comes back.
    clock_.advance(platform::fromSeconds(11));
    auto r = fetch("/news");
    EXPECT_FALSE(r->didUseCachedResponse());
    EXPECT_EQ(entryText(r->responseData()), "new");
    EXPECT_EQ(entryText(cache_->cachedResponseDataForURL(u(fake_.url("/news")))), "new");
    EXPECT_EQ(header(*stored("/news"), "Etag"), "\"b\"");
}

TEST_F(DownloadCacheTest, MaxAgeGivenAtStorageWinsOverExpires) {
    fake_.route("/expired",
                [](const RecordedRequest&) { return FakeReply::text("body").header("Expires", httpDate(-3600)); });
    // The fraction is dropped: 60.9 is stored as max-age=60.
    auto r = fetch("/expired", 0, [](NetHTTPRequest& r) { r.setSecondsToCache(60.9); });
    ASSERT_EQ(r->error(), nullptr);
    auto h = stored("/expired");
    ASSERT_TRUE(h);
    // The server's Expires, an hour in the past, is taken out of the stored headers so that it
    // cannot contradict the caller's max-age.
    EXPECT_EQ(header(*h, "Expires"), std::nullopt);
    EXPECT_EQ(header(*h, "Cache-Control"), "max-age=60");
    EXPECT_EQ(header(*h, NetDownloadCache::kFetchDateHeader), httpDate(0));
    EXPECT_TRUE(cache_->isCachedDataCurrentForRequest(*NetHTTPRequest::requestWithURL(u(fake_.url("/expired")))));

    clock_.advance(platform::fromSeconds(60));
    // At an age of exactly 60 s the entry still counts as current; the next step brings it to 61.5
    // s, which is too old.
    EXPECT_TRUE(fetch("/expired")->didUseCachedResponse()) << "current through its 60th second";
    clock_.advance(platform::fromSeconds(1.5));
    EXPECT_FALSE(fetch("/expired")->didUseCachedResponse());
    // The first fetch and the last one; the one at 60 s did not reach the server.
    EXPECT_EQ(hits("/expired"), 2u);
}

TEST_F(DownloadCacheTest, CurrencyFollowsTheStoredHeaders) {
    // The dates are fixed when this table is built, while each case moves the clock on by two
    // hours, so order matters. "expires in an hour" has to come before any move. The case with
    // max-age=x starts 36000 s in: its 86400 s expiry still has 50400 s left, and 43200 s after
    // its own move, so it is current both times.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool currentNow, currentIn2Hours;
    } cases[] = {
        {"expires in an hour", {{"Expires", httpDate(3600)}}, true, false},
        {"expired", {{"Expires", httpDate(-1)}}, false, false},
        {"unreadable expiry", {{"Expires", "0"}}, false, false},
        {"no freshness at all", {}, false, false},
        {"max-age beats a later expiry",
         {{"Cache-Control", "public, max-age=100"}, {"Expires", httpDate(86400)}},
         true,
         false},
        {"max-age without a number falls back to Expires",
         {{"Cache-Control", "max-age=x"}, {"Expires", httpDate(86400)}},
         true,
         true},
        {"lists no-cache among others: stored", {{"Cache-Control", "no-cache, max-age=86400"}}, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/c" + std::to_string(n++);
        fake_.route(path, [h = c.headers](const RecordedRequest&) {
            FakeReply r = FakeReply::text("x");
            for (const auto& [k, v] : h) r.header(k, v);
            return r;
        });
        ASSERT_EQ(fetch(path)->error(), nullptr);
        auto probe = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
        // Cases that are stale from the start are stored as well: freshness is judged when an
        // entry is read, not when it is written.
        ASSERT_TRUE(stored(path));
        EXPECT_EQ(cache_->isCachedDataCurrentForRequest(*probe), c.currentNow);
        clock_.advance(platform::fromSeconds(7200));
        EXPECT_EQ(cache_->isCachedDataCurrentForRequest(*probe), c.currentIn2Hours);
    }
}

// A Cache-Control of just "no-cache" forbids storing, while the test above shows that the same
// word in a list with max-age does not. The mixed case of "No-Store" shows that letter case is
// ignored.
TEST_F(DownloadCacheTest, ServerAndCallerCanForbidStoring) {
    fake_.route("/no-cache", FakeReply::text("a").header("Cache-Control", "no-cache"));
    fake_.route("/no-store", FakeReply::text("a").header("Cache-Control", "No-Store"));
    fake_.route("/pragma", FakeReply::text("a").header("Pragma", "no-cache"));
    fake_.route("/missing", FakeReply::text("gone", 404));
    fake_.route("/plain", FakeReply::text("a").header("Cache-Control", "max-age=100"));
    for (const char* path : {"/no-cache", "/no-store", "/pragma", "/missing"}) {
        fetch(path);
        EXPECT_FALSE(stored(path)) << path;
    }
    // The server allows 100 seconds of caching for this page, so only the policy bit can explain
    // the missing entry.
    fetch("/plain", NetAskServerIfModifiedWhenStaleCachePolicy | NetDoNotWriteToCacheCachePolicy);
    EXPECT_FALSE(stored("/plain")) << "policy 2 never writes";

    auto post = NetHTTPRequest::requestWithURL(u(fake_.url("/plain")), cache_);
    // Adding a body is what turns this request into a POST.
    post->appendPostData(std::string_view("form=1"));
    post->startSynchronous();
    EXPECT_FALSE(stored("/plain")) << "only GET responses are kept";
    // The request has let go of its cache altogether, so nothing later in its life can read or
    // store through it.
    EXPECT_EQ(post->downloadCache(), nullptr);

    cache_->setShouldRespectCacheControlHeaders(false);
    fetch("/no-cache");
    EXPECT_TRUE(stored("/no-cache")) << "stored when cache headers are not respected";
}

TEST_F(DownloadCacheTest, PolicyBitsDecideBetweenCacheAndServer) {
    routeTagged("/p", "body", "\"t\"", "max-age=60");
    // Ages are set against max-age=60: 10 s is current, 100 s is stale. asksServer and fromCache
    // are separate because a 304 makes both true: the server is asked, and the body still comes
    // from the cache.
    struct Case {
        const char* name;
        int policy;
        double age;  // seconds since the entry was fetched
        bool asksServer, fromCache;
    } cases[] = {
        {"4, current", 4, 10, false, true},
        {"4, stale: asks and gets 304", 4, 100, true, true},
        {"1 never reads", 1 | 4, 10, true, false},
        {"8 asks even when current", 8, 10, true, true},
        {"16 uses a stale entry without asking", 16, 100, false, true},
        {"no bit that reads", 2, 10, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips the cache on reading but still stores, which puts the entry's age back to zero
        // whatever the case before left behind.
        ASSERT_EQ(fetch("/p", NetDoNotReadFromCacheCachePolicy)->error(), nullptr);  // a fresh entry
        clock_.advance(platform::fromSeconds(c.age));
        // Counted after the refresh above, so the difference covers only the request under test,
        // which makes either one hit or none.
        auto before = hits("/p");
        auto r = fetch("/p", c.policy);
        ASSERT_EQ(r->error(), nullptr);
        EXPECT_EQ(hits("/p") - before, c.asksServer ? 1u : 0u);
        EXPECT_EQ(r->didUseCachedResponse(), c.fromCache);
        EXPECT_EQ(entryText(r->responseData()), "body");
        // The tag is sent only when the policy lets the entry be read. With bit 1 set, or with
        // policy 2 alone, the request goes out as if nothing were stored.
        if (c.asksServer && (c.policy & (4 | 8)) && !(c.policy & 1)) {
            EXPECT_EQ(fake_.requests().back().header("If-None-Match"), "\"t\"");
        }
    }
}

TEST_F(DownloadCacheTest, Policy32NeverLoadsAndPolicy64FallsBackWhenLoadingFails) {
    auto nothing = fetch("/never", NetDontLoadCachePolicy);
    // Finding nothing under this policy is not an error: the request finishes with status 0 and no
    // headers, so a caller has to check for data as well.
    EXPECT_EQ(nothing->error(), nullptr);
    EXPECT_TRUE(nothing->isFinished());
    EXPECT_EQ(nothing->responseStatusCode(), 0);
    EXPECT_TRUE(nothing->responseHeaders().empty());
    EXPECT_FALSE(nothing->responseData());
    EXPECT_EQ(hits("/never"), 0u);

    bool down = false;
    // Reads `down` by reference, so the same route first answers and later closes the connection
    // without a reply.
    fake_.route("/flaky", [&](const RecordedRequest&) {
        FakeReply r = FakeReply::text("kept").header("Cache-Control", "max-age=1");
        if (down) r.action = FakeReply::Action::CloseWithoutReply;
        return r;
    });
    fetch("/flaky");
    down = true;
    // With max-age=1 the entry is stale after 5 s, so the policy has to go to the server, which
    // now fails.
    clock_.advance(platform::fromSeconds(5));
    auto failing = fetch("/flaky");
    ASSERT_NE(failing->error(), nullptr) << "without bit 64 the failure stands";
    EXPECT_EQ(failing->error()->code, NetConnectionFailureErrorType);

    // The failed load before this one must have left the entry in place, as the same stored body
    // is what comes back here.
    auto rescued =
        fetch("/flaky", NetAskServerIfModifiedWhenStaleCachePolicy | NetFallbackToCacheIfLoadFailsCachePolicy);
    EXPECT_EQ(rescued->error(), nullptr);
    EXPECT_TRUE(rescued->didUseCachedResponse());
    EXPECT_EQ(entryText(rescued->responseData()), "kept");
}

TEST_F(DownloadCacheTest, ATimedOutLoadFallsBackToTheCacheToo) {
    // There is no freshness header, so the entry is stored but not current, and the next request
    // asks the server instead of being served at once.
    fake_.route("/late", FakeReply::text("kept"));
    fetch("/late");
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/late", stall);
    auto r = NetHTTPRequest::requestWithURL(
        u(fake_.url("/late")), cache_,
        NetAskServerIfModifiedWhenStaleCachePolicy | NetFallbackToCacheIfLoadFailsCachePolicy);
    bool finished = false, failed = false;
    r->setCompletionBlock([&] { finished = true; });
    r->setFailedBlock([&] { failed = true; });
    r->startAsynchronous();
    // The first request was the fetch that filled the cache; the second is the stalled one. Moving
    // the clock only after it has arrived makes this a time-out of a load in progress.
    ASSERT_TRUE(fake_.waitForRequests(2));
    // Past the time-out: the next status check ends the load. The request's
    // thread may take its start time only after a first step of the clock,
    // so the clock keeps stepping (a bounded real-time wait) until it ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(failed || finished) && std::chrono::steady_clock::now() < giveUp) {
        clock_.advance(platform::fromSeconds(11));
        // The blocks that set the two flags are waited for on the main loop, so it has to be run
        // in each round. The zero duration keeps a round from blocking, so that the clock can step
        // again.
        platform::RunLoop::main().runUntil([&] { return failed || finished; }, platform::Duration::zero());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(entryText(r->responseData()), "kept") << "the cached body is not wiped out by the time-out's clean-up";
}

TEST_F(DownloadCacheTest, ACancelIsNeverTurnedIntoACachedSuccess) {
    fake_.route("/slow", FakeReply::text("kept"));
    fetch("/slow");
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/slow", stall);
    auto r = NetHTTPRequest::requestWithURL(
        u(fake_.url("/slow")), cache_,
        NetAskServerIfModifiedWhenStaleCachePolicy | NetFallbackToCacheIfLoadFailsCachePolicy);
    bool finished = false, failed = false;
    r->setCompletionBlock([&] { finished = true; });
    r->setFailedBlock([&] { failed = true; });
    r->startAsynchronous();
    ASSERT_TRUE(fake_.waitForRequests(2));
    // Called once the stalled request has reached the server, so a load in progress is cancelled,
    // not one that has yet to start.
    r->cancel();
    // The timer does no work itself; it keeps a source on the main loop while runUntil waits. It
    // is invalidated afterwards so that it does not outlive the test on the shared loop.
    auto ticker = platform::Timer::create(std::chrono::milliseconds(5), true, [](platform::Timer&) {});
    platform::RunLoop::main().addTimer(ticker, platform::commonModes());
    platform::RunLoop::main().runUntil([&] { return failed || finished; }, std::chrono::seconds(10));
    ticker->invalidate();
    // The policy carries the same fallback bit that rescued the time-out above. A cancel has to be
    // told apart from a failed load, although a usable entry exists in both cases.
    EXPECT_TRUE(failed);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(r->didUseCachedResponse());
}

TEST_F(DownloadCacheTest, NeitherCookiesNorAuthorizedResponsesAreStored) {
    fake_.route(
        "/login",
        FakeReply::text("welcome").header("Set-Cookie", "sid=secret; Path=/").header("Cache-Control", "max-age=100"));
    fetch("/login");
    auto h = stored("/login");
    ASSERT_TRUE(h);
    // Looks for the cookie by canonical header name and for its value in every stored header, so a
    // copy kept under another name would be caught too.
    for (const auto& [k, v] : *h) {
        EXPECT_NE(platform::canonicalHeaderName(k), "Set-Cookie");
        EXPECT_EQ(v.find("secret"), std::string::npos) << k;
    }
    auto again = fetch("/login");
    EXPECT_TRUE(again->didUseCachedResponse());
    EXPECT_TRUE(again->responseCookies().empty());

    fake_.route("/mine", FakeReply::text("private").header("Cache-Control", "max-age=100"));
    // The reply itself allows caching for 100 seconds, so the Authorization header on the request
    // is what has to keep it out.
    fetch("/mine", 0, [](NetHTTPRequest& r) { r.addRequestHeader("Authorization", "Bearer abc"); });
    EXPECT_FALSE(stored("/mine"));
    EXPECT_FALSE(cache_->pathToCachedResponseDataForURL(u(fake_.url("/mine"))));
}

// Every step of writing an entry is made to fail in turn, and then to be the
// point where the process dies: afterwards the entry is either gone or whole.
TEST_F(DownloadCacheTest, AnInterruptedWriteLeavesNoEntryOrAWholeOne) {
    std::string body = "version 0";
    fake_.route("/doc",
                [&](const RecordedRequest&) { return FakeReply::text(body).header("Cache-Control", "max-age=1000"); });
    const auto url = u(fake_.url("/doc"));
    fetch("/doc", NetDoNotReadFromCacheCachePolicy);
    int steps;
    {
        // A run with no fault set only counts the file operations of one complete store; that
        // number is the range of steps that the loops below break one by one.
        platform::FaultyFileSystem counting;
        platform::ScopedFileSystem use(counting);
        body = "version 1";
        fetch("/doc", NetDoNotReadFromCacheCachePolicy);
        steps = counting.operationCount();
    }
    ASSERT_EQ(entryText(cache_->cachedResponseDataForURL(url)), "version 1");
    // Guards against a count so low that the loops would prove little or not run at all.
    ASSERT_GT(steps, 6);
    for (bool crash : {false, true}) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE((crash ? "crash at " : "failure at ") + std::to_string(step));
            // Each store gets text that differs from the one before, so an old body left in place
            // shows up as a mismatch. Step 0 writes "version 2", step 1 "version 3".
            body = "version " + std::to_string(step + 2);
            {
                platform::FaultyFileSystem faulty;
                if (crash)
                    faulty.crashAt(step);
                else
                    faulty.failAt(step);
                // The faulty file system is in use only inside this block; the reads that follow
                // go through the ordinary one and see what is really on disk.
                platform::ScopedFileSystem use(faulty);
                auto r = fetch("/doc", NetDoNotReadFromCacheCachePolicy);
                ASSERT_EQ(r->error(), nullptr) << "a response that could not be stored still arrives";
                EXPECT_EQ(entryText(r->responseData()), body);
            }
            auto headers = cache_->cachedResponseHeadersForURL(url);
            auto data = cache_->cachedResponseDataForURL(url);
            // An entry is a pair, so headers without a body, or the reverse, must not be reported.
            EXPECT_EQ(headers.has_value(), data.has_value());
            if (data) {
                // Keeping the previous version whole is not enough either: once a newer reply has
                // arrived, the entry is that reply or nothing.
                EXPECT_EQ(entryText(data), body) << "never the old body under new headers, nor the reverse";
            }
            if (!crash && step == steps - 1) {
                EXPECT_FALSE(data) << "a failed write (here the last folder sync) removes the entry";
            }
        }
    }
}

TEST_F(DownloadCacheTest, DownloadsToAFileAreStoredAndServedFromTheCacheFile) {
    fake_.route("/file.bin", FakeReply::text(std::string(300000, 'z')).header("Cache-Control", "max-age=100"));
    auto first = fetch("/file.bin", 0, [&](NetHTTPRequest& r) { r.setDownloadDestinationPath(home_.file("a.bin")); });
    ASSERT_EQ(first->error(), nullptr);
    auto data = cache_->cachedResponseDataForURL(u(fake_.url("/file.bin")));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 300000u);

    auto second = fetch("/file.bin", 0, [&](NetHTTPRequest& r) { r.setDownloadDestinationPath(home_.file("b.bin")); });
    EXPECT_TRUE(second->didUseCachedResponse());
    // When the cache answers, nothing is copied to b.bin; the request's destination is pointed at
    // the cache's own file. A caller must read the path back from the request, and must not move
    // or delete a file that belongs to the cache.
    EXPECT_EQ(second->downloadDestinationPath(), cache_->pathToCachedResponseDataForURL(u(fake_.url("/file.bin"))));
    EXPECT_EQ(platform::fileSize(second->downloadDestinationPath()), 300000u);
    EXPECT_EQ(second->contentLength(), 300000u);
}

TEST_F(DownloadCacheTest, CompressedResponsesAreStoredInflated) {
    fake_.route("/z", FakeReply::text(fakes::gzipBytes("inflated text"))
                          .header("Content-Encoding", "gzip")
                          .header("Cache-Control", "max-age=100"));
    ASSERT_EQ(fetch("/z")->error(), nullptr);
    EXPECT_EQ(entryText(cache_->cachedResponseDataForURL(u(fake_.url("/z")))), "inflated text");
    // The header goes along with the compression: if it were kept, a later reader would take the
    // plain stored text for gzip data.
    EXPECT_EQ(header(*stored("/z"), "Content-Encoding"), std::nullopt);
    auto again = fetch("/z");
    EXPECT_TRUE(again->didUseCachedResponse());
    EXPECT_EQ(entryText(again->responseData()), "inflated text");
}

TEST_F(DownloadCacheTest, StoresAndFolders) {
    fake_.route("/s", FakeReply::text("session").header("Cache-Control", "max-age=100"));
    fake_.route("/p", FakeReply::text("permanent").header("Cache-Control", "max-age=100"));
    fetch("/s");
    fetch("/p", 0, [](NetHTTPRequest& r) { r.setCacheStoragePolicy(NetCachePermanentlyCacheStoragePolicy); });
    EXPECT_NE(cache_->pathToCachedResponseDataForURL(u(fake_.url("/p")))->find("/PermanentStore/"), std::string::npos);

    // A new process: the session store starts empty, the permanent one stays.
    auto next = std::make_shared<NetDownloadCache>();
    // Setting the path is done here by a second cache object on the same folder, which empties the
    // session store under cache_ as well. That is why "/s" is fetched again further down.
    next->setStoragePath(home_.file("cache"));
    EXPECT_FALSE(next->cachedResponseDataForURL(u(fake_.url("/s"))));
    EXPECT_EQ(entryText(next->cachedResponseDataForURL(u(fake_.url("/p")))), "permanent");
    next->clearCachedResponsesForStoragePolicy(NetCachePermanentlyCacheStoragePolicy);
    EXPECT_FALSE(next->cachedResponseDataForURL(u(fake_.url("/p"))));

    // Only one of the two files: no entry.
    fetch("/s");
    ASSERT_TRUE(cache_->pathToCachedResponseHeadersForURL(u(fake_.url("/s"))));
    // removeItem returns an error that is false on success, so this assertion means that the
    // headers file is gone.
    ASSERT_FALSE(platform::removeItem(*cache_->pathToCachedResponseHeadersForURL(u(fake_.url("/s")))));
    EXPECT_FALSE(cache_->cachedResponseDataForURL(u(fake_.url("/s"))));
    // The body file and its 100 seconds of freshness are still there, yet half an entry is not
    // used and the page is loaded again.
    EXPECT_FALSE(fetch("/s")->didUseCachedResponse());

    ASSERT_FALSE(platform::writeFileAtomically(home_.file("blocked"), "a file"));
    try {
        next->setStoragePath(home_.file("blocked"));
        ADD_FAILURE() << "no exception";
    } catch (const NetCacheException& e) {
        EXPECT_EQ(e.name(), "FileExistsAtCachePath");
        EXPECT_NE(std::string(e.what()).find("because a file already exists"), std::string::npos);
    }
    // Zero means "use the default" when a request is made, so it cannot be the default itself;
    // setting it gives policy 4.
    cache_->setDefaultCachePolicy(0);
    EXPECT_EQ(cache_->defaultCachePolicy(), 4);
}

namespace {

// Holds one chosen kind of file access until released: reads of a cache's
// entry files (through its seam) or writes into a folder (through the file
// system seam). The first access that matches waits; later ones pass.
class Gate {
public:
    // Arm before starting the thread that is to be held. Nothing sets released_ back to false, so
    // a Gate can hold one access in its life; a second hold needs a new object.
    void arm(std::string match) {
        std::lock_guard lock(mutex_);
        match_ = std::move(match);
    }
    // Waits while armed for a path containing the match; true when it waited.
    bool pass(const std::string& path) {
        std::unique_lock lock(mutex_);
        if (match_.empty() || path.find(match_) == std::string::npos) return false;
        // Cleared before the wait, so later accesses to the same path pass straight through. Tests
        // depend on this, as they use the same files from another thread while the first is held.
        match_.clear();
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so other threads can get through pass(). Since the flag is
        // checked and not just the signal, a release that comes first is not lost.
        changed_.wait(lock, [&] { return released_; });
        return true;
    }
    bool waitEntered() {
        // Bounded in real time, so a test whose thread does not reach the gate fails instead of
        // hanging.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string match_;
    bool entered_ = false;
    bool released_ = false;
};

class SlowReadCache : public NetDownloadCache {
public:
    // Mutable because readEntryFile is const, yet passing the gate changes its state.
    mutable Gate gate;

protected:
    std::optional<std::string> readEntryFile(const std::string& path) const override {
        // Waits before the file is opened, so whatever happens to the entry in the meantime comes
        // before the read.
        gate.pass(path);
        return NetDownloadCache::readEntryFile(path);
    }
};

class SlowWriteFileSystem : public platform::FileSystem {
public:
    Gate gate;
    ssize_t write(int fd, const void* bytes, size_t count) override {
        char target[4096];
        // write is given only a descriptor, so the path comes from Linux's /proc link for it.
        // readlink adds no terminating zero, which is why the string is built from the returned
        // length; if the link cannot be read, the write goes on without waiting.
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0) gate.pass(std::string(target, static_cast<size_t>(n)));
        return platform::FileSystem::write(fd, bytes, count);
    }
};

// Runs `call` on another thread and tells whether it returned within a
// generous bound; on a miss `unblock` runs so the test can end.
bool returnsWhileBlocked(const std::function<void()>& call, const std::function<void()>& unblock) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // The future of std::async waits for its thread when destroyed, so returning while the call is
    // stuck would hang the test. The gate is opened and the call awaited before the miss is
    // reported.
    unblock();
    done.wait();
    return false;
}

}  // namespace

// A thread reading an entry's slow file holds no other caller: others read,
// store and remove meanwhile; the reader, answering after the entry went, says absent.
TEST_F(DownloadCacheTest, AReaderOfASlowFileHoldsNoOtherCaller) {
    auto slow = std::make_shared<SlowReadCache>();
    slow->setStoragePath(home_.file("slow"));
    // fetch goes through cache_, so replacing it sends the stores below into the cache that has
    // the gate.
    cache_ = slow;
    fake_.route("/slow", FakeReply::text("slow body").header("Cache-Control", "max-age=1000"));
    fake_.route("/other", FakeReply::text("other body").header("Cache-Control", "max-age=1000"));
    ASSERT_EQ(fetch("/slow")->error(), nullptr);
    ASSERT_EQ(fetch("/other")->error(), nullptr);
    const auto slowURL = u(fake_.url("/slow"));
    const auto otherURL = u(fake_.url("/other"));
    ASSERT_EQ(entryText(slow->cachedResponseDataForURL(slowURL)), "slow body");

    // The full path of the body file is the match, so reads of this entry's headers and of the
    // other entry are not held.
    slow->gate.arm(*slow->pathToCachedResponseDataForURL(slowURL));
    auto reader = std::async(std::launch::async, [&] { return slow->cachedResponseDataForURL(slowURL); });
    ASSERT_TRUE(slow->gate.waitEntered());
    EXPECT_TRUE(returnsWhileBlocked(
        [&] {
            EXPECT_EQ(entryText(slow->cachedResponseDataForURL(otherURL)), "other body");
            EXPECT_TRUE(slow->cachedResponseHeadersForURL(otherURL));
            slow->removeCachedDataForRequest(*NetHTTPRequest::requestWithURL(slowURL, slow));
        },
        [&] { slow->gate.release(); }))
        << "a caller waited for another thread's file read";
    // Needed when the calls above got through, since then nothing has opened the gate yet; after
    // an unblock, a second release changes nothing.
    slow->gate.release();
    EXPECT_EQ(entryText(reader.get()), "<none>") << "the entry was removed before the read answered";
    EXPECT_FALSE(slow->cachedResponseDataForURL(slowURL));
}

// A store whose writes are slow holds no other caller, and when a later store
// of the same entry finishes first, the earlier one never replaces it.
TEST_F(DownloadCacheTest, ASlowStoreHoldsNoCallerAndNeverOverwritesALaterOne) {
    std::string body = "first";
    fake_.route("/doc",
                [&](const RecordedRequest&) { return FakeReply::text(body).header("Cache-Control", "max-age=1000"); });
    auto first = fetch("/doc", NetDoNotReadFromCacheCachePolicy);
    body = "second";
    auto second = fetch("/doc", NetDoNotReadFromCacheCachePolicy);
    ASSERT_EQ(entryText(second->responseData()), "second");

    // The two replies were fetched through cache_ and are now stored by hand in a separate, empty
    // cache, so the test alone decides which store begins first.
    auto target = std::make_shared<NetDownloadCache>();
    target->setStoragePath(home_.file("target"));
    const auto url = u(fake_.url("/doc"));
    SlowWriteFileSystem files;
    platform::ScopedFileSystem use(files);
    // The folder is the match, so the first write of the earlier store is held, whatever its
    // temporary file is called.
    files.gate.arm(home_.file("target"));
    auto earlier = std::async(std::launch::async, [&] { target->storeResponseForRequest(*first, 0); });
    ASSERT_TRUE(files.gate.waitEntered());
    EXPECT_TRUE(returnsWhileBlocked(
        [&] {
            // The earlier store is stuck halfway, and until it is complete there must be no entry
            // to see.
            EXPECT_FALSE(target->cachedResponseDataForURL(url));
            // The gate dropped its match when the first store hit it, so this store writes to the
            // same folder unhindered.
            target->storeResponseForRequest(*second, 0);
            EXPECT_EQ(entryText(target->cachedResponseDataForURL(url)), "second");
        },
        [&] { files.gate.release(); }))
        << "a caller waited for another thread's file write";
    files.gate.release();
    earlier.get();
    EXPECT_EQ(entryText(target->cachedResponseDataForURL(url)), "second") << "the later store stays";
    EXPECT_TRUE(target->cachedResponseHeadersForURL(url));
    // The two files are the body and the headers; the overtaken store has to clean up its own
    // temporary file.
    EXPECT_EQ(platform::listDirectory(home_.file("target/SessionStore"))->size(), 2u) << "no temporary file is left";
}

// The first store of an entry in a process removes what crashed writers left
// behind, telling them from live writers by the writer named in the file, not
// by its time stamp: stamps are coarse, so a file made after this process
// started can carry an earlier time.
TEST_F(DownloadCacheTest, TheFirstStoreTidiesOnlyWhatWritersThatAreGoneLeftBehind) {
    std::string body = "one";
    fake_.route("/doc",
                [&](const RecordedRequest&) { return FakeReply::text(body).header("Cache-Control", "max-age=1000"); });
    auto first = fetch("/doc", NetDoNotReadFromCacheCachePolicy);
    body = "two";
    auto second = fetch("/doc", NetDoNotReadFromCacheCachePolicy);
    const auto url = u(fake_.url("/doc"));
    const std::string folder = home_.file("shared/SessionStore");
    // Two cache objects share one folder. Both paths are set before anything is stored, because a
    // new cache begins with an empty session store and would wipe what the other had written.
    auto a = std::make_shared<NetDownloadCache>();
    a->setStoragePath(home_.file("shared"));
    auto b = std::make_shared<NetDownloadCache>();
    b->setStoragePath(home_.file("shared"));
    auto temporaries = [&] {
        std::vector<std::string> found;
        // A folder that cannot be listed counts as having no temporary files.
        for (const auto& name : platform::listDirectory(folder).value_or(std::vector<std::string>{}))
            if (name.find(".tmp-") != std::string::npos) found.push_back(name);
        return found;
    };

    // A live writer of this process, its half-written file stamped long ago.
    {
        SlowWriteFileSystem files;
        platform::ScopedFileSystem use(files);
        files.gate.arm(folder);
        auto live = std::async(std::launch::async, [&] { a->storeResponseForRequest(*first, 0); });
        ASSERT_TRUE(files.gate.waitEntered());
        for (const auto& name : temporaries()) {
            // Sets both access and modification time far back, so a clean-up that went by age
            // would take the held file for a leftover.
            struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0));
        }
        b->storeResponseForRequest(*second, 0);  // b's first store: it tidies
        files.gate.release();
        live.get();
    }
    // Order of starting counts only within one cache object. Between two, the store that finishes
    // last wins, so "one" shows that a's temporary file was still there to be completed after b
    // had tidied.
    EXPECT_EQ(entryText(a->cachedResponseDataForURL(url)), "one") << "the live writer's file was taken for a leftover";
    EXPECT_TRUE(temporaries().empty());

    // Writers that are gone, their files new: a pid no process has, and this
    // process's pid with another start (a process that had the pid before).
    auto c = std::make_shared<NetDownloadCache>();
    c->setStoragePath(home_.file("shared"));
    const std::string dataPath = c->pathToStoreCachedResponseDataForRequest(*second);
    ASSERT_FALSE(dataPath.empty());
    const std::string base = dataPath.substr(dataPath.rfind('/') + 1);
    std::string mine = platform::temporaryTemplateFor(dataPath);
    mine = mine.substr(mine.rfind('/') + 1);
    // The template ends in six placeholder characters; with them filled in, the name looks like a
    // temporary file this process is writing right now.
    mine.replace(mine.size() - 6, 6, "Zz99Yy");  // as mkstemp fills it in
    const std::string pid = std::to_string(::getpid());
    // Pins the layout that the names below copy: a dot, the target's file name, ".tmp-", the pid,
    // a number for the process's start, and six characters. rfind with position 0 tests for a
    // prefix.
    ASSERT_EQ(mine.rfind("." + base + ".tmp-" + pid + "-", 0), 0u) << mine;
    // 999999999 lies above 4194304, the highest pid limit Linux allows, so no running process can
    // have it. The second name has a pid that is alive, so only the start number 1 gives it away.
    const std::vector<std::string> gone = {"." + base + ".tmp-999999999-5-Ab12Cd",
                                           "." + base + ".tmp-" + pid + "-1-Ab12Cd"};
    const std::vector<std::string> kept = {mine,                             // this process's own
                                           "." + base + ".tmp-Ab12Cd",       // the older naming, stamped now
                                           "." + base + ".tmp-x-1-Ab12Cd"};  // no writer named: not a temporary
    // Planted after c's path was set, as that empties the session store, and before c's first
    // store, which is the one that tidies.
    for (const auto& name : gone) ASSERT_FALSE(platform::writeFileAtomically(folder + "/" + name, "half"));
    for (const auto& name : kept) ASSERT_FALSE(platform::writeFileAtomically(folder + "/" + name, "half"));
    c->storeResponseForRequest(*second, 0);  // c's first store
    for (const auto& name : gone) EXPECT_FALSE(platform::fileExists(folder + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(platform::fileExists(folder + "/" + name)) << name;
}
