#include "map/engine/runtime/msg_queue.h"

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/thread.h"

namespace mapengine {

namespace {

// The queue whose timer pass the calling thread is in, if any.
thread_local const CMsgQueue* t_serving = nullptr;

}  // namespace

void PostEngineNotification(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

void CMsgRing::Push(const tagCVMsg& msg) {
    {
        CVMutexLock lock(m_lock);
        m_slots[m_write] = msg;
        m_write = (m_write + 1) % kSlots;
        if (m_write == m_read) m_read = (m_read + 1) % kSlots;
    }
    PostEngineNotification(kNotificationEngineMessage);
}

int CMsgRing::Pop(tagCVMsg& out) {
    CVMutexLock lock(m_lock);
    if ((m_write + kSlots - m_read) % kSlots == 0) return 0;
    out = m_slots[m_read];
    m_read = (m_read + 1) % kSlots;
    return 1;
}

void CMsgRing::Clear() {
    CVMutexLock lock(m_lock);
    m_read = m_write = 0;
}

unsigned CMsgRing::Waiting() {
    CVMutexLock lock(m_lock);
    return (m_write + kSlots - m_read) % kSlots;
}

CMsgQueue::CMsgQueue() = default;

CMsgQueue::~CMsgQueue() {
    StopTimerThread();
    EngineDeleteArray(m_pTimers);
    m_pTimers = nullptr;
}

bool CMsgQueue::onTimerThread() const { return std::this_thread::get_id() == m_timerThreadId.load(); }

int CMsgQueue::StartTimerThread() {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    // A stop under way on another thread closes the thread without the
    // lock: the start waits for it (the stop waits for the timer thread, so
    // the timer thread waits for nothing).
    if (!onTimerThread()) m_stopEnded.wait(lock, [this] { return !m_closing; });
    return startLocked();
}

int CMsgQueue::startLocked() {
    m_suspended = false;
    if (m_closing || m_thread.GetHandle() != nullptr) return 0;
    m_running = 1;
    return m_thread.CreateThread(&CMsgQueue::TimerThreadProc, this, 0, "map timers");
}

int CMsgQueue::SuspendTimerThread() { return closeThread(true); }

int CMsgQueue::StopTimerThread() { return closeThread(false); }

int CMsgQueue::closeThread(bool suspend) {
    const bool own = onTimerThread();
    {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        m_suspended = false;
        // A stop on another thread is closing it already and waits for this one.
        if (m_closing && own) return 0;
        m_stopEnded.wait(lock, [this] { return !m_closing; });
        if (m_thread.GetHandle() == nullptr) return 0;
        m_closing = true;
        m_running = 0;
    }
    m_threadCv.notify_all();
    const int closed = m_thread.CloseThread();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_closing = false;
    m_suspended = suspend && closed != 0;
    // A timer handler stopping its own queue's thread: the thread is let go
    // and leaves its pass without touching the queue again, so its pass ends
    // here.
    if (own && t_serving == this) {
        --m_serving;
        m_passCv.notify_all();
    }
    // Under the lock: a waiter may free the queue as soon as it returns.
    m_stopEnded.notify_all();
    return closed;
}

int CMsgQueue::SetMsgProc(VMsgProc engineProc, VMsgProc uiProc) {
    if (m_thread.GetHandle() == nullptr) return 0;
    m_engineProc = engineProc;
    m_uiProc = uiProc;
    if (m_stopped) {
        m_ring1.Clear();
        m_ring2.Clear();
        // Stop followed by a new start must fire timers again.
        m_stopped = 0;
    }
    return 1;
}

int CMsgQueue::Stop() {
    m_stopped = 1;
    // A pass that began before the flag was set finishes first: once Stop
    // returns, no timer handler runs, so its owners may go. A handler that
    // stops its own queue does not wait for its own pass.
    if (t_serving == this) return 1;
    std::unique_lock<std::mutex> lock(m_threadMutex);
    m_passCv.wait(lock, [this] { return m_serving == 0; });
    return 1;
}

int CMsgQueue::PostMessage(int queue, unsigned int msg, int wParam, int lParam) {
    if (queue != MSG_QUEUE_ENGINE && queue != MSG_QUEUE_UI) return 0;
    (queue == MSG_QUEUE_ENGINE ? m_ring1 : m_ring2).Push(tagCVMsg{msg, wParam, lParam});
    return 1;
}

int CMsgQueue::SendMessage(int queue, unsigned int msg, int wParam, int lParam) {
    if (queue != MSG_QUEUE_ENGINE && queue != MSG_QUEUE_UI) return 0;
    VMsgProc proc = queue == MSG_QUEUE_ENGINE ? m_engineProc.load() : m_uiProc.load();
    return proc == nullptr ? 0 : proc(nullptr, msg, wParam, lParam);
}

int CMsgQueue::DispatchMessage() {
    tagCVMsg msg{};
    VMsgProc proc = nullptr;
    if (m_ring2.Pop(msg)) {
        proc = m_uiProc.load();
    } else if (m_ring1.Pop(msg)) {
        proc = m_engineProc.load();
    } else {
        return 0;
    }
    // A message for a handler not yet installed is dropped.
    return proc == nullptr ? 0 : proc(nullptr, msg.msg, msg.wParam, msg.lParam);
}

int CMsgQueue::SetTimer(int id, unsigned int intervalMs) {
    // The first timer set after a suspension starts the thread anew, from
    // whichever thread sets it.
    if (m_suspended.load()) {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_suspended.load()) startLocked();
    }
    CVMutexLock lock(m_timerLock);
    const unsigned int now = GetTickCount();
    for (int i = 0; i < m_nTimerCount; ++i) {
        if (m_pTimers[i].id == id) {
            m_pTimers[i].interval = intervalMs;
            m_pTimers[i].lastFired = now;
            return id;
        }
    }
    if (m_nTimerCount >= m_nTimerCapacity) {
        tagCVTimer* grown = EngineNewArray<tagCVTimer>(m_nTimerCount + 2);
        if (grown == nullptr) return 0;
        for (int i = 0; i < m_nTimerCount; ++i) grown[i] = m_pTimers[i];
        EngineDeleteArray(m_pTimers);
        m_pTimers = grown;
        m_nTimerCapacity = m_nTimerCount + 2;
    }
    m_pTimers[m_nTimerCount++] = tagCVTimer{id, intervalMs, now};
    return id;
}

int CMsgQueue::KillTimer(int id) {
    CVMutexLock lock(m_timerLock);
    for (int i = 0; i < m_nTimerCount; ++i) {
        if (m_pTimers[i].id == id) {
            for (int k = i + 1; k < m_nTimerCount; ++k) m_pTimers[k - 1] = m_pTimers[k];
            --m_nTimerCount;
            return 1;
        }
    }
    return 0;
}

int CMsgQueue::GetTimerCount() {
    CVMutexLock lock(m_timerLock);
    return m_nTimerCount;
}

int CMsgQueue::GetTimerCapacity() {
    CVMutexLock lock(m_timerLock);
    return m_nTimerCapacity;
}

void* CMsgQueue::TimerThreadProc(void* self) {
    static_cast<CMsgQueue*>(self)->timerLoop();
    return nullptr;
}

void CMsgQueue::ServeTimers() {
    const unsigned int now = GetTickCount();
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_stopped) return;
        ++m_serving;
    }
    const CMsgQueue* outer = t_serving;
    t_serving = this;
    // The handler runs without the timer lock, so it may set and kill timers;
    // the table is read again after each call, from the slot after the one fired.
    for (int i = 0;; ++i) {
        int id = 0;
        {
            CVMutexLock lock(m_timerLock);
            while (i < m_nTimerCount && now - m_pTimers[i].lastFired < m_pTimers[i].interval) ++i;
            if (i >= m_nTimerCount) break;
            m_pTimers[i].lastFired = now;
            id = m_pTimers[i].id;
        }
        if (m_stopped) break;
        if (VMsgProc proc = m_engineProc.load()) proc(nullptr, EMSG_TIMER, id, 0);
        // A handler that stopped or destroyed this queue let its timer thread
        // go (the stop ended the pass): nothing of the queue is touched again.
        if (CVThread::Released()) {
            t_serving = outer;
            return;
        }
    }
    t_serving = outer;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        --m_serving;
    }
    m_passCv.notify_all();
}

void CMsgQueue::timerLoop() {
    m_timerThreadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_threadMutex);
    while (m_running) {
        const platform::TimePoint tickStart = platform::now();
        lock.unlock();
        if (!m_stopped) ServeTimers();
        if (CVThread::Released()) return;
        lock.lock();
        ++m_passes;
        m_passCv.notify_all();
        // The next tick is 100 ms after this one began (on the clock seam);
        // teardown wakes the thread at once.
        platform::waitUntil(m_threadCv, lock, tickStart + std::chrono::milliseconds(kTickMs),
                            [this] { return !m_running; });
    }
    m_timerThreadId = std::thread::id();
}

unsigned long CMsgQueue::TimerPasses() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_passes;
}

bool CMsgQueue::WaitForTimerPasses(unsigned long n, std::chrono::milliseconds realTimeout) {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    return m_passCv.wait_for(lock, realTimeout, [&] { return m_passes >= n; });
}

}  // namespace mapengine
