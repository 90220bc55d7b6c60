#pragma once

// The engine's TCP connections and the one thread that serves them.
//
// Owners (the HTTP clients) queue commands on a CVSocket (create, connect,
// close) from any thread; the socket manager's thread executes them, resolves
// host names (host cache first, then the resolver seam), waits on every
// descriptor with poll(), moves each socket through its states, enforces the
// time-outs on the clock seam and calls the owner's callback after each state
// change it makes. The owner reads and writes inside that callback.
//
// Locks, in the order they are taken: the manager's list lock, then an
// owner's locks, then a socket's lock (held only for a command queue or a
// read/write, never across a callback). The host cache has its own lock.
// The thread is stopped and joined by Stop (and by the destructor).

#include <atomic>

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

    // Socket thread only.
    void takeCommands(CVArray<int>& out);
    void closeDescriptor();
    void newDescriptor();
    void executeConnect(int oldState);
    void notify();

    EventProc m_pCallback = nullptr;
    CVArray<int> m_commands;                // guarded by m_lock
    char m_szHost[kMaxHostBytes + 1] = {};  // guarded by m_lock
    int m_nPort = 0;                        // guarded by m_lock
    bool m_bClosing = false;                // guarded by m_lock
    std::atomic<int> m_fd{-1};
    CVMutex m_lock;
    std::atomic<int> m_nState{kStateNone};
    void* m_pContext = nullptr;  // guarded by m_lock
    std::atomic<unsigned> m_nTimeout{kDefaultTimeoutMs};
    std::atomic<unsigned> m_nLastActivity{0};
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
    int AddSocket(CVSocket* socket);
    int RemoveSocket(CVSocket* socket);
    int Start();
    // Stops and joins the socket thread, then frees the list.
    void Stop();
    CVString GetProxy();
    int GetConnectStatus() const { return eConnected; }
    int GetCount();

    // Wakes the thread for a new command (owners call it after queueing).
    void Wake();
    // Passes the thread has completed; tests wait on them.
    unsigned long Passes() const { return m_nPasses.load(); }
    bool WaitForPasses(unsigned long n, int realTimeoutMs);

    static void* ThreadProc(void* self);

private:
    void run();
    void pass();

    CVSocket** m_pSockets = nullptr;  // guarded by m_listLock
    int m_nCount = 0;                 // guarded by m_listLock
    int m_nCapacity = 0;              // guarded by m_listLock
    CVString m_strProxy;
    CVMutex m_listLock;
    CVThread m_thread;
    std::atomic<bool> m_bQuit{false};
    std::atomic<unsigned long> m_nPasses{0};
    int m_wakeFd = -1;
};

// The running engine's socket manager (from the global object), or null.
CVSocketMan* GetSocketMan();

}  // namespace mapengine
