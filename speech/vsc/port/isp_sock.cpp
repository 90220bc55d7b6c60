#include "speech/vsc/port/isp_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "speech/vsc/port/logger.h"

namespace {

struct isp_sock_unit {
    int fd = -1;
    int handle = 0;  // set under g_list_mutex before the unit is listed
    std::atomic<int> state{ISP_SOCK_CREATED};
    std::atomic<int> error{0};
    // Send ring: callers append under send_mutex, the socket thread drains.
    // `queued` hands the bytes over (release on append, acquire on drain).
    std::unique_ptr<char[]> ring;
    std::atomic<uint32_t> queued{0};
    uint32_t write_offset = 0;  // under send_mutex
    uint32_t read_offset = 0;   // socket thread only
    std::mutex send_mutex;
    int idle_timeout = -1;
    std::atomic<uint32_t> last_activity{0};
    int connect_timeout = -1;
    std::atomic<uint32_t> connect_start{0};
    ispevent* ev_connect = nullptr;
    ispevent* ev_send = nullptr;
    ispevent* ev_recv = nullptr;
    std::atomic<int> readable{0};
    std::atomic<int> closing{0};  // the owner closes it: what it sent must still leave
    // Set by the close before the state becomes CLOSING: whether the socket
    // thread still sends what the owner sent, and from when it counts the
    // drain's deadline.
    std::atomic<bool> drain{false};
    std::atomic<uint32_t> close_start{0};
    // An attach the stopped layer refused: the descriptor stays the caller's.
    std::atomic<bool> given_back{false};
    bool want_write = false;  // socket thread only
    bool hangup = false;      // socket thread only: stop polling a hung-up socket

    ~isp_sock_unit() {
        ispevent_destroy(ev_connect);
        ispevent_destroy(ev_send);
        ispevent_destroy(ev_recv);
        if (fd >= 0 && !given_back.load()) close(fd);
    }
};

using unit_ptr = std::shared_ptr<isp_sock_unit>;

std::mutex g_list_mutex;
// Newest first, guarded by g_list_mutex. Never destroyed: the socket thread
// may still run while the process exits.
std::vector<unit_ptr>& g_units = *new std::vector<unit_ptr>;
// The last handle given out, guarded by g_list_mutex. Handles are not
// descriptors: a stop of the layer closes the descriptors of the sockets it
// fails while their owners still hold them, and the next socket may get the
// same descriptor number. Counting on, a handle comes back only after
// INT_MAX sockets, and never while one listed socket still has it.
int g_last_handle = 0;

void socket_thread(platform::RestartableThread::Run& run);

// The socket thread: started by isp_sock_init or the first job, closed by
// isp_sock_fini (a job handed over then is refused: no socket opens until
// the next isp_sock_init). Never destroyed: it may still run while the
// process exits.
platform::RestartableThread& g_thread =
    *new platform::RestartableThread("speech sockets", socket_thread, {.wakeDescriptor = true});

unit_ptr find_unit(int sock) {
    if (sock <= 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_list_mutex);
    for (auto& u : g_units)
        if (u->handle == sock) return u;
    return nullptr;
}

// Gives the unit its handle and lists it first; returns the handle.
int list_unit(const unit_ptr& u) {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    auto taken = [](int handle) {
        for (auto& listed : g_units)
            if (listed->handle == handle) return true;
        return false;
    };
    do {
        g_last_handle = g_last_handle == INT_MAX ? 1 : g_last_handle + 1;
    } while (taken(g_last_handle));
    u->handle = g_last_handle;
    g_units.insert(g_units.begin(), u);
    return u->handle;
}

// The test hooks (isp_sock.h), guarded by g_hook_mutex, which is taken with
// no other lock. Never destroyed: the socket thread may still run at exit.
std::mutex g_hook_mutex;
std::function<void()>& g_after_read = *new std::function<void()>;
std::function<void()>& g_after_wake = *new std::function<void()>;

void call_hook(const std::function<void()>& slot) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = slot;
    }
    if (hook) hook();
}

std::function<void()> swap_hook(std::function<void()>& slot, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    std::swap(slot, hook);
    return hook;
}

// False when the layer is stopped.
bool wake_thread() {
    bool woken = g_thread.wake();
    call_hook(g_after_wake);
    return woken;
}

void unlist(const unit_ptr& u) {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    for (auto it = g_units.begin(); it != g_units.end(); ++it)
        if (*it == u) {
            g_units.erase(it);
            return;
        }
}

void signal_events(isp_sock_unit& u) {
    ispevent_set(u.ev_connect);
    ispevent_set(u.ev_send);
    ispevent_set(u.ev_recv);
}

void set_linger(int fd) {
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

// Bytes the kernel still holds for the peer: not sent yet, or sent and not
// acknowledged. A zero-linger close throws them away. After a reset the count
// stays where it was: it says nothing once the peer is gone.
int held_by_kernel(int fd) {
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

// Whether the peer can still take bytes: no socket error and no hang-up (a
// reset shuts both directions).
bool peer_can_receive(int fd) {
    struct pollfd p = {fd, 0, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

void drop_ring(isp_sock_unit& u) {
    std::lock_guard<std::mutex> lock(u.send_mutex);
    u.queued.store(0, std::memory_order_release);
    u.read_offset = u.write_offset = 0;
}

// Drains the ring as far as the socket takes it.
void drain_ring(isp_sock_unit& u) {
    u.want_write = false;
    while (u.queued.load(std::memory_order_acquire) > 0) {
        uint32_t queued = u.queued.load(std::memory_order_acquire);
        uint32_t chunk = ISP_SOCK_RING_SIZE - u.read_offset;
        if (chunk > queued) chunk = queued;
        ssize_t n = send(u.fd, u.ring.get() + u.read_offset, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            logger_debug("socket_thread| hd 0x%x send out %d bytes.", u.handle, (int)n);
            u.read_offset = (u.read_offset + (uint32_t)n) % ISP_SOCK_RING_SIZE;
            u.queued.fetch_sub((uint32_t)n, std::memory_order_acq_rel);
            ispevent_set(u.ev_send);
            if ((uint32_t)n < chunk) {
                u.want_write = true;
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            u.want_write = true;
            return;
        }
        u.error.store(vsp_map_errno(n < 0 ? errno : EPIPE));
        // The bytes can no longer leave: drop them so waiters and close go on.
        drop_ring(u);
        ispevent_set(u.ev_send);
        ispevent_set(u.ev_recv);
        return;
    }
}

// A connect ends only while the owner has not closed the socket meanwhile:
// writing over CLOSING would keep the unit listed, and its descriptor open,
// for good.
void settle_connect(isp_sock_unit& u, int outcome) {
    int connecting = ISP_SOCK_CONNECTING;
    u.state.compare_exchange_strong(connecting, outcome);
}

void examine(isp_sock_unit& u, short revents) {
    int state = u.state.load();
    uint32_t now = vsp_tick_ms();
    if (state == ISP_SOCK_CONNECTING) {
        if (revents == 0) {
            if (u.connect_timeout >= 0 && now - u.connect_start.load() >= (uint32_t)u.connect_timeout) {
                u.error.store(VSP_ERR_TIME_OUT);
                settle_connect(u, ISP_SOCK_FAILED);
                logger_debug("socket_thread| hd 0x%x conn timeout", u.handle);
                ispevent_set(u.ev_connect);
            }
            return;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(u.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = -1;
        if (err != 0 || (revents & (POLLERR | POLLHUP))) {
            u.error.store(err == 0 ? -1 : (err > 0 ? vsp_map_errno(err) : err));
            settle_connect(u, ISP_SOCK_FAILED);
            logger_debug("socket_thread| hd 0x%x conn err %d", u.handle, u.error.load());
            ispevent_set(u.ev_connect);
        } else if (revents & POLLOUT) {
            u.error.store(0);
            settle_connect(u, ISP_SOCK_CONNECTED);
            u.last_activity.store(now);
            logger_debug("socket_thread| hd 0x%x conn ok", u.handle);
            ispevent_set(u.ev_connect);
        }
        return;
    }
    if (state == ISP_SOCK_CONNECTED || state == ISP_SOCK_CLOSING) {
        if (revents == 0) {
            if (state == ISP_SOCK_CONNECTED && u.idle_timeout >= 0 &&
                now - u.last_activity.load() >= (uint32_t)u.idle_timeout) {
                u.error.store(VSP_ERR_TIME_OUT);
                logger_debug("socket_thread| hd 0x%x snd rcv timeout", u.handle);
                ispevent_set(u.ev_recv);
            }
            return;
        }
        if (revents & POLLIN) {
            logger_debug("socket_thread| hd 0x%x snd rcv got recv", u.handle);
            u.readable.store(1);
            ispevent_set(u.ev_recv);
        }
        if (revents & POLLOUT) {
            logger_debug("socket_thread| hd 0x%x snd rcv got send", u.handle);
            ispevent_set(u.ev_send);
        }
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            logger_debug("socket_thread| hd 0x%x snd rcv got exception", u.handle);
            u.hangup = true;
            u.readable.store(1);
            ispevent_set(u.ev_recv);
        }
    }
}

// Whether a unit its owner closed may let go of its descriptor: what the
// owner sent has reached the peer, or never can (a socket error, a reset or
// hang-up, the drain's deadline), and is dropped then.
bool close_finished(isp_sock_unit& u) {
    if (u.drain.load() && u.error.load() == 0 && peer_can_receive(u.fd) &&
        vsp_tick_ms() - u.close_start.load() < (uint32_t)ISP_SOCK_CLOSE_DRAIN_MS) {
        drain_ring(u);
        return u.queued.load() == 0 && held_by_kernel(u.fd) == 0;
    }
    uint32_t left = u.queued.load();
    if (left > 0 || u.drain.load())
        logger_warning("socket_thread| hd 0x%x drop %u unsent bytes.", u.handle, left + (uint32_t)held_by_kernel(u.fd));
    drop_ring(u);
    return true;
}

// Whoever still waits on a socket learns that it is gone.
void fail_listed() {
    std::vector<unit_ptr> left;
    {
        std::lock_guard<std::mutex> lock(g_list_mutex);
        left.swap(g_units);
    }
    for (auto& u : left) {
        // What an owner sent before it closed is not broken off: the ring
        // gives what the kernel takes now, and the kernel sends that on its
        // own after the close (lingering off) instead of dropping it.
        int state = u->state.load();
        bool draining = state == ISP_SOCK_CONNECTED || (state == ISP_SOCK_CLOSING && u->drain.load());
        if (u->closing.load() && draining && u->error.load() == 0 && peer_can_receive(u->fd)) {
            drain_ring(*u);
            struct linger lg = {0, 0};
            setsockopt(u->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        int none = 0;
        u->error.compare_exchange_strong(none, VSP_SOCK_ESHUTDOWN);
        if (state == ISP_SOCK_CONNECTING || state == ISP_SOCK_CONNECTED) u->state.store(ISP_SOCK_FAILED);
        signal_events(*u);
    }
}

// The body of the socket thread: one round per poll, every 10 ms while a
// socket connects, sends or drains (the deadlines and the rings are looked at
// each round), and only on a job (the run's wake descriptor) while none does.
void socket_thread(platform::RestartableThread::Run& run) {
    ispthread_counted counted;
    std::vector<unit_ptr> units, served;
    std::vector<struct pollfd> fds;
    for (;;) {
        // A stop leaves the job untaken (it starts the next thread). The take
        // comes before the list is read: a job that comes after it makes the
        // descriptor readable again and wakes the poll below, as a stop does.
        if (run.stopping()) break;
        run.takeWake();
        {
            std::lock_guard<std::mutex> lock(g_list_mutex);
            units = g_units;
        }
        served.clear();
        fds.clear();
        for (auto& u : units) {
            int state = u->state.load();
            if (state == ISP_SOCK_CLOSING && close_finished(*u)) {
                unlist(u);
                signal_events(*u);
                logger_debug("socket_thread| close sock 0x%x", u->handle);
                continue;  // the descriptor closes when the last holder lets go
            }
            if (state < ISP_SOCK_CONNECTING || state > ISP_SOCK_CLOSING) continue;
            struct pollfd p = {u->fd, 0, 0};
            if (state == ISP_SOCK_CONNECTING) {
                p.events |= POLLOUT;
            } else {
                drain_ring(*u);
                if (u->want_write) p.events |= POLLOUT;
                if (!u->readable.load()) p.events |= POLLIN;
            }
            // A hung-up socket reports itself on every poll; leave it out so the
            // thread does not spin until its owner closes it.
            if (u->hangup) p.fd = -1;
            served.push_back(u);
            fds.push_back(p);
        }
        // A unit that left the list in this round lets go of its descriptor
        // now, not after the poll.
        units.clear();
        call_hook(g_after_read);
        fds.push_back({run.wakeDescriptor(), POLLIN, 0});
        int n = poll(fds.data(), fds.size(), served.empty() ? -1 : 10);
        for (size_t i = 0; i < served.size(); ++i) examine(*served[i], n > 0 ? fds[i].revents : 0);
    }
    fail_listed();
}

// A unit for `fd` with its send ring and events; nothing when memory runs
// out, and the unit closes fd as it goes.
unit_ptr make_unit(int fd) {
    auto u = std::make_shared<isp_sock_unit>();
    u->fd = fd;
    u->ring.reset(new (std::nothrow) char[ISP_SOCK_RING_SIZE]);
    u->ev_connect = ispevent_create();
    u->ev_send = ispevent_create();
    u->ev_recv = ispevent_create();
    if (!u->ring || !u->ev_connect || !u->ev_send || !u->ev_recv) return nullptr;
    return u;
}

}  // namespace

int isp_sock_init() { return g_thread.start() ? 0 : VSP_ERR_THREAD; }

int isp_sock_fini() {
    g_thread.close();
    return 0;
}

int isp_sock_open(int type) {
    int fd = socket(AF_INET, (type == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logger_error("isp_socket_open | leave, socket() failed, err = %d.", vsp_map_errno(errno));
        return -1;
    }
    int size = ISP_SOCK_SNDBUF;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    socklen_t len = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
    logger_debug("_isp_socket_open | get sendbuf size = %d.", size);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    unit_ptr u = make_unit(fd);
    if (!u) return -1;
    // Listed first: a stop that ends the thread after this wake fails the
    // socket with the others.
    int handle = list_unit(u);
    if (!wake_thread()) {
        unlist(u);
        logger_error("isp_socket_open | leave, the socket layer is stopped.");
        return -1;
    }
    return handle;
}

int isp_sock_attach(int fd) {
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    unit_ptr u = make_unit(fd);
    if (!u) return -1;
    u->state.store(ISP_SOCK_CONNECTED);
    u->last_activity.store(vsp_tick_ms());
    int handle = list_unit(u);
    if (!wake_thread()) {
        // The layer is stopped: the descriptor stays the caller's.
        unlist(u);
        u->given_back.store(true);
        return -1;
    }
    return handle;
}

int _isp_socket_connect(int sock, const char* address, int port, int connect_timeout_ms) {
    unit_ptr u = find_unit(sock);
    if (!u) return VSP_SOCK_ENOTSOCK;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = vsp_htons((uint16_t)port);
    int err = 0;
    if (!address || inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        err = vsp_map_errno(EINVAL);
    } else if (connect(u->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        err = vsp_map_errno(errno);
        if (err == VSP_SOCK_EINPROGRESS || err == VSP_SOCK_EALREADY) err = 0;
    }
    if (err == 0) {
        u->error.store(0);
        u->connect_timeout = connect_timeout_ms;
        u->connect_start.store(vsp_tick_ms());
        u->state.store(ISP_SOCK_CONNECTING);
    } else {
        u->error.store(err);
        u->state.store(ISP_SOCK_FAILED);
        logger_error("_isp_socket_connect| leave, connect failed with error %d.", err);
    }
    wake_thread();
    return u->error.load();
}

int isp_sock_connect(int sock, const char* address, int port, uint32_t wait_ms) {
    unit_ptr u = find_unit(sock);
    if (!u) {
        logger_error("isp_sock_connect| leave, invalid sock handle 0x%x.", sock);
        return VSP_SOCK_ENOTSOCK;
    }
    int state = u->state.load();
    if (state == ISP_SOCK_CREATED) {
        int err = _isp_socket_connect(sock, address, port, -1);
        if (err != 0) return err;
    } else if (state != ISP_SOCK_CONNECTING) {
        logger_debug("isp_sock_connect | hd 0x%x connected already.", sock);
        return u->error.load();
    }
    int ret = isp_sock_wait(sock, ISP_WAIT_CONNECT, wait_ms);
    if (ret == 0) set_linger(u->fd);
    return ret;
}

int isp_sock_send(int sock, const void* data, int length, uint32_t /*timeout_ms*/, int* sent) {
    if (sent) *sent = 0;
    unit_ptr u = find_unit(sock);
    if (!u) return VSP_SOCK_ENOTSOCK;
    int state = u->state.load();
    if (state != ISP_SOCK_CONNECTING && state != ISP_SOCK_CONNECTED) {
        logger_error("_isp_sock_send| leave, not connected.");
        return VSP_SOCK_ENOTCONN;
    }
    // An error the socket thread met while sending earlier is reported here,
    // instead of queueing bytes that can never leave.
    int err = u->error.load();
    if (err != 0) return err;
    if (!data || length <= 0) return 0;
    {
        std::lock_guard<std::mutex> lock(u->send_mutex);
        uint32_t left = ISP_SOCK_RING_SIZE - u->queued.load(std::memory_order_acquire);
        if ((uint32_t)length > left) {
            logger_error("_isp_sock_send| leave, not enough send buffer, need %d, left %u.", length, left);
            return VSP_SOCK_ENOBUFS;
        }
        auto* src = static_cast<const char*>(data);
        uint32_t first = ISP_SOCK_RING_SIZE - u->write_offset;
        if (first > (uint32_t)length) first = (uint32_t)length;
        vsp_memcpy(u->ring.get() + u->write_offset, src, (int)first);
        vsp_memcpy(u->ring.get(), src + first, length - (int)first);
        u->write_offset = (u->write_offset + (uint32_t)length) % ISP_SOCK_RING_SIZE;
        u->queued.fetch_add((uint32_t)length, std::memory_order_acq_rel);
    }
    u->last_activity.store(vsp_tick_ms());
    if (sent) *sent = length;
    return 0;
}

int _isp_sock_recv(int sock, void* buffer, int length, uint32_t, int* received) {
    if (received) *received = 0;
    unit_ptr u = find_unit(sock);
    if (!u) return VSP_SOCK_ENOTSOCK;
    if (length <= 0) return 0;
    for (;;) {
        ssize_t n = recv(u->fd, buffer, (size_t)length, MSG_DONTWAIT);
        if (n == 0) {
            u->state.store(ISP_SOCK_FAILED);
            u->error.store(VSP_SOCK_ESHUTDOWN);
            logger_warning("_isp_sock_recv| leave for socket closed.");
            return VSP_SOCK_ESHUTDOWN;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
                u->readable.store(0);
                return 0;
            }
            int err = vsp_map_errno(errno);
            u->error.store(err);
            logger_error("_isp_sock_recv| leave for error %d.", err);
            return err;
        }
        if (received) *received = (int)n;
        u->last_activity.store(vsp_tick_ms());
        if (n < length) {
            u->readable.store(0);
        } else {
            u->readable.store(1);
            ispevent_set(u->ev_recv);
        }
        return 0;
    }
}

int isp_sock_recv(int sock, void* buffer, int length, uint32_t timeout_ms, int* received) {
    int total = 0;
    if (received) *received = 0;
    uint32_t start = vsp_tick_ms();
    for (;;) {
        int got = 0;
        int ret = _isp_sock_recv(sock, static_cast<char*>(buffer) + total, length - total, 0, &got);
        total += got;
        if (received) *received = total;
        if (ret != 0) return ret;
        if (total >= length) return 0;
        if (timeout_ms == 0) return VSP_ERR_TIME_OUT;
        uint32_t spent = vsp_tick_ms() - start;
        if (spent >= timeout_ms) return VSP_ERR_TIME_OUT;
        ret = isp_sock_wait(sock, ISP_WAIT_RECV, timeout_ms - spent);
        if (ret != 0) return ret;
    }
}

int isp_sock_wait(int sock, int kind, uint32_t timeout_ms) {
    unit_ptr u = find_unit(sock);
    if (!u) return VSP_SOCK_ENOTSOCK;
    ispevent* ev = nullptr;
    if (kind == ISP_WAIT_CONNECT) {
        int state = u->state.load();
        if (state == ISP_SOCK_CONNECTED) return 0;
        // A failed connect keeps reporting its error, not just to the first wait.
        if (state == ISP_SOCK_FAILED) return u->error.load();
        ev = u->ev_connect;
    } else {
        ev = kind == ISP_WAIT_SEND ? u->ev_send : u->ev_recv;
    }
    int ret = ispevent_wait(ev, timeout_ms);
    if (ret != 0) {
        if (kind == ISP_WAIT_RECV && ret == VSP_ERR_TIME_OUT) u->readable.store(0);
        return ret;
    }
    return u->error.load();
}

int isp_sock_close(int sock) {
    unit_ptr u = find_unit(sock);
    if (!u) {
        logger_error("isp_sock_close| leave, invalid sock handle 0x%x.", sock);
        return VSP_SOCK_ENOTSOCK;
    }
    u->closing.store(1);
    const uint32_t start = vsp_tick_ms();
    const bool drain = u->state.load() == ISP_SOCK_CONNECTED && u->error.load() == 0;
    // The queued bytes leave the ring, then the kernel: closing drops the
    // connection at once (zero linger), with whatever the peer has not
    // acknowledged yet (a message's last segment that waits for the
    // acknowledgement of its first, for one). The caller waits for that only
    // while the peer can still take them, and on the main thread only for a
    // frame or two: the socket thread finishes the drain.
    const uint32_t limit = platform::isMainThread() ? ISP_SOCK_CLOSE_MAIN_WAIT_MS : ISP_SOCK_CLOSE_DRAIN_MS;
    while (drain && u->error.load() == 0 && u->state.load() == ISP_SOCK_CONNECTED && peer_can_receive(u->fd)) {
        uint32_t in_ring = u->queued.load();
        int in_kernel = in_ring > 0 ? 0 : held_by_kernel(u->fd);
        if (in_ring == 0 && in_kernel == 0) break;
        uint32_t spent = vsp_tick_ms() - start;
        if (spent >= limit) break;
        if (in_ring > 0)
            ispevent_wait(u->ev_send, limit - spent < 100 ? limit - spent : 100);
        else
            vsp_sleep_ms(5);  // nothing signals an acknowledgement
    }
    u->close_start.store(start);
    u->drain.store(drain);
    if (!drain) drop_ring(*u);
    u->state.store(ISP_SOCK_CLOSING);
    if (!wake_thread()) {
        // The layer is stopped: nobody drains it any more.
        unlist(u);
        signal_events(*u);
    }
    return 0;
}

int isp_sock_state(int sock) {
    unit_ptr u = find_unit(sock);
    return u ? u->state.load() : -1;
}

int isp_sock_descriptor_for_testing(int sock) {
    unit_ptr u = find_unit(sock);
    return u ? u->fd : -1;
}

std::function<void()> isp_sock_set_after_read_for_testing(std::function<void()> hook) {
    return swap_hook(g_after_read, std::move(hook));
}

std::function<void()> isp_sock_set_after_wake_for_testing(std::function<void()> hook) {
    return swap_hook(g_after_wake, std::move(hook));
}

int isp_sock_count() {
    std::lock_guard<std::mutex> lock(g_list_mutex);
    return (int)g_units.size();
}

void isp_sock_drop_on_close(int sock) {
    unit_ptr u = find_unit(sock);
    if (u) set_linger(u->fd);
}

bool isp_sock_closed_error(int err) {
    return err == VSP_SOCK_ENOTCONN || err == VSP_SOCK_ESHUTDOWN || err == VSP_SOCK_ECONNRESET ||
           err == VSP_SOCK_ENETRESET;
}
