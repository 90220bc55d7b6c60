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
// lock. Lock order: the list lock, then the thread's own (inside its Run).
//
// Thread lifecycle: the socket thread is a platform::RestartableThread
// ("map sockets", restartable_thread.h), which alone decides every case of
// its starts and stops; the manager keeps no state of its own for them. It
// relies on these guarantees:
// - Start lifts a Stop and starts the thread; until the first Start wakes
//   are refused (commands wait in their sockets for it).
// - StopThread is the engine's process-wide stop (process_owners.h): it ends
//   the thread and keeps the list, and the next Wake, from any thread and
//   however many stops came before, starts it again; a Wake during a stop
//   starts it once that stop has ended. The new thread runs every command
//   queued meanwhile.
// - Stop (and the destructor) is the teardown: it ends the thread, wakes are
//   refused until the next Start, and the list goes.
// - Either stop from another thread returns once the thread has ended and
//   no callback of it runs; from a callback on the thread it only asks, and
//   the thread ends after that callback returns. A pass that stop cuts short
//   hands the commands it took back (a wake during the stop): after a
//   StopThread the sockets after that callback are served by the next thread.
// - An owner may destroy the manager from its callback, whatever stop
//   another thread has under way: after every call to an owner the thread
//   asks its run whether it was released and, if so, returns touching
//   nothing of the manager or its sockets; the other stop returns without
//   touching it either.
// - A name lookup is outside work: a stop meanwhile lets the thread go
//   instead of waiting, and that thread, once the lookup returns, ends
//   without touching the manager; nothing of it is remembered, and the next
//   job starts a new thread, which fails the connect that was looked up (its
//   socket never started connecting) and runs the rest.
// Jobs and wakes, in a weaker order than the lifecycle's one lock: an owner
// queues its command in its socket (under the socket's own lock, which is
// never taken with the list lock), then wakes the thread; each pass takes its
// wake, then reads the list and every socket's commands. So a command queued
// after a pass read its socket always has a wake that pass did not take (the
// next pass, or the thread a stop leaves it for, runs it). A wake may also
// stand for a command a pass has run already: it costs one pass more, or
// one start after a stop, never a lost command.
// The thread waits in poll() on its descriptors and its run's wake
// descriptor, which a wake or a stop makes readable (once until the thread
// takes it), also a wake from a callback on the thread itself.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <poll.h>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vmutex.h"
#include "map/engine/runtime/vstring.h"
#include "platform/foundation/restartable_thread.h"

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
    bool hasCommands();
    void closeDescriptor();
    void newDescriptor();
    // Starts a connect command: false when it has ended already (a kept
    // connection reused, or no descriptor); otherwise host and port are the
    // address to resolve.
    bool beginConnect(const platform::RestartableThread::Run& run, int oldState, char* host, int* port);
    // Connects to the resolved address, or fails when resolved is false.
    void finishConnect(bool resolved, unsigned int address, int port);
    // Calls the owner; a send the system then took whole is reported as
    // sent at once, with no wait for writability (unless the owner released
    // the run meanwhile: the socket may be gone then).
    void notify();
    void callOwner(const platform::RestartableThread::Run& run);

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
    // Starts the thread (see the lifecycle above); 1 unless the system
    // refused a thread.
    int Start();
    // The teardown: ends the socket thread, then frees the list.
    void Stop();
    // The process-wide stop: ends the socket thread (a lookup under way is
    // abandoned) and keeps the list; the next Wake starts it again.
    void StopThread();
    CVString GetProxy();
    int GetConnectStatus() const { return eConnected; }
    int GetCount();

    // Hands the thread a new command (owners call it after queueing),
    // starting it when a stop ended it.
    void Wake();
    // Passes the thread has completed; tests wait on them.
    unsigned long Passes() const { return m_nPasses.load(); }
    bool WaitForPasses(unsigned long n, int realTimeoutMs);
    // Tests: the longest a pass waits on its descriptors (-1: until a wake).
    void SetPassWaitForTesting(int realMs) { m_nPassWaitMs.store(realMs); }
    // Tests: called on the socket thread once a pass has run every socket's commands, before its poll.
    void SetAfterReadForTesting(std::function<void()> hook);
    // Tests: called on the waking thread just after each Wake hands the thread its wake.
    void SetAfterWakeForTesting(std::function<void()> hook);

private:
    using Run = platform::RestartableThread::Run;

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

    // The thread's body: passes until a stop.
    void serve(Run& run);
    // Entered and left with the list lock held; polls, resolves and serves
    // without it. False when the run was released meanwhile: it has left
    // the lock alone and touches nothing of the manager again. Sets cut when
    // a stop ended it before the commands of every socket were run.
    bool pass(Run& run, std::unique_lock<std::mutex>& lock, bool& cut);
    // Under the list lock: stops serving the current socket and serves the
    // first of refs[from..] still listed; returns its index or refs.size().
    std::size_t serveNextLocked(const std::vector<Ref>& refs, std::size_t from);
    // Releases the list lock, then wakes a remover if the served socket changed.
    void unlockAndSignal(std::unique_lock<std::mutex>& lock);
    bool listedLocked(unsigned long id) const;
    // Whether a socket listed after refs[k] has commands waiting.
    bool commandsAfterLocked(const std::vector<Ref>& refs, std::size_t k) const;
    void snapshotLocked(std::vector<Ref>& refs) const;
    // Socket thread, serving ref.socket on entry (not served any more when
    // it was removed while its host name was resolved); false when the run
    // was released.
    bool runCommands(Run& run, const Ref& ref);
    void serveEvents(const Run& run, CVSocket* s, const pollfd& p);
    void checkTimeout(CVSocket* s, unsigned now);
    void waitUntilNotServedLocked(std::unique_lock<std::mutex>& lock, const CVSocket* socket);

    // The socket thread's own, kept between passes.
    std::vector<Ref> m_refs;
    std::vector<pollfd> m_fds;
    std::vector<int> m_commandsTaken;

    Entry* m_pSockets = nullptr;          // guarded by m_listLock
    int m_nCount = 0;                     // guarded by m_listLock
    int m_nCapacity = 0;                  // guarded by m_listLock
    unsigned long m_nNextId = 0;          // guarded by m_listLock
    const CVSocket* m_pServed = nullptr;  // guarded by m_listLock: the socket the thread is serving
    CVString m_strProxy;
    std::mutex m_listLock;
    std::condition_variable m_servedChanged;  // m_pServed changed
    bool m_bServedChanged = false;            // socket thread only: a signal is due
    std::atomic<unsigned long> m_nPasses{0};
    std::atomic<int> m_nPassWaitMs{kPassWaitMs};
    std::mutex m_hookLock;              // the test hooks' own; taken last, never across a hook's call
    std::function<void()> m_afterRead;  // guarded by m_hookLock
    std::function<void()> m_afterWake;  // guarded by m_hookLock
    // Last: it ends the thread before anything the thread reads goes (the
    // destructor's Stop has done so already, unless the manager is destroyed
    // from its own callback, when it only marks the run released).
    platform::RestartableThread m_thread;
};

// The running engine's socket manager (from the global object), or null.
CVSocketMan* GetSocketMan();

}  // namespace mapengine
