// Sources: signalled from any thread, served by the loops they are added to.
#include "platform/foundation/run_loop_internal.h"

namespace platform {

// The callable sits behind a shared_ptr, so invalidate() can detach it by moving one pointer while
// a copy taken earlier keeps it alive.
RunLoopSource::RunLoopSource(const Passkey&, std::function<void()> perform) : s_(std::make_unique<State>()) {
    s_->perform = std::make_shared<std::function<void()>>(std::move(perform));
}

RunLoopSource::~RunLoopSource() = default;

std::shared_ptr<RunLoopSource> RunLoopSource::create(std::function<void()> perform) {
    return std::make_shared<RunLoopSource>(Passkey{}, std::move(perform));
}

// Sets the flag before waking the loops, so a loop that wakes finds it set. Signals don't add up:
// a second one before the flag is cleared leaves it true. The list is copied so that wakeUp() runs
// without the source's lock.
void RunLoopSource::signal() {
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        if (!s_->valid) return;
        s_->signalled.store(true);
        loops = s_->loops;
    }
    for (auto& weak : loops) {
        if (auto loop = weak.lock()) loop->wakeUp();
    }
}

bool RunLoopSource::isSignalled() const { return s_->signalled.load(); }

bool RunLoopSource::isValid() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->valid;
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    if (!source) return;
    auto self = shared_from_this();
    {
        std::lock_guard<std::mutex> sg(source->s_->mutex);
        if (!source->s_->valid) return;
        bool known = false;
        // The loop is recorded once however many modes the source has in it: adding it for two
        // modes makes two entries in the loop but one here, so signal() wakes the loop once.
        for (auto& weak : source->s_->loops) known = known || weak.lock() == self;
        if (!known) source->s_->loops.push_back(self);
    }
    std::lock_guard<std::mutex> g(s_->mutex);
    if (!s_->alive) return;
    for (const auto& e : s_->sources) {
        if (e.source == source && e.mode == mode) return;
    }
    s_->sources.push_back(SourceEntry{source, std::string(mode)});
    // The source may have been signalled before it was added, so a waiting loop has to look again.
    s_->signalWake();
}

// The mode is compared literally: a source added under kCommonRunLoopModes has to be removed under
// that name, although containsSource() also finds it through each mode in the common set.
void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
    if (!source) return;
    std::shared_ptr<RunLoopSource> keep;  // released after the lock
    std::lock_guard<std::mutex> g(s_->mutex);
    auto it = std::find_if(s_->sources.begin(), s_->sources.end(),
                           [&](const SourceEntry& e) { return e.source == source && e.mode == mode; });
    if (it != s_->sources.end()) {
        keep = std::move(it->source);
        s_->sources.erase(it);
    }
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) const {
    std::lock_guard<std::mutex> g(s_->mutex);
    for (const auto& e : s_->sources) {
        if (e.source == source && s_->matchesOne(e.mode, mode)) {
            return true;
        }
    }
    return false;
}

void RunLoopSource::invalidate() {
    std::vector<std::weak_ptr<RunLoop>> loops;
    std::shared_ptr<std::function<void()>> released;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        if (!s_->valid) return;
        s_->valid = false;
        s_->signalled.store(false);
        loops.swap(s_->loops);
        released = std::move(s_->perform);
    }
    for (auto& weak : loops) {
        auto loop = weak.lock();
        if (!loop) continue;
        // Declared before the guard, so the entries are dropped after the loop's lock is released.
        // Dropping them may destroy this source, so the code from here on uses its locals and
        // merely compares the address in this.
        std::vector<SourceEntry> removed;
        std::lock_guard<std::mutex> g(loop->s_->mutex);
        auto& sources = loop->s_->sources;
        for (auto it = sources.begin(); it != sources.end();) {
            // The scan goes on after a match, since the source has one entry for each mode it was
            // added to.
            if (it->source.get() == this) {
                removed.push_back(std::move(*it));
                it = sources.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace platform
