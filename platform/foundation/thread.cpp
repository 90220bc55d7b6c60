#include "platform/foundation/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>

#include "platform/foundation/no_destructor.h"

namespace platform {

bool isMainThread() {
    // The process id is the main thread's kernel thread id, whoever asks and
    // whenever: no start-up registration is needed.
    // Asked once per thread: the answer never changes, and the hot paths ask often.
    static const pid_t pid = getpid();
    thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == pid;
    return isMain;
}

struct ThreadHandle::Record {
    std::string name;
    std::thread::id id;
    uint64_t serial = 0;  // 1 for the first thread started, and so on
};

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::shared_ptr<ThreadHandle::Record>> running;
    uint64_t started = 0;
};

Registry& registry() {
    static Registry* r = new Registry();  // threads may still end after exit() starts
    return *r;
}

CORVANE_THREAD_END_DESTRUCTOR(thread_local std::string tlsName);

using Slot = std::list<std::shared_ptr<ThreadHandle::Record>>::iterator;

// Constructed first on every registered thread, so it is destroyed after the
// thread's other thread-locals (its run loop among them): a thread counts as
// ended only once everything it owned is gone.
struct EndMark {
    bool set = false;
    Slot slot;
    ~EndMark() {
        if (!set) return;
        Registry& r = registry();
        {
            std::lock_guard<std::mutex> g(r.mutex);
            r.running.erase(slot);
        }
        r.changed.notify_all();
    }
};
CORVANE_THREAD_END_DESTRUCTOR(thread_local EndMark endMark);

std::atomic<int> refusedStarts{0};  // refuseNextThreadStarts

void applyOsName(const std::string& name) {
    // The kernel keeps at most 15 bytes; never cut inside a UTF-8 character.
    std::size_t cut = name.size();
    if (cut > 15) {
        cut = 15;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    }
    pthread_setname_np(pthread_self(), name.substr(0, cut).c_str());
}

}  // namespace

// Ends our hold on the thread: joins it, or detaches it when the caller is
// that thread (it cannot wait for itself, and a joinable std::thread must not
// be overwritten or destroyed).
void ThreadHandle::release() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
    if (this != &other) {
        release();
        thread_ = std::move(other.thread_);
        record_ = std::move(other.record_);
    }
    return *this;
}

ThreadHandle::~ThreadHandle() { release(); }

bool ThreadHandle::joinable() const { return thread_.joinable(); }

bool ThreadHandle::join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return false;
    thread_.join();
    return true;
}

void ThreadHandle::detach() {
    if (thread_.joinable()) thread_.detach();
}

const std::string& ThreadHandle::name() const {
    static const NoDestructor<std::string> none;
    return record_ ? record_->name : *none;
}

std::thread::id ThreadHandle::id() const { return record_ ? record_->id : std::thread::id(); }

uint64_t ThreadHandle::serial() const { return record_ ? record_->serial : 0; }

ThreadHandle startThread(std::string name, std::function<void()> fn) {
    auto record = std::make_shared<ThreadHandle::Record>();
    record->name = std::move(name);
    Registry& reg = registry();
    Slot slot;
    {
        // Registered before the thread exists, so a wait that starts right after
        // startThread returns always sees it.
        std::lock_guard<std::mutex> g(reg.mutex);
        record->serial = ++reg.started;
        slot = reg.running.insert(reg.running.end(), record);
    }

    ThreadHandle handle;
    try {
        if (refusedStarts.load() > 0 && refusedStarts.fetch_sub(1) > 0) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread refused (test)");
        }
        handle.thread_ = std::thread([record, slot, fn = std::move(fn)]() mutable {
            endMark.slot = slot;
            endMark.set = true;
            tlsName = record->name;
            applyOsName(record->name);
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "thread \"%s\" ended by an exception: %s\n", record->name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "thread \"%s\" ended by an exception\n", record->name.c_str());
            }
            // The work's captures die here, before the thread counts as ended.
            fn = nullptr;
        });
    } catch (...) {
        // Refused by the system: no thread exists, so none is left registered
        // for the waits at exit to give up on.
        {
            std::lock_guard<std::mutex> g(reg.mutex);
            reg.running.erase(slot);
        }
        reg.changed.notify_all();
        throw;
    }
    {
        std::lock_guard<std::mutex> g(reg.mutex);
        record->id = handle.thread_.get_id();
    }
    handle.record_ = record;
    return handle;
}

void refuseNextThreadStarts(int count) { refusedStarts = count; }

bool waitForBackgroundThreads(std::chrono::milliseconds timeout) {
    Registry& reg = registry();
    std::unique_lock<std::mutex> lock(reg.mutex);
    // The caller's own entry, found through its end mark rather than by thread
    // id: the id is stored only after std::thread has returned to the starter,
    // and the new thread may ask before that.
    const ThreadHandle::Record* self = endMark.set ? endMark.slot->get() : nullptr;
    return reg.changed.wait_for(lock, timeout, [&] {
        for (const auto& r : reg.running) {
            if (r.get() != self) return false;
        }
        return true;
    });
}

std::vector<std::string> runningBackgroundThreads() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.mutex);
    std::vector<std::string> names;
    for (const auto& r : reg.running) names.push_back(r->name);
    return names;
}

uint64_t threadStartMark() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.mutex);
    return reg.started;
}

std::vector<std::string> runningThreadsStartedAfter(uint64_t mark) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.mutex);
    std::vector<std::string> names;
    for (const auto& r : reg.running) {
        if (r->serial > mark) names.push_back(r->name);
    }
    return names;
}

void waitForThreadsEnded(const std::vector<uint64_t>& serials) {
    if (serials.empty()) return;
    Registry& reg = registry();
    std::unique_lock<std::mutex> lock(reg.mutex);
    reg.changed.wait(lock, [&] {
        for (const auto& r : reg.running) {
            for (uint64_t s : serials)
                if (r->serial == s) return false;
        }
        return true;
    });
}

std::string currentThreadName() {
    if (!tlsName.empty()) return tlsName;
    return isMainThread() ? "main" : std::string();
}

void setCurrentThreadName(const std::string& name) {
    tlsName = name;
    applyOsName(name);
}

}  // namespace platform
