#pragma once
// The object behind the analytics facade: it owns the current session,
// follows the application between background and foreground, times page
// views, records events and decides when the log is sent. Main thread only;
// the one exception is the upload notice, which it moves to the main thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "analytics/mob_stat_send_policy.h"
#include "analytics/mob_stat_session.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

class VururMobStatController : public std::enable_shared_from_this<VururMobStatController> {
public:
    static std::shared_ptr<VururMobStatController> sharedController();
    ~VururMobStatController();

    // Throws VururMobStatInvalidAppKey when no key or an empty one was given.
    void checkAppKey() const;
    void setAppId(const std::string& appId);
    void startSession();
    void endSession();
    void startPageView(const std::string& name);
    void endPageView(const std::string& name, bool syncToCache);
    void logEvent(const std::string& eventId, const std::string& label);
    void startSendTimer();
    void sendLog();
    void enteredBackground();
    void enteredForeground();
    void successSendLong();

    std::shared_ptr<const VururMobStatSendPolicy> statTracker() const { return statTracker_.lock(); }
    void setStatTracker(std::weak_ptr<const VururMobStatSendPolicy> tracker) { statTracker_ = std::move(tracker); }
    const std::string& appId() const { return appId_; }
    bool started() const { return started_; }
    const VururMobStatSession* session() const { return session_.get(); }
    const std::optional<platform::Value>& currentPageView() const { return currentPageView_; }
    const std::shared_ptr<platform::Timer>& timerSendStats() const { return timerSendStats_; }

    // Between tests: stops the timer and forgets the session and the key.
    static void resetForTesting();

private:
    VururMobStatController() = default;
    void observe();

    std::string appId_;
    std::unique_ptr<VururMobStatSession> session_;
    std::optional<platform::Value> currentPageView_;
    bool started_ = false;
    std::weak_ptr<const VururMobStatSendPolicy> statTracker_;
    std::shared_ptr<platform::Timer> timerSendStats_;
    // The running session's start, for the upload header read on the worker.
    std::shared_ptr<std::atomic<double>> sessionStart_ = std::make_shared<std::atomic<double>>(0.0);
    std::vector<platform::ObserverToken> observers_;
};
