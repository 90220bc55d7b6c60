/*
 * Drives the common HTTP client through its task queue against a local fake map service and checks
 * what its sink receives. A test registers replies by URL, queues tasks and calls RunNextTask,
 * which starts one task, waits for its end message and passes that to MsgProc. Other tests call
 * MsgProc by hand with a timer tick or a stale response, and the last one lets a real timer thread
 * do it. The relay address that leads requests to the fake service is static, so the fixture sets
 * it for each test and replaces it afterwards.
 */
#include "map/engine/runtime/common_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "map/engine/runtime/msg_queue.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/net_fixture.h"

namespace mapengine::testing {
namespace {

using fakes::MapReply;

// Keeps sink calls as plain values in order of arrival. The payload is copied into a string during
// the call, so a test can look at it later whatever becomes of the caller's buffer.
struct RecordingSink : ICommonTaskSink {
    struct Call {
        int command;
        int result;
        std::string data;
    };
    void OnOfflineCommand(int command, const void* data, int length, int result) override {
        std::string bytes;
        // Command 16 carries a struct, so length is not used and its three texts are joined with
        // '|': "p1", "t2" and "c3" would give "p1|t2|c3". For other commands the data is copied by
        // length, so zero bytes in it survive. Null data leaves the string empty.
        if (command == 16 && data != nullptr) {
            const auto* info = static_cast<const tag_CommonVersionInfo*>(data);
            bytes = std::string(info->picVersion) + "|" + info->taskVersion + "|" + info->cityVersion;
        } else if (data != nullptr) {
            bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
        }
        calls.push_back({command, result, bytes});
    }
    void OnDataSetVersions(const unsigned char* data, int length) override {
        // Recorded as command 0 with result 0, so an unexpected call of this kind also shows in
        // the count and order of calls.
        calls.push_back({0, 0, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
    }
    std::vector<Call> calls;
};

class CommonHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        CHttpClient::SetRelayAddress("127.0.0.1", service.port());
        common = std::make_unique<CCommonHttpClient>();
        common->Init();
        common->SetClientType(CCommonHttpClient::kClientType);
        common->SetSink(&sink);
        common->SetUpdateBaseAddress(Text("http://update.test/"));
        engine.setFollowRedirects(false);
    }
    void TearDown() override {
        // UnInit runs here while service, engine and sink still exist, since fixture members are
        // destroyed only after TearDown. The .invalid name set below is reserved and never
        // resolves, so a later client cannot reach this test's port by accident.
        common->UnInit();
        common.reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
    }

    // Runs the next task and hands its end to MsgProc, as the engine handler does.
    unsigned RunNextTask() {
        // Old messages are dropped first, so the end of an earlier task is not taken for this
        // one's. The result 0 means that no task started or no end came in time.
        engine.clearMessages();
        if (common->ProcessNextTask() != 1) return 0;
        if (!engine.waitForEnd()) return 0;
        const NetMessage m = engine.messages().back();
        common->MsgProc(m.msg, m.type, m.requestId);
        return m.msg;
    }

    fakes::MapService service;
    NetEngine engine;
    RecordingSink sink;
    std::unique_ptr<CCommonHttpClient> common;
};

TEST_F(CommonHttpClientTest, SmallerTypeGoesFirstAndAnswersReachTheSink) {
    service.set("http://update.test/cities.dat", MapReply::text("CITY-BYTES"));
    service.set("http://update.test/v",
                MapReply::text("{\"result\":{\"error\":0},\"content\":{\"version\":[{\"pic_version\":\"p1\","
                               "\"task_version\":\"t2\",\"city_version\":\"中3\"}]}}"));
    // Reports error 0 but holds no version list. The sink must still be called, with result 3
    // instead of 0.
    service.set("http://update.test/bad", MapReply::text("{\"result\":{\"error\":0},\"content\":{}}"));
    common->AddDataSetTask(Text("cities.dat"), 3);
    common->AddTask(tag_CommonTask::kVersionCheck, Text("http://update.test/bad"), 0);
    common->AddTask(tag_CommonTask::kVersionCheck, Text("http://update.test/v"), 0);
    // The queue is now cities.dat, bad, v. Both version checks have a smaller type than cities.dat
    // and v is the last of them, so v runs first. Then cities.dat is the head again and bad passes
    // it, which leaves cities.dat for the end.
    ASSERT_EQ(common->GetTaskCount(), 3);

    // The last task of a smaller type than the head's moves to the head.
    ASSERT_EQ(RunNextTask(), EMSG_NET_DONE);
    EXPECT_EQ(service.requests().back().url, "http://update.test/v");
    ASSERT_EQ(RunNextTask(), EMSG_NET_DONE);
    EXPECT_EQ(service.requests().back().url, "http://update.test/bad");
    ASSERT_EQ(RunNextTask(), EMSG_NET_DONE);
    EXPECT_EQ(service.requests().back().url, "http://update.test/cities.dat");
    EXPECT_EQ(common->GetTaskCount(), 0);

    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].command, 16);
    EXPECT_EQ(sink.calls[0].result, 0);
    // 0xD6 0xD0 is the GBK form of the character sent as UTF-8. The literal is split before the 3
    // because a hex escape takes in every hex digit that follows, so "\xD03" would be read as one
    // escape.
    EXPECT_EQ(sink.calls[0].data,
              "p1|t2|\xD6\xD0"
              "3")
        << "versions arrive as GBK";
    EXPECT_EQ(sink.calls[1].command, 16);
    EXPECT_EQ(sink.calls[1].result, 3);
    EXPECT_EQ(sink.calls[2].command, 19);
    EXPECT_EQ(sink.calls[2].data, "CITY-BYTES");
}

TEST_F(CommonHttpClientTest, VersionReplyThatIsNotUtf8GivesResult102) {
    // The byte 0xFF never occurs in UTF-8. The request itself still ends with EMSG_NET_DONE; only
    // the result given to the sink tells that the text was unusable, with 102 and not the 3 of a
    // readable reply without versions.
    service.set("http://update.test/v", MapReply::text("{\"result\":\xff}"));
    common->AddTask(tag_CommonTask::kVersionCheck, Text("http://update.test/v"), 0);
    ASSERT_EQ(RunNextTask(), EMSG_NET_DONE);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].result, 102);
}

TEST_F(CommonHttpClientTest, WaitsWhileAnotherClientIsBusy) {
    MapReply stall = MapReply::text("x");
    // The stalled reply keeps the search request open, so its client stays busy until
    // CancelRequest below.
    stall.fault = MapReply::Fault::Stall;
    service.set("http://search.test/", stall);
    TestClient search(0);
    common->AddClient(&search.client);
    EXPECT_EQ(common->AddClient(nullptr), 0);
    int id = 1;
    ASSERT_EQ(search.client.RequestGet(Text("http://search.test/"), id), 1);
    // RequestGet returning 1 does not yet mean that IsBusy holds. Without this wait the tick below
    // could find the search client free and start the task.
    ASSERT_TRUE(engine.pumpUntil([&] { return search.client.IsBusy(); }));
    common->AddTask(tag_CommonTask::kVersionCheck, Text("http://update.test/v"), 0);
    common->MsgProc(EMSG_TIMER, TIMER_ID_COMMON_TASK, 0);
    EXPECT_FALSE(common->IsBusy());
    EXPECT_EQ(common->GetCurrentRequestId(), 0) << "nothing started";
    search.client.CancelRequest();
    // The held-back task was not lost: it is still queued and starts once no other client is busy.
    EXPECT_EQ(common->ProcessNextTask(), 1);
}

TEST_F(CommonHttpClientTest, StaleResponseOnlyRemovesTheHead) {
    common->AddTask(tag_CommonTask::kDataSetFile, Text("http://update.test/a"), 4);
    common->AddTask(tag_CommonTask::kDataSetFile, Text("http://update.test/b"), 4);
    // No request has been started, so 42 matches none. The head, a, is dropped without a call to
    // the sink, and b stays as the one task counted below.
    common->MsgProc(EMSG_NET_DONE, CCommonHttpClient::kClientType, 42);
    EXPECT_TRUE(sink.calls.empty());
    ASSERT_EQ(common->GetTaskCount(), 1);
    // An empty path is refused with 0. With the base address emptied too, "x" has nothing to be
    // appended to, so the count stays at b alone.
    EXPECT_EQ(common->AddDataSetTask(Text(""), 4), 0);
    common->SetUpdateBaseAddress(CVString());
    common->AddDataSetTask(Text("x"), 4);
    EXPECT_EQ(common->GetTaskCount(), 1) << "no address, no task";
}

// The engine handler's part for timer 1004 on a timer thread of the test's own.
std::atomic<CCommonHttpClient*> g_tickedClient{nullptr};
int CommonTickProc(void*, unsigned msg, int id, int) {
    if (msg != EMSG_TIMER || id != TIMER_ID_COMMON_TASK) return 0;
    // exchange takes the client out in one step, so a single tick reaches MsgProc even if the
    // timer fires again. The pointer is already null before MsgProc has run, which is why the test
    // waits for the end message as well.
    if (CCommonHttpClient* c = g_tickedClient.exchange(nullptr)) c->MsgProc(EMSG_TIMER, TIMER_ID_COMMON_TASK, 0);
    return 0;
}

TEST_F(CommonHttpClientTest, ARequestFromATimerTickAfterTheSocketThreadStoppedIsServed) {
    // The process-wide stop ended the socket thread; the timer thread runs
    // again and its tick starts a task: the request starts the socket thread.
    service.set("http://update.test/cities.dat", MapReply::text("CITY-BYTES"));
    common->AddDataSetTask(Text("cities.dat"), 4);
    // Stopped before the timer thread exists, so the tick's request is certain to find no running
    // socket thread.
    engine.socketMan()->StopThread();
    CMsgQueue timers;
    ASSERT_EQ(timers.StartTimerThread(), 1);
    ASSERT_EQ(timers.SetMsgProc(&CommonTickProc, nullptr), 1);
    engine.clearMessages();
    // Stored before the timer is set, because a tick that finds null does nothing.
    g_tickedClient = common.get();
    timers.SetTimer(TIMER_ID_COMMON_TASK, 0);
    ASSERT_TRUE(engine.pumpUntil([] { return g_tickedClient.load() == nullptr; }, std::chrono::seconds(20)));
    ASSERT_TRUE(engine.waitForEnd(std::chrono::seconds(20))) << "the request from the tick was never served";
    EXPECT_EQ(engine.messages().back().msg, EMSG_NET_DONE);
}

}  // namespace
}  // namespace mapengine::testing
