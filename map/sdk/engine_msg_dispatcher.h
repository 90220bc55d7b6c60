#pragma once
// Carries the engine's messages to the main thread. Every
// "NotificationEngineMessage" (posted on the thread that put a message into
// one of the engine's rings) queues one dispatch on the main run loop, which
// pops one message, user-interface ring first. A one-second timer on the run
// loop that created the dispatcher keeps the status bar's network activity
// indicator in step with the engine's HTTP clients.
//
// One dispatcher per process, created by the first map manager; it outlives
// the engine, and without one its dispatches and timer do nothing.

#include <memory>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace mapsdk {

inline constexpr const char* kNotificationEngineAnimationBegin = "NotificationEngineAnimationBegin";
inline constexpr const char* kNotificationEngineAnimationEnd = "NotificationEngineAnimationEnd";

class EngineMsgDispatcher : public std::enable_shared_from_this<EngineMsgDispatcher> {
public:
    static std::shared_ptr<EngineMsgDispatcher> getInstance();
    // Drops the singleton (its observer and timer go with it).
    static void releaseInstance();

    ~EngineMsgDispatcher();

    // One message from the rings to its handler (main thread).
    void dispatchMessage();
    // One step of the map control's animated move.
    void moveSmooth();
    // Shows the network activity indicator exactly while an engine HTTP
    // client has a request under way; without an engine leaves it alone.
    void onNetStatusMonitorTimer();

    struct Passkey {};
    explicit EngineMsgDispatcher(Passkey) {}

private:
    void registerNotification();
    void unRegisterNotification();
    void createNetStatusMonitorTimer();

    platform::ObserverToken observer_{};
    std::shared_ptr<platform::Timer> timer_;
};

// The user-interface queue's handler (main thread; the location change 2004
// alone is sent to it from the location control's tick on the timer thread,
// and it only hands that to the notifier, which passes it on to no one).
int OnEngineUIMessage(void* context, unsigned int msg, int wParam, int lParam);
// Maps an engine result type and error kind onto the notifier; always 1.
int NotifySearchResult(int resultType, int errorKind);

}  // namespace mapsdk
