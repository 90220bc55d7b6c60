#include "map/engine/runtime/vsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/msg_queue.h"
#include "platform/foundation/no_destructor.h"

namespace mapengine {

namespace {

// Reached from the socket thread, which may run on while the process exits.
platform::NoDestructor<CVHostResolver> g_defaultResolver;
std::atomic<CVHostResolver*> g_resolver{g_defaultResolver.get()};

bool sameHost(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void toGbk(const CVString& s, char* out, int capacity) {
    out[0] = 0;
    if (s.IsEmpty()) return;
    std::vector<char> bytes(static_cast<std::size_t>(WideToMultiByte(kCodePageGbk, s.GetData(), -1, nullptr)) + 1, 0);
    const int n = WideToMultiByte(kCodePageGbk, s.GetData(), -1, bytes.data());
    const int keep = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(out, bytes.data(), static_cast<std::size_t>(keep));
    out[keep] = 0;
}

}  // namespace

int CVHostResolver::Resolve(const char* host, unsigned int* address) {
    if (host == nullptr || host[0] == 0 || address == nullptr) return 0;
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) == 1) {
        *address = dotted.s_addr;
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
    *address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return 1;
}

void SetHostResolver(CVHostResolver* resolver) {
    g_resolver.store(resolver != nullptr ? resolver : g_defaultResolver.get());
}

CVHostResolver* GetHostResolver() { return g_resolver.load(); }

CVSocketMan* GetSocketMan() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    return man == nullptr ? nullptr : man->m_pSocketMan;
}

// ---- CVSocket ----

CVSocket::~CVSocket() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    m_nState = kStateNone;
}

int CVSocket::Create(int, void* context, EventProc callback) {
    {
        CVMutexLock lock(m_lock);
        m_pCallback = callback;
        m_pContext = context;
        if (m_nState != kStateKeptAlive) m_nState = kStateNone;
        m_commands.push_back(kCmdCreate);
    }
    if (CVSocketMan* man = GetSocketMan()) man->Wake();
    return 1;
}

int CVSocket::Connect(const CVString& host, int port) {
    char gbk[kMaxHostBytes + 1];
    toGbk(host, gbk, sizeof gbk);
    {
        CVMutexLock lock(m_lock);
        if (!(m_nState == kStateKeptAlive && sameHost(gbk, m_szHost) && port == m_nPort)) {
            m_nState = kStateNone;
            std::memcpy(m_szHost, gbk, sizeof m_szHost);
            m_nPort = port;
        }
        m_commands.push_back(kCmdConnect);
    }
    if (CVSocketMan* man = GetSocketMan()) man->Wake();
    return 0;
}

void CVSocket::Close() {
    {
        CVMutexLock lock(m_lock);
        m_commands.clear();
        m_commands.push_back(kCmdClose);
        m_bClosing = true;
    }
    if (CVSocketMan* man = GetSocketMan()) man->Wake();
}

bool CVSocket::IsClosing() {
    CVMutexLock lock(m_lock);
    return m_bClosing;
}

void CVSocket::AttachDescriptor(int fd, int state) {
    CVMutexLock lock(m_lock);
    m_commands.clear();
    m_bClosing = false;
    const int old = m_fd.exchange(fd);
    if (old >= 0 && old != fd) ::close(old);
    m_nState = state;
    m_nLastActivity = GetTickCount();
}

int CVSocket::GetPort() {
    CVMutexLock lock(m_lock);
    return m_nPort;
}

int CVSocket::Recv(void* buffer, int size) {
    CVMutexLock lock(m_lock);
    const int fd = m_fd.load();
    if (fd < 0 || m_nState == kStateWaiting) return -1;
    if (m_nState != kStateDataReady) {
        m_nState = kStateWaiting;
        return -2;
    }
    const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(size < 0 ? 0 : size), 0);
    m_nLastActivity = GetTickCount();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // Readiness that vanished: wait for the next.
        m_nState = kStateWaiting;
        return -2;
    }
    m_nState = n >= 1 ? kStateWaiting : kStateRecvFailed;
    return static_cast<int>(n);
}

int CVSocket::Send(const void* data, int length) {
    CVMutexLock lock(m_lock);
    const int fd = m_fd.load();
    if (fd < 0 || m_nState == kStateSending) return -1;
    // A peer that has gone must give an error here, never a signal.
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(length < 0 ? 0 : length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) n = 0;
    m_bSentWhole = length > 0 && n == length;
    m_nState = kStateSending;
    m_nLastActivity = GetTickCount();
    return static_cast<int>(n);
}

unsigned CVSocket::SetTimeout(unsigned ms) { return m_nTimeout.exchange(ms); }

void CVSocket::takeCommands(std::vector<int>& out) {
    out.clear();
    CVMutexLock lock(m_lock);
    out.swap(m_commands);
}

bool CVSocket::hasCommands() {
    CVMutexLock lock(m_lock);
    return !m_commands.empty();
}

void CVSocket::closeDescriptor() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    m_nState = kStateNone;
}

void CVSocket::notify() {
    EventProc callback = nullptr;
    void* context = nullptr;
    {
        CVMutexLock lock(m_lock);
        callback = m_pCallback;
        context = m_pContext;
    }
    if (callback != nullptr) callback(context);
}

void CVSocket::callOwner(const platform::RestartableThread::Run& run) {
    notify();
    // The system took the whole request: it is as good as sent, and waiting
    // for the descriptor to turn writable would only cost a pass. A send
    // that left bytes behind waits for writability as before. An owner that
    // destroyed the manager (and this socket with it) released the run:
    // nothing here is read again.
    while (!run.released() && m_nState.load() == kStateSending && m_bSentWhole.exchange(false)) {
        m_nState = kStateSent;
        notify();
    }
}

void CVSocket::newDescriptor() {
    const int old = m_fd.exchange(-1);
    if (old >= 0) ::close(old);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        linger off{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    m_fd = fd;
    m_bFresh = true;
}

bool CVSocket::beginConnect(const platform::RestartableThread::Run& run, int oldState, char* host, int* port) {
    // A kept connection whose reuse was given up after its create command
    // ran (another host or port) is still connected: start afresh.
    if (oldState != kStateKeptAlive && !m_bFresh && m_fd.load() >= 0) newDescriptor();
    m_bFresh = false;
    m_nState = kStateConnecting;
    if (m_fd.load() < 0) {
        m_nState = kStateConnectFailed;
        notify();
        return false;
    }
    if (oldState == kStateKeptAlive) {
        // The kept connection is reused: it is connected already, so the
        // owner hears so at once instead of after a wait for writability.
        // (A peer that closed it meanwhile shows in the reply's read.)
        m_nLastActivity = GetTickCount();
        m_nState = kStateConnected;
        callOwner(run);
        return false;
    }
    CVMutexLock lock(m_lock);
    std::memcpy(host, m_szHost, kMaxHostBytes + 1);
    *port = m_nPort;
    return true;
}

void CVSocket::finishConnect(bool resolved, unsigned int address, int port) {
    if (!resolved) {
        m_nState = kStateConnectFailed;
        notify();
        return;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    m_nLastActivity = GetTickCount();
    if (::connect(m_fd.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        m_nState = kStateConnectFailed;
        notify();
    }
}

// ---- CHostCache ----

int CHostCache::Lookup(const CVString& host, unsigned int* address) {
    CVMutexLock lock(m_lock);
    void* slot = nullptr;
    if (!CVMapStringToPtr::Lookup(host, slot)) return 0;
    const auto index = reinterpret_cast<std::intptr_t>(slot);
    if (index < 0 || index >= m_addresses.GetSize()) {
        RemoveKey(host);
        return 0;
    }
    if (address != nullptr) *address = m_addresses[static_cast<int>(index)];
    return 1;
}

int CHostCache::Add(const CVString& host, unsigned int address) {
    CVMutexLock lock(m_lock);
    void* slot = nullptr;
    if (CVMapStringToPtr::Lookup(host, slot)) {
        const auto index = reinterpret_cast<std::intptr_t>(slot);
        if (index >= 0 && index < m_addresses.GetSize()) {
            m_addresses[static_cast<int>(index)] = address;
            return 1;
        }
    }
    const int index = m_addresses.Add(address);
    if (index < 0) return 0;
    try {
        SetAt(host, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

// ---- CVSocketMan ----

// Through this: checks released(). A socket's owner, called back on the
// thread, may destroy the manager. Closed until the first Start: a command
// queued before it waits.
CVSocketMan::CVSocketMan()
    : m_thread(
          "map sockets", [this](Run& run) { serve(run); },
          platform::RestartableThread::Options{.wakeDescriptor = true, .startClosed = true}) {}

CVSocketMan::~CVSocketMan() { Stop(); }

int CVSocketMan::Init(int capacity) {
    {
        std::unique_lock<std::mutex> lock(m_listLock);
        // Every listed socket goes: none may still be served afterwards.
        m_nCount = 0;
        waitUntilNotServedLocked(lock, nullptr);
        EngineFree(m_pSockets);
        m_pSockets = nullptr;
        m_nCapacity = 0;
        if (capacity >= 1) {
            m_pSockets = static_cast<Entry*>(EngineAlloc(capacity * static_cast<int>(sizeof(Entry))));
            if (m_pSockets != nullptr) m_nCapacity = capacity;
        }
    }
    Wake();
    return m_nCapacity > 0 ? capacity : 0;
}

int CVSocketMan::AddSocket(CVSocket* socket) {
    if (socket == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Listed once however often its owner starts: a second entry would
        // outlive the one removal its owner makes before it goes.
        for (int i = 0; i < m_nCount; ++i)
            if (m_pSockets[i].socket == socket) return 1;
        if (m_nCount >= m_nCapacity) return 0;
        m_pSockets[m_nCount++] = Entry{socket, ++m_nNextId};
    }
    Wake();
    return 1;
}

int CVSocketMan::RemoveSocket(CVSocket* socket) {
    int removed = 0;
    {
        std::unique_lock<std::mutex> lock(m_listLock);
        int kept = 0;
        for (int i = 0; i < m_nCount; ++i) {
            if (m_pSockets[i].socket == socket) {
                removed = 1;
                continue;
            }
            m_pSockets[kept++] = m_pSockets[i];
        }
        m_nCount = kept;
        waitUntilNotServedLocked(lock, socket);
    }
    Wake();
    return removed;
}

void CVSocketMan::waitUntilNotServedLocked(std::unique_lock<std::mutex>& lock, const CVSocket* socket) {
    // From a callback the thread is serving the socket itself.
    if (m_thread.onThread()) return;
    m_servedChanged.wait(lock, [&] { return m_pServed == nullptr || (socket != nullptr && m_pServed != socket); });
}

int CVSocketMan::GetCount() {
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_nCount;
}

int CVSocketMan::Start() { return m_thread.start() ? 1 : 0; }

void CVSocketMan::StopThread() { m_thread.stop(); }

void CVSocketMan::Stop() {
    // False: the manager was destroyed from its own callback meanwhile.
    if (!m_thread.close()) return;
    std::lock_guard<std::mutex> lock(m_listLock);
    EngineFree(m_pSockets);
    m_pSockets = nullptr;
    m_nCount = m_nCapacity = 0;
}

CVString CVSocketMan::GetProxy() { return m_strProxy; }

void CVSocketMan::Wake() {
    m_thread.wake();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_hookLock);
        hook = m_afterWake;
    }
    if (hook) hook();
}

void CVSocketMan::SetAfterReadForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_hookLock);
    m_afterRead = std::move(hook);
}

void CVSocketMan::SetAfterWakeForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_hookLock);
    m_afterWake = std::move(hook);
}

bool CVSocketMan::WaitForPasses(unsigned long n, int realTimeoutMs) {
    for (int waited = 0; m_nPasses.load() < n; waited += 1) {
        if (waited >= realTimeoutMs) return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
    }
    return true;
}

void CVSocketMan::serve(Run& run) {
    // The lock is held from the end of one pass into the start of the next,
    // so a waiting caller is never met by a release and an instant retake.
    std::unique_lock<std::mutex> lock(m_listLock);
    bool owed = false;      // commands taken since the last pass that ran them all
    bool handBack = false;  // a stop cut the pass short with commands owed
    while (!run.stopping()) {
        // A wake from here on makes the descriptor readable again; what was
        // queued before it (a command, a list change) is seen below.
        if (run.takeWake()) owed = true;
        CVMainGlobalMan* man = GetMainGlobalMan();
        CMsgQueue* queue = man == nullptr ? nullptr : man->m_pMsgQueue;
        if (queue != nullptr && queue->IsStopped()) {
            // Idle while the engine is stopped; a stop still ends the wait.
            unlockAndSignal(lock);
            pollfd wake{run.wakeDescriptor(), POLLIN, 0};
            ::poll(&wake, 1, kPassWaitMs);
            lock.lock();
            continue;
        }
        bool cut = false;
        if (!pass(run, lock, cut)) {
            // Released: the lock may be freed with the manager.
            lock.release();
            return;
        }
        if (cut) {
            handBack = owed;
            break;
        }
        owed = false;
        ++m_nPasses;
    }
    unlockAndSignal(lock);
    // The commands of the sockets after the stopping callback were taken with
    // the wake: a wake during this run's stop hands them to the next thread,
    // which starts once that stop has ended.
    if (handBack) m_thread.wake();
}

bool CVSocketMan::listedLocked(unsigned long id) const {
    for (int i = 0; i < m_nCount; ++i)
        if (m_pSockets[i].id == id) return true;
    return false;
}

void CVSocketMan::snapshotLocked(std::vector<Ref>& refs) const {
    refs.clear();
    for (int i = 0; i < m_nCount; ++i) refs.push_back(Ref{m_pSockets[i].socket, m_pSockets[i].id, -1});
}

bool CVSocketMan::commandsAfterLocked(const std::vector<Ref>& refs, std::size_t k) const {
    for (std::size_t j = k + 1; j < refs.size(); ++j)
        if (listedLocked(refs[j].id) && refs[j].socket->hasCommands()) return true;
    return false;
}

std::size_t CVSocketMan::serveNextLocked(const std::vector<Ref>& refs, std::size_t from) {
    std::size_t k = from;
    while (k < refs.size() && !listedLocked(refs[k].id)) ++k;
    const CVSocket* next = k < refs.size() ? refs[k].socket : nullptr;
    if (next != m_pServed) {
        m_bServedChanged = m_bServedChanged || m_pServed != nullptr;
        m_pServed = next;
    }
    return k;
}

void CVSocketMan::unlockAndSignal(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    if (!m_bServedChanged) return;
    m_bServedChanged = false;
    m_servedChanged.notify_all();
}

bool CVSocketMan::runCommands(Run& run, const Ref& ref) {
    CVSocket* s = ref.socket;
    std::vector<int>& commands = m_commandsTaken;
    s->takeCommands(commands);
    // Each command may call the owner, who may destroy the manager (and the
    // commands with it): the run is then released, and the check after each
    // command comes before anything of the manager, the loop's bound
    // included, is read again.
    for (std::size_t c = 0; c < commands.size(); ++c) {
        switch (commands[c]) {
            case CVSocket::kCmdClose:
                if (s->m_nState != CVSocket::kStateKeptAlive) s->closeDescriptor();
                {
                    CVMutexLock socketLock(s->m_lock);
                    s->m_bClosing = false;
                }
                break;
            case CVSocket::kCmdCreate:
                if (s->m_nState != CVSocket::kStateKeptAlive) s->newDescriptor();
                break;
            case CVSocket::kCmdConnect: {
                char host[CVSocket::kMaxHostBytes + 1];
                int port = 0;
                if (!s->beginConnect(run, s->m_nState.load(), host, &port)) break;
                unsigned int address = 0;
                CVMainGlobalMan* man = GetMainGlobalMan();
                CHostCache* cache = man == nullptr ? nullptr : man->m_pHostCache;
                const CVString hostText(host);
                // A dotted address is read as it is: no lookup, so no stop
                // lets the thread go for it.
                in_addr dotted{};
                bool resolved = inet_pton(AF_INET, host, &dotted) == 1;
                if (resolved) {
                    address = dotted.s_addr;
                } else {
                    resolved = cache != nullptr && cache->Lookup(hostText, &address);
                }
                if (!resolved) {
                    // The lookup may take long: nobody waits for this socket
                    // meanwhile, and it is served again only if still listed.
                    // A stop meanwhile lets the thread go rather than wait for
                    // the lookup; afterwards the thread touches nothing here.
                    std::unique_lock<std::mutex> lock(m_listLock);
                    m_pServed = nullptr;
                    m_bServedChanged = true;
                    unlockAndSignal(lock);
                    // A stop already asked skips the lookup: the connect
                    // fails, and the thread ends after this pass.
                    if (run.enterOutsideWait()) {
                        resolved = GetHostResolver()->Resolve(host, &address) != 0;
                        if (!run.leaveOutsideWait()) return false;
                    }
                    lock.lock();
                    if (!listedLocked(ref.id)) return true;
                    m_pServed = s;
                    lock.unlock();
                    if (resolved && cache != nullptr) cache->Add(hostText, address);
                }
                s->finishConnect(resolved, address, port);
                break;
            }
            default: break;
        }
        if (run.released()) return false;
    }
    return true;
}

bool CVSocketMan::pass(Run& run, std::unique_lock<std::mutex>& lock, bool& cut) {
    // A stop from a callback ends the pass after that callback; cut says
    // that sockets after it were left with commands (none left: nothing to
    // hand back, and no thread starts again for them).
    const auto next = [&](std::size_t k) { return serveNextLocked(m_refs, run.stopping() ? m_refs.size() : k + 1); };
    std::vector<Ref>& refs = m_refs;
    snapshotLocked(refs);
    for (std::size_t k = serveNextLocked(refs, 0); k < refs.size(); k = next(k)) {
        unlockAndSignal(lock);
        if (!runCommands(run, refs[k])) return false;
        lock.lock();
        if (run.stopping() && commandsAfterLocked(refs, k)) cut = true;
    }
    if (run.stopping()) return true;
    std::function<void()> afterRead;
    {
        std::lock_guard<std::mutex> hookLock(m_hookLock);
        afterRead = m_afterRead;
    }
    if (afterRead) {
        unlockAndSignal(lock);
        afterRead();
        lock.lock();
    }

    // Each socket waits only for what its state waits for; the wake
    // descriptor ends the wait when an owner queues a command (a callback
    // above included) or the list changes, or a stop is asked. The set is
    // made from the list as it is now.
    std::vector<pollfd>& fds = m_fds;
    fds.clear();
    fds.push_back(pollfd{run.wakeDescriptor(), POLLIN, 0});
    snapshotLocked(refs);
    for (Ref& r : refs) {
        const int fd = r.socket->m_fd.load();
        if (fd < 0) continue;
        short events = 0;
        switch (r.socket->m_nState.load()) {
            case CVSocket::kStateConnecting: events = POLLIN | POLLOUT; break;
            case CVSocket::kStateWaiting:
            case CVSocket::kStateKeptAlive: events = POLLIN; break;
            case CVSocket::kStateSending: events = POLLOUT; break;
            default: break;
        }
        if (events == 0) continue;
        r.pollIndex = static_cast<int>(fds.size());
        fds.push_back(pollfd{fd, events, 0});
    }
    unlockAndSignal(lock);

    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), m_nPassWaitMs.load());

    // A descriptor polled above may belong to a socket removed since: only
    // the sockets still listed are served.
    lock.lock();
    for (std::size_t k = serveNextLocked(refs, 0); k < refs.size(); k = next(k)) {
        unlockAndSignal(lock);
        const Ref& r = refs[k];
        if (ready > 0 && r.pollIndex > 0) serveEvents(run, r.socket, fds[static_cast<std::size_t>(r.pollIndex)]);
        if (run.released()) return false;
        checkTimeout(r.socket, GetTickCount());
        if (run.released()) return false;
        lock.lock();
    }
    return true;
}

void CVSocketMan::serveEvents(const Run& run, CVSocket* s, const pollfd& p) {
    if (p.revents == 0) return;
    if (s->m_fd.load() != p.fd) return;  // closed meanwhile
    const bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
    const bool writable = p.revents & (POLLOUT | POLLERR | POLLHUP);
    const int state = s->m_nState.load();
    if (readable && state == CVSocket::kStateWaiting) {
        s->m_nState = CVSocket::kStateDataReady;
        s->callOwner(run);
        return;
    }
    if (readable && state == CVSocket::kStateConnecting) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(p.fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN) {
            s->m_nState = CVSocket::kStateConnectFailed;
            s->notify();
            return;
        }
    }
    if (writable && state == CVSocket::kStateSending) {
        s->m_nState = CVSocket::kStateSent;
        s->callOwner(run);
    } else if (writable && state == CVSocket::kStateConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        const bool ok = ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        s->m_nState = ok ? CVSocket::kStateConnected : CVSocket::kStateConnectFailed;
        s->callOwner(run);
    } else if (readable && state == CVSocket::kStateKeptAlive) {
        // The peer closed an idle connection, or sent bytes that no
        // request asked for: either way the connection is out of step.
        s->closeDescriptor();
    }
}

void CVSocketMan::checkTimeout(CVSocket* s, unsigned now) {
    if (s->m_fd.load() < 0) return;
    const unsigned elapsed = now - s->m_nLastActivity.load();
    const unsigned timeout = s->m_nTimeout.load();
    switch (s->m_nState.load()) {
        case CVSocket::kStateConnecting:
            if (elapsed > timeout / 2) {
                s->m_nState = CVSocket::kStateConnectFailed;
                s->notify();
            }
            break;
        case CVSocket::kStateDataReady:
        case CVSocket::kStateWaiting:
            if (elapsed > timeout) {
                s->m_nState = CVSocket::kStateRecvFailed;
                s->notify();
            }
            break;
        case CVSocket::kStateSending:
            if (elapsed > timeout) {
                s->m_nState = CVSocket::kStateSendTimeout;
                s->notify();
            }
            break;
        case CVSocket::kStateKeptAlive:
            if (elapsed > CVSocket::kIdleLimitMs) s->closeDescriptor();
            break;
        default: break;
    }
}

}  // namespace mapengine
