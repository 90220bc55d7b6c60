#include "platform/foundation/restartable_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/thread.h"

namespace platform {

// Lock order: the core's mutex, then a run's. Neither is held while a body,
// an interrupt, a join or a wait for another thread runs.
struct RestartableThread::Run::State {
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    void signalLocked() {
        if (fd < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    // Once a stop is asked the descriptor stays readable, so a body that
    // takes a wake and then polls still sees the stop.
    void drainLocked() {
        if (fd < 0 || stopAsked || released) return;
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &drained, sizeof drained);
    }

    int fd = -1;  // set before the thread starts
    std::mutex mutex;
    std::condition_variable changed;  // a wake, a stop, the end
    bool stopAsked = false;           // guarded by mutex
    bool released = false;            // guarded by mutex: let go, or the owner is gone
    bool woken = false;               // guarded by mutex
    bool outsideWait = false;         // guarded by mutex
    bool ended = false;               // guarded by mutex: the body has returned
    std::function<void()> interrupt;  // guarded by mutex

    // Guarded by the core's mutex.
    ThreadHandle handle;
    bool handleTaken = false;  // a stop took it to join, or the thread let itself go
    bool joined = false;       // that join has returned
    int stoppers = 0;          // stops from other threads waiting for this run
};

struct RestartableThread::Core : std::enable_shared_from_this<RestartableThread::Core> {
    Core(std::string n, Body b, Options o) : name(std::move(n)), options(o), body(std::move(b)) {}

    bool startLocked();
    bool stop(bool close);
    void destroy();
    void ended(const std::shared_ptr<Run::State>& run);
    static bool pendingWake(Run::State& run);
    // Under mutex: wakes the running thread (when asked), has a stopping or
    // ending one started again after that, or starts one.
    bool handOverLocked(bool wakeRunning);

    const std::string name;
    const Options options;
    std::mutex mutex;
    std::condition_variable joined;       // a run's join returned
    Body body;                            // guarded by mutex; gone with the owner
    std::shared_ptr<Run::State> current;  // guarded by mutex: the owner's thread
    bool closed = false;                  // guarded by mutex
    bool ownerGone = false;               // guarded by mutex
    bool restartPending = false;          // guarded by mutex: a job came during a stop
    int stops = 0;                        // guarded by mutex: stops from other threads under way
    std::vector<uint64_t> finished;       // guarded by mutex: let themselves go; the next stop waits for their exit
    unsigned long starts = 0;             // guarded by mutex
};

namespace {

// The run of the calling thread's body; null elsewhere.
thread_local RestartableThread::Run::State* t_state = nullptr;
thread_local RestartableThread::Run* t_run = nullptr;

}  // namespace

bool RestartableThread::Core::startLocked() {
    if (!body) return false;
    auto run = std::make_shared<Run::State>();
    if (options.wakeDescriptor) {
        run->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (run->fd < 0) return false;
    }
    std::shared_ptr<Core> self = shared_from_this();
    try {
        // The thread holds the core and its run: whatever becomes of the
        // owner, both stay valid until the thread has let go of them.
        run->handle = startThread(name, [self, run, fn = body]() mutable {
            Run facade(run);
            t_state = run.get();
            t_run = &facade;
            fn(facade);
            t_run = nullptr;
            t_state = nullptr;
            fn = nullptr;  // the owner's captures go before the run counts as ended
            self->ended(run);
        });
    } catch (...) {
        std::fprintf(stderr, "thread \"%s\" could not be started\n", name.c_str());
        return false;
    }
    current = std::move(run);
    ++starts;
    return true;
}

void RestartableThread::Core::ended(const std::shared_ptr<Run::State>& run) {
    std::function<void()> interrupt;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->ended = true;
        interrupt = std::move(run->interrupt);
    }
    run->changed.notify_all();
    interrupt = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (run->handleTaken || run->stoppers > 0) return;  // a stop joins it (or let it go)
    // Ended with no stop waiting for it (its own stop, or a body that
    // returned): it lets itself go, and the next stop from another thread
    // waits for its exit, so that stop returns only once the thread is gone
    // (and nothing is left unjoined when no stop comes).
    run->handleTaken = true;
    run->joined = true;
    ThreadHandle self = std::move(run->handle);
    // Threads long gone need no wait: only the last few are kept.
    if (finished.size() >= 64) finished.erase(finished.begin());
    finished.push_back(self.serial());
    self.detach();
    if (current == run) {
        current = nullptr;
        const bool restart = restartPending || pendingWake(*run);
        restartPending = false;
        if (restart && !closed && !ownerGone) startLocked();
    }
}

bool RestartableThread::Core::handOverLocked(bool wakeRunning) {
    if (current) {
        std::lock_guard<std::mutex> runLock(current->mutex);
        if (!current->stopAsked && !current->ended) {
            if (wakeRunning && !current->woken) {
                current->woken = true;
                current->signalLocked();
            }
            current->changed.notify_all();
            return true;
        }
        restartPending = true;  // once that stop, or the thread's end, is over
        return true;
    }
    if (stops > 0) {
        restartPending = true;
        return true;
    }
    return startLocked();
}

bool RestartableThread::Core::pendingWake(Run::State& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.woken;
}

bool RestartableThread::Core::stop(bool close) {
    std::shared_ptr<Run::State> run;
    std::function<void()> interrupt;
    std::vector<uint64_t> done;
    ThreadHandle letGo;
    bool waitForEnd = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (close) {
            closed = true;
            restartPending = false;
        }
        run = current;
        if (run && run.get() == t_state) {
            // From the thread itself: it ends once the handler that asked has
            // returned, and a later stop from another thread joins it.
            std::lock_guard<std::mutex> runLock(run->mutex);
            run->stopAsked = true;
            run->signalLocked();
            return !ownerGone;
        }
        // Threads that ended on their own are joined by this stop.
        done.swap(finished);
        if (run) {
            std::lock_guard<std::mutex> runLock(run->mutex);
            if (!run->stopAsked) {
                run->stopAsked = true;
                interrupt = run->interrupt;
            }
            run->signalLocked();
            run->changed.notify_all();
            if (run->outsideWait && !run->released) {
                // Waiting on outside work: let it go instead of waiting. It
                // is no longer the owner's thread; the next job starts another
                // (at once when one was handed over before the stop).
                run->released = true;
                run->handleTaken = true;
                run->joined = true;
                letGo = std::move(run->handle);
                current = nullptr;
                if (run->woken) restartPending = true;
            } else {
                ++run->stoppers;
                ++stops;
                waitForEnd = true;
            }
        }
    }
    letGo.detach();
    waitForThreadsEnded(done);
    if (interrupt) interrupt();
    interrupt = nullptr;
    if (waitForEnd) {
        {
            std::unique_lock<std::mutex> runLock(run->mutex);
            run->changed.wait(runLock, [&] { return run->ended; });
        }
        ThreadHandle handle;
        std::unique_lock<std::mutex> lock(mutex);
        if (!run->handleTaken) {
            run->handleTaken = true;
            handle = std::move(run->handle);
            lock.unlock();
            handle.join();
            lock.lock();
            run->joined = true;
            joined.notify_all();
        } else {
            joined.wait(lock, [&] { return run->joined; });
        }
        --run->stoppers;
        --stops;
        if (current == run) {
            current = nullptr;
            // A job handed over before the stop and not taken yet is not
            // left waiting for a later one.
            if (pendingWake(*run)) restartPending = true;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Jobs handed over during the stop start the thread again once every
    // stop under way has ended.
    if (stops == 0 && restartPending && !current) {
        restartPending = false;
        if (!closed && !ownerGone) startLocked();
    }
    return !ownerGone;
}

void RestartableThread::Core::destroy() {
    Body gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        restartPending = false;
        if (current && current.get() == t_state) {
            // Destroyed from its own callback: the body must not touch the
            // owner again, and no stop of another thread will either.
            ownerGone = true;
            gone = std::move(body);
            body = nullptr;
            std::lock_guard<std::mutex> runLock(current->mutex);
            current->stopAsked = true;
            current->released = true;
            current->signalLocked();
            return;
        }
    }
    stop(true);
    std::lock_guard<std::mutex> lock(mutex);
    ownerGone = true;
    gone = std::move(body);
    body = nullptr;
}

RestartableThread::RestartableThread(std::string name, Body body)
    : RestartableThread(std::move(name), std::move(body), Options{}) {}

RestartableThread::RestartableThread(std::string name, Body body, Options options)
    : core_(std::make_shared<Core>(std::move(name), std::move(body), options)) {}

RestartableThread::~RestartableThread() {
    std::shared_ptr<Core> core = core_;
    core->destroy();
}

bool RestartableThread::start() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->closed = false;
    return core_->handOverLocked(false);
}

bool RestartableThread::wake() {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->closed) return false;
    return core_->handOverLocked(true);
}

bool RestartableThread::stop() {
    // Only the shared core from here on: the owner may be destroyed on its
    // thread while this waits.
    std::shared_ptr<Core> core = core_;
    return core->stop(false);
}

bool RestartableThread::close() {
    std::shared_ptr<Core> core = core_;
    return core->stop(true);
}

bool RestartableThread::onThread() const {
    if (t_state == nullptr) return false;
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->current.get() == t_state;
}

bool RestartableThread::running() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    const auto& run = core_->current;
    if (!run) return false;
    std::lock_guard<std::mutex> runLock(run->mutex);
    return !run->stopAsked && !run->ended;
}

unsigned long RestartableThread::starts() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->starts;
}

int RestartableThread::stopsWaiting() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->stops;
}

bool RestartableThread::Run::stopping() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopAsked || state_->released;
}

bool RestartableThread::Run::released() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->released;
}

bool RestartableThread::Run::takeWake() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const bool woken = state_->woken;
    state_->woken = false;
    state_->drainLocked();
    return woken;
}

void RestartableThread::Run::wait() { waitUntil(kDistantFuture); }

void RestartableThread::Run::waitUntil(TimePoint deadline) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto ready = [&s] { return s.woken || s.stopAsked || s.released; };
    if (deadline == kDistantFuture) {
        s.changed.wait(lock, ready);
    } else {
        platform::waitUntil(s.changed, lock, deadline, ready);
    }
    s.woken = false;
    s.drainLocked();
}

int RestartableThread::Run::wakeDescriptor() const { return state_->fd; }

void RestartableThread::Run::setInterrupt(std::function<void()> interrupt) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->stopAsked) {
            state_->interrupt = std::move(interrupt);
            return;
        }
    }
    if (interrupt) interrupt();
}

bool RestartableThread::Run::enterOutsideWait() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopAsked || state_->released) return false;
    state_->outsideWait = true;
    return true;
}

bool RestartableThread::Run::leaveOutsideWait() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->outsideWait = false;
    return !state_->released;
}

RestartableThread::Run* RestartableThread::Run::current() { return t_run; }

}  // namespace platform
