/*
 * Gives the tests a local service to talk to and a record of what came back. SetUp points the
 * engine's HTTP client at the service before a manager exists, so no request can leave for
 * elsewhere. Answers reach the recording delegate only while the main run loop is running, so a
 * test sends, then waits with runUntil or drain, and only then reads the record. Derived fixtures
 * call the base SetUp first and the base TearDown last, because teardown depends on its order.
 */
#pragma once
// A map SDK as the application has it: a fresh home, the map service fake as
// the engine's relay, one map manager; and a search delegate that records
// every callback. The main run loop is run by the test (runUntil).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "map/engine/runtime/http_client.h"
#include "map/sdk/engine_msg_dispatcher.h"
#include "map/sdk/map_manager.h"
#include "map/sdk/notifier.h"
#include "platform/foundation/run_loop.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/support/temp_home.h"

namespace mapsdk::testing {

// One callback as it arrived. Only place results fill in searchType; for the others it stays 0.
struct Delivery {
    std::string method;
    int searchType = 0;
    int errorCode = 0;
    bool hasResult = false;
};

class RecordingSearchDelegate : public DIZSearchDelegate {
public:
    // An empty set means that every callback is taken. Naming some in it turns the rest off.
    bool respondsTo(DIZSearchCallback c) const override { return only.empty() || only.count(c) > 0; }
    void onGetPoiResult(const std::shared_ptr<DIZPoiResultList>& r, int type, int code) override {
        pois = r;
        deliveries.push_back({"poi", type, code, r != nullptr});
    }
    // Transit, driving and walking answers share the one plan field, so a later one replaces an
    // earlier one. The method in deliveries tells which kind it was.
    void onGetTransitRouteResult(const std::shared_ptr<DIZPlanResult>& r, int code) override {
        plan = r;
        deliveries.push_back({"transit", 0, code, r != nullptr});
    }
    void onGetDrivingRouteResult(const std::shared_ptr<DIZPlanResult>& r, int code) override {
        plan = r;
        deliveries.push_back({"driving", 0, code, r != nullptr});
    }
    void onGetWalkingRouteResult(const std::shared_ptr<DIZPlanResult>& r, int code) override {
        plan = r;
        deliveries.push_back({"walking", 0, code, r != nullptr});
    }
    // The address comes by reference and cannot be null, so a non-empty address text stands for
    // having a result.
    void onGetAddrResult(const DIZAddrInfo& info, int code) override {
        addr = info;
        deliveries.push_back({"addr", 0, code, !info.strAddr.empty()});
    }
    void onGetSuggestionResult(const std::shared_ptr<DIZSuggestionResult>& r, int code) override {
        suggestion = r;
        deliveries.push_back({"suggestion", 0, code, r != nullptr});
    }
    // Only the fact of the delivery is recorded; the bus line itself is not kept.
    void onGetBusDetailResult(const std::shared_ptr<DIZBusLineResult>& r, int code) override {
        deliveries.push_back({"bus", 0, code, r != nullptr});
    }

    std::set<DIZSearchCallback> only;
    std::vector<Delivery> deliveries;
    std::shared_ptr<DIZPoiResultList> pois;
    std::shared_ptr<DIZPlanResult> plan;
    std::shared_ptr<DIZSuggestionResult> suggestion;
    DIZAddrInfo addr;
};

class RecordingGeneralDelegate : public DIZGeneralDelegate {
public:
    void onGetNetworkState(int state) override { states.push_back(state); }
    std::vector<int> states;
};

class SdkTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        testsupport::TempHomeTest::SetUp();
        mapengine::CHttpClient::SetRelayAddress("127.0.0.1", service.port());
    }
    // The order matters: the manager goes first, then the queue is run while the dispatcher still
    // exists, and the service stops last. The relay is then set to a name under the reserved
    // .invalid domain, so nothing later reaches a port that is no longer ours.
    void TearDown() override {
        manager.reset();
        // Announcements still queued find no engine and do nothing.
        drain();
        EngineMsgDispatcher::releaseInstance();
        service.stop();
        mapengine::CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        testsupport::TempHomeTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the calling SetUp, which carries on with a
    // manager that did not start.
    void makeStartedManager() {
        manager = std::make_shared<DIZMapManager>();
        ASSERT_TRUE(manager->start("key", general));
    }
    bool runUntil(const std::function<bool()>& pred, double seconds = 10) {
        return platform::runUntil(pred, platform::fromSeconds(seconds));
    }
    // Runs what the main loop has queued so far.
    void drain() {
        bool done = false;
        // The marker goes in behind the work already queued, so its turn shows that this work has
        // run. Work queued by that work may still be waiting.
        platform::RunLoop::main().perform([&] { done = true; });
        platform::runUntil([&] { return done; }, platform::fromSeconds(10));
    }

    // Declared before the manager, so it is destroyed after it.
    fakes::MapService service;
    std::shared_ptr<RecordingGeneralDelegate> general = std::make_shared<RecordingGeneralDelegate>();
    std::shared_ptr<RecordingSearchDelegate> delegate = std::make_shared<RecordingSearchDelegate>();
    std::shared_ptr<DIZMapManager> manager;
};

}  // namespace mapsdk::testing
