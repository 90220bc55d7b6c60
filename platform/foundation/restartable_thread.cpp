#include "platform/foundation/restartable_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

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
    // Asks the stop; returns the interrupt when this is the first call to
    // reach it (the caller runs it outside every lock).
    std::function<void()> askStopLocked() {
        stopAsked = true;
        signalLocked();
        changed.notify_all();
        return takeInterruptLocked();
    }
    std::function<void()> takeInterruptLocked() {
        if (!interrupt || interruptCalled || ended) return nullptr;
        interruptCalled = true;
        return std::move(interrupt);
    }

    int fd = -1;  // set before the thread starts
    std::mutex mutex;
    std::condition_variable changed;  // a wake, a stop, the end
    bool stopAsked = false;           // guarded by mutex
    bool released = false;            // guarded by mutex: let go, or the owner is gone
    bool woken = false;               // guarded by mutex
    bool outsideWait = false;         // guarded by mutex
    bool ended = false;               // guarded by mutex: the body has returned (or thrown)
    bool interruptCalled = false;     // guarded by mutex: a stop has taken the interrupt
    std::function<void()> interrupt;  // guarded by mutex

    // Guarded by the core's mutex. A thread is joined exactly once: by the
    // first stop that waits for it, or, when it ended with no stop waiting,
    // by the next thread of the same owner before its body runs. Only a
    // thread that is nobody's (let go, or its owner destroyed on it) detaches.
    ThreadHandle handle;
    bool handleTaken = false;
    bool joined = false;  // the stop that took the handle has joined it
    int stoppers = 0;     // stops from other threads waiting for this run
};

struct RestartableThread::Core : std::enable_shared_from_this<RestartableThread::Core> {
    Core(std::string n, Body b, Options o)
        : name(std::move(n)), options(o), body(std::move(b)), closed(o.startClosed) {}

    bool startLocked();
    bool stop(bool close);
    void destroy();
    void ended(const std::shared_ptr<Run::State>& run);
    // Under mutex: hands a job over to the current thread, or has one started.
    bool handOverLocked(bool wakeRunning);
    // Under mutex, once the current thread is over for its owner (ended on
    // its own, joined by a stop, or let go): the one place that decides
    // whether a job still due starts the next thread.
    void startIfDueLocked();

    const std::string name;
    const Options options;
    std::mutex mutex;
    std::condition_variable joined;  // a run's join returned
    Body body;                       // guarded by mutex; gone with the owner
    // Guarded by mutex: the owner's thread, from its start until a stop has
    // joined it or the next thread has taken it over (an ended one stays
    // here so that both can join it).
    std::shared_ptr<Run::State> current;
    bool closed;               // guarded by mutex
    bool ownerGone = false;    // guarded by mutex
    bool jobDue = false;       // guarded by mutex: a job came while the thread stopped or ended
    int stops = 0;             // guarded by mutex: stops from other threads under way
    unsigned long starts = 0;  // guarded by mutex
};

namespace {

// The run of the calling thread's body; null elsewhere.
thread_local RestartableThread::Run::State* t_state = nullptr;
thread_local RestartableThread::Run* t_run = nullptr;

bool pendingWake(RestartableThread::Run::State& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.woken;
}

}  // namespace

bool RestartableThread::Core::startLocked() {
    if (!body || closed || ownerGone) return false;
    auto run = std::make_shared<Run::State>();
    if (options.wakeDescriptor) {
        run->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (run->fd < 0) return false;
    }
    // The thread before it, ended with no stop waiting for it, is joined by
    // the new one before its body runs: a stop that waits for the new thread
    // waits for the old one's exit too.
    auto previous = std::make_shared<ThreadHandle>();
    const std::shared_ptr<Run::State> before = current;
    if (before && !before->handleTaken) {
        *previous = std::move(before->handle);
        before->handleTaken = true;
    }
    std::shared_ptr<Core> self = shared_from_this();
    try {
        // The thread holds the core and its run: whatever becomes of the
        // owner, both stay valid until the thread has let go of them.
        run->handle = startThread(name, [self, run, previous, fn = body]() mutable {
            previous->join();
            Run facade(run);
            t_state = run.get();
            t_run = &facade;
            try {
                fn(facade);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "thread \"%s\": its body ended by an exception: %s\n", self->name.c_str(),
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "thread \"%s\": its body ended by an exception\n", self->name.c_str());
            }
            t_run = nullptr;
            t_state = nullptr;
            fn = nullptr;  // the owner's captures go before the run counts as ended
            self->ended(run);
        });
    } catch (...) {
        // Refused by the system: the thread before it stays to be joined as it was.
        if (before && previous->joinable()) {
            before->handle = std::move(*previous);
            before->handleTaken = false;
        }
        std::fprintf(stderr, "thread \"%s\" could not be started\n", name.c_str());
        return false;
    }
    current = std::move(run);
    jobDue = false;
    ++starts;
    return true;
}

void RestartableThread::Core::startIfDueLocked() {
    if (!jobDue || stops > 0) return;
    jobDue = false;
    startLocked();
}

void RestartableThread::Core::ended(const std::shared_ptr<Run::State>& run) {
    std::function<void()> interrupt;
    bool released = false;
    bool woken = false;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->ended = true;
        released = run->released;
        woken = run->woken;
        interrupt = std::move(run->interrupt);
    }
    run->changed.notify_all();
    interrupt = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (run->stoppers > 0 || run->handleTaken) return;  // a stop or the next thread joins it
    if (released) {
        // Nobody's thread (its owner was destroyed on it): nobody will join it.
        run->handleTaken = true;
        run->joined = true;
        ThreadHandle self = std::move(run->handle);
        self.detach();
        return;
    }
    // Ended on its own (its body returned, or its own stop ended it): it
    // stays current until the next stop or the next thread joins it. A wake
    // the body had not taken is a job still due.
    if (woken) jobDue = true;
    startIfDueLocked();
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
        if (!current->ended || current->stoppers > 0) {
            // A stop, or the thread's own end, is under way: the job starts
            // the next thread once that is over.
            jobDue = true;
            return true;
        }
        // Ended on its own and nobody stops it: the next thread joins it.
    } else if (stops > 0) {
        jobDue = true;
        return true;
    }
    return startLocked();
}

bool RestartableThread::Core::stop(bool close) {
    std::shared_ptr<Run::State> run;
    std::function<void()> interrupt;
    ThreadHandle letGo;
    bool lettingGo = false;
    bool waitForEnd = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (close) {
            closed = true;
            jobDue = false;
        }
        run = current;
        if (!run) return !ownerGone;
        std::lock_guard<std::mutex> runLock(run->mutex);
        interrupt = run->askStopLocked();
        if (run.get() == t_state) {
            // From the thread itself: it only asks. The body ends once the
            // handler that asked has returned; a stop from another thread
            // at the same time, or later, waits for that end.
        } else if (run->outsideWait && !run->released && !run->ended) {
            // Waiting on outside work: let it go instead of waiting. It is
            // no longer the owner's thread; the next job starts another (at
            // once when one was handed over before the stop).
            run->released = true;
            run->handleTaken = true;
            run->joined = true;
            lettingGo = true;
            letGo = std::move(run->handle);
            current = nullptr;
            if (run->woken) jobDue = true;
        } else {
            ++run->stoppers;
            ++stops;
            waitForEnd = true;
        }
    }
    letGo.detach();
    if (interrupt) interrupt();
    interrupt = nullptr;
    if (!waitForEnd) {
        std::lock_guard<std::mutex> lock(mutex);
        if (lettingGo) startIfDueLocked();
        return !ownerGone;
    }
    {
        std::unique_lock<std::mutex> runLock(run->mutex);
        run->changed.wait(runLock, [&] { return run->ended; });
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!run->handleTaken) {
        run->handleTaken = true;
        ThreadHandle handle = std::move(run->handle);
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
        // A job handed over before the stop and not taken yet is not left
        // waiting for a later one.
        if (pendingWake(*run)) jobDue = true;
    }
    // Jobs handed over during the stop start the thread again once every
    // stop under way has ended.
    if (!current) startIfDueLocked();
    return !ownerGone;
}

void RestartableThread::Core::destroy() {
    Body gone;
    std::function<void()> interrupt;
    bool onItsThread = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        jobDue = false;
        if (current && current.get() == t_state) {
            onItsThread = true;
            // Destroyed from its own callback: the body must not touch the
            // owner again, and no stop of another thread will either.
            ownerGone = true;
            gone = std::move(body);
            body = nullptr;
            std::lock_guard<std::mutex> runLock(current->mutex);
            current->released = true;
            interrupt = current->askStopLocked();
        }
    }
    if (onItsThread) {
        if (interrupt) interrupt();
        return;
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
    // A wait that ends for a stop takes no wake: the body leaves without
    // serving it, and the job it stands for starts the next thread.
    if (s.stopAsked || s.released) return;
    s.woken = false;
    s.drainLocked();
}

int RestartableThread::Run::wakeDescriptor() const { return state_->fd; }

void RestartableThread::Run::setInterrupt(std::function<void()> interrupt) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->interrupt = std::move(interrupt);
        state_->interruptCalled = false;
        if (!state_->stopAsked) return;
        interrupt = state_->takeInterruptLocked();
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
