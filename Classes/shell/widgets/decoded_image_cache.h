#pragma once
// The pictures the image views show, decoded once and shared.
//
// A picture is kept at the size it is shown at: the key is its source (the
// cache file or DCIM file it was read from) and its size in pixels. Every
// view showing one picture at one size holds the same copy, and one decode
// serves every load that asks for it while it runs: later loads are queued
// behind it, and no thread waits for another.
//
// The cache keeps the pictures shown most recently up to a total of
// byteLimit() bytes of pixels (kDefaultByteLimit unless set). A picture it has
// let go of that a view still shows is found again (and kept again) while the
// view holds it, so it is never decoded twice while it is on screen.
//
// Any thread. Locking: `mutex_` guards `entries_`, `recent_`, `keptBytes_`,
// `pending_` and `limit_`; decodes and callbacks run without it.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/thread_annotations.h"
#include "platform/ui/image.h"

class DecodedImageCache {
public:
    static constexpr size_t kDefaultByteLimit = 32u << 20;

    struct Key {
        std::string source;
        int width = 0, height = 0;  // the box the picture covers, in pixels
        bool operator<(const Key& o) const {
            return std::tie(source, width, height) < std::tie(o.source, o.width, o.height);
        }
    };
    using Picture = std::shared_ptr<const platform::Image>;
    // Nothing when there were no bytes at all; a null picture for bytes that are no picture.
    using Result = std::optional<Picture>;

    static DecodedImageCache& shared();

    // Calls `done` with the picture of `key`: at once when it is at hand;
    // after the decode of it that is running, on that decode's thread; else
    // runs `decode` on this thread and keeps a picture it makes. A decode
    // that throws answers its own load and those queued behind it with
    // nothing (and is logged). A decode its source was forgotten during
    // answers the loads queued behind it but keeps nothing, and a load that
    // comes after the forget decodes anew.
    void load(const Key& key, const std::function<Result()>& decode, const std::function<void(const Result&)>& done)
        EXCLUDES(mutex_);
    // The picture when it is at hand, without decoding.
    Picture find(const Key& key) EXCLUDES(mutex_);

    void setByteLimit(size_t bytes) EXCLUDES(mutex_);
    size_t byteLimit() const EXCLUDES(mutex_);
    // Bytes of pixels the cache itself keeps now.
    size_t keptBytes() const EXCLUDES(mutex_);
    // Forgets every size of a source (its file was replaced or removed),
    // including what a decode of it running now makes.
    void forget(const std::string& source) EXCLUDES(mutex_);
    // Forgets every picture, as forget() does.
    void clear() EXCLUDES(mutex_);

private:
    struct Entry {
        std::weak_ptr<const platform::Image> shown;
        Picture kept;  // set while it is among the recent ones
        std::list<Key>::iterator place;
        size_t bytes = 0;
    };
    Picture findLocked(const Key& key) REQUIRES(mutex_);
    void keepLocked(const Key& key, Entry& entry, const Picture& picture) REQUIRES(mutex_);
    void trimLocked() REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    std::map<Key, Entry> entries_ GUARDED_BY(mutex_);
    std::list<Key> recent_ GUARDED_BY(mutex_);  // kept pictures, most recently used first
    size_t keptBytes_ GUARDED_BY(mutex_) = 0;
    size_t limit_ GUARDED_BY(mutex_) = kDefaultByteLimit;
    // The loads waiting for each running decode. A forget takes the decode's
    // entry out: the decode still answers its own waiters, but keeps nothing.
    using Waiting = std::vector<std::function<void(const Result&)>>;
    std::map<Key, std::shared_ptr<Waiting>> pending_ GUARDED_BY(mutex_);
};
