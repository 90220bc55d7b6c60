// The page state of the list screens: which page the next request asks for,
// when paging ends, and that only the latest request is ever heard.

#include "Classes/shell/widgets/list_pager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"

using testsupport::runMainUntil;

namespace {

using fakes::FakeReply;
using platform::Value;

// Runs scripted pagers step by step. An arrival makes the page asked for the last page come, and
// advance() asks for the page after the last one come, not after the last one asked for. Paging
// ends when last page come times page size reaches the total: in the three-page case, asking for
// page 3 still leaves 2 x 10 below 30, so only its arrival ends paging.
TEST(ListPagerTest, PagesAdvanceFromTheLastArrivedPageAndEndAtTheTotal) {
    // Each step acts on the pager, then reads page asked for, last page come and whether paging ended.
    enum Op { Restart, Advance, Arrive };
    struct Step {
        Op op;
        // Read by Arrive only; the other operations pass an empty Value.
        Value total;
        int pageIndex, pageoffset;
        bool last;
    };
    struct Case {
        const char* name;
        int pageSize;
        std::vector<Step> steps;
    };
    // A case may open with Arrive because a new pager already asks for page 1. Two advances in a
    // row both give page 2, which is how a failed page is asked for again.
    const std::vector<Case> cases = {
        {"first page of a short list", 20, {{Restart, {}, 1, 0, true}, {Arrive, Value(15), 1, 1, true}}},
        {"three pages to the exact end",
         10,
         {{Arrive, Value(30), 1, 1, false},
          {Advance, {}, 2, 1, false},
          {Arrive, Value(30), 2, 2, false},
          {Advance, {}, 3, 2, false},
          {Arrive, Value(30), 3, 3, true}}},
        {"one row past a full page wants another", 20, {{Arrive, Value(21), 1, 1, false}}},
        {"an empty first page ends paging", 10, {{Arrive, Value(0), 1, 1, true}}},
        {"a total given as text", 20, {{Arrive, Value("45"), 1, 1, false}}},
        {"no total in the reply ends paging", 20, {{Arrive, Value(), 1, 1, true}}},
        {"a page that failed is asked for again",
         10,
         {{Arrive, Value(50), 1, 1, false}, {Advance, {}, 2, 1, false}, {Advance, {}, 2, 1, false}}},
        {"refresh after paging asks for page 1 and keeps the rows counted until it comes",
         10,
         {{Arrive, Value(50), 1, 1, false},
          {Advance, {}, 2, 1, false},
          {Arrive, Value(50), 2, 2, false},
          {Restart, {}, 1, 2, false},
          {Arrive, Value(8), 1, 1, true}}},
    };
    for (const auto& c : cases) {
        ListPager pager(c.pageSize);
        EXPECT_EQ(pager.pageSize(), c.pageSize);
        int n = 0;
        for (const auto& step : c.steps) {
            ++n;
            if (step.op == Restart) pager.restart();
            if (step.op == Advance) pager.advance();
            if (step.op == Arrive) pager.pageArrived(step.total);
            EXPECT_EQ(pager.pageIndex(), step.pageIndex) << c.name << ", step " << n;
            EXPECT_EQ(pager.pageoffset(), step.pageoffset) << c.name << ", step " << n;
            EXPECT_EQ(pager.isLastPage(), step.last) << c.name << ", step " << n;
            // Follows the page asked for, not the last one come: after the restart in the refresh
            // case this is true while pageoffset is still 2.
            EXPECT_EQ(pager.isFirstPage(), step.pageIndex == 1) << c.name << ", step " << n;
        }
    }
}

// The static form takes page, page size and total. Three pages of 20 cover 60 rows, so 60 is the
// end and 61 leaves one row to fetch. A total that yields no positive number ends paging instead
// of asking forever.
TEST(ListPagerTest, LastPageJudgesTheTotalAsTheServerSendsIt) {
    EXPECT_TRUE(ListPager::isLastPage(3, 20, Value(60)));
    EXPECT_FALSE(ListPager::isLastPage(3, 20, Value(61)));
    EXPECT_TRUE(ListPager::isLastPage(1, 20, Value("15")));
    EXPECT_TRUE(ListPager::isLastPage(1, 20, Value()));  // no total: nothing more to load
    EXPECT_TRUE(ListPager::isLastPage(1, 20, Value("many")));
    EXPECT_TRUE(ListPager::isLastPage(1, 20, Value(-5)));
    // Cut to 32 bits this total would be 0 and would end paging, so the comparison has to be made
    // in a wider type.
    EXPECT_FALSE(ListPager::isLastPage(1, 20, Value(int64_t{1} << 40)));
}

// Unlike restart(), which keeps the rows counted until page 1 comes, reset() drops the last page
// come and the total as well. The advance beforehand moves the index to 2, so finding 1 afterwards
// shows that it was put back.
TEST(ListPagerTest, ResetForgetsPagesAndTotal) {
    ListPager pager(10);
    pager.pageArrived(Value(40));
    pager.advance();
    pager.reset();
    EXPECT_EQ(pager.pageIndex(), 1);
    EXPECT_EQ(pager.pageoffset(), 0);
    EXPECT_TRUE(pager.totalNum().isNull());
    EXPECT_FALSE(pager.isLoading());
}

// A list screen's side of the exchange: it hears the replies of its pager's requests.
class Screen : public NetHTTPRequestDelegate {
public:
    explicit Screen(ListPager& pager) : pager_(pager) {}
    std::vector<std::string> heard;
    void requestFinished(const NetHTTPRequestPtr& r) override {
        // Recorded before the isCurrent() check, so the tests can tell a reply that never came
        // from one that came and was ignored.
        heard.push_back(r->url()->absoluteString());
        if (!pager_.isCurrent(r)) return;
        // replied() ends the loading state and pageArrived() moves the paging on; a stale reply
        // must reach neither. The total is always 35 here, whatever the body says.
        pager_.replied();
        pager_.pageArrived(Value(35));
    }
    void requestFailed(const NetHTTPRequestPtr& r) override {
        heard.push_back("failed " + r->url()->absoluteString());
        // A failure ends loading but reports no arrival, so the next advance() asks for the same
        // page.
        if (pager_.isCurrent(r)) pager_.replied();
    }

private:
    // Held by reference, so the pager has to outlive the screen; the tests declare it first for
    // that reason.
    ListPager& pager_;
};

class ListPagerExchangeTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        fake_.route("/page", FakeReply::text("{\"code\":1}"));
        FakeReply stall;
        stall.action = FakeReply::Action::Stall;
        fake_.route("/stall", stall);
    }
    // Requests run on another thread and report to the main loop. Waiting for them and then giving
    // the loop one more turn keeps a late callback from running into the next test, and keeps the
    // fake server alive until they are done.
    void TearDown() override {
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        platform::RunLoop::main().runOnce();
    }
    NetHTTPRequestPtr request(const std::string& path, const std::shared_ptr<Screen>& screen) {
        auto r = NetHTTPRequest::requestWithURL(platform::URL::parse(fake_.url(path)));
        // The request holds the screen weakly, so each test keeps its own shared pointer for as
        // long as it expects replies.
        r->setDelegate(std::weak_ptr<NetHTTPRequestDelegate>(screen));
        return r;
    }
    fakes::HttpFake fake_;
};

TEST_F(ListPagerExchangeTest, ARepliedPageEndsLoading) {
    ListPager pager(10);
    auto screen = std::make_shared<Screen>(pager);
    auto first = request("/page?p=1", screen);
    pager.send(first);
    EXPECT_TRUE(pager.isLoading());
    EXPECT_TRUE(pager.isCurrent(first));
    ASSERT_TRUE(runMainUntil([&] { return !pager.isLoading(); }));
    EXPECT_EQ(pager.pageoffset(), 1);
    EXPECT_EQ(pager.totalNum().intValue(), 35);
    EXPECT_EQ(screen->heard, std::vector<std::string>{fake_.url("/page?p=1")});
}

TEST_F(ListPagerExchangeTest, RefreshWhileAPageIsInFlightCancelsIt) {
    ListPager pager(10);
    auto screen = std::make_shared<Screen>(pager);
    pager.pageArrived(Value(35));
    pager.advance();
    auto more = request("/stall", screen);
    pager.send(more);
    // The cancel must hit a request that the server has already received, not one that is still
    // waiting to start.
    ASSERT_TRUE(runMainUntil([&] { return fake_.requests().size() == 1; }));
    pager.restart();
    auto refresh = request("/page?p=1", screen);
    pager.send(refresh);
    // The request thread carries the cancel out.
    EXPECT_TRUE(runMainUntil([&] { return more->isCancelled(); }));
    EXPECT_FALSE(pager.isCurrent(more));
    EXPECT_TRUE(pager.isCurrent(refresh));
    ASSERT_TRUE(runMainUntil([&] { return !pager.isLoading(); }));
    // The cancelled page told the screen nothing, not even its failure.
    EXPECT_EQ(screen->heard, std::vector<std::string>{fake_.url("/page?p=1")});
    EXPECT_EQ(pager.pageIndex(), 1);
    EXPECT_EQ(pager.pageoffset(), 1);
}

// Both requests stall, so no real reply can interfere: the only one delivered is the call made by
// hand below.
TEST_F(ListPagerExchangeTest, ALateReplyOfASupersededRequestIsIgnored) {
    ListPager pager(10);
    auto screen = std::make_shared<Screen>(pager);
    auto old = request("/stall?p=old", screen);
    pager.send(old);
    auto latest = request("/stall?p=latest", screen);
    pager.send(latest);
    EXPECT_FALSE(pager.isCurrent(old));
    // A reply of the old request handed over after all (it was on its way to
    // the main thread when the new one went out) changes nothing.
    screen->requestFinished(old);
    EXPECT_TRUE(pager.isLoading());
    EXPECT_EQ(pager.pageoffset(), 0);
    // cancel() clears the loading state and disowns the request at once, while the request itself
    // turns cancelled later, hence the wait at the end.
    pager.cancel();
    EXPECT_FALSE(pager.isLoading());
    EXPECT_FALSE(pager.isCurrent(latest));
    EXPECT_TRUE(runMainUntil([&] { return latest->isCancelled(); }));
}

}  // namespace
