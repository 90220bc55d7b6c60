#include "platform/foundation/restartable_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "platform/foundation/thread.h"
#include "platform/foundation/thread_lifecycle.h"

namespace platform {

using RunId = ThreadLifecycle::RunId;
using Actions = ThreadLifecycle::Actions;

namespace {

// What a run's thread holds besides its place in the lifecycle. Shared by
// the core (until the lifecycle forgets the run) and the thread itself.
struct RunThread {
    ~RunThread() {
        if (fd >= 0) ::close(fd);
    }
    ThreadHandle handle;
    std::function<void()> interrupt;
    int fd = -1;
};

}  // namespace

// The shell: every decision is the lifecycle's. It holds one lock over the
// lifecycle and the runs' threads, never while a body, an interrupt, a join
// or a wait for another thread runs.
struct RestartableThread::Core : std::enable_shared_from_this<RestartableThread::Core> {
    Core(std::string n, Body b, Options o)
        : name(std::move(n)),
          options{o.wakeDescriptor, o.startClosed, nullptr},
          body(std::move(b)),
          refused(std::move(o.refused)),
          lifecycle(o.startClosed) {}

    // The run of the calling thread in this owner, 0 elsewhere.
    RunId caller() const;
    // Carries out `a` under `lock` (which it may let go for an interrupt),
    // and returns the call's answer.
    bool perform(Actions a, std::unique_lock<std::mutex>& lock);
    // Starts the thread of run `id`; reports the outcome to the lifecycle.
    Actions spawn(RunId id, RunId joinFirst);
    bool stop(bool close, bool destroying);
    void destroy();
    // Lets go of the run's interrupt, destroying it outside the lock.
    void releaseInterrupt(const std::shared_ptr<RunThread>& thread);
    void setFd(RunId id, bool readable);
    std::shared_ptr<RunThread> threadOf(RunId id) const;

    const std::string name;
    const Options options;
    std::mutex mutex;
    std::condition_variable changed;                      // the lifecycle moved
    Body body;                                            // guarded by mutex; gone with the owner
    std::function<void()> refused;                        // guarded by mutex; gone with the owner
    ThreadLifecycle lifecycle;                            // guarded by mutex
    std::map<RunId, std::shared_ptr<RunThread>> threads;  // guarded by mutex
    // Guarded by mutex: a restart decided later was refused and no thread has
    // started since (said once on stderr; its jobs are the refusal hook's).
    bool refusalStands = false;
};

namespace {

// The run of the calling thread's body; null elsewhere.
thread_local const void* t_core = nullptr;  // the core whose run this is
thread_local RunId t_id = 0;
thread_local RestartableThread::Run* t_run = nullptr;

}  // namespace

RunId RestartableThread::Core::caller() const { return t_core == this ? t_id : 0; }

std::shared_ptr<RunThread> RestartableThread::Core::threadOf(RunId id) const {
    auto it = threads.find(id);
    return it == threads.end() ? nullptr : it->second;
}

void RestartableThread::Core::setFd(RunId id, bool readable) {
    std::shared_ptr<RunThread> t = threadOf(id);
    if (!t || t->fd < 0) return;
    uint64_t value = 1;
    [[maybe_unused]] ssize_t n = readable ? ::write(t->fd, &value, sizeof value) : ::read(t->fd, &value, sizeof value);
}

Actions RestartableThread::Core::spawn(RunId id, RunId joinFirst) {
    auto thread = std::make_shared<RunThread>();
    std::string reason;
    if (options.wakeDescriptor) {
        thread->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (thread->fd < 0) reason = "no wake descriptor could be made";
    }
    // The thread before it, ended with no stop waiting for it, is joined by
    // the new one before its body runs.
    auto previous = std::make_shared<ThreadHandle>();
    std::shared_ptr<RunThread> before = joinFirst ? threadOf(joinFirst) : nullptr;
    if (before) *previous = std::move(before->handle);
    if (reason.empty()) {
        std::shared_ptr<Core> self = shared_from_this();
        try {
            // The thread holds the core and its run: whatever becomes of the
            // owner, both stay valid until the thread has let go of them.
            thread->handle = startThread(name, [self, id, joinFirst, thread, previous, fn = body]() mutable {
                if (joinFirst) {
                    previous->join();
                    std::unique_lock<std::mutex> lock(self->mutex);
                    self->perform(self->lifecycle.joinDone(joinFirst), lock);
                }
                Run facade(self, id, thread->fd);
                t_core = self.get();
                t_id = id;
                t_run = &facade;
                try {
                    fn(facade);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "thread \"%s\": its body ended by an exception: %s\n", self->name.c_str(),
                                 e.what());
                } catch (...) {
                    std::fprintf(stderr, "thread \"%s\": its body ended by an exception\n", self->name.c_str());
                }
                {
                    // Before its captures go: a start or a job from now on
                    // is the next run's.
                    std::unique_lock<std::mutex> lock(self->mutex);
                    self->perform(self->lifecycle.bodyReturned(id), lock);
                }
                // What the run holds of its owner (the body's and the
                // interrupt's captures) goes before the run counts as ended,
                // still as this run's: one that drops the owner's last
                // reference destroys it from its own thread, which neither
                // waits for this thread nor for a next one that joins it.
                fn = nullptr;
                self->releaseInterrupt(thread);
                t_run = nullptr;
                t_id = 0;
                t_core = nullptr;
                std::unique_lock<std::mutex> lock(self->mutex);
                self->perform(self->lifecycle.ended(id), lock);
            });
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    if (!reason.empty()) {
        if (before) before->handle = std::move(*previous);
        Actions a = lifecycle.spawned(id, false);
        if (!a.retryLater) {
            std::fprintf(stderr, "thread \"%s\" could not be started: %s\n", name.c_str(), reason.c_str());
        } else if (!refusalStands) {
            // Nobody asked at this call: the job waits for the owner's next
            // call, which tries again. Said once until a thread starts.
            refusalStands = true;
            std::fprintf(stderr, "thread \"%s\" could not be started again; its job waits for the next call: %s\n",
                         name.c_str(), reason.c_str());
        }
        return a;
    }
    refusalStands = false;
    threads[id] = std::move(thread);
    return lifecycle.spawned(id, true);
}

bool RestartableThread::Core::perform(Actions a, std::unique_lock<std::mutex>& lock) {
    bool result = a.result;
    // Told of a restart refused at this call, outside the lock (a copy: the
    // owner may go meanwhile).
    std::function<void()> tellRefused;
    if (a.spawn) {
        // Registers the run's thread, so the descriptor changes below reach it.
        Actions started = spawn(a.spawn, a.joinFirst);
        // Refused: the caller's answer when it asked for the thread; a restart
        // decided later is no answer of this call, and the owner hears of it.
        if (!started.result && !started.retryLater) result = false;
        if (started.retryLater) tellRefused = refused;
    }
    if (a.detach) {
        if (std::shared_ptr<RunThread> t = threadOf(a.detach)) t->handle.detach();
    }
    for (const auto& [id, readable] : a.fds) setFd(id, readable);
    std::function<void()> interrupt;
    if (a.interrupt) {
        if (std::shared_ptr<RunThread> t = threadOf(a.interrupt)) interrupt = std::move(t->interrupt);
    }
    for (auto it = threads.begin(); it != threads.end();) {
        it = lifecycle.known(it->first) ? std::next(it) : threads.erase(it);
    }
    lock.unlock();
    changed.notify_all();
    if (interrupt) interrupt();
    interrupt = nullptr;
    if (tellRefused) tellRefused();
    tellRefused = nullptr;
    lock.lock();
    return result;
}

void RestartableThread::Core::releaseInterrupt(const std::shared_ptr<RunThread>& thread) {
    std::function<void()> interrupt;
    {
        std::lock_guard<std::mutex> lock(mutex);
        interrupt = std::move(thread->interrupt);
        thread->interrupt = nullptr;
    }
    // Destroyed outside the lock: its captures may call this class.
}

bool RestartableThread::Core::stop(bool close, bool destroying) {
    std::unique_lock<std::mutex> lock(mutex);
    Actions a = destroying ? lifecycle.destroy(caller()) : lifecycle.stop(caller(), close);
    const RunId target = a.waitFor;
    bool result = perform(std::move(a), lock);
    if (target) {
        changed.wait(lock, [&] { return lifecycle.hasEnded(target); });
        a = lifecycle.stopSawEnd(target);
        if (a.join) {
            std::shared_ptr<RunThread> t = threadOf(target);
            ThreadHandle handle = t ? std::move(t->handle) : ThreadHandle();
            lock.unlock();
            handle.join();
            lock.lock();
            perform(lifecycle.joinDone(target), lock);
        } else {
            changed.wait(lock, [&] { return lifecycle.joined(target); });
        }
        result = perform(lifecycle.stopDone(target), lock);
    }
    if (destroying) perform(lifecycle.destroyDone(), lock);
    return result;
}

void RestartableThread::Core::destroy() {
    stop(true, true);
    Body gone;
    std::function<void()> refusedGone;
    std::lock_guard<std::mutex> lock(mutex);
    gone = std::move(body);
    body = nullptr;
    refusedGone = std::move(refused);
    refused = nullptr;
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
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->perform(core_->lifecycle.start(core_->caller()), lock);
}

bool RestartableThread::wake() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->perform(core_->lifecycle.wake(core_->caller()), lock);
}

bool RestartableThread::stop() {
    // Only the shared core from here on: the owner may be destroyed on its
    // thread while this waits.
    std::shared_ptr<Core> core = core_;
    return core->stop(false, false);
}

bool RestartableThread::close() {
    std::shared_ptr<Core> core = core_;
    return core->stop(true, false);
}

bool RestartableThread::onThread() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.onThread(core_->caller());
}

bool RestartableThread::running() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.running();
}

unsigned long RestartableThread::starts() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.starts();
}

int RestartableThread::stopsWaitingForTesting() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.stopsWaiting();
}

bool RestartableThread::Run::stopping() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.stopping(id_);
}

bool RestartableThread::Run::released() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->lifecycle.released(id_);
}

bool RestartableThread::Run::takeWake() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->perform(core_->lifecycle.take(id_), lock);
}

void RestartableThread::Run::wait() { waitUntil(kDistantFuture); }

void RestartableThread::Run::waitUntil(TimePoint deadline) {
    Core& c = *core_;
    std::unique_lock<std::mutex> lock(c.mutex);
    const auto ready = [&c, this] { return c.lifecycle.waitReady(id_); };
    if (deadline == kDistantFuture) {
        c.changed.wait(lock, ready);
    } else {
        platform::waitUntil(c.changed, lock, deadline, ready);
    }
    c.perform(c.lifecycle.waitReturned(id_), lock);
}

int RestartableThread::Run::wakeDescriptor() const { return fd_; }

void RestartableThread::Run::setInterrupt(std::function<void()> interrupt) {
    // The one it replaces goes outside the lock: its captures may call this class.
    std::function<void()> former;
    std::unique_lock<std::mutex> lock(core_->mutex);
    std::shared_ptr<RunThread> t = core_->threadOf(id_);
    if (!t) return;
    former = std::move(t->interrupt);
    t->interrupt = std::move(interrupt);
    core_->perform(core_->lifecycle.setInterrupt(id_), lock);
    lock.unlock();
}

void RestartableThread::dropJobs() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->perform(core_->lifecycle.dropJobs(), lock);
}

bool RestartableThread::dropRefusedJobs() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    if (!core_->refusalStands) return false;
    core_->perform(core_->lifecycle.dropJobs(), lock);
    return true;
}

bool RestartableThread::Run::enterOutsideWait() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->perform(core_->lifecycle.enterOutsideWait(id_), lock);
}

bool RestartableThread::Run::leaveOutsideWait() {
    std::unique_lock<std::mutex> lock(core_->mutex);
    return core_->perform(core_->lifecycle.leaveOutsideWait(id_), lock);
}

RestartableThread::Run* RestartableThread::Run::current() { return t_run; }

}  // namespace platform
