/*
 * Gives the application one shared analytics object, which keeps the settings and hands the work
 * to the controller. The first defaultStat() call that finds no installed object makes the real
 * one and connects it to the controller and the log manager. From then on the controller asks it
 * for the send strategy, and the log manager for the channel and the Wi-Fi rule. Two locks are in
 * play: one for the shared slots, one in each facade for its settings.
 */
#include "analytics/mob_stat.h"

#include <mutex>

#include "analytics/mob_stat_controller.h"
#include "analytics/mob_stat_exception.h"
#include "analytics/mob_stat_log_manager.h"
#include "platform/foundation/no_destructor.h"

namespace {

std::mutex gSlotMutex;
// Never destroyed: any thread may ask for the facade while the process exits.
platform::NoDestructor<std::shared_ptr<VururMobStat>> gInstalled;  // guarded by gSlotMutex
// Kept apart from gInstalled, so install(nullptr) brings back the same facade with its settings
// and wiring intact.
platform::NoDestructor<std::shared_ptr<VururMobStat>> gReal;       // guarded by gSlotMutex

}  // namespace

std::shared_ptr<VururMobStat> VururMobStat::defaultStat() {
    std::shared_ptr<VururMobStat> stat;
    bool made = false;
    {
        std::lock_guard lock(gSlotMutex);
        if (*gInstalled) return *gInstalled;
        if (!*gReal) {
            *gReal = std::make_shared<VururMobStat>();
            made = true;
        }
        stat = *gReal;
    }
    // Only the call that made the facade wires it, and does so after releasing gSlotMutex: the
    // mutex is not recursive, so a defaultStat() call from inside this wiring would otherwise
    // deadlock.
    if (made) {
        VururMobStatController::sharedController()->setStatTracker(stat);
        VururMobStatLogManager& manager = VururMobStatLogManager::sharedManager();
        std::weak_ptr<VururMobStat> weak = stat;
        manager.setSettingsSource([weak] {
            VururMobStatLogManager::UploadSettings s;
            if (auto facade = weak.lock()) {
                s.channelId = facade->channelId();
                s.wifiOnly = facade->logSendWifiOnly();
            }
            return s;
        });
    }
    return stat;
}

void VururMobStat::install(std::shared_ptr<VururMobStat> stat) {
    std::lock_guard lock(gSlotMutex);
    *gInstalled = std::move(stat);
}

void VururMobStat::startWithAppId(const std::string& appKey) {
    auto controller = VururMobStatController::sharedController();
    if (controller->started()) return;
    // The order matters: the next two calls throw without a key, and startSendTimer() may send at
    // once, when the session's start time must already be stored.
    controller->setAppId(appKey);
    controller->startSession();
    controller->startSendTimer();
}

void VururMobStat::setEnableExceptionLog(bool enable) {
    if (enable)
        VururMobStatExceptionHandler::registerUncaughtExceptionHandler();
    else
        VururMobStatExceptionHandler::unregisterUncaughtExceptionHandler();
    platform::MutexLock lock(mutex_);
    exceptionLogEnabled_ = enable;
}

void VururMobStat::setChannelId(const std::string& channel) {
    platform::MutexLock lock(mutex_);
    channelId_ = channel;
}

void VururMobStat::setLogSendWifiOnly(bool wifiOnly) {
    platform::MutexLock lock(mutex_);
    logSendWifiOnly_ = wifiOnly;
}

void VururMobStat::pageviewStartWithName(const std::string& name) {
    VururMobStatController::sharedController()->startPageView(name);
}

// Passing true stores the session as soon as the page closes, without waiting for the application
// to enter the background.
void VururMobStat::pageviewEndWithName(const std::string& name) {
    VururMobStatController::sharedController()->endPageView(name, true);
}

void VururMobStat::logEvent(const std::string& eventId, const std::string& label) {
    VururMobStatController::sharedController()->logEvent(eventId, label);
}

bool VururMobStat::enableExceptionLog() const {
    platform::MutexLock lock(mutex_);
    return exceptionLogEnabled_;
}

std::string VururMobStat::channelId() const {
    platform::MutexLock lock(mutex_);
    return channelId_;
}

int VururMobStat::logStrategy() const {
    platform::MutexLock lock(mutex_);
    return logStrategy_;
}

// Read when startSendTimer() runs, so set it before startWithAppId(); a later change does not
// reschedule anything.
void VururMobStat::setLogStrategy(int strategy) {
    platform::MutexLock lock(mutex_);
    logStrategy_ = strategy;
}

int VururMobStat::logSendInterval() const {
    platform::MutexLock lock(mutex_);
    return logSendInterval_;
}

// Stored as given; startSendTimer() limits it when it reads it.
void VururMobStat::setLogSendInterval(int hours) {
    platform::MutexLock lock(mutex_);
    logSendInterval_ = hours;
}

bool VururMobStat::logSendWifiOnly() const {
    platform::MutexLock lock(mutex_);
    return logSendWifiOnly_;
}
