#pragma once

// A stand-in for the map SDK's side of the engine, for tests: it starts the
// engine the way the SDK does (global object, screen metrics, application
// paths, code pages, message system with its timer thread, the SDK folder),
// installs the two message handlers, pumps the rings on the main run loop
// through "NotificationEngineMessage" (one dispatch per post, performed on
// the main thread without waiting) and records what reaches the handlers.
// Destroying it stops the engine and tears everything down in the SDK's
// order, so a new harness can start again in the same process.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/msg_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/gate.h"

namespace mapengine::testing {

// The engine's module and data paths as they were when the object was made,
// put back when it goes. What sets them to a test's home (InitAppPaths) holds
// one: left behind, they would name the home once it is gone, and the next
// engine would make its folders there again, in a folder every user writes
// in, under a name that is no longer the test's.
class SavedAppPaths {
public:
    SavedAppPaths();
    ~SavedAppPaths();
    SavedAppPaths(const SavedAppPaths&) = delete;
    SavedAppPaths& operator=(const SavedAppPaths&) = delete;

private:
    std::vector<unsigned short> module_;
    std::vector<unsigned short> data_;
};

struct HarnessMessage {
    int queue;  // 1 engine handler, 2 UI handler
    unsigned msg;
    int wParam;
    int lParam;
    bool operator==(const HarnessMessage&) const = default;
};

class EngineHarness {
public:
    EngineHarness();
    ~EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    // The engine root's Start: installs both handlers. Returns SetMsgProc's result.
    int Start();
    // The engine root's Stop.
    void Stop();

    CMsgQueue* queue() const { return queue_; }
    // "<Caches>/VururMapSdk/" as the SDK gives it to the client identity.
    const std::string& sdkFolder() const { return sdkFolder_; }

    // Called for every message that reaches the engine handler (also timers,
    // on the timer thread); its result is the handler's. Set before Start.
    void setEngineHandler(std::function<int(unsigned, int, int)> fn);

    // Runs the main loop until pred() holds or the timeout passes.
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = testsupport::kHangBound);
    // Runs the main loop until the dispatches queued so far have run.
    void drain();

    std::vector<HarnessMessage> messages();
    std::vector<HarnessMessage> takeMessages();
    int dispatches() const;

private:
    static int EngineProc(void*, unsigned msg, int w, int l);
    static int UiProc(void*, unsigned msg, int w, int l);
    void record(int queue, unsigned msg, int w, int l);

    SavedAppPaths paths_;
    CMsgQueue* queue_ = nullptr;
    std::string sdkFolder_;
    platform::ObserverToken dispatcher_;
    mutable std::mutex mutex_;
    std::vector<HarnessMessage> messages_;
    std::function<int(unsigned, int, int)> engineHandler_;
    int dispatches_ = 0;
};

// The SDK's start-up steps, usable on their own.
int InitScreenMetrics();
void InitAppPaths();

}  // namespace mapengine::testing
