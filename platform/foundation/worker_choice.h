#pragma once

// A crew of restartable workers serving one shared queue (the picture pool,
// the proxy-script lookups): which worker a new job is handed to.

namespace platform {

// One waiting for a job first; else one that does not run (or is being
// stopped: it starts again once that stop has ended). Null when every worker
// runs and none waits: the first to finish its job takes the new one. The
// chosen worker is marked busy. Called under the crew's lock; each worker
// has `idle` (guarded by that lock) and `thread` (a RestartableThread).
template <typename Workers>
auto* chooseWorker(Workers& workers) {
    decltype(&*workers.begin()) chosen = nullptr;
    for (auto& w : workers) {
        if (w.idle) {
            chosen = &w;
            break;
        }
    }
    if (!chosen) {
        for (auto& w : workers) {
            if (!w.thread->running()) {
                chosen = &w;
                break;
            }
        }
    }
    if (chosen) chosen->idle = false;
    return chosen;
}

}  // namespace platform
