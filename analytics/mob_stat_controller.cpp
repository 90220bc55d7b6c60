/*
 * Follows one analytics session from start to storage and chooses when the log goes out. A session
 * collects closed page views, is stored when the application enters the background, and is
 * continued or replaced on return, depending on how long that took. Events bypass the session and
 * go straight to the log manager. The key must be set first, since the session, page, event and
 * timer calls check it and throw without one. The worker sees only the atomic start time, and its
 * upload notice hops to the main thread before it touches the session.
 */
#include "analytics/mob_stat_controller.h"

#include <algorithm>

#include "analytics/mob_stat_log_manager.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/no_destructor.h"
#include "platform/ui/application.h"

namespace {

// Numeric comparison of dot-separated versions ("4.0" < "10.2").
int compareVersions(const std::string& a, const std::string& b) {
    // Missing parts count as 0, so "4" equals "4.0". For "4.0" and "10.2" the first parts, 4 and
    // 10, already decide. A character that is not a digit counts as the digit 0.
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        while (i < a.size() && a[i] != '.')
            x = x * 10 + (std::isdigit(static_cast<unsigned char>(a[i])) ? a[i] - '0' : 0), ++i;
        while (j < b.size() && b[j] != '.')
            y = y * 10 + (std::isdigit(static_cast<unsigned char>(b[j])) ? b[j] - '0' : 0), ++j;
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

// Never destroyed at exit, so the destructor's main-thread check and its use of the notification
// center do not run during static teardown.
std::shared_ptr<VururMobStatController>& slot() {
    static platform::NoDestructor<std::shared_ptr<VururMobStatController>> controller;
    return *controller;
}

}  // namespace

std::shared_ptr<VururMobStatController> VururMobStatController::sharedController() {
    auto& s = slot();
    if (!s) {
        // The constructor is private, so make_shared cannot be used. observe() has to wait until
        // the shared_ptr owns the object, because weak_from_this() is empty before that.
        s.reset(new VururMobStatController());
        s->observe();
    }
    return s;
}

VururMobStatController::~VururMobStatController() {
    CORVANE_ASSERT_MAIN_THREAD();
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (timerSendStats_) timerSendStats_->invalidate();
}

// Dropping the slot's reference runs the destructor, which stops the timer and the observers,
// unless a caller still holds the controller. The next sharedController() call makes a fresh one.
void VururMobStatController::resetForTesting() {
    auto& s = slot();
    s.reset();
}

void VururMobStatController::observe() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<VururMobStatController> weak = weak_from_this();
    if (compareVersions(platform::Device::systemVersion(), "4.0") >= 0) {
        observers_.push_back(center.addObserver(platform::kApplicationDidEnterBackgroundNotification, nullptr,
                                                [weak](const platform::Notification&) {
                                                    if (auto self = weak.lock()) self->enteredBackground();
                                                }));
        observers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr,
                                                [weak](const platform::Notification&) {
                                                    if (auto self = weak.lock()) self->enteredForeground();
                                                }));
    }
    // Posted on the log manager's worker: the count is the main thread's.
    observers_.push_back(
        center.addObserver(kStatSuccessSendNotification, nullptr, [weak](const platform::Notification&) {
            platform::performOnMainThread(
                [weak] {
                    if (auto self = weak.lock()) self->successSendLong();
                },
                false);
        }));
}

void VururMobStatController::checkAppKey() const {
    if (appId_.empty()) {
        platform::logError("analytics: start it with the application's valid app key (startWithAppId)");
        throw VururMobStatInvalidAppKey();
    }
}

void VururMobStatController::setAppId(const std::string& appId) {
    started_ = true;
    appId_ = appId;
    checkAppKey();
}

// Replaces the current session without storing it; on the way back to the foreground that is fine
// because enteredBackground() has already stored it.
void VururMobStatController::startSession() {
    checkAppKey();
    VururMobStatLogManager::sharedManager().resetLogSentIndexPerSession();
    session_ = std::make_unique<VururMobStatSession>();
    session_->start();
    sessionStart_->store(session_->sStart());
}

// session_ stays set after it is stored, so a short stay in the background can continue the same
// session.
void VururMobStatController::endSession() {
    checkAppKey();
    if (!session_) return;
    session_->end();
    auto& manager = VururMobStatLogManager::sharedManager();
    manager.putSession(*session_);
    manager.putInprogressSession(session_->Id());
}

void VururMobStatController::enteredBackground() {
    if (!session_) return;
    // The page closes before the session is stored, so the stored record includes it. False avoids
    // a second store, as endSession() follows at once.
    if (currentPageView_) endPageView((*currentPageView_)["n"].asString(), false);
    endSession();
}

void VururMobStatController::enteredForeground() {
    if (!session_) {
        startSession();
        return;
    }
    // Waits for stores still under way, so the record read is the latest
    // (stores are short: no upload holds them up).
    auto& manager = VururMobStatLogManager::sharedManager();
    manager.waitForStores();
    auto record = manager.getInprogressSession();
    // With no record to measure from, the current session goes on.
    if (!record) return;
    // Both times are in milliseconds. If the session ended at 1000000, a return at 1029999
    // continues it and one at 1030000 starts a new one.
    if (statNowMilliseconds() - (*record)["e"].doubleValue() >= 30000) startSession();
}

void VururMobStatController::startPageView(const std::string& name) {
    checkAppKey();
    if (!session_) return;
    // One page view is open at a time; starting another replaces it, and the replaced one is not
    // recorded.
    currentPageView_ = statOpenPageView(name, statNowMilliseconds());
}

void VururMobStatController::endPageView(const std::string& name, bool syncToCache) {
    checkAppKey();
    // An end that does not name the open page is ignored, and that page stays open.
    if (!session_ || !currentPageView_ || (*currentPageView_)["n"].asString() != name) return;
    platform::Value page = *currentPageView_;
    // The duration in milliseconds: opened at 5000 and closed at 7500 gives 2500.
    page.set("d", static_cast<int64_t>(statNowMilliseconds() - page["s"].doubleValue()));
    session_->addPageView(page);
    session_->end();
    if (syncToCache) VururMobStatLogManager::sharedManager().putSession(*session_);
    currentPageView_.reset();
}

void VururMobStatController::logEvent(const std::string& eventId, const std::string& label) {
    checkAppKey();
    VururMobStatLogManager::sharedManager().putEvent(statEventRecord(eventId, label, statNowMilliseconds()));
}

void VururMobStatController::startSendTimer() {
    checkAppKey();
    auto& manager = VururMobStatLogManager::sharedManager();
    // The key and the start source are handed over before any sendLog() below, as the upload may
    // need both.
    manager.setAppId(appId_);
    // The worker gets the shared atomic rather than the controller, which belongs to the main
    // thread. Once the controller is gone the source answers 0.
    std::weak_ptr<std::atomic<double>> start = sessionStart_;
    manager.setSessionStartSource([start] {
        auto s = start.lock();
        return s ? s->load() : 0.0;
    });
    auto tracker = statTracker();
    // Without a facade the strategy is 0, so past the test for 2 the tracker is known to exist.
    int strategy = tracker ? tracker->logStrategy() : 0;
    if (strategy == 2) {
        int hours = std::min(tracker->logSendInterval(), 24);
        // The interval ends up between 1 and 24 hours: 48 becomes 24, or 86400 seconds, while 0 or
        // less becomes 3600 seconds.
        double seconds = hours <= 0 ? 3600.0 : hours * 3600.0;
        manager.sendLog();
        std::weak_ptr<VururMobStatController> weak = weak_from_this();
        timerSendStats_ = platform::Timer::scheduled(
            std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)), true,
            [weak](platform::Timer&) {
                if (auto self = weak.lock()) self->sendLog();
            });
    } else if (strategy == 1) {
        double last = manager.lastSendTimestamp();
        // A negative time sends at once; otherwise 86400 seconds, one day, must have passed.
        // Strategies other than 0, 1 and 2 send nothing here.
        if (last < 0 || statNowMilliseconds() / 1000 - last / 1000 >= 86400) manager.sendLog();
    } else if (strategy == 0) {
        manager.sendLog();
    }
}

void VururMobStatController::sendLog() { VururMobStatLogManager::sharedManager().sendLog(); }

void VururMobStatController::successSendLong() {
    // The count goes to the session current when the notice arrives, even if the upload began
    // under an earlier one.
    if (session_) session_->setLogSentCount(session_->logSentCount() + 1);
}
