#pragma once
// Usage analytics as the application sees it: the process-wide facade with
// its settings and public calls. defaultStat() creates the facade, its
// controller and the log manager on first use. Tests may install another
// facade (a recorder) in its place.
//
// The facade and the controller belong to the main thread. The settings that
// the upload reads on the log manager's worker (channel, Wi-Fi only) are
// guarded by the facade's mutex.

#include <memory>
#include <string>

#include "analytics/mob_stat_send_policy.h"
#include "platform/foundation/thread_annotations.h"

class VururMobStat : public VururMobStatSendPolicy {
public:
    static std::shared_ptr<VururMobStat> defaultStat();
    // Replaces the shared object (a recorder in tests); nullptr goes back to
    // the real facade.
    static void install(std::shared_ptr<VururMobStat> stat);

    // Starts analytics once (later calls are ignored): stores the key, starts
    // a session and the send timer.
    virtual void startWithAppId(const std::string& appKey);
    // Installs (true) or removes (false) the crash handler.
    virtual void setEnableExceptionLog(bool enable);
    virtual void setChannelId(const std::string& channel);
    virtual void setLogSendWifiOnly(bool wifiOnly);

    void pageviewStartWithName(const std::string& name);
    void pageviewEndWithName(const std::string& name);
    void logEvent(const std::string& eventId, const std::string& label);

    bool enableExceptionLog() const;
    std::string channelId() const;
    // 0: send at start; 1: at start when the last send is a day old; 2: at
    // start and then every logSendInterval hours.
    int logStrategy() const override;
    void setLogStrategy(int strategy);
    int logSendInterval() const override;
    void setLogSendInterval(int hours);
    bool logSendWifiOnly() const;

private:
    mutable platform::Mutex mutex_;
    bool exceptionLogEnabled_ GUARDED_BY(mutex_) = false;
    std::string channelId_ GUARDED_BY(mutex_);
    int logStrategy_ GUARDED_BY(mutex_) = 0;
    int logSendInterval_ GUARDED_BY(mutex_) = 1;
    bool logSendWifiOnly_ GUARDED_BY(mutex_) = false;
};
