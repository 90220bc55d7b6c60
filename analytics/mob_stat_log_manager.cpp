#include "analytics/mob_stat_log_manager.h"

#include <chrono>
#include <cmath>

#include "analytics/mob_stat_device.h"
#include "analytics/mob_stat_exception.h"
#include "analytics/stat_json_serializer.h"
#include "net/data_compressor.h"
#include "net/http_request.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

}  // namespace

VururMobStatLogManager& VururMobStatLogManager::sharedManager() {
    static VururMobStatLogManager& manager = []() -> VururMobStatLogManager& {
        static VururMobStatLogManager m;
        // Reports that crash handlers of an earlier run left behind.
        VururMobStatExceptionHandler::importPendingReports(m);
        return m;
    }();
    manager.ensureLog();
    return manager;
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

VururMobStatLogManager::~VururMobStatLogManager() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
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
    enqueue([this, record] { syncPutSession(record); });
}

void VururMobStatLogManager::putEvent(const platform::Value& event) {
    platform::Value copy = event.copy();
    enqueue([this, copy] { syncPutEvent(copy); });
}

void VururMobStatLogManager::putException(const platform::Value& record) {
    std::lock_guard lock(lock_);
    platform::Value log = currentLogLocked();
    platform::Value ex = log["ex"].copy();
    ex.append(record.copy());
    log.set("ex", ex);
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
    log.set("ev", statMergeEvent(log["ev"], event));
    defaults().setObject(log, kStatLogKey);
    defaults().synchronize();
}

// ---- sending

void VururMobStatLogManager::sendLog() {
    enqueue([this] { syncSendAllLog(); });
}

void VururMobStatLogManager::syncSendAllLog() {
    std::lock_guard lock(lock_);
    setLastSendTimestamp(statNowMilliseconds());
    std::function<UploadSettings()> settingsSource;
    {
        platform::MutexLock config(configMutex_);
        settingsSource = settings_;
    }
    UploadSettings settings = settingsSource ? settingsSource() : UploadSettings{};
    if (settings.wifiOnly && VururMobStatDeviceInfo::getInternetConnection() != "wifi") return;

    platform::Value old = defaults().objectForKey(kStatLogOldKey);
    if (old.isArray()) {
        auto failed = platform::Value::array();
        for (const auto& log : old.items())
            if (!syncSendLog(log)) failed.append(log);
        defaults().setObject(failed, kStatLogOldKey);
    }
    if (syncSendLog(currentLogLocked())) defaults().setObject(createBlankLog(), kStatLogKey);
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
    request->startSynchronous();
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

// ---- worker

void VururMobStatLogManager::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return;
        queue_.push_back(std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueChanged_.notify_all();
}

void VururMobStatLogManager::workerLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to store
        auto job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        lock.unlock();
        queueChanged_.notify_all();
        lock.lock();
    }
}

void VururMobStatLogManager::waitUntilIdle() {
    std::unique_lock lock(queueMutex_);
    queueChanged_.wait(lock, [this] { return queue_.empty() && !busy_; });
}
