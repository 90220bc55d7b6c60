#include "speech/Source/other/vox_process_owner.h"

#include <list>
#include <memory>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/thread_annotations.h"
#include "speech/vsc/sessions/vsc_api.h"

namespace {

// Lock order: an item's lock and the list's are never held together.
struct PendingDelete {
    platform::Mutex mutex;
    std::function<void()> del GUARDED_BY(mutex);  // empty once run
};

struct Pending {
    platform::Mutex mutex;
    std::list<std::shared_ptr<PendingDelete>> list GUARDED_BY(mutex);
};

Pending& pending() {
    static platform::NoDestructor<Pending> p;
    return *p;
}

// Runs the delete unless the other side ran it first; it leaves the list then.
void runOnce(const std::shared_ptr<PendingDelete>& item) {
    std::function<void()> del;
    {
        platform::MutexLock lock(item->mutex);
        del.swap(item->del);
    }
    {
        Pending& p = pending();
        platform::MutexLock lock(p.mutex);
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
    {
        platform::MutexLock lock(item->mutex);
        item->del = std::move(del);
    }
    {
        Pending& p = pending();
        platform::MutexLock lock(p.mutex);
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
            platform::MutexLock lock(p.mutex);
            if (p.list.empty()) break;
            next = p.list.front();
        }
        runOnce(next);
    }
}
