#pragma once
// The analytics log store: the current log and the older logs live in the
// user defaults, new records are merged into the current log, a log that
// would grow past 204,800 bytes of JSON is rotated into the older logs, and
// logs are uploaded as gzip-compressed JSON (POST "/app.gif" of the endpoint
// under "STAT_ENDPOINT" in the string table), each deleted once the
// collector answered 200.
//
// Threads: stores of sessions and events run in order on the manager's store
// worker, uploads on its upload worker; each worker is a
// platform::RestartableThread, started by its first job and again by the
// first job after a stop. The shared manager is never destroyed; it
// registers the process-wide owner "analytics", whose stop abandons the
// upload under way (and those queued), runs the stores queued, and ends both
// workers. The manager's lock guards the stored logs; it is held only while
// they are read or written, never across network I/O: an upload takes a
// snapshot of the logs under the lock, sends it without the lock, and then
// removes under the lock only what the collector accepted, so records stored
// meanwhile stay. No call made on the main thread waits for an upload.
// Every store and send queued is served, or failed to whoever waits for it
// (waitForStores, waitUntilIdle, the send's wait for the stores before it,
// and so the stop that waits for that send): a job no thread can be started
// for is given up at once (see SerialWorker), so every wait here ends in
// bounded time, and what is already stored is never lost for it.
// putException and putInprogressSession store at once on the calling thread.
// Lock order: the manager's lock, then the user defaults' own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/mob_stat_exception.h"
#include "analytics/mob_stat_session.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"
#include "platform/location/location_manager.h"

class NetHTTPRequest;

inline constexpr const char* kStatLogKey = "VururMobStatLogKey";
inline constexpr const char* kStatLogOldKey = "VururMobStatLogOldKey";
inline constexpr const char* kStatLogInprogressSessionKey = "VururMobStatLogInprogressSession";
inline constexpr const char* kStatLogLastTSKey = "VururMobStatLogLastTS";
inline constexpr const char* kStatLogIndexPerSessionKey = "VururMobStatLogIndexPerSession";
inline constexpr const char* kStatSuccessSendNotification = "VururMobStatSuccessSendLong";
inline constexpr size_t kStatLogRotateBytes = 204800;
// Older logs kept at most (about 3 MB of JSON); the oldest goes first.
inline constexpr size_t kStatMaxOldLogs = 16;
// Records of the current log's "ev" and "ex" kept at most, the oldest dropped
// first: events and crash reports never rotate the log, so they are bounded
// here (about one log's worth of events).
inline constexpr size_t kStatMaxEvents = 2000;
inline constexpr size_t kStatMaxExceptions = 50;

class VururMobStatLogManager : public VururMobStatExceptionSink {
public:
    // Created on first use, which stores an empty log when there is none (a
    // new installation). Takes no lock: callable on the main thread at any time.
    static VururMobStatLogManager& sharedManager();
    VururMobStatLogManager();
    ~VururMobStatLogManager() override;
    VururMobStatLogManager(const VururMobStatLogManager&) = delete;
    VururMobStatLogManager& operator=(const VururMobStatLogManager&) = delete;

    static platform::Value createBlankLog();
    platform::Value createLogHeader();

    // Stores a snapshot of the session's record on the worker.
    void putSession(const VururMobStatSession& session);
    void putEvent(const platform::Value& event);
    void putException(const platform::Value& record) override;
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

    // Blocks until every store queued so far has run (never waits for an upload).
    void waitForStores();
    // Blocks until every store and send queued so far has run (tests).
    void waitUntilIdle();
    // The process-wide stop (see above). Returns once both workers have
    // ended, whoever else stops them at the same time. From a worker's own
    // job it asks that worker to end after the job (a send then gives up).
    void stopWorkers();
    // As a new process finds the home: waits until idle, then stores an empty
    // log when there is none and forgets the fix, the lookup, the application
    // key and the session start source (tests, which change the home under
    // the manager).
    void startOverForTesting();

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
    // One thread running jobs in order, started by a job when it does not
    // run (during a stop: once that stop has ended). A stop runs the jobs
    // queued by the time the thread sees it (a send among them gives up at
    // once), then ends the thread; jobs queued after start it again.
    // `onStop` runs on the stopping thread as the stop is asked (it breaks
    // off the job under way). A job and its wake are handed over, and taken,
    // under `mutex_` (then the thread's own lock, never the other way), so
    // the thread starts again only for a job still queued.
    //
    // Every job queued is run, or given up and its waits told, in bounded
    // time whatever the system refuses: a thread the system refused to a
    // job's wake, or refused at a stop's end to the jobs queued during the
    // stop (heard through Options::refused, which tries one more start), is
    // not waited for: the jobs queued then are given up as
    // platform::wakeOrTakeQueue (worker_choice.h) takes them (a store not
    // made, a send left for the next one; what is stored stays) and
    // waitUntilIdle() returns.
    class SerialWorker {
    public:
        SerialWorker(std::string name, std::function<void()> onStop);
        void enqueue(std::function<void()> job);
        void waitUntilIdle();
        // False when the manager was destroyed on this worker while the stop waited.
        bool stop();
        // Whether the job on the calling thread runs on a worker being stopped.
        static bool stopping();

    private:
        void serve(platform::RestartableThread::Run& run);
        void finished();
        // The system refused the thread's restart at a stop's end.
        void restartRefused();
        // Gives up jobs no thread could be started for, and tells the waits.
        void fail(std::deque<std::function<void()>> jobs);
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<std::function<void()>> queue_;  // guarded by mutex_
        bool busy_ = false;                        // guarded by mutex_: a job runs
        const std::function<void()> onStop_;
        // Last: it ends before the rest of the worker goes.
        platform::RestartableThread thread_;
    };

    void ensureLog();
    void locationArrived(double latitude, double longitude, double timestamp);
    void syncPutSession(const platform::Value& record);
    void syncPutEvent(const platform::Value& event);
    void syncSendAllLog();
    platform::Value currentLogLocked() const;
    static std::optional<std::string> serialize(const platform::Value& value);

    mutable std::mutex lock_;  // the manager's lock: the stored logs; never held across network I/O

    mutable platform::Mutex configMutex_;  // taken alone, never while waiting for anything
    std::string appId_ GUARDED_BY(configMutex_);
    std::function<UploadSettings()> settings_ GUARDED_BY(configMutex_);  // called outside the lock
    std::function<double()> sessionStart_ GUARDED_BY(configMutex_);      // called outside the lock
    StoredLocation location_ GUARDED_BY(configMutex_);
    std::shared_ptr<platform::LocationManager> locationManager_;  // main thread
    std::shared_ptr<LocationReceiver> locationReceiver_;          // main thread

    // The upload under way, cancelled by a stop of the upload worker.
    platform::Mutex uploadMutex_;
    std::shared_ptr<NetHTTPRequest> upload_ GUARDED_BY(uploadMutex_);
    void abandonUpload() EXCLUDES(uploadMutex_);

    SerialWorker stores_{"stat-store", nullptr};
    SerialWorker uploads_{"stat-upload", [this] { abandonUpload(); }};
};
