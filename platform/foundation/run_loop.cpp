// The loop itself: per-thread loops, posting work, modes and observers, and
// running passes.
#include "platform/foundation/run_loop.h"

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/run_loop_internal.h"

namespace platform {

// Holds the calling thread's loop; when the thread ends, the loop is marked
// dead and everything queued on it is released.
struct RunLoop::ThreadSlot {
    std::shared_ptr<RunLoop> loop;
    ~ThreadSlot() {
        if (!loop) return;
        // Declared outside the locked block so their contents are destroyed only after the mutex
        // is released. Dropping a queued item can run arbitrary destructors, including a
        // CompletionGuard that releases a thread blocked in performAndWait().
        std::deque<WorkItem> work;
        std::vector<TimerEntry> timers;
        std::vector<SourceEntry> sources;
        std::shared_ptr<RunLoopWaiter> waiter;
        {
            std::lock_guard<std::mutex> g(loop->s_->mutex);
            // Cleared under the same lock that post() holds while it checks the flag. An item is
            // therefore either queued in time to be swapped out below, or refused.
            loop->s_->alive = false;
            work.swap(loop->s_->work);
            timers.swap(loop->s_->timers);
            sources.swap(loop->s_->sources);
            loop->s_->signalWake();
            waiter.swap(loop->s_->waiter);
        }
        for (auto& t : timers) t.timer->invalidate();
        waiter.reset();  // on the thread that used it, before the thread ends
    }
};

RunLoop::RunLoop(const Passkey&, bool isMain) : s_(std::make_unique<State>()) {
    s_->isMain = isMain;
    // The owner is the constructing thread. For the main loop that is whichever thread asked for
    // it first, so isCurrent() does not use this field there.
    s_->owner = std::this_thread::get_id();
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    // Never destroyed: other threads may post to it while the process exits.
    static auto* holder = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(Passkey{}, true));
    return **holder;
}

RunLoop& RunLoop::current() {
    // Decided before the slot exists, so the main thread never fills one and the main loop is not
    // marked dead by a thread's end.
    if (isMainThread()) return main();
    CORVANE_THREAD_END_DESTRUCTOR(thread_local ThreadSlot slot);
    if (!slot.loop) slot.loop = std::make_shared<RunLoop>(Passkey{}, false);
    return *slot.loop;
}

// Takes no lock, so post(), stop() and wakeUp() can call it while they hold the mutex.
bool RunLoop::isCurrent() const { return s_->isMain ? isMainThread() : s_->owner == std::this_thread::get_id(); }

bool RunLoop::isAlive() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->alive;
}

// --- Posting -----------------------------------------------------------------

bool RunLoop::perform(std::function<void()> fn, const RunLoopModes& modes) {
    return post(std::move(fn), RunLoopModeSet::of(modes));
}

bool RunLoop::perform(std::function<void()> fn) { return post(std::move(fn), RunLoopModeSet::commonOnly()); }

// Common end of both perform() overloads. An empty fn is refused here, so pass() can call what it
// takes from the queue without a check.
bool RunLoop::post(std::function<void()>&& fn, RunLoopModeSet&& modes) {
    if (!fn) return false;
    State::Wake w;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        if (!s_->alive) return false;
        // The number is drawn under the same lock as the push, which keeps the queue sorted by
        // sequence. takeWork() relies on that to stop at the first item beyond its limit.
        s_->work.push_back(WorkItem{s_->nextWork++, std::move(fn), std::move(modes)});
        w = s_->markChange(isCurrent());
    }
    // The wake decided under the lock is carried out after it, so a woken thread does not run
    // straight into a mutex still held here.
    s_->wakeAfterUnlock(w);
    return true;
}

void RunLoop::setWaiter(std::shared_ptr<RunLoopWaiter> waiter) {
    // Locals are destroyed in reverse order, so the lock guard goes first and the old waiter's
    // destructor runs without the mutex.
    std::shared_ptr<RunLoopWaiter> old;  // released after the lock
    std::lock_guard<std::mutex> g(s_->mutex);
    old = std::move(s_->waiter);
    s_->waiter = std::move(waiter);
}

std::shared_ptr<RunLoopWaiter> RunLoop::waiter() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->waiter;
}

namespace {

struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
};

// Destroyed with the queued work item: whether it ran or was dropped (the
// loop's thread ended, or reset()), the waiting poster is released.
struct CompletionGuard {
    std::shared_ptr<Completion> completion;
    bool ran = false;
    // The flags are set under the completion's mutex, so the waiter cannot check `done`, find it
    // false and then miss the notification.
    ~CompletionGuard() {
        {
            std::lock_guard<std::mutex> g(completion->mutex);
            completion->done = true;
            completion->ran = ran;
        }
        completion->cv.notify_all();
    }
};

}  // namespace

bool RunLoop::performAndWait(std::function<void()> fn, const RunLoopModes& modes) {
    if (!fn) return false;
    // Queuing and then blocking on the caller's own loop would wait forever, since no other thread
    // can run the item.
    if (isCurrent()) {
        fn();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        // The guard is shared because std::function needs a copyable callable. This block's own
        // reference must be gone before the wait below: while it lived, the guard's destructor
        // could not run and `done` would stay false.
        auto guard = std::make_shared<CompletionGuard>();
        guard->completion = completion;
        bool queued = perform(
            [fn = std::move(fn), guard]() mutable {
                fn();
                // Reached only when fn returns normally. If fn throws, the guard still releases
                // the poster, but performAndWait() returns false.
                guard->ran = true;
            },
            modes);
        if (!queued) return false;
    }
    std::unique_lock<std::mutex> lock(completion->mutex);
    // There is no timeout. The caller stays blocked until the loop runs in one of the item's modes
    // or drops the item, so it must not hold anything the loop's thread needs to get there.
    completion->cv.wait(lock, [&] { return completion->done; });
    return completion->ran;
}

void performOnMainThread(std::function<void()> fn, bool wait) {
    if (!fn) return;
    if (isMainThread()) {
        fn();
        return;
    }
    if (wait) {
        RunLoop::main().performAndWait(std::move(fn), commonModes());
    } else {
        RunLoop::main().perform(std::move(fn));
    }
}

void performOnMainThread(std::function<void()> fn, bool wait, const RunLoopModes& modes) {
    if (!fn) return;
    if (isMainThread()) {
        fn();
        return;
    }
    if (wait) {
        RunLoop::main().performAndWait(std::move(fn), modes);
    } else {
        RunLoop::main().perform(std::move(fn), modes);
    }
}

// --- Modes and observers -----------------------------------------------------

void RunLoop::addCommonMode(std::string mode) {
    std::lock_guard<std::mutex> g(s_->mutex);
    // The pseudo-mode stands for the set itself, so it cannot be a member of it.
    if (mode == kCommonRunLoopModes) return;
    if (std::find(s_->common.begin(), s_->common.end(), mode) == s_->common.end()) {
        s_->common.push_back(std::move(mode));
        // Items already queued for the common modes may match the running mode now, so a waiting
        // loop has to look again.
        s_->signalWake();
    }
}

std::vector<std::string> RunLoop::commonModeSet() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->common;
}

std::string RunLoop::currentMode() const {
    std::lock_guard<std::mutex> g(s_->mutex);
    return s_->modeStack.empty() ? std::string() : std::string(s_->modeStack.back());
}

RunLoopObserverId RunLoop::addObserver(unsigned activities, std::function<void(RunLoopActivity)> fn,
                                       const RunLoopModes& modes, int order) {
    // 0 is the answer for an empty callback, which is never registered.
    if (!fn) return 0;
    std::lock_guard<std::mutex> g(s_->mutex);
    RunLoopObserverId id = s_->nextObserverId++;
    ObserverEntry entry{id,
                        activities,
                        order,
                        modes,
                        std::make_shared<std::function<void(RunLoopActivity)>>(std::move(fn)),
                        std::make_shared<std::atomic<bool>>(false)};
    // Stable by order: equal orders stay in the order they were added.
    auto pos = std::upper_bound(s_->observers.begin(), s_->observers.end(), order,
                                [](int o, const ObserverEntry& e) { return o < e.order; });
    // With orders 0, 5, 5, 9 in the list, a new observer of order 5 lands just before the 9.
    s_->observers.insert(pos, std::move(entry));
    // notify() reads this count without the mutex to skip its work when there are no observers, so
    // it has to follow each insertion and removal.
    s_->observerCount.store(s_->observers.size(), std::memory_order_release);
    return id;
}

void RunLoop::removeObserver(RunLoopObserverId id) {
    // Takes over the callback so that, if this is its last reference, it is destroyed after the
    // lock declared below is released. The callback may own objects whose destructors call back
    // into the loop.
    std::shared_ptr<std::function<void(RunLoopActivity)>> released;
    std::lock_guard<std::mutex> g(s_->mutex);
    for (auto it = s_->observers.begin(); it != s_->observers.end(); ++it) {
        if (it->id == id) {
            // A notify() that has already copied its list checks this flag before each call, so an
            // observer removed by an earlier one in the same round is skipped.
            it->removed->store(true);
            released = std::move(it->fn);
            s_->observers.erase(it);
            s_->observerCount.store(s_->observers.size(), std::memory_order_release);
            return;
        }
    }
}

// --- Running -----------------------------------------------------------------

namespace {

// Limits and results of one pass; run() builds a fresh one for each pass. Timers set only
// `ranAnything`, while work items and sources set both flags, which is why a timer never ends a
// run with returnAfterSourceHandled.
struct PassContext {
    std::string_view mode;
    const std::function<bool()>* until = nullptr;
    std::uint64_t sequenceLimit = 0;  // timers added after the pass began wait
    std::uint64_t workLimit = 0;      // and so do work items posted after it
    bool ranAnything = false;
    bool handledSource = false;
};

}  // namespace

// The loop's thread-only machinery, kept out of the header.
class RunLoopRunner {
public:
    explicit RunLoopRunner(RunLoop& loop) : loop_(loop), s_(*loop.s_) {}

    // Copies the matching observers under the lock and calls them without it, so a callback may
    // add or remove observers, post work or run the loop again.
    void notify(RunLoopActivity activity, std::string_view mode) {
        if (s_.observerCount.load(std::memory_order_acquire) == 0) return;
        struct Chosen {
            std::shared_ptr<std::function<void(RunLoopActivity)>> fn;
            std::shared_ptr<std::atomic<bool>> removed;
        };
        std::vector<Chosen> chosen;
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            for (const auto& o : s_.observers) {
                if ((o.activities & activity) && s_.matches(o.modes, mode)) chosen.push_back({o.fn, o.removed});
            }
        }
        for (auto& o : chosen) {
            if (!o.removed->load()) (*o.fn)(activity);
        }
    }

    // Whether the run has to end now (stop requested, or the caller's
    // predicate holds). Does not consume the stop.
    bool shouldEnd(const PassContext& pc) {
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            if (s_.stopRequested) return true;
        }
        // The predicate is the caller's code and may use the loop, so it is called with the mutex
        // released.
        return pc.until && (*pc.until)();
    }

    // The earliest due timer eligible in this pass, pruning invalid ones.
    std::shared_ptr<Timer> dueTimer(const PassContext& pc, TimePoint now) {
        // Collects invalid timers so that their entries are released after the loop's mutex, not
        // under it.
        std::vector<TimerEntry> dead;
        std::shared_ptr<Timer> best;
        TimePoint bestDate{};
        std::uint64_t bestSeq = 0;
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            for (auto it = s_.timers.begin(); it != s_.timers.end();) {
                auto& ts = *it->timer->s_;
                // Lock order is the loop's mutex first, then the timer's, here and in
                // earliestFireDate(). Taking them the other way round elsewhere could deadlock.
                std::unique_lock<std::mutex> tg(ts.mutex);
                if (!ts.valid) {
                    tg.unlock();
                    dead.push_back(std::move(*it));
                    it = s_.timers.erase(it);
                    continue;
                }
                // A timer whose callback is still on the stack is passed over, so a run nested in
                // that callback cannot fire it again.
                if (!ts.firing && ts.fireDate <= now && it->addedSequence <= pc.sequenceLimit &&
                    s_.matches(it->modes, pc.mode)) {
                    // Earliest date first, then lowest sequence: of two timers due at 100 with
                    // sequences 7 and 3, the one with 3 fires first. Date and sequence are copied
                    // out because the timer's lock is dropped before the next one is looked at.
                    if (!best || ts.fireDate < bestDate || (ts.fireDate == bestDate && ts.sequence < bestSeq)) {
                        best = it->timer;
                        bestDate = ts.fireDate;
                        bestSeq = ts.sequence;
                    }
                }
                ++it;
            }
        }
        return best;
    }

    // Fires one timer; returns whether its callback ran.
    bool fire(const std::shared_ptr<Timer>& timer, TimePoint now) {
        auto& ts = *timer->s_;
        std::shared_ptr<Timer::Callback> cb;
        std::shared_ptr<const void> keepTarget;
        {
            std::lock_guard<std::mutex> g(ts.mutex);
            // Checked again because no lock is held between dueTimer() and here, and another
            // thread may have invalidated the timer meanwhile.
            if (!ts.valid || !ts.callback) return false;
            if (ts.weakTarget) {
                keepTarget = ts.life.lock();
                if (!keepTarget) {
                    // The target went away: the call is dropped, never made.
                    ts.valid = false;
                    ts.callback.reset();
                    return false;
                }
            }
            // Holding a reference keeps the function alive while it runs, even if the callback
            // invalidates its own timer.
            cb = ts.callback;
            if (ts.repeats) {
                // Keep the cadence; a late timer skips the fire dates it missed.
                auto missed = (now - ts.fireDate) / ts.interval;
                // With a fire date of 100, an interval of 10 and now at 135, missed is 3 and the
                // next date is 140. On time, at 100, missed is 0 and the next is 110. The result
                // lies after now, so the timer is not due again in this pass. It is set before the
                // callback, whose own setFireDate() therefore wins.
                ts.fireDate += ts.interval * (missed + 1);
            }
            ts.firing = true;
        }
        // Whatever the callback does (even throw), the timer leaves its firing
        // state and a one-shot timer ends.
        struct FiringEnd {
            const std::shared_ptr<Timer>& timer;
            ~FiringEnd() {
                bool repeating;
                {
                    std::lock_guard<std::mutex> g(timer->s_->mutex);
                    timer->s_->firing = false;
                    repeating = timer->s_->repeats;
                }
                if (!repeating) timer->invalidate();
            }
        } end{timer};
        (*cb)(*timer);
        return true;
    }

    // Takes the first queued work item that may run in this pass; with
    // `stopFirst`, none when a stop has been asked for.
    enum class Take { Item, None, Stop };
    // Starts from the front on each call rather than keeping an iterator, because the task run in
    // between may post, reset or run a nested loop that changes the queue. Items for other modes
    // are stepped over and keep their place.
    Take takeWork(const PassContext& pc, std::function<void()>& out, bool stopFirst) {
        std::lock_guard<std::mutex> g(s_.mutex);
        if (stopFirst && s_.stopRequested) return Take::Stop;
        for (auto it = s_.work.begin(); it != s_.work.end(); ++it) {
            if (it->sequence > pc.workLimit) break;
            if (s_.matches(it->modes, pc.mode)) {
                out = std::move(it->fn);
                if (it == s_.work.begin())
                    s_.work.pop_front();
                else
                    s_.work.erase(it);
                return Take::Item;
            }
        }
        return Take::None;
    }

    // The signalled sources of the mode, without allocating for the first few.
    struct SignalledSources {
        std::array<std::shared_ptr<RunLoopSource>, 8> first;
        std::size_t count = 0;
        std::vector<std::shared_ptr<RunLoopSource>> more;
        // A source can be registered in several matching modes, for instance the common modes and
        // the running one, but is listed once. The ninth distinct source goes to more[0] and is
        // read back as at(8).
        void add(const std::shared_ptr<RunLoopSource>& s) {
            for (std::size_t i = 0; i < std::min(count, first.size()); ++i)
                if (first[i] == s) return;
            if (std::find(more.begin(), more.end(), s) != more.end()) return;
            if (count < first.size())
                first[count] = s;
            else
                more.push_back(s);
            ++count;
        }
        const std::shared_ptr<RunLoopSource>& at(std::size_t i) const {
            return i < first.size() ? first[i] : more[i - first.size()];
        }
    };
    void signalledSources(std::string_view mode, SignalledSources& out) {
        std::lock_guard<std::mutex> g(s_.mutex);
        for (const auto& e : s_.sources) {
            if (!e.source->s_->signalled.load() || !s_.matchesOne(e.mode, mode)) continue;
            out.add(e.source);
        }
    }

    // One pass: due timers, queued work, signalled sources. Returns early when
    // the run has to end.
    void pass(PassContext& pc) {
        // The limits keep a pass finite. If the next work number is 5, workLimit is 4; an item
        // posted by a running task gets 5 and waits for the next pass.
        pc.sequenceLimit = nextSequence.load() - 1;
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            pc.workLimit = s_.nextWork - 1;
        }
        notify(kRunLoopBeforeTimers, pc.mode);
        // Read once for all timers of the pass, so dates reached while callbacks run wait for the
        // next pass.
        const TimePoint now = clock().now();
        // Searches afresh after each firing, since a callback may add, move or invalidate timers.
        // One that fire() drops because its target went away is now invalid, and the next search
        // prunes it.
        while (auto timer = dueTimer(pc, now)) {
            if (!fire(timer, now)) continue;
            pc.ranAnything = true;
            notify(kRunLoopAfterTask, pc.mode);
            if (shouldEnd(pc)) return;
        }

        notify(kRunLoopBeforeSources, pc.mode);
        std::function<void()> fn;
        // After a task the run ends if a stop was asked for (seen as the next
        // item is taken, under the same lock) or the caller's predicate holds.
        for (bool afterTask = false;; afterTask = true) {
            // The first take ignores a pending stop. With three items queued and a stop already
            // requested, the first item runs, and the second take returns Stop.
            const Take took = takeWork(pc, fn, afterTask);
            if (took == Take::Stop) return;
            if (took == Take::None) break;
            fn();
            fn = nullptr;  // what the task holds goes before anything else runs
            pc.ranAnything = true;
            pc.handledSource = true;
            notify(kRunLoopAfterTask, pc.mode);
            // Only the predicate is tested here, as the next takeWork() looks for the stop.
            if (pc.until && (*pc.until)()) return;
        }

        SignalledSources signalled;
        // Collected after the work items, so a source signalled by one of them is served in this
        // same pass. One first signalled by a source callback below waits for the next pass.
        signalledSources(pc.mode, signalled);
        for (std::size_t i = 0; i < signalled.count; ++i) {
            const auto& source = signalled.at(i);
            std::shared_ptr<std::function<void()>> perform;
            {
                std::lock_guard<std::mutex> g(source->s_->mutex);
                // The signal is cleared before the callback runs, so a signal() made during it
                // counts for a later pass. If a nested run or another loop took the signal first,
                // exchange returns false and the source is skipped.
                if (!source->s_->valid || !source->s_->signalled.exchange(false)) continue;
                perform = source->s_->perform;
            }
            if (perform && *perform) (*perform)();
            pc.ranAnything = true;
            pc.handledSource = true;
            notify(kRunLoopAfterTask, pc.mode);
            if (shouldEnd(pc)) return;
        }
    }

    // The earliest fire date of a valid, idle timer in the mode.
    bool earliestFireDate(std::string_view mode, TimePoint& out) {
        bool found = false;
        std::lock_guard<std::mutex> g(s_.mutex);
        for (const auto& e : s_.timers) {
            std::lock_guard<std::mutex> tg(e.timer->s_->mutex);
            const auto& ts = *e.timer->s_;
            // A one-shot timer that is firing still has its past fire date. Counting it would make
            // a nested run loop without ever blocking, because dueTimer() refuses to fire it.
            if (!ts.valid || ts.firing || !s_.matches(e.modes, mode)) continue;
            if (!found || ts.fireDate < out) out = ts.fireDate;
            found = true;
        }
        return found;
    }

    RunResult run(std::string_view mode, TimePoint deadline, bool returnAfterSourceHandled,
                  const std::function<bool()>* until, bool* ranAnything) {
        if (!loop_.isCurrent()) return RunResult::WrongThread;
        {
            std::lock_guard<std::mutex> g(s_.mutex);
            // The entry is popped when run() leaves, after the exit notification, so exit
            // observers still see this mode as the current one.
            s_.modeStack.emplace_back(mode);
        }
        // A task that throws leaves the loop through here too.
        struct ModeEnd {
            RunLoop::State& s;
            ~ModeEnd() {
                std::lock_guard<std::mutex> g(s.mutex);
                s.modeStack.pop_back();
            }
        } modeEnd{s_};
        notify(kRunLoopEntry, mode);
        RunResult result = RunResult::TimedOut;
        for (;;) {
            std::uint64_t seenGeneration;
            {
                std::lock_guard<std::mutex> g(s_.mutex);
                // Read before the pass, not before the wait. A change that arrives during the pass
                // or from an observer then makes the comparison below fail, and the loop passes
                // again instead of sleeping through it.
                seenGeneration = s_.wakeGeneration;
            }
            PassContext pc;
            pc.mode = mode;
            pc.until = until;
            pass(pc);
            if (ranAnything && pc.ranAnything) *ranAnything = true;

            {
                std::lock_guard<std::mutex> g(s_.mutex);
                if (s_.stopRequested) {
                    // The stop is consumed by the run that sees it first, so in nested runs only
                    // the innermost one ends.
                    s_.stopRequested = false;
                    result = RunResult::Stopped;
                    break;
                }
            }
            if (until && (*until)()) {
                result = RunResult::Stopped;
                break;
            }
            if (returnAfterSourceHandled && pc.handledSource) {
                result = RunResult::HandledSource;
                break;
            }
            const TimePoint now = clock().now();
            // Tested before the `continue` below, so tasks that keep re-posting themselves cannot
            // hold the run past its deadline. runOnce() passes the earliest possible time and
            // always leaves here at the latest, after one pass.
            if (now >= deadline) {
                result = RunResult::TimedOut;
                break;
            }
            // Tasks may have queued work beyond this pass's limits, so the loop blocks only after
            // a pass that ran nothing.
            if (pc.ranAnything) continue;

            TimePoint wakeAt = deadline;
            TimePoint nextTimer;
            if (earliestFireDate(mode, nextTimer) && nextTimer < wakeAt) wakeAt = nextTimer;
            // A timer came due since the pass read the clock; go and fire it instead of waiting.
            if (wakeAt <= now) continue;

            notify(kRunLoopBeforeWaiting, mode);
            std::shared_ptr<RunLoopWaiter> waiter;
            {
                std::unique_lock<std::mutex> lock(s_.mutex);
                if (s_.wakeGeneration == seenGeneration && !s_.stopRequested) {
                    // Set under the same lock as the generation check, leaving no gap in which
                    // another thread's change is neither seen by the check nor aware of a blocked
                    // loop.
                    s_.blocked = true;
                    waiter = s_.waiter;
                    if (!waiter) {
                        clock().waitUntil(s_.wake, lock, wakeAt,
                                          [&] { return s_.wakeGeneration != seenGeneration || s_.stopRequested; });
                        s_.blocked = false;
                    }
                }
            }
            if (waiter) {
                // A change after the check above finds `blocked` set and wakes the waiter.
                waiter->wait(wakeAt);
                std::lock_guard<std::mutex> g(s_.mutex);
                s_.blocked = false;
            }
            // Sent even when the check above found a change and nothing blocked, so it pairs with
            // the notification before the wait.
            notify(kRunLoopAfterWaiting, mode);
        }
        notify(kRunLoopExit, mode);
        return result;
    }

private:
    RunLoop& loop_;
    RunLoop::State& s_;
};

RunResult RunLoop::run(std::string_view mode, TimePoint until, bool returnAfterSourceHandled) {
    return RunLoopRunner(*this).run(mode, until, returnAfterSourceHandled, nullptr, nullptr);
}

void RunLoop::run() {
    // A timeout only starts the run again; stop() ends it, and so does a call from the wrong
    // thread.
    while (run(kDefaultRunLoopMode, kDistantFuture) == RunResult::TimedOut) {}
}

bool RunLoop::runOnce(std::string_view mode) {
    bool ran = false;
    RunLoopRunner(*this).run(mode, TimePoint::min(), false, nullptr, &ran);
    return ran;
}

void RunLoop::runFor(Duration d, std::string_view mode) {
    if (!isCurrent()) return;
    auto* manual = dynamic_cast<ManualClock*>(&clock());
    if (!manual) {
        run(mode, addSaturating(clock().now(), d));
        return;
    }
    // Work that keeps re-posting itself at one instant must not hang a test.
    constexpr int kMaxPassesPerInstant = 10000;
    // Runs passes until one does nothing, so chains of re-posted work settle before the clock
    // moves.
    auto drain = [&] {
        for (int i = 0; i < kMaxPassesPerInstant && runOnce(mode); ++i) {}
    };
    const TimePoint end = addSaturating(manual->now(), d);
    RunLoopRunner runner(*this);
    for (;;) {
        drain();
        TimePoint next;
        // Starting at 0 with d of 10 and timers at 4, 10 and 12, the clock steps to 4 and then 10,
        // and the timer at 12 stays pending. A timer exactly at the end is still served.
        if (!runner.earliestFireDate(mode, next) || next > end) break;
        if (next <= manual->now()) {
            // Due but not fired (its target went away, or it is firing further
            // up this stack): one more pass settles it, or we stop stepping.
            if (!runOnce(mode)) break;
            continue;
        }
        manual->advanceTo(next);
    }
    manual->advanceTo(end);
    drain();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, Duration timeout, std::string_view mode) {
    // Comes before the thread check, so a condition that already holds gives true on any thread.
    if (pred()) return true;
    if (!isCurrent()) return false;
    // Fixed once, so runs restarted below share one timeout.
    const TimePoint deadline = addSaturating(clock().now(), timeout);
    // run() reports Stopped both for the predicate and for stop(). After a plain stop() the
    // predicate is still false and the loop runs on until the deadline.
    while (!pred()) {
        RunResult r = RunLoopRunner(*this).run(mode, deadline, false, &pred, nullptr);
        if (r == RunResult::TimedOut || r == RunResult::WrongThread) break;
    }
    // Asked once more because the condition may have become true just as the deadline passed.
    return pred();
}

bool runUntil(const std::function<bool()>& pred, Duration timeout, std::string_view mode) {
    return RunLoop::current().runUntil(pred, timeout, mode);
}

void RunLoop::stop() {
    State::Wake w;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        // The flag stays set until a run consumes it or reset() clears it, so a stop made while
        // the loop is idle affects the next run.
        s_->stopRequested = true;
        w = s_->markChange(isCurrent());
    }
    s_->wakeAfterUnlock(w);
}

void RunLoop::wakeUp() {
    State::Wake w;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        w = s_->markChange(isCurrent());
    }
    s_->wakeAfterUnlock(w);
}

void RunLoop::reset() {
    // Emptied after the lock is released. Destroying the dropped items also frees threads blocked
    // in performAndWait(), which then return false.
    std::deque<WorkItem> work;
    std::vector<TimerEntry> timers;
    {
        std::lock_guard<std::mutex> g(s_->mutex);
        work.swap(s_->work);
        timers.swap(s_->timers);
        // A stop left over from earlier use would otherwise end the next run after its first pass.
        s_->stopRequested = false;
    }
    for (auto& t : timers) t.timer->invalidate();
}

}  // namespace platform
