/*
 * Uploads picked photos in the background and keeps, for each one, its state and the file details
 * the server returned. Adding a photo appends a record and starts a thread; each thread walks the
 * whole list, claims waiting records and posts them with retries until it reaches the end.
 * Records, thread handles, requests in flight and the stop flag share one mutex, which is released
 * during encoding and network transfers. One condition variable ends retry pauses early and
 * signals that the threads have finished. Removal only marks a record, so an index stays valid for
 * the life of the list.
 */
#include "Classes/share/share_photos.h"

#include <algorithm>
#include <system_error>

#include "Classes/shell/image_util.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace {
constexpr double kThumbnailSide = 60;
}

const std::vector<std::string>& SharePhotoList::dataKeys() {
    // Read by the upload threads, which may still run while the process exits.
    static const platform::NoDestructor<std::vector<std::string>> keys(std::vector<std::string>{
        "id", "fileSize", "fileType", "fileName", "fileUri", "origFileName", "width", "height"});
    return *keys;
}

SharePhotoList::~SharePhotoList() {
    std::vector<platform::ThreadHandle> threads;
    std::vector<std::shared_ptr<NetFormDataRequest>> inFlight;
    {
        platform::MutexLock lock(mutex_);
        stopping_ = true;
        // The handles are moved out so that joining happens without the mutex, which each thread
        // still needs in order to finish. uploadOnce checks stopping_ under this same lock before
        // it registers a request, so no request can be registered after this copy is taken.
        threads = std::move(threads_);
        inFlight = inFlight_;
    }
    wake_.notify_all();
    for (const auto& request : inFlight) request->cancel();
    for (auto& thread : threads) thread.join();
}

void SharePhotoList::setRetryPolicy(const RetryPolicy& policy) {
    platform::MutexLock lock(mutex_);
    policy_ = policy;
    // At least one attempt is always made, so 0 or a negative count becomes 1. A thread copies the
    // policy when it claims a record, so a change applies only to records claimed later.
    policy_.attempts = std::max(1, policy_.attempts);
}

std::optional<size_t> SharePhotoList::add(const std::shared_ptr<const platform::Image>& picked, const Destination& to) {
    if (!picked) return std::nullopt;
    auto record = std::make_shared<Record>();
    record->image = fixOrientation(picked);
    if (!record->image) return std::nullopt;
    record->thumbnail = ImageUtil::imageCenterInSize(record->image, {kThumbnailSide, kThumbnailSide});
    platform::MutexLock lock(mutex_);
    if (stopping_) return std::nullopt;
    records_.push_back(record);
    // The mutex is still held, so no thread sees the record before its state is settled. If no
    // thread starts, the photo stays in the list as Failed and its index is still returned, which
    // lets retryFailed pick it up.
    if (!startThread(to)) record->state = State::Failed;
    return records_.size() - 1;
}

bool SharePhotoList::remove(size_t index) {
    {
        platform::MutexLock lock(mutex_);
        if (index >= records_.size()) return false;
        records_[index]->deleted = true;
    }
    // A thread pausing between attempts for this record gives up at once.
    wake_.notify_all();
    return true;
}

int SharePhotoList::retryFailed(const Destination& to) {
    platform::MutexLock lock(mutex_);
    if (stopping_) return 0;
    std::vector<std::shared_ptr<Record>> retried;
    for (const auto& record : records_) {
        if (record->deleted || record->state != State::Failed) continue;
        record->state = State::Waiting;
        retried.push_back(record);
    }
    // Every thread walks the whole list, so one that starts takes them all.
    size_t started = 0;
    while (started < retried.size() && startThread(to)) ++started;
    if (started == 0) {
        for (const auto& record : retried) record->state = State::Failed;
        return 0;
    }
    // Counts photos, not threads: with three failed photos and only one thread granted, the result
    // is 3, because that thread takes them all in turn.
    return static_cast<int>(retried.size());
}

bool SharePhotoList::startThread(const Destination& to) {
    try {
        // Through this: joined before it goes. The destructor joins every upload
        // thread first, and an upload calls nothing that could drop the list.
        threads_.push_back(platform::startThread("photo-upload", [this, to] { uploadImage(to); }));
    } catch (const std::system_error& e) {
        platform::logError(std::string("photo upload: the system refused a thread: ") + e.what());
        return false;
    }
    // Counted under the lock the new thread needs before it can count itself off.
    ++running_;
    return true;
}

size_t SharePhotoList::size() const {
    platform::MutexLock lock(mutex_);
    return records_.size();
}

std::vector<SharePhotoList::Snapshot> SharePhotoList::snapshot() const {
    platform::MutexLock lock(mutex_);
    std::vector<Snapshot> out;
    out.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record& r = *records_[i];
        // Removed records are included with their mark, so a snapshot's position matches the index
        // that remove and the flag methods take.
        out.push_back({i, r.image, r.thumbnail, r.state, r.deleted, r.data.copy()});
    }
    return out;
}

std::string SharePhotoList::uploadflg(size_t index) const {
    platform::MutexLock lock(mutex_);
    if (index >= records_.size()) return {};
    switch (records_[index]->state) {
        case State::Uploading: return "2";
        case State::Uploaded: return "1";
        // Waiting and Failed both read as "0"; only readiness or a snapshot tells them apart.
        default: return "0";
    }
}

std::string SharePhotoList::deleteflg(size_t index) const {
    platform::MutexLock lock(mutex_);
    if (index >= records_.size()) return {};
    return records_[index]->deleted ? "1" : "0";
}

SharePhotoList::Readiness SharePhotoList::readiness() const {
    platform::MutexLock lock(mutex_);
    Readiness out = Readiness::Ready;
    for (const auto& record : records_) {
        if (record->deleted) continue;
        // One failure outweighs uploads still running: Uploading followed by Failed gives Failed.
        // An empty list, or one whose photos are all removed, gives Ready.
        if (record->state == State::Failed) return Readiness::Failed;
        if (record->state != State::Uploaded) out = Readiness::Waiting;
    }
    return out;
}

bool SharePhotoList::waitIdle(std::chrono::milliseconds limit) {
    platform::MutexLock lock(mutex_);
    // Idle means that no upload thread is left, not that the uploads succeeded.
    return waitLocked(
        limit, [this]() REQUIRES(mutex_) { return running_ == 0; }, true);
}

// The analysis cannot follow a wait's unlock and relock of the native mutex.
bool SharePhotoList::waitLocked(platform::Duration timeout, const std::function<bool()>& done,
                                bool realTime) NO_THREAD_SAFETY_ANALYSIS {
    // Adopts the mutex the caller already holds; the wait drops it while sleeping and takes it
    // back before returning.
    std::unique_lock<std::mutex> native(mutex_.native(), std::adopt_lock);
    const bool result =
        realTime ? wake_.wait_for(native, timeout, done) : platform::waitFor(wake_, native, timeout, done);
    // Gives up ownership without unlocking, since the caller's MutexLock still unlocks at the end
    // of its scope. Without this the mutex would be unlocked twice.
    native.release();
    return result;
}

void SharePhotoList::uploadImage(const Destination& to) {
    // Records are only ever appended, so walking by position sees every
    // record, also those added while this thread runs.
    for (size_t next = 0;;) {
        std::shared_ptr<Record> record;
        RetryPolicy policy;
        {
            platform::MutexLock lock(mutex_);
            if (stopping_ || next >= records_.size()) break;
            record = records_[next++];
            if (record->state != State::Waiting || record->deleted) continue;
            // Claiming under the lock keeps two threads from uploading the same record.
            record->state = State::Uploading;
            policy = policy_;
        }
        platform::Duration pause = policy.firstPause;
        bool uploaded = false;
        for (int attempt = 1;; ++attempt) {
            {
                platform::MutexLock lock(mutex_);
                if (stopping_ || record->deleted) break;
            }
            if (auto data = uploadOnce(*record->image, to)) {
                platform::MutexLock lock(mutex_);
                record->data = *data;
                record->state = State::Uploaded;
                uploaded = true;
                break;
            }
            // Checked before the pause, so the last failure is not followed by a wait: three
            // attempts have two pauses between them.
            if (attempt >= policy.attempts) break;
            {
                platform::MutexLock lock(mutex_);
                waitLocked(pause, [&]() REQUIRES(mutex_) { return stopping_ || record->deleted; });
            }
            // Doubles up to the cap: a first pause of 1 s with a maximum of 5 s gives 1, 2, 4, 5,
            // 5. The first pause itself is not capped.
            pause = std::min(pause * 2, policy.maxPause);
        }
        if (!uploaded) {
            platform::MutexLock lock(mutex_);
            // Also reached when the loop ended through removal or shutdown, so no record is left
            // in Uploading.
            record->state = State::Failed;
        }
    }
    {
        platform::MutexLock lock(mutex_);
        // The last step under the lock; once this reaches 0, waitIdle can return, though the
        // destructor still joins the thread.
        --running_;
    }
    wake_.notify_all();
}

std::optional<platform::Value> SharePhotoList::uploadOnce(const platform::Image& image, const Destination& to) {
    // Encoded again for each attempt, at full quality.
    auto jpeg = platform::imageJPEGRepresentation(image, 1.0);
    if (!jpeg) return std::nullopt;
    auto request = NetFormDataRequest::requestWithURL(to.url);
    request->addPostValue(to.sid, "sid");
    request->addPostValue(to.uid, "uid");
    request->addData(*jpeg, "file", std::nullopt, "file");
    {
        platform::MutexLock lock(mutex_);
        if (stopping_) return std::nullopt;
        inFlight_.push_back(request);
    }
    request->startSynchronous();
    {
        platform::MutexLock lock(mutex_);
        std::erase(inFlight_, request);
    }
    // A transport error, a refusal by the server and a reply without a data dictionary all come
    // back as nullopt, and uploadImage retries them alike.
    if (request->error()) return std::nullopt;
    auto reply = JSONUtil::analyData(request->responseData());
    if (!CommunityServer::isSuccess(reply)) return std::nullopt;
    const platform::Value& data = (*reply)["data"];
    if (!data.isDictionary()) return std::nullopt;
    platform::Value kept = platform::Value::dictionary();
    // Only the listed keys are kept, and a key absent from the reply is left out rather than
    // stored empty.
    for (const auto& key : dataKeys())
        if (data.contains(key)) kept.set(key, data[key].copy());
    return kept;
}
