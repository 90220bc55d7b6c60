// Timers, and the delayed calls a loop keeps as timers.
#include "platform/foundation/run_loop_internal.h"

namespace platform {

Timer::Timer(const Passkey&, TimePoint fireDate, Duration interval, bool repeats, Callback fn)
    : s_(std::make_unique<State>()) {
    s_->fireDate = fireDate;
    s_->repeats = repeats;
    // A repeating timer created with an interval of zero gets 100 microseconds; a one-shot timer
    // keeps what it was given.
    s_->interval = repeats ? std::max(interval, kMinimumRepeatInterval) : interval;
    s_->sequence = takeSequence();
    s_->callback = std::make_shared<Callback>(std::move(fn));
}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::create(Duration interval, bool repeats, Callback fn) {
    // A negative interval counts as zero here, so the first fire date is then the present moment
    // and not one in the past.
    return create(addSaturating(clock().now(), std::max(interval, Duration::zero())), interval, repeats, std::move(fn));
}

std::shared_ptr<Timer> Timer::create(TimePoint fireDate, Duration interval, bool repeats, Callback fn) {
    return std::make_shared<Timer>(Passkey{}, fireDate, interval, repeats, std::move(fn));
}

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, Callback fn, const RunLoopModes& modes) {
    auto timer = create(interval, repeats, std::move(fn));
    RunLoop::current().addTimer(timer, modes);
    return timer;
}

// Marks the timer invalid and takes its callback, but leaves its entry in the loop's list;
// pendingPerformCount() therefore checks valid. The callback is destroyed after the lock is
// released, because destroying its captures can run arbitrary code. A second call returns at once.
void Timer::invalidate() {
    std::shared_ptr<Callback> released;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        if (!s_->valid) return;
        s_->valid = false;
        released = std::move(s_->callback);
        loop = s_->loop.lock();
    }
    // The loop recomputes its wake-up time without this timer.
    if (loop) loop->wakeUp();
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->valid;
}

TimePoint Timer::fireDate() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->fireDate;
}

void Timer::setFireDate(TimePoint t) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->fireDate = t;
        loop = s_->loop.lock();
    }
    // A waiting loop chose its wake-up time from the old date. If the date moves from ten seconds
    // ahead to one, the loop must wake to notice.
    if (loop) loop->wakeUp();
}

Duration Timer::interval() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->interval;
}

bool Timer::repeats() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->repeats;
}

// Calls the callback without the lock, so it may call invalidate() or setFireDate() on this same
// timer; the mutex is not recursive. The local cb keeps the callable alive even if the callback
// invalidates the timer. The fire date is not changed here.
void Timer::fire() {
    std::shared_ptr<Callback> cb;
    bool repeating;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        if (!s_->valid) return;
        cb = s_->callback;
        repeating = s_->repeats;
    }
    if (cb && *cb) (*cb)(*this);
    // A one-shot timer is spent after its callback, so isValid() still answers true during the
    // call unless something invalidated it meanwhile.
    if (!repeating) invalidate();
}

// Ties a timer to the first loop that accepts it and answers false for a null or invalid timer,
// another loop's timer, or a loop that is no longer alive. The timer's lock is released before the
// loop's is taken: cancelPerforms() holds the loop's lock while taking a timer's, and the opposite
// nesting here could deadlock.
bool RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const RunLoopModes& modes) {
    if (!timer) return false;
    auto self = shared_from_this();
    {
        std::lock_guard<std::mutex> tg(timer->s_->mutex);
        if (!timer->s_->valid) return false;
        // If the first loop has been destroyed, lock() gives null, which differs from self too, so
        // the timer can't move to another loop.
        if (timer->s_->attached && timer->s_->loop.lock() != self) return false;
        timer->s_->attached = true;
        timer->s_->loop = self;
    }
    std::lock_guard<std::mutex> g(s_->mutex);
    if (!s_->alive) return false;
    for (auto& entry : s_->timers) {
        // Adding the same timer again merges the modes into its one entry: {A} followed by {A, B}
        // leaves {A, B}, not two entries.
        if (entry.timer == timer) {
            for (const auto& m : modes) {
                if (std::find(entry.modes.begin(), entry.modes.end(), m) == entry.modes.end()) {
                    entry.modes.push_back(m);
                }
            }
            s_->signalWake();
            return true;
        }
    }
    // The number is taken at adding, apart from the timer's own creation number, so a timer
    // created long ago still counts as newly added.
    s_->timers.push_back(TimerEntry{timer, modes, takeSequence()});
    s_->signalWake();
    return true;
}

void RunLoop::performAfterDelay(const void* target, std::string key, Duration delay, std::function<void()> fn,
                                const RunLoopModes& modes) {
    auto timer = Timer::create(std::max(delay, Duration::zero()), false, [fn = std::move(fn)](Timer&) {
        if (fn) fn();
    });
    {
        // The marks are set before addTimer(), because once the timer is in the list another
        // thread's cancelPerforms() may look for them. The target serves there as an address to
        // compare.
        std::lock_guard<std::mutex> g(timer->s_->mutex);
        timer->s_->delayed = true;
        timer->s_->target = target;
        timer->s_->key = std::move(key);
    }
    addTimer(timer, modes);
}

void RunLoop::performAfterDelay(std::weak_ptr<const void> target, std::string key, Duration delay,
                                std::function<void()> fn, const RunLoopModes& modes) {
    const void* identity = nullptr;
    // The address makes this call match cancelPerforms() and pendingPerformCount(), which take a
    // plain pointer. The strong reference ends with this statement, so the pending call does not
    // keep the target alive.
    if (auto alive = target.lock()) identity = alive.get();
    if (!identity) return;  // the target is already gone: nothing to call
    auto timer = Timer::create(std::max(delay, Duration::zero()), false, [fn = std::move(fn)](Timer&) {
        if (fn) fn();
    });
    {
        std::lock_guard<std::mutex> g(timer->s_->mutex);
        timer->s_->delayed = true;
        timer->s_->target = identity;
        timer->s_->key = std::move(key);
        timer->s_->weakTarget = true;
        timer->s_->life = std::move(target);
    }
    addTimer(timer, modes);
}

void RunLoop::cancelPerforms(const void* target) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        for (auto& entry : s_->timers) {
            std::lock_guard<std::mutex> tg(entry.timer->s_->mutex);
            if (entry.timer->s_->delayed && entry.timer->s_->target == target) {
                cancelled.push_back(entry.timer);
            }
        }
    }
    // Done after both locks are released, since invalidate() takes the timer's own mutex again.
    // The copied pointers keep the timers alive until then.
    for (auto& t : cancelled) t->invalidate();
}

void RunLoop::cancelPerforms(const void* target, std::string_view key) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        for (auto& entry : s_->timers) {
            std::lock_guard<std::mutex> tg(entry.timer->s_->mutex);
            // Each pending call with this target and key is collected, so two identical requests
            // are both cancelled, while the target's calls under other keys stay.
            if (entry.timer->s_->delayed && entry.timer->s_->target == target && entry.timer->s_->key == key) {
                cancelled.push_back(entry.timer);
            }
        }
    }
    for (auto& t : cancelled) t->invalidate();
}

std::size_t RunLoop::pendingPerformCount(const void* target) const {
    std::lock_guard<std::mutex> g(s_->mutex);
    std::size_t n = 0;
    for (const auto& entry : s_->timers) {
        std::lock_guard<std::mutex> tg(entry.timer->s_->mutex);
        const auto& ts = *entry.timer->s_;
        // A cancelled call can still be in the list, so valid is checked to leave it out of the
        // count.
        if (ts.delayed && ts.valid && ts.target == target) ++n;
    }
    return n;
}

}  // namespace platform
