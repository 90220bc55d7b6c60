#pragma once
// The analytics log store: the current log and the older logs live in the
// user defaults, new records are merged into the current log, a log that
// would grow past 204,800 bytes of JSON is rotated into the older logs, and
// logs are uploaded as gzip-compressed JSON (POST "/app.gif" of the endpoint
// under "STAT_ENDPOINT" in the string table), each deleted once the
// collector answered 200.
//
// Threads: stores of sessions and events and every upload run in order on the
// manager's one worker thread (joined when the manager goes away); each holds
// the manager's lock for its whole run, so stores, merges and uploads never
// interleave. putException and putInprogressSession store at once on the
// calling thread. Lock order: the manager's lock, then the user defaults' own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "analytics/mob_stat_session.h"
#include "platform/location/location_manager.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"

inline constexpr const char* kStatLogKey = "VururMobStatLogKey";
inline constexpr const char* kStatLogOldKey = "VururMobStatLogOldKey";
inline constexpr const char* kStatLogInprogressSessionKey = "VururMobStatLogInprogressSession";
inline constexpr const char* kStatLogLastTSKey = "VururMobStatLogLastTS";
inline constexpr const char* kStatLogIndexPerSessionKey = "VururMobStatLogIndexPerSession";
inline constexpr const char* kStatSuccessSendNotification = "VururMobStatSuccessSendLong";
inline constexpr size_t kStatLogRotateBytes = 204800;
// Older logs kept at most (about 3 MB of JSON); the oldest goes first.
inline constexpr size_t kStatMaxOldLogs = 16;

class VururMobStatLogManager {
public:
    // Created on first use; an empty log is stored whenever there is none
    // (a new installation, or a home that was changed under the process).
    static VururMobStatLogManager& sharedManager();
    VururMobStatLogManager();
    ~VururMobStatLogManager();
    VururMobStatLogManager(const VururMobStatLogManager&) = delete;
    VururMobStatLogManager& operator=(const VururMobStatLogManager&) = delete;

    static platform::Value createBlankLog();
    platform::Value createLogHeader();

    // Stores a snapshot of the session's record on the worker.
    void putSession(const VururMobStatSession& session);
    void putEvent(const platform::Value& event);
    void putException(const platform::Value& record);
    void putInprogressSession(const std::string& sessionId);
    std::optional<platform::Value> getInprogressSession() const;
    // Sends every log on the worker.
    void sendLog();
    // Uploads one log; true when the collector answered 200.
    bool syncSendLog(const platform::Value& log);
    size_t logSize() const;

    double lastSendTimestamp() const;
    void setLastSendTimestamp(double milliseconds);
    int64_t logSentIndexPerSession() const;
    void setLogSentIndexPerSession(int64_t index);
    void resetLogSentIndexPerSession();

    std::string appId() const;
    void setAppId(const std::string& appId);
    // Where the upload's channel and the Wi-Fi-only rule come from (the facade).
    struct UploadSettings {
        std::string channelId;
        bool wifiOnly = false;
    };
    void setSettingsSource(std::function<UploadSettings()> source);
    // The session start time the header carries ("ss"; 0 without a session).
    void setSessionStartSource(std::function<double()> source);

    // gzip (window bits 31); empty data stays empty. Nothing on failure.
    static std::optional<std::string> gzipDeflate(const std::string& data);
    // gzip or zlib; empty data stays empty; nothing on any inflate error.
    static std::optional<std::string> gzipInflate(const std::string& data);

    // Blocks until every store and send queued so far has run (tests, shutdown).
    void waitUntilIdle();

    // A location lookup that nothing in the application starts: 100 m accuracy,
    // the first fix (or failure) is kept and starts a send. The position is not sent.
    void asyncGetLocation();
    struct StoredLocation {
        double latitude = 0;
        double longitude = 0;
        double timestamp = 0;  // seconds since 1970; -1 after a failure
    };
    StoredLocation storedLocation() const;

private:
    class LocationReceiver;
    void ensureLog();
    void locationArrived(double latitude, double longitude, double timestamp);
    void enqueue(std::function<void()> job);
    void workerLoop();
    void syncPutSession(const platform::Value& record);
    void syncPutEvent(const platform::Value& event);
    void syncSendAllLog();
    platform::Value currentLogLocked() const;
    static std::optional<std::string> serialize(const platform::Value& value);

    mutable std::mutex lock_;  // the manager's lock: stores, merges and uploads

    mutable platform::Mutex configMutex_;  // taken alone, never while waiting for anything
    std::string appId_ GUARDED_BY(configMutex_);
    std::function<UploadSettings()> settings_ GUARDED_BY(configMutex_);  // called outside the lock
    std::function<double()> sessionStart_ GUARDED_BY(configMutex_);      // called outside the lock
    StoredLocation location_ GUARDED_BY(configMutex_);
    std::shared_ptr<platform::LocationManager> locationManager_;  // main thread
    std::shared_ptr<LocationReceiver> locationReceiver_;          // main thread

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;  // guarded by queueMutex_
    bool busy_ = false;                        // guarded by queueMutex_
    bool stopping_ = false;                    // guarded by queueMutex_
    std::thread worker_;
};
