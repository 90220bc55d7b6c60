#pragma once
// The composer's photos and their uploads. Each picked photo becomes a
// record, made upright and given its 60 x 60 thumbnail once, and starts one
// upload thread. An upload thread walks the list in order and takes every
// record that is waiting (so several threads may walk at once; each record
// is taken by exactly one), uploading it until it succeeds, the user deletes
// it, or the bounded attempts are spent, pausing between attempts with a
// growing backoff. A record whose attempts are spent is failed; retryFailed()
// puts it back to waiting with a thread of its own. A record's position never
// changes; deleted records stay in the list. When the system refuses a
// thread, its photo is failed at once (the user sees it failed and may
// retry); a retry whose threads are all refused leaves its photos failed.
//
// Threads: add(), remove(), retryFailed() and the readers may be called from
// any thread; uploads run on the list's own threads, which the destructor
// stops (cancelling a request in flight) and joins. Each runs once and is
// never started again (a retry starts a new one), so they are plain threads
// rather than RestartableThreads.
// Lock: `mutex_` guards the records, the requests in flight and `stopping_`;
// it is never held while a request runs or a thread is joined.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/form_data_request.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/ui/image.h"

class SharePhotoList {
public:
    // The fields of a successful upload reply's `data` that a photo keeps.
    static const std::vector<std::string>& dataKeys();

    struct RetryPolicy {
        int attempts = 4;                                         // per round, at least 1
        platform::Duration firstPause = std::chrono::seconds(1);  // doubled after each failure
        platform::Duration maxPause = std::chrono::seconds(8);
    };
    // Where uploads go and as whom; read on the main thread when a photo is
    // picked, so the upload threads touch no settings.
    struct Destination {
        std::optional<platform::URL> url;
        std::string sid, uid;
    };
    enum class State { Waiting, Uploading, Uploaded, Failed };
    struct Snapshot {
        size_t index = 0;
        std::shared_ptr<const platform::Image> image, thumbnail;
        State state = State::Waiting;
        bool deleted = false;
        platform::Value data;  // the copied reply fields once uploaded (a private copy)
    };

    SharePhotoList() = default;
    ~SharePhotoList();
    SharePhotoList(const SharePhotoList&) = delete;
    SharePhotoList& operator=(const SharePhotoList&) = delete;

    void setRetryPolicy(const RetryPolicy& policy) EXCLUDES(mutex_);

    // Appends a record for a picked photo and starts its upload thread; the
    // record's position, or nothing for no image.
    std::optional<size_t> add(const std::shared_ptr<const platform::Image>& picked, const Destination& to)
        EXCLUDES(mutex_);
    // Marks the record at `index` deleted; false when there is none.
    bool remove(size_t index) EXCLUDES(mutex_);
    // Failed, kept records go back to waiting with a new thread; how many
    // (none when no thread could be had).
    int retryFailed(const Destination& to) EXCLUDES(mutex_);

    size_t size() const EXCLUDES(mutex_);
    std::vector<Snapshot> snapshot() const EXCLUDES(mutex_);
    // "0" waiting (or failed), "2" under way, "1" uploaded; "0"/"1" for deleted.
    std::string uploadflg(size_t index) const EXCLUDES(mutex_);
    std::string deleteflg(size_t index) const EXCLUDES(mutex_);

    // How kept photos stand for publishing.
    enum class Readiness { Ready, Waiting, Failed };
    Readiness readiness() const EXCLUDES(mutex_);

    // Waits (real time) until every upload thread has ended; for tests.
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(10)) EXCLUDES(mutex_);

private:
    // `image` and `thumbnail` are set before the record is listed and never
    // change; `state`, `deleted` and `data` are guarded by the list's mutex_.
    struct Record {
        std::shared_ptr<const platform::Image> image, thumbnail;
        State state = State::Waiting;
        bool deleted = false;
        platform::Value data;
    };

    // Starts an upload thread; false (logged) when the system refused it.
    bool startThread(const Destination& to) REQUIRES(mutex_);
    // Waits on `wake_` until `done` or the timeout (on the clock seam, or real
    // time for tests), with the lock held before and after.
    bool waitLocked(platform::Duration timeout, const std::function<bool()>& done, bool realTime = false)
        REQUIRES(mutex_);
    void uploadImage(const Destination& to) EXCLUDES(mutex_);
    // One attempt: the reply's `data` fields, or nothing.
    std::optional<platform::Value> uploadOnce(const platform::Image& image, const Destination& to) EXCLUDES(mutex_);

    mutable platform::Mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Record>> records_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<NetFormDataRequest>> inFlight_ GUARDED_BY(mutex_);
    RetryPolicy policy_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    int running_ GUARDED_BY(mutex_) = 0;
    std::vector<platform::ThreadHandle> threads_ GUARDED_BY(mutex_);
};
