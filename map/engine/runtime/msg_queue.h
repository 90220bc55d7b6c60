#pragma once

// The engine's message system: two rings of messages (queue 1 for the
// engine's handler, queue 2 for the map SDK's UI handler), a timer table
// served by a timer thread every 100 ms, and the message ids of the engine.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "map/engine/runtime/vmutex.h"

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
    // Stops and joins the timer thread before the table goes.
    ~CMsgQueue();
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    int StartTimerThread();
    // Ends the timer thread and waits for it (teardown; also run by the
    // destructor). Returns 1 when a thread was stopped. From one of this
    // queue's timer handlers it lets the thread go instead (it cannot wait for
    // itself) and ends the pass under way, which the thread leaves without
    // touching the queue: the queue stays whole for a later Stop or start.
    int StopTimerThread();
    // Ends the timer thread and keeps the table (the engine's process-wide
    // stop): the next SetTimer after it, on any thread, or StartTimerThread
    // starts it again (a timer set while the stop is under way waits for that
    // next start). A stop or start on another thread than the one stopping
    // waits until that stop has closed the thread.
    int SuspendTimerThread();
    // 0 before the timer thread exists. Installs both handlers; a stopped
    // system empties both rings and runs again.
    int SetMsgProc(VMsgProc engineProc, VMsgProc uiProc);
    // Timers no longer fire: waits for a timer pass under way, so no timer
    // handler runs once it returns (a handler stopping its own queue does
    // not wait for itself).
    int Stop();
    bool IsStopped() const { return m_stopped.load(); }

    int PostMessage(int queue, unsigned int msg, int wParam, int lParam);
    int SendMessage(int queue, unsigned int msg, int wParam, int lParam);
    int DispatchMessage();
    // Messages waiting in both rings.
    unsigned Waiting() { return m_ring1.Waiting() + m_ring2.Waiting(); }

    int SetTimer(int id, unsigned int intervalMs);
    int KillTimer(int id);
    int GetTimerCount();
    int GetTimerCapacity();

    static void* TimerThreadProc(void* self);

    // One pass of the timer thread over the table (fires due timers).
    void ServeTimers();
    // Passes the timer thread has completed; tests wait on it.
    unsigned long TimerPasses();
    bool WaitForTimerPasses(unsigned long n, std::chrono::milliseconds realTimeout);

private:
    void timerLoop();
    bool onTimerThread() const;
    // Under m_threadMutex: starts the thread unless one is held or a stop is
    // closing it.
    int startLocked();
    // Ends the thread; `suspend` lets the next SetTimer start it again.
    int closeThread(bool suspend);

    std::atomic<VMsgProc> m_engineProc{nullptr};
    std::atomic<VMsgProc> m_uiProc{nullptr};
    // Written under m_threadMutex while no stop is under way, and by the stop
    // that set m_closing (which closes it without the lock).
    CVThread m_thread;
    CMsgRing m_ring1;
    CMsgRing m_ring2;
    std::atomic<int> m_stopped{0};
    std::atomic<int> m_running{1};
    tagCVTimer* m_pTimers = nullptr;  // engine object array; count word = capacity
    int m_nTimerCount = 0;
    int m_nTimerCapacity = 0;
    CVMutex m_timerLock;

    std::mutex m_threadMutex;
    std::condition_variable m_threadCv;
    std::condition_variable m_passCv;
    unsigned long m_passes = 0;
    int m_serving = 0;                    // guarded by m_threadMutex: timer passes under way
    bool m_closing = false;               // guarded by m_threadMutex: a stop is closing the thread
    std::condition_variable m_stopEnded;  // m_closing went false
    // Written under m_threadMutex, read without it first.
    std::atomic<bool> m_suspended{false};
    std::atomic<std::thread::id> m_timerThreadId{};  // the running timer thread
};

}  // namespace mapengine
