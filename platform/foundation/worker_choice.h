#pragma once

// A crew of restartable workers serving one shared queue (the picture pool,
// the proxy-script lookups, an analytics worker on its own): which worker a
// new job is handed to, and what becomes of the queue when no thread can be
// had for it.

#include <type_traits>
#include <utility>

#include "platform/foundation/restartable_thread.h"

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

// A crew below is a range of workers, each with `thread` (pointing to its
// RestartableThread), or a lone RestartableThread.
namespace crew_detail {
template <typename Crew, typename F>
void forEachThread(Crew& crew, F&& f) {
    if constexpr (std::is_same_v<std::remove_cv_t<Crew>, RestartableThread>) {
        f(crew);
    } else {
        for (auto& w : crew) f(*w.thread);
    }
}
}  // namespace crew_detail

// Every job a crew accepted is served, or failed to whoever waits for it,
// also when the system refuses a thread (promises 1 and 2 of
// thread_lifecycle.h). When no thread can be had for the queue, the whole
// queue fails, and the wakes that stood for it go with it (dropJobs() on
// every thread of the crew), so no thread starts again for a job that has
// failed. Called under the crew's hand-over lock; the jobs it returns are
// failed to their waiters by the caller after unlocking (a waiter may take
// that lock). A stop that drops the queue takes it the same way.
template <typename Queue, typename Crew>
[[nodiscard]] Queue takeQueue(Queue& queue, Crew& crew) {
    crew_detail::forEachThread(crew, [](RestartableThread& thread) { thread.dropJobs(); });
    return std::exchange(queue, {});
}

// One more wake for the queue, to `woken` (a thread of the crew), before it
// is given up: a refused wake leaves the queue to a thread of the crew that
// runs, which reads it after its job; only when none runs is the queue taken
// as above. Empty when a thread will serve the queue.
template <typename Queue, typename Crew>
[[nodiscard]] Queue wakeOrTakeQueue(Queue& queue, Crew& crew, RestartableThread& woken) {
    if (woken.wake()) return {};
    bool oneRuns = false;
    crew_detail::forEachThread(crew, [&oneRuns](RestartableThread& thread) { oneRuns = oneRuns || thread.running(); });
    if (oneRuns) return {};
    return takeQueue(queue, crew);
}

}  // namespace platform
