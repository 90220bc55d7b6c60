/*
 * Runs single requests and request queues against a fake HTTP server and checks what the progress
 * receivers hear. Work starts either with startSynchronous or with a queue's go, while selectors
 * and progress calls arrive through the main run loop, so the tests pump that loop before they
 * read any result. Two ways of counting are covered: by bytes, where a request's body sizes make
 * up the totals, and by steps, where a request counts as one unit. The last tests cover how a
 * freed place is given out by priority and how a queue refuses a null request.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/form_data_request.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "net/net_queue.h"
#include "platform/foundation/run_loop.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;

using testsupport::runMainUntil;

using testsupport::u;

namespace {

// Everything a progress receiver hears.
class Bar : public NetProgressDelegate {
public:
    // Kept in order of arrival: front() is the first fraction heard and back() the last, which is
    // what the tests compare.
    std::vector<float> fractions;
    // Sums of the increments passed in, not the latest value. The calls are counted apart from
    // them, so that one call of 1 can be told from several calls or from a count of real bytes.
    long long sent = 0, received = 0, uploadSize = 0, downloadSize = 0;
    int sentCalls = 0, receivedCalls = 0;
    void setProgress(float f) override { fractions.push_back(f); }
    void requestDidSendBytes(const NetHTTPRequestPtr&, long long n) override { sent += n, ++sentCalls; }
    void requestDidReceiveBytes(const NetHTTPRequestPtr&, long long n) override { received += n, ++receivedCalls; }
    void requestIncrementUploadSizeBy(const NetHTTPRequestPtr&, long long n) override { uploadSize += n; }
    void requestIncrementDownloadSizeBy(const NetHTTPRequestPtr&, long long n) override { downloadSize += n; }
};

// Overrides no delegate method: the selectors a test sets on its queue fill these fields. They
// cast the delegate they are given back to QueueWatcher, which holds only while the queue's
// delegate is one of these.
class QueueWatcher : public NetHTTPRequestDelegate {
public:
    std::vector<std::string> failed, finished;
    int queueFinished = 0;
};

class ProgressTest : public testsupport::TempHomeTest {
protected:
    // The count of executing requests is static and so shared by the tests of the process; waiting
    // for zero keeps a request left over here from holding a place in the next test. The last pass
    // runs what the ending requests may still have queued for the main thread.
    void TearDown() override {
        fake_.stop();
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        platform::RunLoop::main().runOnce();
    }
    // Lets every delivery already queued for the main thread run.
    static void drainMain() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runOnce();
    }
    HttpFake fake_;
};

}  // namespace

// The two inputs a plain division gets wrong are 0 of 0, which would be NaN and must read as done
// (1), and 30 of 10, which would be 3 and must stop at 1.
TEST(ProgressFraction, IsDefinedForEveryTotal) {
    struct Case {
        unsigned long long progress, total;
        float expected;
    } cases[] = {{0, 0, 1.0f}, {0, 10, 0.0f}, {5, 10, 0.5f}, {10, 10, 1.0f}, {30, 10, 1.0f}, {1, 3, 1.0f / 3}};
    for (auto& c : cases) {
        float f = NetHTTPRequest::progressFraction(c.progress, c.total);
        EXPECT_FALSE(std::isnan(f)) << c.progress << "/" << c.total;
        EXPECT_FLOAT_EQ(f, c.expected) << c.progress << "/" << c.total;
    }
}

TEST_F(ProgressTest, AccurateUploadAndDownloadAddUpToTheSizes) {
    fake_.route("/up", FakeReply::text(std::string(5000, 'x')));
    auto up = std::make_shared<Bar>(), down = std::make_shared<Bar>();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/up")));
    r->setRequestMethod("POST");
    r->appendPostData(NetBytes(300, 'b'));
    r->setUploadProgressDelegate(up);
    r->setDownloadProgressDelegate(down);
    // The block writes to this local by reference, so the request must not call it once the test
    // body has returned.
    unsigned long long blockTotal = 0;
    r->setBytesReceivedBlock([&](unsigned long long, unsigned long long total) { blockTotal = total; });
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    // startSynchronous can return while progress calls still wait for the main thread; without
    // this the sums below could be read too early.
    drainMain();
    EXPECT_EQ(up->uploadSize, 300);
    EXPECT_EQ(up->sent, 300);
    EXPECT_EQ(down->downloadSize, 5000);
    EXPECT_EQ(down->received, 5000);
    EXPECT_EQ(blockTotal, 5000u);
    ASSERT_FALSE(down->fractions.empty());
    // The receiver hears 0 of 5000 before any bytes count and 5000 of 5000 at the end.
    EXPECT_FLOAT_EQ(down->fractions.front(), 0.0f);
    EXPECT_FLOAT_EQ(down->fractions.back(), 1.0f);
    ASSERT_FALSE(up->fractions.empty());
    EXPECT_FLOAT_EQ(up->fractions.back(), 1.0f);
}

TEST_F(ProgressTest, EmptyOrUnsizedBodiesJumpToDoneWithoutNaN) {
    fake_.route("/empty", FakeReply::text(""));
    FakeReply chunked = FakeReply::text("some body in chunks");
    chunked.chunked = true;
    chunked.sendContentLength = false;
    fake_.route("/chunked", chunked);
    // A std::string rather than a pointer to the literal, so that the comparison with "/empty"
    // below compares the text.
    for (std::string path : {"/empty", "/chunked"}) {
        SCOPED_TRACE(path);
        auto down = std::make_shared<Bar>();
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
        r->setDownloadProgressDelegate(down);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        drainMain();
        EXPECT_EQ(r->showAccurateProgress(), path == "/empty");  // only a missing size turns it off
        // With no usable size the receiver gets one step of 1 in place of byte counts: the chunked
        // body has 19 bytes, yet received stays 1.
        EXPECT_EQ(down->receivedCalls, 1);
        EXPECT_EQ(down->received, 1);
        ASSERT_FALSE(down->fractions.empty());
        for (float f : down->fractions) EXPECT_FALSE(std::isnan(f));
        EXPECT_FLOAT_EQ(down->fractions.back(), 1.0f);
    }
}

// The request's own counters must not depend on a delegate being there: no receiver is set, and
// the 5 bytes of "hello" are still counted.
TEST_F(ProgressTest, RequestWithoutReceiversStillMeasures) {
    fake_.route("/plain", FakeReply::text("hello"));
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/plain")));
    r->startSynchronous();
    drainMain();
    EXPECT_EQ(r->totalBytesRead(), 5u);
    EXPECT_EQ(r->contentLength(), 5u);
}

// ---- the request queue ----

TEST_F(ProgressTest, QueueCancelsTheRestWhenOneFails) {
    // A stalled request gets no reply, so within this test only the queue's cancel ends the two
    // "/slow" requests. That fixes the order of the failures: "/broken" comes first although it
    // was added second.
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/slow", stall);
    FakeReply broken;
    broken.action = FakeReply::Action::CloseWithoutReply;
    fake_.route("/broken", broken);
    auto watcher = std::make_shared<QueueWatcher>();
    auto q = NetQueue::queue();
    q->setDelegate(watcher);
    q->setRequestDidFailSelector([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) {
        static_cast<QueueWatcher&>(d).failed.push_back(r->url()->path() + " " + std::to_string(r->error()->code));
    });
    q->setQueueDidFinishSelector(
        [](NetHTTPRequestDelegate& d, NetQueue&) { ++static_cast<QueueWatcher&>(d).queueFinished; });
    q->addOperation(NetHTTPRequest::requestWithURL(u(fake_.url("/slow"))));
    q->addOperation(NetHTTPRequest::requestWithURL(u(fake_.url("/broken"))));
    q->addOperation(NetHTTPRequest::requestWithURL(u(fake_.url("/slow"))));
    EXPECT_EQ(q->requestsCount(), 3);
    EXPECT_EQ(fake_.requestCount(), 0u);  // suspended until go
    q->go();
    ASSERT_TRUE(runMainUntil([&] { return watcher->queueFinished > 0; }));
    // Read without draining the main loop first: the queue may report its end only after the
    // failure of each of its requests has been delivered.
    ASSERT_EQ(watcher->failed.size(), 3u);
    // Code 1 is the failure of the connection closed without a reply, code 4 that of a request
    // cancelled because of it.
    EXPECT_EQ(watcher->failed[0], "/broken 1");
    EXPECT_EQ(watcher->failed[1], "/slow 4");
    EXPECT_EQ(watcher->failed[2], "/slow 4");
    EXPECT_EQ(watcher->queueFinished, 1);
    EXPECT_EQ(q->requestsCount(), 0);
    EXPECT_EQ(q->operationCount(), 0u);
}

TEST_F(ProgressTest, QueueWithoutCancelOnFailureRunsEveryRequestAndCountsOneStepEach) {
    fake_.route("/a", FakeReply::text("aaaa"));
    fake_.route("/b", FakeReply::text("bbbbbbbb"));
    FakeReply broken;
    broken.action = FakeReply::Action::CloseWithoutReply;
    fake_.route("/broken", broken);
    auto watcher = std::make_shared<QueueWatcher>();
    auto q = NetQueue::queue();
    // Without this the failure of "/broken", added first, would cancel "/a" and "/b".
    q->setShouldCancelAllRequestsOnFailure(false);
    q->setDelegate(watcher);
    q->setRequestDidFinishSelector([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) {
        static_cast<QueueWatcher&>(d).finished.push_back(r->url()->path());
    });
    q->setRequestDidFailSelector([](NetHTTPRequestDelegate& d, const NetHTTPRequestPtr& r) {
        static_cast<QueueWatcher&>(d).failed.push_back(r->url()->path());
    });
    q->setQueueDidFinishSelector(
        [](NetHTTPRequestDelegate& d, NetQueue&) { ++static_cast<QueueWatcher&>(d).queueFinished; });
    auto bar = std::make_shared<Bar>();
    q->setDownloadProgressDelegate(bar);
    for (auto p : {"/broken", "/a", "/b"}) q->addOperation(NetHTTPRequest::requestWithURL(u(fake_.url(p))));
    // Accurate progress is off, so the totals count requests and not bytes: three requests make 3
    // in both directions, even though none has a body to send.
    EXPECT_EQ(q->totalBytesToDownload(), 3u);
    EXPECT_EQ(q->totalBytesToUpload(), 3u);
    q->go();
    ASSERT_TRUE(runMainUntil([&] { return watcher->queueFinished > 0; }));
    drainMain();
    EXPECT_EQ(watcher->failed, std::vector<std::string>{"/broken"});
    EXPECT_EQ(watcher->finished.size(), 2u);
    EXPECT_EQ(watcher->queueFinished, 1);
    // The failed request adds no step while its place in the total stays, so the bar ends at 2 of
    // 3 and not at 1.
    EXPECT_EQ(q->bytesDownloadedSoFar(), 2u);
    ASSERT_FALSE(bar->fractions.empty());
    EXPECT_FLOAT_EQ(bar->fractions.back(), 2.0f / 3);
}

TEST_F(ProgressTest, QueueWithAccurateProgressAddsUpBytes) {
    fake_.route("/a", FakeReply::text(std::string(300, 'a')));
    fake_.route("/b", FakeReply::text(std::string(700, 'b')));
    auto watcher = std::make_shared<QueueWatcher>();
    auto q = NetQueue::queue();
    // Set before the requests are added, because adding one already counts its upload: the total
    // below is 120 bytes before go, not one step for each request.
    q->setShowAccurateProgress(true);
    q->setDelegate(watcher);
    q->setQueueDidFinishSelector(
        [](NetHTTPRequestDelegate& d, NetQueue&) { ++static_cast<QueueWatcher&>(d).queueFinished; });
    auto down = std::make_shared<Bar>(), up = std::make_shared<Bar>();
    q->setDownloadProgressDelegate(down);
    q->setUploadProgressDelegate(up);
    auto post = NetHTTPRequest::requestWithURL(u(fake_.url("/a")));
    post->setRequestMethod("POST");
    post->appendPostData(NetBytes(120, 'p'));
    q->addOperation(post);
    q->addOperation(NetHTTPRequest::requestWithURL(u(fake_.url("/b"))));
    EXPECT_EQ(q->totalBytesToUpload(), 120u);
    q->go();
    ASSERT_TRUE(runMainUntil([&] { return watcher->queueFinished > 0; }));
    drainMain();
    // The two reply bodies, 300 + 700. This total is complete only after the run, unlike the
    // upload total, which is known on adding.
    EXPECT_EQ(q->totalBytesToDownload(), 1000u);
    EXPECT_EQ(q->bytesDownloadedSoFar(), 1000u);
    EXPECT_EQ(q->bytesUploadedSoFar(), 120u);
    ASSERT_FALSE(down->fractions.empty());
    EXPECT_FLOAT_EQ(down->fractions.back(), 1.0f);
    ASSERT_FALSE(up->fractions.empty());
    EXPECT_FLOAT_EQ(up->fractions.back(), 1.0f);
}

TEST_F(ProgressTest, AccurateQueueCountsFormBodiesAndFindsSizesFirst) {
    fake_.route("/form", FakeReply::text("ok"));
    fake_.route("/big", FakeReply::text(std::string(4000, 'g')));
    auto watcher = std::make_shared<QueueWatcher>();
    auto q = NetQueue::queue();
    q->setShowAccurateProgress(true);
    q->setDelegate(watcher);
    q->setQueueDidFinishSelector(
        [](NetHTTPRequestDelegate& d, NetQueue&) { ++static_cast<QueueWatcher&>(d).queueFinished; });
    auto up = std::make_shared<Bar>(), down = std::make_shared<Bar>();
    q->setUploadProgressDelegate(up);
    q->setDownloadProgressDelegate(down);
    // A form's body exists only once it is built: the queue builds it as the request is added.
    auto form = NetFormDataRequest::requestWithURL(u(fake_.url("/form")));
    form->setPostValue(platform::Value(std::string(5000, 'v')), "field");
    q->addOperation(form);
    EXPECT_EQ(q->totalBytesToUpload(), form->postLength());
    // The value alone is 5000 bytes; the field's name and the encoding around it make the body
    // longer.
    EXPECT_GT(form->postLength(), 5000u);
    // A GET added while the queue waits learns its size from a HEAD request run before it.
    auto big = NetHTTPRequest::requestWithURL(u(fake_.url("/big")));
    q->addOperation(big);
    EXPECT_EQ(q->requestsCount(), 2);  // the HEAD request is the queue's own, not counted
    q->go();
    ASSERT_TRUE(runMainUntil([&] { return watcher->queueFinished > 0; }));
    drainMain();
    EXPECT_EQ(watcher->queueFinished, 1);
    EXPECT_EQ(q->bytesUploadedSoFar(), q->totalBytesToUpload());
    // A fraction above 1 would mean that bytes were counted against a total that did not yet
    // include them.
    for (float f : up->fractions) EXPECT_LE(f, 1.0f);
    ASSERT_GE(up->fractions.size(), 2u);
    EXPECT_FLOAT_EQ(up->fractions.back(), 1.0f);
    // The fake server's record shows what the queue's own counts hide: two requests went out for
    // "/big", and the one asking for the size came first.
    std::vector<std::string> bigRequests;
    for (auto& r : fake_.requests())
        if (r.target == "/big") bigRequests.push_back(r.method);
    EXPECT_EQ(bigRequests, (std::vector<std::string>{"HEAD", "GET"}));
    EXPECT_EQ(q->totalBytesToDownload(), 4000u + 2u);  // counted once: by the HEAD request, not again by the GET
    EXPECT_EQ(q->bytesDownloadedSoFar(), q->totalBytesToDownload());
    EXPECT_EQ(big->responseString(), std::string(4000, 'g'));
}

TEST_F(ProgressTest, AGetWhoseSizeRequestFindsNoSizeCountsItsOwn) {
    // The HEAD request that would find the size fails, is refused (with or
    // without a length for its refusal), or is answered without a length:
    // the GET then announces its own 4000 bytes.
    struct Case {
        const char* what;
        FakeReply head;
    };
    FakeReply closed;
    closed.action = FakeReply::Action::CloseWithoutReply;
    FakeReply refused = FakeReply::text("", 405);
    refused.sendContentLength = false;
    FakeReply unsized = FakeReply::text("");
    unsized.sendContentLength = false;
    const Case cases[] = {
        {"HEAD fails", closed},
        {"405 without a length", refused},
        {"405 with its page's length", FakeReply::text(std::string(57, 'e'), 405)},
        {"200 without a length", unsized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler captures its own copy: it is stored in fake_, a fixture member that outlives
        // this test's local cases.
        const FakeReply head = c.head;
        fake_.route("/file", [head](const fakes::RecordedRequest& r) {
            return r.method == "HEAD" ? head : FakeReply::text(std::string(4000, 'f'));
        });
        auto watcher = std::make_shared<QueueWatcher>();
        auto q = NetQueue::queue();
        q->setShowAccurateProgress(true);
        q->setDelegate(watcher);
        q->setQueueDidFinishSelector(
            [](NetHTTPRequestDelegate& d, NetQueue&) { ++static_cast<QueueWatcher&>(d).queueFinished; });
        auto down = std::make_shared<Bar>();
        q->setDownloadProgressDelegate(down);
        auto get = NetHTTPRequest::requestWithURL(u(fake_.url("/file")));
        get->setShouldAttemptPersistentConnection(false);
        q->addOperation(get);
        q->go();
        ASSERT_TRUE(runMainUntil([&] { return watcher->queueFinished > 0; }));
        drainMain();
        EXPECT_EQ(get->responseString(), std::string(4000, 'f'));
        // Only the GET's body may count. In the case of the 57-byte refusal page, adding the
        // length from the HEAD reply would give 4057 and the bar would never reach 1.
        EXPECT_EQ(q->totalBytesToDownload(), 4000u);
        EXPECT_EQ(q->bytesDownloadedSoFar(), 4000u);
        ASSERT_FALSE(down->fractions.empty());
        for (float f : down->fractions) EXPECT_LE(f, 1.0f);
        EXPECT_FLOAT_EQ(down->fractions.back(), 1.0f);
    }
}

TEST_F(ProgressTest, HigherPriorityRequestsTakeTheNextFreePlace) {
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    fake_.route("/low", FakeReply::text("low"));
    fake_.route("/high", FakeReply::text("high"));
    std::vector<NetHTTPRequestPtr> stalled;
    // Takes up every concurrent place, so that the two requests started later have to wait.
    for (int i = 0; i < NetHTTPRequest::kMaxConcurrentRequests; ++i) {
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/stall")));
        // Long enough that no stalled request times out and frees a place before the test cancels
        // one.
        r->setTimeOutSeconds(30);
        r->startAsynchronous();
        stalled.push_back(r);
    }
    // All places must really be taken before "/low" is started, or it could run at once and the
    // order would prove nothing.
    ASSERT_TRUE(fake_.waitForRequests(stalled.size()));
    auto low = NetHTTPRequest::requestWithURL(u(fake_.url("/low")));
    low->setShouldAttemptPersistentConnection(false);
    low->startAsynchronous();
    auto high = NetHTTPRequest::requestWithURL(u(fake_.url("/high")));
    high->setShouldAttemptPersistentConnection(false);
    // Set before the start, so the request already has its priority when it joins the waiting
    // ones. "/low" was started earlier and would go first if only the order of starting counted.
    netSetQueuePriority(high, 10);
    high->startAsynchronous();
    stalled[0]->cancel();  // one place frees
    ASSERT_TRUE(fake_.waitForRequests(stalled.size() + 1));
    // The request that took the freed place: "/high" is answered at once and
    // frees its place for "/low", which may already have arrived after it.
    EXPECT_EQ(fake_.requests()[stalled.size()].target, "/high");
    // Cancels stalled[0] a second time, which must do no harm; the others give up their places
    // here, so none is left executing for TearDown to wait on.
    for (auto& r : stalled) r->cancel();
    ASSERT_TRUE(runMainUntil([&] { return low->isFinished() && high->isFinished(); }));
    EXPECT_EQ(low->responseString(), "low");
}

TEST(NetQueueAdd, RefusesAMissingRequest) {
    auto q = NetQueue::queue();
    // Caught by hand rather than with EXPECT_THROW, because the text of the exception is checked
    // too.
    try {
        q->addOperation(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("AttemptToAddInvalidRequest"), std::string::npos);
    }
    // The refusal must come before the queue counts the request, or it would go on waiting for one
    // that does not exist.
    EXPECT_EQ(q->requestsCount(), 0);
}
