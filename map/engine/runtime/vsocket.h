#pragma once

// The engine's TCP connections and the one thread that serves them.
//
// Owners (the HTTP clients) queue commands on a CVSocket (create, connect,
// close) from any thread; the socket manager's thread executes them, resolves
// host names (host cache first, then the resolver seam), waits on every
// descriptor with poll(), moves each socket through its states, enforces the
// time-outs on the clock seam and calls the owner's callback after each state
// change it makes. The owner reads and writes inside that callback. No wait
// comes between steps that need none: a kept connection taken up again is
// connected at once, and a request the system took whole is sent at once.
//
// Locks: the manager's list lock guards only its bookkeeping (the list, the
// socket the thread is serving) and is never held across a command, a poll, a
// name lookup or a callback. The thread serves one socket at a time: it
// copies the list under the lock, then takes each socket that is still listed
// (one lock section releases the previous socket and takes the next), runs
// its commands, events and time-outs and calls its owner without the lock.
// RemoveSocket takes the socket off the list and waits, on the list lock's
// condition, only while the thread is serving that socket, so once it returns
// the thread never touches the socket again: a poll that still names its
// descriptor is matched to the list (by entry number) before anything is
// touched, and a name lookup runs with no socket served, the socket being
// looked up again afterwards. A socket's lock is held only for a command
// queue or a read/write, never across a callback. The host cache has its own
// lock. The thread is stopped and joined by Stop (and by the destructor).
// StopThread ends the thread but keeps the list (the engine's process-wide
// stop); the next wake after it, from any thread, starts it again and the new
// thread runs the commands queued meanwhile (a job queued while a stop is
// under way waits for that next start). The thread lock guards the thread's
// start and stop; it is never held while a stop waits for the thread. A stop never
// waits for a name lookup: the thread is let go and, once the lookup
// returns, ends without touching the manager (see CVThread). An owner
// destroyed from one of its callbacks on the thread is left the same way.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vmutex.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

// Resolves a host name to one IPv4 address (network byte order). The default
// takes dotted addresses as they are and asks the system resolver otherwise.
class CVHostResolver {
public:
    virtual ~CVHostResolver() = default;
    // 1 and the address, or 0 when the name does not resolve.
    virtual int Resolve(const char* host, unsigned int* address);
};
// Installs a resolver (null: the default); tests use it.
void SetHostResolver(CVHostResolver* resolver);
CVHostResolver* GetHostResolver();

class CVSocket {
public:
    enum : int {
        kStateNone = 0,
        kStateConnecting = 3,
        kStateConnected = 4,
        kStateDataReady = 5,
        kStateWaiting = 6,
        kStateSent = 7,
        kStateSending = 8,
        kStateConnectFailed = 9,
        kStateRecvFailed = 10,
        kStateSendTimeout = 11,
        kStateKeptAlive = 12,
    };
    enum : int { kCmdClose = 1, kCmdCreate = 2, kCmdConnect = 3 };
    static constexpr unsigned kDefaultTimeoutMs = 20000;
    static constexpr unsigned kIdleLimitMs = 55000;
    static constexpr int kMaxHostBytes = 127;

    using EventProc = void (*)(void* context);

    CVSocket() = default;
    virtual ~CVSocket();
    CVSocket(const CVSocket&) = delete;
    CVSocket& operator=(const CVSocket&) = delete;

    int Create(int unused, void* context, EventProc callback);
    int Connect(const CVString& host, int port);
    void Close();
    // Bytes read, -1 without descriptor or while waiting, -2 when no data is
    // ready (the socket then waits for it).
    int Recv(void* buffer, int size);
    // The bytes taken by the system (0 when it can take none now), or -1.
    int Send(const void* data, int length);
    unsigned SetTimeout(unsigned ms);

    int GetState() const { return m_nState.load(); }
    void SetState(int state) { m_nState.store(state); }
    int GetSocket() const { return m_fd.load(); }
    bool IsClosing();
    int GetPort();
    // Serves the socket over a descriptor the caller made, in the given
    // state, as if the socket thread had run its commands (fuzzing drives a
    // reply through it without the thread). The socket owns the descriptor.
    void AttachDescriptor(int fd, int state);

private:
    friend class CVSocketMan;

    // Socket thread only. The queued commands change places with out's
    // (emptied) ones, so neither buffer is given back between requests.
    void takeCommands(std::vector<int>& out);
    void closeDescriptor();
    void newDescriptor();
    // Starts a connect command: false when it has ended already (a kept
    // connection reused, or no descriptor); otherwise host and port are the
    // address to resolve.
    bool beginConnect(int oldState, char* host, int* port);
    // Connects to the resolved address, or fails when resolved is false.
    void finishConnect(bool resolved, unsigned int address, int port);
    // Calls the owner; a send the system then took whole is reported as
    // sent at once, with no wait for writability.
    void notify();
    void callOwner();

    EventProc m_pCallback = nullptr;
    std::vector<int> m_commands;            // guarded by m_lock
    char m_szHost[kMaxHostBytes + 1] = {};  // guarded by m_lock
    int m_nPort = 0;                        // guarded by m_lock
    bool m_bClosing = false;                // guarded by m_lock
    std::atomic<int> m_fd{-1};
    CVMutex m_lock;
    std::atomic<int> m_nState{kStateNone};
    void* m_pContext = nullptr;  // guarded by m_lock
    std::atomic<unsigned> m_nTimeout{kDefaultTimeoutMs};
    std::atomic<unsigned> m_nLastActivity{0};
    // The last Send handed the system every byte it was given.
    std::atomic<bool> m_bSentWhole{false};
    bool m_bFresh = false;  // socket thread only: the descriptor has not connected yet
};

// Host name -> IPv4 address. Entries never expire. Only the address is kept:
// the port always comes from the request.
class CHostCache : public CVMapStringToPtr {
public:
    CHostCache() : CVMapStringToPtr(10) {}
    ~CHostCache() override = default;

    int Lookup(const CVString& host, unsigned int* address);
    int Add(const CVString& host, unsigned int address);

private:
    CVArray<unsigned int> m_addresses;
    CVMutex m_lock;
};

class CVSocketMan {
public:
    enum { eDisconnected = 0, eConnecting = 1, eConnected = 2 };
    // The longest a pass waits on its descriptors (real time); time-outs are
    // measured on the clock seam, so a test's manual clock is seen within it.
    static constexpr int kPassWaitMs = 100;

    CVSocketMan();
    virtual ~CVSocketMan();
    CVSocketMan(const CVSocketMan&) = delete;
    CVSocketMan& operator=(const CVSocketMan&) = delete;

    int Init(int capacity);
    // Both wait only for the list's bookkeeping; RemoveSocket also waits
    // while the thread is serving that socket (its commands or its owner's
    // callback, never a poll or a lookup). Called from a callback on the
    // socket thread it does not wait. A socket is listed once: adding it
    // again (an owner started twice) changes nothing, and one removal takes
    // it off.
    int AddSocket(CVSocket* socket);
    int RemoveSocket(CVSocket* socket);
    int Start();
    // Stops and joins the socket thread, then frees the list.
    void Stop();
    // Stops the socket thread (a lookup under way is abandoned) and keeps
    // the list; the next Wake, from any thread, starts the thread again.
    void StopThread();
    CVString GetProxy();
    int GetConnectStatus() const { return eConnected; }
    int GetCount();

    // Wakes the thread for a new command (owners call it after queueing),
    // starting it when StopThread ended it. Wakes that come before the thread
    // has looked at the commands again write the wake descriptor once; on the
    // thread itself (from a callback) none is written.
    void Wake();
    // Passes the thread has completed; tests wait on them.
    unsigned long Passes() const { return m_nPasses.load(); }
    bool WaitForPasses(unsigned long n, int realTimeoutMs);

    static void* ThreadProc(void* self);

private:
    struct Entry {
        CVSocket* socket;
        unsigned long id;  // distinct for every AddSocket, so a socket re-added at the same address is another entry
    };
    // A listed socket as the thread saw it, with its place in the poll set (-1: none).
    struct Ref {
        CVSocket* socket;
        unsigned long id;
        int pollIndex;
    };

    // Under m_threadLock: starts the thread unless one is held or a stop is
    // closing it.
    int startLocked();
    // Ends the thread (waiting for a stop under way on another thread
    // first); `suspend` lets the next wake start it again.
    int closeThread(bool suspend);
    // Writes the wake descriptor (once until the thread's next pass).
    void signalThread();
    void run();
    // Entered and left with the list lock held; polls, resolves and serves
    // without it. False when the thread was let go meanwhile: it has left the
    // lock alone and touches nothing of the manager again.
    bool pass(std::unique_lock<std::mutex>& lock);
    // Under the list lock: stops serving the current socket and serves the
    // first of refs[from..] still listed; returns its index or refs.size().
    std::size_t serveNextLocked(const std::vector<Ref>& refs, std::size_t from);
    // Releases the list lock, then wakes a remover if the served socket changed.
    void unlockAndSignal(std::unique_lock<std::mutex>& lock);
    bool listedLocked(unsigned long id) const;
    void snapshotLocked(std::vector<Ref>& refs) const;
    // Socket thread, serving ref.socket on entry (not served any more when
    // it was removed while its host name was resolved); false when the
    // thread was let go.
    bool runCommands(const Ref& ref);
    void serveEvents(CVSocket* s, const pollfd& p);
    void checkTimeout(CVSocket* s, unsigned now);
    void waitUntilNotServedLocked(std::unique_lock<std::mutex>& lock, const CVSocket* socket);

    // The socket thread's own, kept between passes.
    std::vector<Ref> m_refs;
    std::vector<pollfd> m_fds;
    std::vector<int> m_commandsTaken;
    bool m_bRecheck = false;  // a callback queued commands: the next pass does not wait

    Entry* m_pSockets = nullptr;          // guarded by m_listLock
    int m_nCount = 0;                     // guarded by m_listLock
    int m_nCapacity = 0;                  // guarded by m_listLock
    unsigned long m_nNextId = 0;          // guarded by m_listLock
    const CVSocket* m_pServed = nullptr;  // guarded by m_listLock: the socket the thread is serving
    CVString m_strProxy;
    std::mutex m_listLock;
    std::condition_variable m_servedChanged;  // m_pServed changed
    bool m_bServedChanged = false;            // socket thread only: a signal is due
    // Written under m_threadLock while no stop is under way, and by the stop
    // that set m_bStopping (which closes it without the lock).
    CVThread m_thread;
    std::mutex m_threadLock;              // held for bookkeeping and a thread's start only
    std::condition_variable m_stopEnded;  // m_bStopping went false
    bool m_bStopping = false;             // guarded by m_threadLock: a stop is closing the thread
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_bQuit{false};
    std::atomic<unsigned long> m_nPasses{0};
    int m_wakeFd = -1;
    // A wake is written and the thread has not yet begun its next pass.
    std::atomic<bool> m_bWakePending{false};
    // StopThread ended the thread; the next wake restarts it. Written under
    // m_threadLock, read without it first.
    std::atomic<bool> m_bSuspended{false};
};

// The running engine's socket manager (from the global object), or null.
CVSocketMan* GetSocketMan();

}  // namespace mapengine
