#include "map/engine/runtime/msg_queue.h"

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"

namespace mapengine {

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

// Through this: checks released(). A handler may destroy the queue.
// Closed until StartTimerThread: SetMsgProc refuses, SetTimer starts nothing.
CMsgQueue::CMsgQueue()
    : m_thread(
          "map timers", [this](Run& run) { timerLoop(run); },
          platform::RestartableThread::Options{.startClosed = true}) {}

CMsgQueue::~CMsgQueue() {
    // From one of its own handlers this only asks; the thread, released by
    // m_thread's destructor, touches nothing of the queue afterwards.
    StopTimerThread();
    EngineDeleteArray(m_pTimers);
    m_pTimers = nullptr;
}

int CMsgQueue::StartTimerThread() { return m_thread.start() ? 1 : 0; }

int CMsgQueue::SuspendTimerThread() { return m_thread.stop() ? 1 : 0; }

int CMsgQueue::StopTimerThread() { return m_thread.close() ? 1 : 0; }

int CMsgQueue::SetMsgProc(VMsgProc engineProc, VMsgProc uiProc) {
    // Starts the thread after a Stop or a process-wide stop; a closed one
    // refuses. A thread started here before the flag below is cleared only
    // waits a tick.
    if (!m_thread.wake()) return 0;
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
    // The pass under way ends first, whatever its handler does (one that
    // stops its own thread included). The thread is not needed while stopped.
    m_thread.stop();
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
    {
        CVMutexLock lock(m_timerLock);
        if (!setTimerLocked(id, intervalMs)) return 0;
    }
    // A job for the thread: after a process-wide stop it starts it again,
    // from whichever thread sets it. A stopped queue waits for SetMsgProc.
    // A handler of the running thread hands it none: the thread reads the
    // table at every tick, and a wake it left untaken would start it again
    // after the next stop (one in every round of the process's stops).
    if (m_stopped || (m_thread.onThread() && m_thread.running())) return id;
    m_thread.wake();
    return id;
}

bool CMsgQueue::setTimerLocked(int id, unsigned int intervalMs) {
    const unsigned int now = GetTickCount();
    for (int i = 0; i < m_nTimerCount; ++i) {
        if (m_pTimers[i].id == id) {
            m_pTimers[i].interval = intervalMs;
            m_pTimers[i].lastFired = now;
            return true;
        }
    }
    if (m_nTimerCount >= m_nTimerCapacity) {
        tagCVTimer* grown = EngineNewArray<tagCVTimer>(m_nTimerCount + 2);
        if (grown == nullptr) return false;
        for (int i = 0; i < m_nTimerCount; ++i) grown[i] = m_pTimers[i];
        EngineDeleteArray(m_pTimers);
        m_pTimers = grown;
        m_nTimerCapacity = m_nTimerCount + 2;
    }
    m_pTimers[m_nTimerCount++] = tagCVTimer{id, intervalMs, now};
    return true;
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

void CMsgQueue::ServeTimers() { serveTimers(nullptr); }

bool CMsgQueue::serveTimers(const Run* run, bool* whole) {
    const unsigned int now = GetTickCount();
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
        if (run == nullptr) continue;
        // A handler that destroyed this queue released the run: nothing of
        // the queue is touched again. One that stopped it ends the pass.
        if (run->released()) return false;
        if (run->stopping()) {
            // Cut short: only a timer after this one that the pass did not
            // reach is left for the next thread.
            if (whole) {
                CVMutexLock lock(m_timerLock);
                *whole = i + 1 >= m_nTimerCount;
            }
            break;
        }
    }
    return true;
}

void CMsgQueue::timerLoop(Run& run) {
    // Its jobs (timers set) are served by the ticks, which read the whole
    // table. Each pass takes the wakes handed over so far before it reads the
    // table; a stop before the first pass leaves the job that started the
    // run due. A pass a handler's stop cuts short with timers after that
    // handler hands the jobs it took back (a wake during its own stop), so
    // those timers start the thread again once the stop has ended; one that
    // fired the last timer hands nothing back.
    bool owed = false;  // jobs taken since the last whole pass
    while (!run.stopping()) {
        if (run.takeWake()) owed = true;
        const platform::TimePoint tickStart = platform::now();
        bool whole = true;
        if (!m_stopped && !serveTimers(&run, &whole)) return;
        if (!whole) {
            if (owed) m_thread.wake();
            break;
        }
        owed = false;
        {
            std::lock_guard<std::mutex> lock(m_passMutex);
            ++m_passes;
        }
        m_passCv.notify_all();
        // The next tick is 100 ms after this one began (on the clock seam);
        // a wake (a timer set) ends the wait once but not the tick: the next
        // pass takes it. A stop ends the wait at once.
        const platform::TimePoint next = tickStart + std::chrono::milliseconds(kTickMs);
        while (!run.stopping() && platform::now() < next) run.waitUntil(next);
    }
}

unsigned long CMsgQueue::TimerPasses() {
    std::lock_guard<std::mutex> lock(m_passMutex);
    return m_passes;
}

bool CMsgQueue::WaitForTimerPasses(unsigned long n, std::chrono::milliseconds realTimeout) {
    std::unique_lock<std::mutex> lock(m_passMutex);
    return m_passCv.wait_for(lock, realTimeout, [&] { return m_passes >= n; });
}

}  // namespace mapengine
