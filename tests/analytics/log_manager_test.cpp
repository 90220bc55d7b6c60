#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analytics/mob_stat_device.h"
#include "analytics/stat_json_scanner.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/location/location_manager.h"
#include "platform/foundation/clock.h"
#include "tests/analytics/analytics_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/private_member.h"
#include "tests/support/scoped_env.h"

namespace testsupport {
struct ManagerUploads {
    friend constexpr auto memberOf(ManagerUploads);
};
template struct PrivateMember<ManagerUploads, &VururMobStatLogManager::uploads_>;
struct ManagerStores {
    friend constexpr auto memberOf(ManagerStores);
};
template struct PrivateMember<ManagerStores, &VururMobStatLogManager::stores_>;
struct WorkerThread {
    friend constexpr auto memberOf(WorkerThread);
};
template struct PrivateMember<WorkerThread, &VururMobStatLogManager::SerialWorker::thread_>;
}  // namespace testsupport

namespace analyticstest {
namespace {

using platform::Value;
using testsupport::eventually;

// Stops that wait now for the upload worker to end.
int stopsWaitingForUploads() {
    const auto& uploads = VururMobStatLogManager::sharedManager().*memberOf(testsupport::ManagerUploads{});
    return (uploads.*memberOf(testsupport::WorkerThread{})).stopsWaitingForTesting();
}

// Waits until `count` stops wait for the upload worker, or one of `stops`
// returned without waiting.
template <typename... Stops>
bool stopsWaitForUploads(int count, Stops&... stops) {
    return eventually([&] {
        return stopsWaitingForUploads() == count ||
               ((stops.wait_for(std::chrono::seconds(0)) == std::future_status::ready) || ...);
    });
}

VururMobStatSession endedSession() {
    VururMobStatSession s;
    s.start();
    s.end();
    return s;
}

Value parsedUpload(const collector::Upload& u) {
    EXPECT_TRUE(u.json) << "the upload is not gzip";
    return StatJSONDeserializer().deserialize(u.json.value_or("")).value_or(Value());
}

TEST_F(AnalyticsTest, ANewInstallationFindsAnEmptyLog) {
    manager();
    EXPECT_EQ(storedLog(), VururMobStatLogManager::createBlankLog());
    EXPECT_EQ(manager().lastSendTimestamp(), -1);
    EXPECT_EQ(manager().logSentIndexPerSession(), 0);
}

TEST_F(AnalyticsTest, StoringASessionTwiceLeavesOneRecordAtTheEnd) {
    VururMobStatSession a = endedSession();
    platform::ManualClock manual;  // a later start: another id
    manual.setWallTime(platform::WallTime(std::chrono::hours(24 * 365 * 60)));
    platform::ScopedClock scoped(manual);
    VururMobStatSession b;
    b.start();
    manager().putSession(a);
    manager().putSession(b);
    b.addPageView(statOpenPageView("home", 1));
    b.end();
    manager().putSession(b);
    manager().waitUntilIdle();
    Value pr = storedLog()["pr"];
    ASSERT_EQ(pr.size(), 2u);
    EXPECT_EQ(pr[0]["i"].asString(), a.Id());
    EXPECT_EQ(pr[1]["i"].asString(), b.Id());
    EXPECT_EQ(pr[1]["p"], Value::array({Value::dictionary({{"d", int64_t{0}}, {"n", "home"}})}));
}

TEST_F(AnalyticsTest, EventsMergePerIdLabelAndHour) {
    double hour = 3600000;
    for (auto [id, label, t] : {std::tuple{"tap", "a", 10 * hour}, std::tuple{"tap", "a", 10.4 * hour},
                                std::tuple{"tap", "b", 10 * hour}, std::tuple{"tap", "a", 10.6 * hour}})
        manager().putEvent(statEventRecord(id, label, t));
    manager().waitUntilIdle();
    Value ev = storedLog()["ev"];
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["c"].intValue(), 2);  // 10.4 h rounds to the same hour, keeping its own time
    EXPECT_EQ(ev[0]["t"].doubleValue(), 10 * hour);
    EXPECT_EQ(ev[1]["l"].asString(), "b");
    EXPECT_EQ(ev[2]["t"].doubleValue(), 10.6 * hour);  // rounds to hour 11
}

TEST_F(AnalyticsTest, ALogThatWouldReachTheLimitIsRotated) {
    // Fill the log with events until one more session record crosses 204,800 bytes.
    Value log = VururMobStatLogManager::createBlankLog();
    Value ev = Value::array();
    for (int i = 0; i < 2100; ++i) ev.append(statEventRecord("event-" + std::to_string(i), std::string(60, 'x'), i));
    log.set("ev", ev);
    VururMobStatSession kept = endedSession();
    log.set("pr", Value::array({kept.dictionaryRepresentation()}));
    platform::UserDefaults::standard().setObject(log, kStatLogKey);
    ASSERT_GE(manager().logSize(), kStatLogRotateBytes);

    kept.end();
    manager().putSession(kept);
    manager().waitUntilIdle();
    ASSERT_EQ(oldLogs().size(), 1u);
    EXPECT_EQ(oldLogs()[0]["pr"].size(), 0u);  // its earlier record left with the rotation
    EXPECT_EQ(oldLogs()[0]["ev"].size(), 2100u);
    EXPECT_EQ(storedLog()["pr"].size(), 1u);
    EXPECT_EQ(storedLog()["ev"].size(), 0u);
}

TEST_F(AnalyticsTest, OlderLogsAreCapped) {
    Value old = Value::array();
    for (size_t i = 0; i < kStatMaxOldLogs; ++i) old.append(VururMobStatLogManager::createBlankLog());
    platform::UserDefaults::standard().setObject(old, kStatLogOldKey);
    Value big = VururMobStatLogManager::createBlankLog();
    Value ev = Value::array();
    for (int i = 0; i < 2100; ++i) ev.append(statEventRecord("event-" + std::to_string(i), std::string(60, 'x'), i));
    big.set("ev", ev);
    platform::UserDefaults::standard().setObject(big, kStatLogKey);
    manager().putSession(endedSession());
    manager().waitUntilIdle();
    EXPECT_EQ(oldLogs().size(), kStatMaxOldLogs);
    EXPECT_EQ(oldLogs()[kStatMaxOldLogs - 1]["ev"].size(), 2100u);  // the newest kept, the oldest gone
}

TEST_F(AnalyticsTest, UploadsAreGzipJsonWithTheHeader) {
    stat_->setChannelId("kqv");
    manager().setAppId("7c3e9a0b5d");
    manager().putEvent(statEventRecord("tap", "a", 5));
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    Value body = parsedUpload(collector_->uploads()[0]);
    EXPECT_EQ(body["ev"].size(), 1u);
    Value he = body["he"];
    for (const char* key : {"op", "d", "wl", "c", "n", "o", "l", "m", "k", "v", "gl", "s", "cl"})
        EXPECT_TRUE(he[key].isString()) << key;
    for (const char* key : {"t", "a", "h", "w", "sq", "ss"}) EXPECT_TRUE(he[key].isNumber()) << key;
    EXPECT_EQ(he["c"].asString(), "kqv");
    EXPECT_EQ(he["k"].asString(), "7c3e9a0b5d");
    EXPECT_EQ(he["o"].asString(), "iOS");
    EXPECT_EQ(he["v"].asString(), "2.0");
    EXPECT_EQ(he["l"].asString(), "wifi");
    EXPECT_EQ(he["w"].intValue(), 640);
    EXPECT_EQ(he["h"].intValue(), 960);
    EXPECT_EQ(he["d"].asString(), platform::Device::identifier());  // the installation's id, no hardware address
    EXPECT_EQ(he["d"], he["wl"]);
    EXPECT_EQ(storedLog(), VururMobStatLogManager::createBlankLog());  // accepted: gone
    EXPECT_EQ(manager().logSentIndexPerSession(), 1);
    EXPECT_GT(manager().lastSendTimestamp(), 0);
}

TEST_F(AnalyticsTest, FailedUploadsKeepTheirLogs) {
    Value old = Value::array();
    for (const char* id : {"first", "second"}) {
        Value log = VururMobStatLogManager::createBlankLog();
        log.set("ev", Value::array({statEventRecord(id, "", 1)}));
        old.append(log);
    }
    platform::UserDefaults::standard().setObject(old, kStatLogOldKey);
    manager().putEvent(statEventRecord("current", "", 1));
    collector_->script({500, 200, 404});  // first old log, second old log, current log
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 3u);
    EXPECT_EQ(parsedUpload(collector_->uploads()[0])["ev"][0]["i"].asString(), "first");
    ASSERT_EQ(oldLogs().size(), 1u);
    EXPECT_EQ(oldLogs()[0]["ev"][0]["i"].asString(), "first");
    EXPECT_EQ(storedLog()["ev"][0]["i"].asString(), "current");
    EXPECT_EQ(manager().logSentIndexPerSession(), 1);
    EXPECT_EQ(parsedUpload(collector_->uploads()[0])["he"]["c"].asString(), "AppStore");  // empty channel
}

TEST_F(AnalyticsTest, WifiOnlyWithoutWifiOnlyMovesTheLastSendTime) {
    stat_->setLogSendWifiOnly(true);
    network_->setFlags("0.0.0.0", kCellular);
    manager().putEvent(statEventRecord("tap", "", 1));
    manager().waitUntilIdle();
    Value before = storedLog();
    manager().sendLog();
    manager().waitUntilIdle();
    EXPECT_TRUE(collector_->uploads().empty());
    EXPECT_EQ(storedLog(), before);
    EXPECT_GT(manager().lastSendTimestamp(), 0);
}

TEST_F(AnalyticsTest, DamagedStoredValuesReadAsEmpty) {
    auto& d = platform::UserDefaults::standard();
    d.setObject("not a log", kStatLogKey);
    d.setObject(int64_t{7}, kStatLogOldKey);
    d.setObject("soon", kStatLogLastTSKey);
    EXPECT_EQ(manager().lastSendTimestamp(), -1);
    manager().putEvent(statEventRecord("tap", "", 1));
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    EXPECT_EQ(manager().logSentIndexPerSession(), 1) << "accepted before its time-out";
    EXPECT_EQ(parsedUpload(collector_->uploads()[0])["ev"].size(), 1u);
    EXPECT_FALSE(manager().getInprogressSession());
}

TEST_F(AnalyticsTest, AnUploadNeverHoldsUpTheMainThreadOrTheStores) {
    // A collector that does not answer until the test lets it.
    testsupport::Gate collectorGate;
    collector_->setOnUpload([&](const collector::Upload&) { collectorGate.pass(); });
    manager().putEvent(statEventRecord("before", "", 1));
    stat_->startWithAppId("7c3e9a0b5d");  // the first send starts with the session
    ASSERT_TRUE(collector_->waitForUploads(1)) << "the upload is under way";

    // What the main thread does meanwhile: going to the background and back,
    // logging, reading the log. None of it may wait for the collector.
    auto mainThread = std::async(std::launch::async, [&] {
        auto& m = VururMobStatLogManager::sharedManager();
        stat_->logEvent("during", "x");
        m.putEvent(statEventRecord("during", "y", 2));
        auto controller = VururMobStatController::sharedController();
        controller->enteredBackground();
        controller->enteredForeground();
        m.waitForStores();
        return m.getInprogressSession().has_value();
    });
    bool finished = mainThread.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    collectorGate.open();
    ASSERT_TRUE(finished) << "the main thread waited for the upload";
    EXPECT_TRUE(mainThread.get()) << "the session stored during the upload is found";

    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    EXPECT_EQ(manager().logSentIndexPerSession(), 1) << "accepted before its time-out";
    EXPECT_EQ(parsedUpload(collector_->uploads()[0])["ev"].size(), 1u);
    // The collector took only what it was sent: what was stored meanwhile stays.
    Value log = storedLog();
    ASSERT_EQ(log["ev"].size(), 2u);
    EXPECT_EQ(log["ev"][0]["i"].asString(), "during");
    EXPECT_EQ(log["pr"].size(), 1u);
}

// The process-wide stop ("analytics"): an upload the collector holds is
// abandoned, not waited for, and what it carried stays for the next send,
// which starts the workers again.
TEST_F(AnalyticsTest, TheStopAbandonsAHeldUploadAndTheNextSendStartsAgain) {
    auto owners = platform::processOwners();
    EXPECT_NE(std::find(owners.begin(), owners.end(), "analytics"), owners.end());
    testsupport::Gate collectorGate;
    collector_->setOnUpload([&](const collector::Upload&) { collectorGate.pass(); });
    manager().putEvent(statEventRecord("held", "", 1));
    manager().sendLog();
    ASSERT_TRUE(collector_->waitForUploads(1)) << "the upload is under way";

    auto begun = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [] { VururMobStatLogManager::sharedManager().stopWorkers(); });
    // A generous guard: the stop cancels the upload instead of waiting for it.
    bool finished = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    collectorGate.open();
    ASSERT_TRUE(finished) << "the stop waited for the collector";
    std::printf("the stop returned after %lld ms\n", (long long)ms.count());
    EXPECT_EQ(storedLog()["ev"].size(), 1u) << "nothing the collector did not take is removed";
    EXPECT_EQ(manager().logSentIndexPerSession(), 0);

    collector_->setOnUpload(nullptr);
    manager().sendLog();
    manager().waitUntilIdle();
    EXPECT_EQ(collector_->uploads().size(), 2u);
    EXPECT_EQ(storedLog()["ev"].size(), 0u);
}

bool threadRunning(const std::string& name) {
    const std::vector<std::string> names = platform::runningBackgroundThreads();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Stores `event` and lets a send go whose upload worker the gate holds where
// a stop cannot break it off: building the header. The held source stays for
// the one test only, since the fixture starts the manager over.
void sendHeldAtTheHeader(testsupport::Gate& gate, const std::string& event) {
    auto& manager = VururMobStatLogManager::sharedManager();
    manager.setSessionStartSource([&gate] {
        gate.passFirst();
        return 0.0;
    });
    manager.putEvent(statEventRecord(event, "", 1));
    manager.sendLog();
}

// Two stops at once while the upload worker is busy where a stop cannot
// break it off (building the header, held here): neither returns before both
// workers have ended, and the send let go meanwhile sends nothing, since its
// worker is being stopped.
TEST_F(AnalyticsTest, TwoStopsAtOnceReturnOnlyAfterTheWorkersEndedAndNothingIsSentMeanwhile) {
    testsupport::Gate headerGate;
    sendHeldAtTheHeader(headerGate, "held");
    ASSERT_TRUE(headerGate.awaitArrival());
    auto stop = [] {
        VururMobStatLogManager::sharedManager().stopWorkers();
        return !threadRunning("stat-upload") && !threadRunning("stat-store");
    };
    auto first = std::async(std::launch::async, stop);
    auto second = std::async(std::launch::async, stop);
    // The worker is let go only once both stops wait for it, or one returned
    // without waiting.
    EXPECT_TRUE(stopsWaitForUploads(2, first, second));
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a stop returned while the upload worker ran";
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a stop returned while the upload worker ran";
    headerGate.open();
    EXPECT_TRUE(first.get()) << "a stop returned while a worker still ran";
    EXPECT_TRUE(second.get()) << "a stop returned while a worker still ran";
    EXPECT_EQ(collector_->uploads().size(), 0u) << "sent while its worker was being stopped";
    EXPECT_EQ(storedLog()["ev"].size(), 1u);
}

// A send and stores handed over while a stop waits for the upload worker:
// no store is lost and they keep their order; the send, queued when the
// worker sees its stop, is abandoned with the held one, and the next send
// starts the worker again and carries every store.
TEST_F(AnalyticsTest, JobsHandedOverDuringAStopAreNotLost) {
    testsupport::Gate headerGate;
    sendHeldAtTheHeader(headerGate, "before");
    ASSERT_TRUE(headerGate.awaitArrival());
    auto stopping = std::async(std::launch::async, [] { VururMobStatLogManager::sharedManager().stopWorkers(); });
    EXPECT_TRUE(stopsWaitForUploads(1, stopping));
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the stop returned while the upload worker ran";
    for (int i = 0; i < 20; ++i) manager().putEvent(statEventRecord("during-" + std::to_string(i), "", 1));
    manager().sendLog();
    headerGate.open();
    stopping.get();
    manager().waitUntilIdle();
    EXPECT_EQ(collector_->uploads().size(), 0u) << "a send went on while its worker was being stopped";
    EXPECT_EQ(storedLog()["ev"].size(), 21u) << "a store handed over during the stop was lost";
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    Value ev = parsedUpload(collector_->uploads()[0])["ev"];
    ASSERT_EQ(ev.size(), 21u);
    EXPECT_EQ(ev[0]["i"].asString(), "before");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ev[i + 1]["i"].asString(), "during-" + std::to_string(i));
    EXPECT_EQ(storedLog()["ev"].size(), 0u);
}

// An event stored after the store worker's stopping pass took its jobs,
// when the system refuses the worker's restart at the stop's end: the store
// runs on the one more start the worker tries, or is given up when that is
// refused too. Either way no wait waits for ever (the main thread's wait for
// the stores, a send's, and the stop that waits for the send), and what was
// stored before stays and is sent.
struct RefusedStore {
    const char* name;
    int refusals;  // thread starts the system refuses once the late event is queued
    bool stored;   // the late event is stored (else given up)
};

void PrintTo(const RefusedStore& c, std::ostream* os) { *os << c.name; }

class AnalyticsRefusedStoreTest : public AnalyticsTest, public ::testing::WithParamInterface<RefusedStore> {};

TEST_P(AnalyticsRefusedStoreTest, ALateStoreWhoseRestartIsRefusedRunsOrIsGivenUpAndNoWaitHangs) {
    const RefusedStore c = GetParam();
    auto& stores = manager().*memberOf(testsupport::ManagerStores{});
    auto& storeThread = stores.*memberOf(testsupport::WorkerThread{});
    manager().putEvent(statEventRecord("stored", "", 1));
    manager().waitForStores();

    // The store worker held in a job, a second queued behind it; the stop
    // takes the second in its stopping pass, which the test holds too.
    testsupport::Gate inJob, inStoppingPass;
    stores.enqueue([&] { inJob.pass(); });
    ASSERT_TRUE(inJob.awaitArrival());
    stores.enqueue([&] { inStoppingPass.pass(); });
    auto stopping = std::async(std::launch::async, [] { VururMobStatLogManager::sharedManager().stopWorkers(); });
    ASSERT_TRUE(eventually([&] { return storeThread.stopsWaitingForTesting() == 1; }));
    inJob.open();
    ASSERT_TRUE(inStoppingPass.awaitArrival());
    manager().putEvent(statEventRecord("late", "", 1));
    platform::refuseNextThreadStarts(c.refusals);
    inStoppingPass.open();
    stopping.get();
    platform::refuseNextThreadStarts(0);

    // The waits: a send's for the stores before it (held on cellular here,
    // so it sends nothing), the stop's for that send, and the main thread's
    // (the controller's on coming to the foreground).
    stat_->setLogSendWifiOnly(true);
    network_->setFlags("0.0.0.0", kCellular);
    auto waited = std::async(std::launch::async, [] {
        auto& m = VururMobStatLogManager::sharedManager();
        m.sendLog();
        m.stopWorkers();
        m.waitForStores();
    });
    const bool returned = waited.wait_for(testsupport::kHangBound) == std::future_status::ready;
    if (!returned) manager().putEvent(statEventRecord("rescue", "", 1));  // a thread, so the waits end
    waited.get();
    EXPECT_TRUE(returned) << "a wait waited for a thread the system refused";
    Value ev = storedLog()["ev"];
    ASSERT_EQ(ev.size(), c.stored ? 2u : 1u);
    EXPECT_EQ(ev[0]["i"].asString(), "stored") << "a refusal lost what was stored";

    // What is stored goes with the next send.
    stat_->setLogSendWifiOnly(false);
    network_->setFlags("0.0.0.0", kWifi);
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    EXPECT_EQ(parsedUpload(collector_->uploads()[0])["ev"].size(), c.stored ? 2u : 1u);
    EXPECT_EQ(storedLog()["ev"].size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, AnalyticsRefusedStoreTest,
                         ::testing::Values(RefusedStore{"RestartRefusedTheRetryStoresIt", 1, true},
                                           RefusedStore{"RestartAndRetryRefused", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop from the upload worker's own job (a source of the header that stops
// the owners): the upload it was making is abandoned, the worker ends after
// the job, and a send after that end starts it again.
TEST_F(AnalyticsTest, AStopFromAWorkersOwnJobEndsItAfterThatJob) {
    std::atomic<int> calls{0};
    manager().setSessionStartSource([&] {
        if (calls++ == 0) manager().stopWorkers();
        return 0.0;
    });
    manager().putEvent(statEventRecord("tap", "", 1));
    manager().sendLog();
    manager().waitUntilIdle();
    EXPECT_EQ(collector_->uploads().size(), 0u) << "sent although its worker was stopped";
    // A send queued before the worker has ended would go with it: a stop
    // from here waits for that end.
    manager().stopWorkers();
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    EXPECT_EQ(storedLog()["ev"].size(), 0u);
}

TEST_F(AnalyticsTest, AnAcceptedUploadRemovesOnlyWhatItCarried) {
    manager().putEvent(statEventRecord("tap", "a", 10));
    manager().waitUntilIdle();
    collector_->setOnUpload([&](const collector::Upload&) {
        // Stored while the collector reads: the same event again and a new one.
        manager().putEvent(statEventRecord("tap", "a", 10));
        manager().putEvent(statEventRecord("new", "", 10));
        manager().waitForStores();
    });
    manager().sendLog();
    manager().waitUntilIdle();
    Value ev = storedLog()["ev"];
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["i"].asString(), "tap");
    EXPECT_EQ(ev[0]["c"].intValue(), 1) << "the occurrence sent is not counted twice";
    EXPECT_EQ(ev[1]["i"].asString(), "new");
}

TEST_F(AnalyticsTest, ALogRotatedDuringItsUploadSendsEachRecordOnce) {
    // A log one session short of rotating, with an event counted up after the snapshot.
    Value log = VururMobStatLogManager::createBlankLog();
    Value ev = Value::array();
    for (int i = 0; i < 1500; ++i) ev.append(statEventRecord("event-" + std::to_string(i), std::string(120, 'x'), i));
    log.set("ev", ev);
    VururMobStatSession kept = endedSession();
    log.set("pr", Value::array({kept.dictionaryRepresentation()}));
    platform::UserDefaults::standard().setObject(log, kStatLogKey);
    ASSERT_GE(manager().logSize(), kStatLogRotateBytes);
    bool first = true;
    collector_->setOnUpload([&](const collector::Upload&) {
        if (!first) return;
        first = false;
        // While the collector reads: one more occurrence of a sent event, then
        // the session again, which rotates the log.
        manager().putEvent(statEventRecord("event-1499", std::string(120, 'x'), 1499));
        kept.end();
        manager().putSession(kept);
        manager().waitForStores();
    });
    manager().sendLog();
    manager().waitUntilIdle();
    ASSERT_EQ(collector_->uploads().size(), 1u);
    ASSERT_EQ(oldLogs().size(), 1u) << "rotated during the upload";
    EXPECT_EQ(oldLogs()[0]["ev"].size(), 1u) << "only the occurrence counted meanwhile is left to send";
    manager().sendLog();
    manager().waitUntilIdle();

    std::map<std::string, int64_t> sent;
    size_t sessions = 0;
    for (const auto& upload : collector_->uploads()) {
        Value body = parsedUpload(upload);
        for (const auto& e : body["ev"].items()) sent[e["i"].asString()] += e["c"].intValue();
        sessions += body["pr"].size();
    }
    EXPECT_EQ(sent.size(), 1500u);
    int64_t total = 0;
    for (const auto& [id, count] : sent) total += count;
    EXPECT_EQ(total, 1501) << "every occurrence once, the one counted during the upload included";
    EXPECT_EQ(sent["event-1499"], 2);
    EXPECT_EQ(sessions, 2u) << "the session as first sent and as stored during the upload";
    EXPECT_EQ(storedLog(), VururMobStatLogManager::createBlankLog());
    EXPECT_EQ(oldLogs().size(), 0u);
}

TEST_F(AnalyticsTest, EventsAndCrashReportsAreCappedOldestFirst) {
    Value log = VururMobStatLogManager::createBlankLog();
    Value ev = Value::array(), ex = Value::array();
    for (size_t i = 0; i < kStatMaxEvents; ++i) ev.append(statEventRecord("e" + std::to_string(i), "", 1));
    for (size_t i = 0; i < kStatMaxExceptions; ++i)
        ex.append(Value::dictionary({{"t", static_cast<double>(i)}, {"c", "frame\n"}}));
    log.set("ev", ev);
    log.set("ex", ex);
    platform::UserDefaults::standard().setObject(log, kStatLogKey);

    manager().putEvent(statEventRecord("newest", "", 1));
    manager().putEvent(statEventRecord("e5", "", 1));  // merges: nothing dropped
    manager().putException(Value::dictionary({{"t", 99.0}, {"c", "crash\n"}}));
    manager().waitUntilIdle();
    Value stored = storedLog();
    ASSERT_EQ(stored["ev"].size(), kStatMaxEvents);
    EXPECT_EQ(stored["ev"][0]["i"].asString(), "e1");
    EXPECT_EQ(stored["ev"][4]["c"].intValue(), 2);
    EXPECT_EQ(stored["ev"][kStatMaxEvents - 1]["i"].asString(), "newest");
    ASSERT_EQ(stored["ex"].size(), kStatMaxExceptions);
    EXPECT_EQ(stored["ex"][0]["t"].doubleValue(), 1.0);
    EXPECT_EQ(stored["ex"][kStatMaxExceptions - 1]["t"].doubleValue(), 99.0);
}

TEST_F(AnalyticsTest, TheCarrierComesFromThePlatformSetting) {
    struct Case {
        std::optional<std::string> setting;
        std::string op;
    } cases[] = {
        {"46001", "46001"}, {"310260", "310260"}, {std::nullopt, ""}, {"", ""},
        {"4600", ""},       {"46001x", ""},       {"4600112", ""},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv env("CORVANE_CARRIER_CODE", c.setting);
        EXPECT_EQ(VururMobStatDeviceInfo::getNOP().value_or(""), c.op) << c.setting.value_or("(none)");
        EXPECT_EQ(manager().createLogHeader()["op"].asString(), c.op);
    }
    testsupport::ScopedEnv env("CORVANE_CARRIER_CODE", "46001");
    platform::LogCapture log;
    VururMobStatDeviceInfo::printAppInfo();
    EXPECT_TRUE(log.contains("carrier: 46001"));
    EXPECT_TRUE(log.contains("CFBundleVersion: " + VururMobStatDeviceInfo::getBundleVersion()));
    EXPECT_TRUE(log.contains("screen: 640x960"));
    EXPECT_TRUE(log.contains("connection: wifi"));
    EXPECT_TRUE(log.contains("platform: " + VururMobStatDeviceInfo::platform()));
}

TEST_F(AnalyticsTest, GzipRoundTripAndRefusals) {
    std::string text(100000, 'a');
    auto gz = VururMobStatLogManager::gzipDeflate(text);
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(VururMobStatLogManager::gzipInflate(*gz), text);
    EXPECT_EQ(VururMobStatLogManager::gzipDeflate(""), "");
    EXPECT_FALSE(VururMobStatLogManager::gzipInflate("not gzip at all"));
    EXPECT_FALSE(VururMobStatLogManager::gzipInflate(gz->substr(0, gz->size() / 2)));
}

TEST(StatReachability, FlagRules) {
    using namespace platform;
    struct Case {
        std::uint32_t flags;
        int network, localWiFi;
    } cases[] = {
        {0, 0, 0},
        {kReachabilityReachable, 1, 0},
        {kReachabilityReachable | kReachabilityIsWWAN | kReachabilityConnectionRequired, 2, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand, 1, 0},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand |
             kReachabilityInterventionRequired,
         0, 0},
        {kReachabilityReachable | kReachabilityIsDirect, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VururMobStatReachability::networkStatusForFlags(c.flags), c.network) << c.flags;
        EXPECT_EQ(VururMobStatReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << c.flags;
    }
}

}  // namespace
}  // namespace analyticstest

namespace analyticstest {
namespace {

// Nothing in the application starts it; a fix is kept (not sent) and starts a send.
TEST_F(AnalyticsTest, ALocationLookupKeepsItsFixAndSends) {
    platform::LocationSource::setAutomatic(false);
    manager().asyncGetLocation();
    platform::LocationSource::injectLocation(30.25, 120.17, 50);
    ASSERT_TRUE(
        platform::runUntil([&] { return manager().storedLocation().timestamp != 0; }, platform::fromSeconds(5)));
    EXPECT_EQ(manager().storedLocation().latitude, 30.25);
    EXPECT_EQ(manager().storedLocation().longitude, 120.17);
    EXPECT_GT(manager().storedLocation().timestamp, 0);
    ASSERT_TRUE(collector_->waitForUploads(1));
    EXPECT_EQ(std::string::npos, collector_->uploads()[0].json.value_or("").find("30.25"));
    platform::LocationSource::reset();
}

}  // namespace
}  // namespace analyticstest
