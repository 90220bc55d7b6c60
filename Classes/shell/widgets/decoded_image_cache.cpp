/*
 * Answers a key by trying three sources in order: the entries map, a decode of that key already
 * running, and a new decode on the calling thread. A fresh picture goes from load() to
 * keepLocked(), which puts it at the front of the recency list and has trimLocked() drop the
 * oldest ones over the limit. keptBytes_ must match the pictures listed in recent_, so both change
 * under the same hold of the mutex.
 */
#include "Classes/shell/widgets/decoded_image_cache.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/foundation/log.h"

using platform::MutexLock;

DecodedImageCache& DecodedImageCache::shared() {
    // Never destroyed: a loading thread may still finish a decode while the process exits, and it
    // must not meet a cache the exit handlers have already taken apart.
    static DecodedImageCache* cache = new DecodedImageCache;
    return *cache;
}

DecodedImageCache::Picture DecodedImageCache::findLocked(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    Picture picture = entry.kept ? entry.kept : entry.shown.lock();
    if (!picture) {
        entries_.erase(it);
        return nullptr;
    }
    keepLocked(key, entry, picture);
    return picture;
}

// Trimming may let go of the very picture just added when it alone exceeds the limit. The caller's
// shared pointer stops it expiring meanwhile, so its entry stays in the map.
void DecodedImageCache::keepLocked(const Key& key, Entry& entry, const Picture& picture) {
    if (entry.kept) {
        recent_.splice(recent_.begin(), recent_, entry.place);
        return;
    }
    entry.shown = picture;
    entry.kept = picture;
    entry.bytes = picture->pixels().size();
    recent_.push_front(key);
    entry.place = recent_.begin();
    keptBytes_ += entry.bytes;
    trimLocked();
}

// Drops from the back, oldest first: with a limit of 100, pictures of 60 and then 50 bytes make
// 110, so the 60 goes and 50 remain.
void DecodedImageCache::trimLocked() {
    while (keptBytes_ > limit_ && !recent_.empty()) {
        Entry& entry = entries_.at(recent_.back());
        keptBytes_ -= entry.bytes;
        entry.kept.reset();
        recent_.pop_back();
    }
    // Entries of pictures nobody shows any more.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = !it->second.kept && it->second.shown.expired() ? entries_.erase(it) : std::next(it);
}

DecodedImageCache::Picture DecodedImageCache::find(const Key& key) {
    MutexLock lock(mutex_);
    return findLocked(key);
}

void DecodedImageCache::load(const Key& key, const std::function<Result()>& decode,
                             const std::function<void(const Result&)>& done) {
    Picture atHand;
    std::shared_ptr<Waiting> mine;
    {
        // Lookup and queueing share one hold of the lock; split, two loads could both miss and
        // both decode.
        MutexLock lock(mutex_);
        atHand = findLocked(key);
        if (!atHand) {
            auto it = pending_.find(key);
            if (it != pending_.end()) {
                it->second->push_back(done);
                return;
            }
            mine = std::make_shared<Waiting>();
            pending_.emplace(key, mine);
        }
    }
    if (atHand) {
        done(atHand);
        return;
    }
    // Whatever the decode does, the loads queued behind it are answered: a
    // decode that throws answers them with nothing.
    Result result;
    try {
        result = decode();
    } catch (const std::exception& e) {
        platform::logError(std::string("picture decode failed: ") + e.what());
    } catch (...) {
        platform::logError("picture decode failed");
    }
    Waiting waiting;
    {
        MutexLock lock(mutex_);
        // After a forget, a newer load may own this key, so the waiting list's identity is
        // compared as well.
        auto it = pending_.find(key);
        // Taken out by a forget while it ran: what it made is out of date.
        const bool current = it != pending_.end() && it->second == mine;
        if (current) {
            // Neither an absent result nor a null picture is kept, so the next load of the key
            // decodes again.
            if (result && *result) keepLocked(key, entries_[key], *result);
            pending_.erase(it);
        }
        waiting = std::move(*mine);
    }
    done(result);
    for (const auto& w : waiting) w(result);
}

void DecodedImageCache::setByteLimit(size_t bytes) {
    MutexLock lock(mutex_);
    limit_ = bytes;
    trimLocked();
}

size_t DecodedImageCache::byteLimit() const {
    MutexLock lock(mutex_);
    return limit_;
}

size_t DecodedImageCache::keptBytes() const {
    MutexLock lock(mutex_);
    return keptBytes_;
}

void DecodedImageCache::forget(const std::string& source) {
    MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->first.source != source) {
            ++it;
            continue;
        }
        // Only a kept entry has bytes counted and a valid place; trimLocked() has already given
        // back both for the others.
        if (it->second.kept) {
            keptBytes_ -= it->second.bytes;
            recent_.erase(it->second.place);
        }
        it = entries_.erase(it);
    }
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->first.source == source ? pending_.erase(it) : std::next(it);
}

void DecodedImageCache::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
    recent_.clear();
    keptBytes_ = 0;
    pending_.clear();
}
