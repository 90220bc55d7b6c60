#include "analytics/mob_stat_log_manager.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "analytics/mob_stat_device.h"
#include "analytics/mob_stat_exception.h"
#include "analytics/stat_json_serializer.h"
#include "net/data_compressor.h"
#include "net/http_request.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/worker_choice.h"

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

}  // namespace

VururMobStatLogManager& VururMobStatLogManager::sharedManager() {
    static VururMobStatLogManager& manager = []() -> VururMobStatLogManager& {
        // Never destroyed: its workers may still run while the process exits.
        static platform::NoDestructor<VururMobStatLogManager> m;
        platform::registerProcessOwner("analytics", [] { sharedManager().stopWorkers(); });
        // Reports that crash handlers of an earlier run left behind.
        VururMobStatExceptionHandler::importPendingReports(*m);
        return *m;
    }();
    return manager;
}

void VururMobStatLogManager::startOverForTesting() {
    waitUntilIdle();
    ensureLog();
    // A new process has no fix yet and no lookup under way.
    locationManager_->stopUpdatingLocation();
    platform::MutexLock config(configMutex_);
    location_ = {};
    // Set by a controller of an earlier test; a new process has neither.
    appId_.clear();
    sessionStart_ = nullptr;
}

void VururMobStatLogManager::ensureLog() {
    std::lock_guard lock(lock_);
    if (!defaults().objectForKey(kStatLogKey).isDictionary()) {
        defaults().setObject(createBlankLog(), kStatLogKey);
        defaults().synchronize();
    }
}

// The location manager's delegate: the manager is not shared, so it cannot be one itself.
class VururMobStatLogManager::LocationReceiver : public platform::LocationManagerDelegate {
public:
    explicit LocationReceiver(VururMobStatLogManager& owner) : owner_(owner) {}
    void didUpdateToLocation(platform::LocationManager& manager, const std::shared_ptr<const platform::Location>& fix,
                             const std::shared_ptr<const platform::Location>&) override {
        double seconds = std::chrono::duration<double>(fix->timestamp.time_since_epoch()).count();
        owner_.locationArrived(fix->coordinate.latitude, fix->coordinate.longitude, seconds);
        manager.stopUpdatingLocation();
    }
    void didFailWithError(platform::LocationManager& manager, const platform::LocationError&) override {
        owner_.locationArrived(0, 0, -1);
        manager.stopUpdatingLocation();
    }

private:
    VururMobStatLogManager& owner_;
};

VururMobStatLogManager::VururMobStatLogManager() {
    ensureLog();
    // Made now, started only by asyncGetLocation.
    locationManager_ = platform::LocationManager::create();
    locationReceiver_ = std::make_shared<LocationReceiver>(*this);
    locationManager_->setDelegate(locationReceiver_);
}

void VururMobStatLogManager::asyncGetLocation() {
    locationManager_->setDesiredAccuracy(100);
    locationManager_->startUpdatingLocation();
}

void VururMobStatLogManager::locationArrived(double latitude, double longitude, double timestamp) {
    {
        platform::MutexLock config(configMutex_);
        location_ = {latitude, longitude, timestamp};
    }
    sendLog();
}

VururMobStatLogManager::StoredLocation VururMobStatLogManager::storedLocation() const {
    platform::MutexLock config(configMutex_);
    return location_;
}

VururMobStatLogManager::~VururMobStatLogManager() { stopWorkers(); }

void VururMobStatLogManager::stopWorkers() {
    // An upload under way is broken off by its worker's stop (abandonUpload),
    // and what it did not finish stays for the next run; stores still queued
    // are written.
    // False: the manager was destroyed by an upload's callback while the
    // stop waited, and the store worker with it.
    if (!uploads_.stop()) return;
    stores_.stop();
}

// On the thread that stops the upload worker, without the manager's locks:
// the cancel may have to start the network thread.
void VururMobStatLogManager::abandonUpload() {
    std::shared_ptr<NetHTTPRequest> upload;
    {
        platform::MutexLock lock(uploadMutex_);
        upload = upload_;
    }
    if (upload) upload->cancel();
}

platform::Value VururMobStatLogManager::createBlankLog() {
    return platform::Value::dictionary(
        {{"ev", platform::Value::array()}, {"ex", platform::Value::array()}, {"pr", platform::Value::array()}});
}

platform::Value VururMobStatLogManager::createLogHeader() {
    std::function<UploadSettings()> settingsSource;
    std::function<double()> sessionStart;
    std::string appKey;
    {
        platform::MutexLock config(configMutex_);
        settingsSource = settings_;
        sessionStart = sessionStart_;
        appKey = appId_;
    }
    UploadSettings settings = settingsSource ? settingsSource() : UploadSettings{};
    StatScreenSize screen = VururMobStatDeviceInfo::getScreenResolution();
    // The installation's random identifier stands where a hardware address
    // would: nothing that identifies the machine leaves it.
    std::string device = platform::Device::identifier();
    return platform::Value::dictionary({
        {"t", statNowMilliseconds()},
        {"op", VururMobStatDeviceInfo::getNOP().value_or("")},
        {"d", device},
        {"wl", device},
        {"c", settings.channelId.empty() ? std::string("AppStore") : settings.channelId},
        {"a", int64_t{0}},
        {"n", VururMobStatDeviceInfo::getBundleVersion()},
        {"o", "iOS"},
        {"l", VururMobStatDeviceInfo::getInternetConnection()},
        {"m", VururMobStatDeviceInfo::platform()},
        {"k", appKey},
        {"h", static_cast<int64_t>(screen.height)},
        {"w", static_cast<int64_t>(screen.width)},
        {"v", "2.0"},
        {"gl", ""},
        {"s", platform::Device::systemVersion()},
        {"cl", ""},
        {"sq", logSentIndexPerSession()},
        {"ss", sessionStart ? sessionStart() : 0.0},
    });
}

// ---- stores

void VururMobStatLogManager::putSession(const VururMobStatSession& session) {
    platform::Value record = session.dictionaryRepresentation();
    stores_.enqueue([this, record] { syncPutSession(record); });
}

void VururMobStatLogManager::putEvent(const platform::Value& event) {
    platform::Value copy = event.copy();
    stores_.enqueue([this, copy] { syncPutEvent(copy); });
}

namespace {

// Drops the oldest records past `limit`.
platform::Value capped(platform::Value records, size_t limit) {
    while (records.size() > limit) records.removeAt(0);
    return records;
}

// The first record of `records` deep-equal to `record`, or size().
size_t findEqual(const platform::Value& records, const platform::Value& record) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] == record) return i;
    return records.size();
}

// `log` without the records of `sent` that the collector accepted; each one
// found is taken out of `sent` as well, so a record is removed from one log
// only. Records stored since the snapshot stay; an event counted up since
// then keeps the occurrences that were not sent.
platform::Value withoutSent(const platform::Value& log, platform::Value& sent) {
    platform::Value out = log.copy();
    for (const char* key : {"ev", "ex", "pr"}) {
        platform::Value kept = out[key].isArray() ? out[key].copy() : platform::Value::array();
        platform::Value unmatched = platform::Value::array();
        for (const auto& record : sent[key].items()) {
            size_t at = findEqual(kept, record);
            if (at < kept.size()) {
                kept.removeAt(at);
                continue;
            }
            bool found = false;
            if (std::string(key) == "ev") {
                for (size_t i = 0; i < kept.size() && !found; ++i) {
                    const platform::Value& e = kept[i];
                    if (e["i"] == record["i"] && e["l"] == record["l"] && e["t"] == record["t"] &&
                        e["c"].intValue() > record["c"].intValue()) {
                        platform::Value rest = e.copy();
                        rest.set("c", e["c"].intValue() - record["c"].intValue());
                        kept.set(i, rest);
                        found = true;
                    }
                }
            }
            if (!found) unmatched.append(record);
        }
        out.set(key, kept);
        sent.set(key, unmatched);
    }
    return out;
}

bool isEmptyLog(const platform::Value& log) {
    for (const char* key : {"ev", "ex", "pr"})
        if (log[key].size() != 0) return false;
    return true;
}

}  // namespace

void VururMobStatLogManager::putException(const platform::Value& record) {
    std::lock_guard lock(lock_);
    platform::Value log = currentLogLocked();
    platform::Value ex = log["ex"].copy();
    ex.append(record.copy());
    log.set("ex", capped(ex, kStatMaxExceptions));
    defaults().setObject(log, kStatLogKey);
    defaults().synchronize();
}

void VururMobStatLogManager::putInprogressSession(const std::string& sessionId) {
    defaults().setObject(sessionId, kStatLogInprogressSessionKey);
    defaults().synchronize();
}

std::optional<platform::Value> VururMobStatLogManager::getInprogressSession() const {
    platform::Value id = defaults().objectForKey(kStatLogInprogressSessionKey);
    platform::Value log = defaults().objectForKey(kStatLogKey);
    if (!id.isString() || !log.isDictionary()) return std::nullopt;
    for (const auto& record : log["pr"].items())
        if (record["i"] == id) return record;
    return std::nullopt;
}

platform::Value VururMobStatLogManager::currentLogLocked() const {
    platform::Value log = defaults().objectForKey(kStatLogKey);
    if (!log.isDictionary()) return createBlankLog();
    log = log.copy();
    for (const char* key : {"ev", "ex", "pr"})
        if (!log[key].isArray()) log.set(key, platform::Value::array());
    return log;
}

std::optional<std::string> VururMobStatLogManager::serialize(const platform::Value& value) {
    std::string error;
    auto text = StatJSONSerializer().serializeDictionary(value, &error);
    if (!text) platform::logError("analytics: cannot write the log: " + error);
    return text;
}

size_t VururMobStatLogManager::logSize() const {
    auto text = serialize(currentLogLocked());
    return text ? text->size() : 0;
}

void VururMobStatLogManager::syncPutSession(const platform::Value& record) {
    std::lock_guard lock(lock_);
    size_t s = logSize();
    auto text = serialize(record);
    if (!text) return;
    size_t n = text->size();
    platform::Value log = currentLogLocked();
    platform::Value sessions = log["pr"];
    if (n + s < kStatLogRotateBytes) {
        log.set("pr", statReplaceSession(sessions, record));
        defaults().setObject(log, kStatLogKey);
    } else {
        // Rotation: the log without this session's earlier record joins the
        // older logs, and a new log starts with only this record.
        auto kept = platform::Value::array();
        bool removed = false;
        for (const auto& r : sessions.items()) {
            if (!removed && r["i"] == record["i"]) {
                removed = true;
                continue;
            }
            kept.append(r);
        }
        log.set("pr", kept);
        platform::Value old = defaults().objectForKey(kStatLogOldKey);
        old = old.isArray() ? old.copy() : platform::Value::array();
        old.append(log);
        while (old.size() > kStatMaxOldLogs) old.removeAt(0);
        defaults().setObject(old, kStatLogOldKey);
        platform::Value fresh = createBlankLog();
        fresh.set("pr", platform::Value::array({record}));
        defaults().setObject(fresh, kStatLogKey);
    }
    defaults().synchronize();
}

void VururMobStatLogManager::syncPutEvent(const platform::Value& event) {
    std::lock_guard lock(lock_);
    platform::Value log = currentLogLocked();
    log.set("ev", capped(statMergeEvent(log["ev"], event), kStatMaxEvents));
    defaults().setObject(log, kStatLogKey);
    defaults().synchronize();
}

// ---- sending

void VururMobStatLogManager::sendLog() {
    uploads_.enqueue([this] { syncSendAllLog(); });
}

void VururMobStatLogManager::syncSendAllLog() {
    if (SerialWorker::stopping()) return;  // queued before a stop: abandoned with it
    stores_.waitUntilIdle();               // what was stored before the send was asked for goes with it
    {
        std::lock_guard lock(lock_);
        setLastSendTimestamp(statNowMilliseconds());
    }
    std::function<UploadSettings()> settingsSource;
    {
        platform::MutexLock config(configMutex_);
        settingsSource = settings_;
    }
    UploadSettings settings = settingsSource ? settingsSource() : UploadSettings{};
    if (settings.wifiOnly && VururMobStatDeviceInfo::getInternetConnection() != "wifi") return;

    platform::Value oldLogs, current;
    {
        std::lock_guard lock(lock_);
        platform::Value stored = defaults().objectForKey(kStatLogOldKey);
        if (stored.isArray()) oldLogs = stored.copy();
        current = currentLogLocked();
    }
    // The network is used without the lock: stores go on meanwhile.
    std::vector<platform::Value> sentOld;
    if (oldLogs.isArray()) {
        for (const auto& log : oldLogs.items()) {
            if (SerialWorker::stopping()) return;
            if (syncSendLog(log)) sentOld.push_back(log);
        }
    }
    bool sentCurrent = !SerialWorker::stopping() && syncSendLog(current);

    std::lock_guard lock(lock_);
    platform::Value stored = defaults().objectForKey(kStatLogOldKey);
    platform::Value kept = stored.isArray() ? stored.copy() : platform::Value::array();
    for (const auto& log : sentOld) {
        size_t at = findEqual(kept, log);
        if (at < kept.size()) kept.removeAt(at);
    }
    if (sentCurrent) {
        // The current log may have been rotated while it was on its way: what
        // the collector took then sits in the older logs made since the
        // snapshot (oldest first), and only the rest in today's current log.
        platform::Value unsent = oldLogs.isArray() ? oldLogs.copy() : platform::Value::array();
        for (const auto& log : sentOld) {
            size_t at = findEqual(unsent, log);
            if (at < unsent.size()) unsent.removeAt(at);
        }
        platform::Value toRemove = current.copy();
        platform::Value rotated = platform::Value::array();
        for (const auto& log : kept.items()) {
            size_t at = findEqual(unsent, log);
            if (at < unsent.size()) {
                unsent.removeAt(at);  // an older log the snapshot had: not part of this upload
                rotated.append(log);
                continue;
            }
            platform::Value rest = withoutSent(log, toRemove);
            if (!isEmptyLog(rest)) rotated.append(rest);
        }
        kept = rotated;
        defaults().setObject(withoutSent(currentLogLocked(), toRemove), kStatLogKey);
    }
    if (stored.isArray() || kept.size() != 0) defaults().setObject(kept, kStatLogOldKey);
    defaults().synchronize();
}

bool VururMobStatLogManager::syncSendLog(const platform::Value& log) {
    platform::Value body = log.isDictionary() ? log.copy() : createBlankLog();
    body.set("he", createLogHeader());
    auto text = serialize(body);
    if (!text) return false;
    auto gz = gzipDeflate(*text);
    if (!gz) return false;

    std::string endpoint = platform::Bundle::main().localizedString("STAT_ENDPOINT", "");
    auto url = platform::URL::parse(endpoint + "/app.gif");
    if (endpoint.empty() || !url) return false;
    auto request = NetHTTPRequest::requestWithURL(url);
    request->setRequestMethod("POST");
    request->appendPostData(std::string_view(*gz));
    request->setTimeOutSeconds(10);
    {
        // A stop asked before this lock is taken finds no upload to cancel:
        // it is seen here instead.
        platform::MutexLock upload(uploadMutex_);
        if (SerialWorker::stopping()) return false;
        upload_ = request;
    }
    request->startSynchronous();
    {
        platform::MutexLock upload(uploadMutex_);
        upload_.reset();
    }
    if (request->error() || request->responseStatusCode() != 200) return false;

    platform::NotificationCenter::defaultCenter().post(kStatSuccessSendNotification);
    setLogSentIndexPerSession(logSentIndexPerSession() + 1);
    return true;
}

// ---- small stored values

double VururMobStatLogManager::lastSendTimestamp() const {
    platform::Value v = defaults().objectForKey(kStatLogLastTSKey);
    return v.isNumber() ? v.doubleValue() : -1;
}

void VururMobStatLogManager::setLastSendTimestamp(double milliseconds) {
    defaults().setDouble(milliseconds, kStatLogLastTSKey);
    defaults().synchronize();
}

int64_t VururMobStatLogManager::logSentIndexPerSession() const {
    return defaults().integerForKey(kStatLogIndexPerSessionKey);
}

void VururMobStatLogManager::setLogSentIndexPerSession(int64_t index) {
    defaults().setInteger(index, kStatLogIndexPerSessionKey);
    defaults().synchronize();
}

void VururMobStatLogManager::resetLogSentIndexPerSession() {
    std::lock_guard lock(lock_);
    setLogSentIndexPerSession(0);
}

std::string VururMobStatLogManager::appId() const {
    platform::MutexLock config(configMutex_);
    return appId_;
}

void VururMobStatLogManager::setAppId(const std::string& appId) {
    platform::MutexLock config(configMutex_);
    appId_ = appId;
}

void VururMobStatLogManager::setSettingsSource(std::function<UploadSettings()> source) {
    platform::MutexLock config(configMutex_);
    settings_ = std::move(source);
}

void VururMobStatLogManager::setSessionStartSource(std::function<double()> source) {
    platform::MutexLock config(configMutex_);
    sessionStart_ = std::move(source);
}

// ---- gzip

std::optional<std::string> VururMobStatLogManager::gzipDeflate(const std::string& data) {
    if (data.empty()) return data;
    platform::NetErrorPtr error;
    auto out = NetDataCompressor::compressData(NetBytes(data.begin(), data.end()), &error);
    if (!out) return std::nullopt;
    return std::string(out->begin(), out->end());
}

std::optional<std::string> VururMobStatLogManager::gzipInflate(const std::string& data) {
    if (data.empty()) return data;
    platform::NetErrorPtr error;
    auto out = NetDataDecompressor::uncompressData(NetBytes(data.begin(), data.end()), &error);
    if (!out || error) return std::nullopt;
    return std::string(out->begin(), out->end());
}

// ---- workers

VururMobStatLogManager::SerialWorker::SerialWorker(std::string name, std::function<void()> onStop)
    : onStop_(std::move(onStop)),
      // Through this: joined before it goes. The thread is the worker's last member,
      // so it is stopped and joined first; the manager stops both workers in its
      // destructor (a close restarts nothing, so the refusal hook is not called
      // after), and no job drops the manager (the shared one is never destroyed).
      thread_(
          std::move(name), [this](platform::RestartableThread::Run& run) { serve(run); },
          [this] {
              platform::RestartableThread::Options options;
              options.refused = [this] { restartRefused(); };
              return options;
          }()) {}

void VururMobStatLogManager::SerialWorker::enqueue(std::function<void()> job) {
    std::deque<std::function<void()>> unserved;
    {
        // The job and its wake go together: a pass takes both or neither,
        // so a wake left pending is a job still queued.
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        unserved = platform::wakeOrTakeQueue(queue_, thread_, thread_);
    }
    fail(std::move(unserved));
}

void VururMobStatLogManager::SerialWorker::restartRefused() {
    std::deque<std::function<void()>> unserved;
    {
        // One more start for the jobs left queued; refused too, they fail.
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            thread_.dropJobs();
        } else {
            unserved = platform::wakeOrTakeQueue(queue_, thread_, thread_);
        }
    }
    fail(std::move(unserved));
}

void VururMobStatLogManager::SerialWorker::fail(std::deque<std::function<void()>> jobs) {
    if (jobs.empty()) return;
    // A store not made leaves what is stored as it was; a send not made
    // leaves its logs for the next one.
    platform::logError("analytics: no worker could be started; " + std::to_string(jobs.size()) + " job(s) given up");
    jobs.clear();
    changed_.notify_all();
}

bool VururMobStatLogManager::SerialWorker::stopping() {
    platform::RestartableThread::Run* run = platform::RestartableThread::Run::current();
    return run && run->stopping();
}

void VururMobStatLogManager::SerialWorker::serve(platform::RestartableThread::Run& run) {
    if (onStop_) run.setInterrupt(onStop_);
    for (;;) {
        std::deque<std::function<void()>> jobs;
        // Seen before the queue is: whatever was queued by the stop runs.
        const bool stopping = run.stopping();
        {
            // The jobs handed over so far are this pass's (all of them during
            // a stop), taken with their wakes: a job queued after the take
            // wakes it again, and one the stopping pass runs starts no thread.
            std::lock_guard lock(mutex_);
            run.takeWake();
            if (stopping) {
                // The jobs queued now, and no later ones: those start the
                // thread again once the stop has ended.
                jobs.swap(queue_);
            } else if (!queue_.empty()) {
                jobs.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            busy_ = !jobs.empty();
        }
        for (auto& job : jobs) {
            job();
            job = nullptr;
        }
        if (!jobs.empty()) finished();
        if (stopping) return;
        if (jobs.empty()) run.wait();
    }
}

void VururMobStatLogManager::SerialWorker::finished() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
}

void VururMobStatLogManager::SerialWorker::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool VururMobStatLogManager::SerialWorker::stop() { return thread_.stop(); }

void VururMobStatLogManager::waitForStores() { stores_.waitUntilIdle(); }

void VururMobStatLogManager::waitUntilIdle() {
    uploads_.waitUntilIdle();
    stores_.waitUntilIdle();
}
