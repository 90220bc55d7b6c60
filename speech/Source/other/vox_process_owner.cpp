#include "speech/Source/other/vox_process_owner.h"

#include <list>
#include <memory>
#include <mutex>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "speech/vsc/sessions/vsc_api.h"

namespace {

struct PendingDelete {
    std::mutex mutex;
    std::function<void()> del;  // guarded by mutex; empty once run
};

struct Pending {
    std::mutex mutex;
    std::list<std::shared_ptr<PendingDelete>> list;  // guarded by mutex
};

Pending& pending() {
    static platform::NoDestructor<Pending> p;
    return *p;
}

// Runs the delete unless the other side ran it first; it leaves the list then.
void runOnce(const std::shared_ptr<PendingDelete>& item) {
    std::function<void()> del;
    {
        std::lock_guard<std::mutex> lock(item->mutex);
        del.swap(item->del);
    }
    {
        Pending& p = pending();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.list.remove(item);
    }
    if (del) del();
}

constexpr unsigned kLibraryStopMs = 5000;

}  // namespace

void voxRegisterVoiceInputOwner() { platform::registerProcessOwner("voice input", voxStopVoiceInput); }

void voxDeleteOnMainThread(std::function<void()> del) {
    if (platform::isMainThread()) {
        del();
        return;
    }
    voxRegisterVoiceInputOwner();
    auto item = std::make_shared<PendingDelete>();
    item->del = std::move(del);
    {
        Pending& p = pending();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.list.push_back(item);
    }
    platform::performOnMainThread([item] { runOnce(item); }, false);
}

void voxStopVoiceInput() {
    VSPStopThreads(kLibraryStopMs);
    // The objects freed here join their own workers, which the library no
    // longer holds up. Objects of the main thread are freed on it only.
    if (!platform::isMainThread()) return;
    for (;;) {
        std::shared_ptr<PendingDelete> next;
        {
            Pending& p = pending();
            std::lock_guard<std::mutex> lock(p.mutex);
            if (p.list.empty()) break;
            next = p.list.front();
        }
        runOnce(next);
    }
}
