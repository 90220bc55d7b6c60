#pragma once

// The engine's message system: two rings of messages (queue 1 for the
// engine's handler, queue 2 for the map SDK's UI handler), a timer table
// served by a timer thread every 100 ms, and the message ids of the engine.
//
// Timer thread lifecycle: the timer thread is a platform::RestartableThread
// ("map timers", restartable_thread.h), which alone decides every case of
// its starts and stops; the queue keeps no state of its own for them. It
// relies on these guarantees:
// - StartTimerThread lifts a StopTimerThread and starts the thread; until
//   the first start, SetMsgProc refuses and SetTimer only fills the table.
// - SuspendTimerThread is the engine's process-wide stop (process_owners.h):
//   it ends the thread and keeps the table, and the next SetTimer (unless
//   the queue is stopped, see Stop), SetMsgProc or StartTimerThread, from
//   any thread and however many stops came before, starts it again; one
//   during a stop starts it once that stop has ended.
// - StopTimerThread (and the destructor) is the teardown: it ends the
//   thread, and nothing but StartTimerThread starts it again.
// - Any stop from another thread returns once the thread has ended and no
//   handler of it runs, even when that handler stopped its own thread; from
//   a handler on the thread it only asks, and the pass ends after that
//   handler returns.
// - A handler may destroy the queue, whatever stop another thread has under
//   way: after every handler the thread asks its run whether it was released
//   and, if so, returns touching nothing of the queue; the other stop
//   returns without touching it either.
// Jobs and wakes, in a weaker order than the lifecycle's one lock: the
// thread's job is the whole table, read at every tick, not a queue a pass
// empties. SetTimer puts the timer in the table (under the table's lock),
// then wakes the thread (outside it); each pass takes its wake, then reads
// the table. So a timer set after a pass read the table always has a wake
// that pass did not take (a stop before the next tick starts the thread
// again for it). A wake may also stand for a timer a pass has read already:
// it costs one pass more, or one start after a stop, never a lost timer.
// A handler's own SetTimer hands over no wake (see SetTimer).
// The queue's own state is only what the engine sees: whether it is stopped
// (Stop: timers do not fire, so the thread is not needed until SetMsgProc
// starts the engine again), the handlers, the rings and the table.
//
// Locks: each ring and the timer table have their own lock, held only for
// bookkeeping; handlers run without any. The pass counter has its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "map/engine/runtime/vmutex.h"
#include "platform/foundation/restartable_thread.h"

namespace mapengine {

struct tagCVMsg {
    unsigned int msg;
    int wParam;
    int lParam;
};

// (context, message id, wParam, lParam) -> result; the context is always null.
using VMsgProc = int (*)(void* context, unsigned int msg, int wParam, int lParam);

enum : unsigned int {
    EMSG_TIMER = 8,
    EMSG_REDRAW = 9,
    EMSG_NET_DATA = 1002,
    EMSG_NET_DONE = 1003,
    EMSG_NET_CONNECT_FAIL = 1004,
    EMSG_NET_TIMEOUT = 1005,
    EMSG_NET_RECV_FAIL = 1006,
    EMSG_NET_BAD_REPLY = 1007,
    EMSG_NET_BAD_HEADER = 1008,
    EMSG_NET_REDIRECT = 1120,
    EMSG_SEARCH_RESULT = 2000,
    EMSG_NET_STATE = 2002,
    EMSG_LOCATION_UPDATE = 2004,
    EMSG_SLIDE_STEP = 8008,
    EMSG_DRIFT_STEP = 8009,
    EMSG_POIBKG_READY = 8010,
    EMSG_TILE_REQUEST = 8011,
    EMSG_OFFLINE_CMD = 8013,
    EMSG_ANIM_STEP = 8015,
    EMSG_TRACK_STEP = 8016,
    EMSG_ANIM_END = 8018,
    EMSG_SLIDE_END = 8020,
    EMSG_OFFLINE_STATE = 65289,
};

// The two rings of PostMessage and SendMessage.
enum : int {
    MSG_QUEUE_ENGINE = 1,  // drained by the engine's handler
    MSG_QUEUE_UI = 2,      // drained by the map SDK's UI handler (DispatchMessage serves it first)
};

// Timer ids of the engine.
enum : int {
    TIMER_ID_LOCATION = 1000,
    TIMER_ID_COMMON_TASK = 1004,
    TIMER_ID_OFFLINE_WATCHDOG = 1005,
};

inline constexpr const char* kNotificationEngineMessage = "NotificationEngineMessage";

// Posts a notification to the interface layer. Engine code above the runtime announces
// through this instead of reaching the platform's notification centre itself.
void PostEngineNotification(const char* name);

// 50 slots; equal indices mean empty, so at most 49 messages wait.
class CMsgRing {
public:
    static constexpr unsigned kSlots = 50;

    // Appends; a full ring drops its oldest message.
    void Push(const tagCVMsg& msg);
    // 1 and the oldest message, or 0 when empty.
    int Pop(tagCVMsg& out);
    void Clear();
    unsigned Waiting();

private:
    tagCVMsg m_slots[kSlots] = {};
    unsigned m_read = 0;
    unsigned m_write = 0;
    CVMutex m_lock;
};

struct tagCVTimer {
    int id;
    unsigned int interval;
    unsigned int lastFired;
};

class CMsgQueue {
public:
    static constexpr unsigned kTickMs = 100;

    CMsgQueue();
    // Ends the timer thread (StopTimerThread) before the table goes.
    ~CMsgQueue();
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    // 1 unless the system refused a thread.
    int StartTimerThread();
    // The teardown stop (see above). 0 when the queue was destroyed by its
    // own handler while this waited: nothing of it may be touched then.
    int StopTimerThread();
    // The process-wide stop (see above); returns as StopTimerThread.
    int SuspendTimerThread();
    // Installs both handlers; a stopped system empties both rings and runs
    // again, its timer thread started anew. 0, installing nothing, while the
    // thread is closed (before StartTimerThread, after StopTimerThread).
    int SetMsgProc(VMsgProc engineProc, VMsgProc uiProc);
    // Timers no longer fire: ends the timer thread (a stop of its
    // lifecycle), so once it returns no timer handler runs and the handlers'
    // owners may go. From a timer handler it returns at once and the pass
    // ends after that handler. Timers set while stopped wait for SetMsgProc.
    int Stop();
    bool IsStopped() const { return m_stopped.load(); }

    int PostMessage(int queue, unsigned int msg, int wParam, int lParam);
    int SendMessage(int queue, unsigned int msg, int wParam, int lParam);
    int DispatchMessage();
    // Messages waiting in both rings.
    unsigned Waiting() { return m_ring1.Waiting() + m_ring2.Waiting(); }

    // Sets (or resets) a timer; any thread. Starts the timer thread after a
    // process-wide stop unless the queue is stopped (a handler that stopped
    // its own thread included; one of the running thread wakes nothing).
    int SetTimer(int id, unsigned int intervalMs);
    int KillTimer(int id);
    int GetTimerCount();
    int GetTimerCapacity();

    // One pass over the table on the calling thread (fires due timers); the
    // timer thread runs one per tick. A pass run here is not the thread's:
    // Stop does not wait for it, and its handlers must not destroy the queue.
    void ServeTimers();
    // Passes the timer thread has completed; tests wait on it.
    unsigned long TimerPasses();
    bool WaitForTimerPasses(unsigned long n, std::chrono::milliseconds realTimeout);
    // Timer threads started so far: tests count starts, not time.
    unsigned long TimerThreadStarts() const { return m_thread.starts(); }

private:
    using Run = platform::RestartableThread::Run;

    // The thread's body: a pass per tick until a stop.
    void timerLoop(Run& run);
    // A pass; with the thread's run, it ends after a handler that asked a
    // stop, and returns false (touching nothing) once the run was released.
    // *whole is false when a handler's stop ended the pass before the table's end.
    bool serveTimers(const Run* run, bool* whole = nullptr);
    // Under m_timerLock: false when the table could not grow.
    bool setTimerLocked(int id, unsigned int intervalMs);

    std::atomic<VMsgProc> m_engineProc{nullptr};
    std::atomic<VMsgProc> m_uiProc{nullptr};
    CMsgRing m_ring1;
    CMsgRing m_ring2;
    std::atomic<int> m_stopped{0};
    tagCVTimer* m_pTimers = nullptr;  // guarded by m_timerLock; engine object array, count word = capacity
    int m_nTimerCount = 0;            // guarded by m_timerLock
    int m_nTimerCapacity = 0;         // guarded by m_timerLock
    CVMutex m_timerLock;

    std::mutex m_passMutex;
    std::condition_variable m_passCv;  // m_passes grew
    unsigned long m_passes = 0;        // guarded by m_passMutex
    // Last: it ends the thread before anything the thread reads goes (the
    // destructor has done so already, unless the queue is destroyed from
    // its own handler, when it only marks the run released).
    platform::RestartableThread m_thread;
};

}  // namespace mapengine
