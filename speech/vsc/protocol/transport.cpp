/*
 * Connects a transport to a server, sends buffers over it and reads HTTP messages back. A
 * connection comes either from connect_server, which blocks while it races sockets, or from
 * connect_server_async followed by connect_server_check until that returns 0; both finish by
 * setting state to 1 with the framing fields reset. recv_message keeps its progress in those
 * fields, so one message can be collected over several calls. disconnect_server takes the socket
 * out and raises generation, which tells a connect_server still racing to discard its winner.
 */
#include "speech/vsc/protocol/transport.h"

#include <new>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/protocol/http_msg.h"

namespace {

// Takes the transport's lock; a failure is logged in the caller's name.
int lock_transport(vsc_transport* t, const char* caller) {
    // On a nonzero result the lock is not held, so callers must return without releasing it or
    // touching the fields it guards.
    int ret = ispmutex_acquire(t->mutex, VSC_TRANSPORT_LOCK_MS);
    if (ret != 0) logger_error("%s| leave, acquire lock of transport failed, code is %d!", caller, ret);
    return ret;
}

// The next byte received starts a new message head.
void reset_framing(vsc_transport* t) {
    t->head_pending = 1;
    t->head_bytes = 0;
    t->body_remaining = 0;
}

}  // namespace

vsc_transport* new_transport(int timeout_ms) {
    auto* t = new (std::nothrow) vsc_transport;
    if (!t) {
        logger_error("new_transport| leave, malloc transport failed, the memory must be exhausted!");
        return nullptr;
    }
    t->timeout.store(timeout_ms);
    t->mutex = ispmutex_create();
    if (!t->mutex) {
        delete t;
        return nullptr;
    }
    return t;
}

// Frees the lock and the struct but does not close an installed socket, so disconnect_server has
// to come first, and no other thread may still be using the transport.
void release_transport(vsc_transport* t) {
    if (!t) {
        logger_debug("release_transport| leave, ignore null transport handle.");
        return;
    }
    ispmutex_destroy(t->mutex);
    delete t;
}

int connect_server(vsc_transport* t, const char* address, int port) {
    logger_debug("connect_server| enter, transport = 0x%p, connect status = %d", (void*)t, t ? t->state.load() : -1);
    if (!t) return VSP_ERR_NULL_HANDLE;
    if (lock_transport(t, "connect_server") != 0) return -1;
    const bool connected = t->state.load() == 1;
    // Remembered while the lock is held and compared again before the winner is installed. The
    // race in between runs unlocked, and a changed count is the only trace of a disconnect made
    // meanwhile.
    const uint32_t generation = t->generation;
    ispmutex_release(t->mutex);
    if (connected) {
        logger_debug("connect_server| leave ok, connected already.");
        return 0;
    }
    int socks[3] = {-1, -1, -1};
    int opened = 0, winner = -1;
    int result = 0;
    int last_test = VSP_ERR_TIME_OUT;
    uint32_t start = vsp_tick_ms(), last_open = start;
    while (!t->abort.load()) {
        bool waited = false;
        bool dropped = false;
        for (int i = 0; i < opened; ++i) {
            if (socks[i] < 0) continue;
            // A socket the socket layer no longer lists went with its thread
            // (a stop of the library): nothing can connect any more.
            if (isp_sock_state(socks[i]) < 0) {
                socks[i] = -1;
                dropped = true;
                break;
            }
            // Read before the connect test, which may change the state. It records whether this
            // round had a socket still connecting; if not, the loop has to pause by itself.
            waited = waited || isp_sock_state(socks[i]) == ISP_SOCK_CONNECTING;
            last_test = isp_sock_connect(socks[i], address, port, 10);
            if (last_test == 0) {
                winner = i;
                break;
            }
        }
        // Failed sockets answer at once; without one to wait on, pause here so
        // the loop does not spin until the next socket is due.
        if (dropped) {
            result = VSP_ERR_NET_SOCKET;
            break;
        }
        if (!waited && opened > 0 && winner < 0) vsp_sleep_ms(10);
        if (winner >= 0) {
            result = 0;
            break;
        }
        // Tested before a socket is opened, so a timeout of 0 ends the race without a single
        // attempt. A winner found in the same round has already left the loop and is kept even if
        // the time is up.
        if (vsp_tick_ms() - start >= (uint32_t)t->timeout.load()) {
            result = VSP_ERR_TIME_OUT;
            break;
        }
        // last_test holds the answer of the socket tested last, which is the newest one. Once all
        // three are open and that answer is a real failure rather than a timeout, no further
        // attempt is due and the race ends.
        if (opened == 3 && last_test != VSP_ERR_TIME_OUT) {
            result = VSP_ERR_NET_CONNECT;
            break;
        }
        // The first socket opens at once, the others at least 3000 ms after the one before. With a
        // timeout of 5000 ms they start at about 0 and 3000 and a third is never opened; with
        // 10000 ms the third starts at about 6000.
        if (opened < 3 && (opened == 0 || vsp_tick_ms() - last_open >= 3000)) {
            logger_debug("connect_server| call isp_sock_open.");
            int s = isp_sock_open(1);
            if (s < 0) {
                logger_error("connect_server| leave, call function isp_sock_open() failed!");
                result = VSP_ERR_NET_SOCKET;
                break;
            }
            socks[opened++] = s;
            last_open = vsp_tick_ms();
            logger_info("connect_server| connecting to %s:%d.", address ? address : "NULL", port);
            int err = _isp_socket_connect(s, address, port, -1);
            // A refusal may come back from connect() itself for a local peer; it
            // is the same answer as a refusal seen later and stays in the race.
            if (err != 0 && err != VSP_ERR_TIME_OUT && err != VSP_SOCK_ECONNREFUSED) {
                logger_error("connect_server| leave, call function isp_sock_connect() failed, code is %d!", err);
                isp_sock_close(s);
                // The slot is cleared because the socket was closed just above; otherwise the
                // cleanup after the loop would close it a second time.
                socks[opened - 1] = -1;
                result = VSP_ERR_NET_CONNECT;
                break;
            }
        }
    }
    for (int i = 0; i < opened; ++i)
        if (i != winner && socks[i] >= 0) isp_sock_close(socks[i]);
    if (winner < 0) return result;

    // From here surplus names the one socket to close at the end. It starts as the winner, which
    // covers both a disconnect made meanwhile and another connect that finished first; installing
    // the winner replaces it with the socket that was displaced, or 0 for none.
    int surplus = socks[winner];
    if (lock_transport(t, "connect_server") != 0) {
        isp_sock_close(surplus);
        return -1;
    }
    if (t->generation != generation) {
        // Disconnected while the race ran: the owner no longer wants it.
        result = VSP_ERR_NET_CLOSED;
    } else if (t->state.load() != 1) {
        // An asynchronous connect still pending on this transport would be
        // forgotten here and stay listed for good; the winner replaces it.
        int pending = t->sock.exchange(socks[winner]);
        surplus = pending != socks[winner] ? pending : 0;
        reset_framing(t);
        t->state.store(1);
    }
    // else another connect of this transport won first: this one is surplus.
    ispmutex_release(t->mutex);
    if (surplus != 0) isp_sock_close(surplus);
    if (result == 0) logger_debug("connect_server| leave ok.");
    return result;
}

// Does not set state to 1, even when the connect succeeds at once: connect_server_check does that.
// A result of VSP_ERR_TIME_OUT means the connect is still under way, not that it failed.
int connect_server_async(vsc_transport* t, const char* address, int port) {
    if (!t) return VSP_ERR_NULL_HANDLE;
    if (lock_transport(t, "connect_server_async") != 0) return -1;
    if (t->state.load() == 1) {
        ispmutex_release(t->mutex);
        return 0;
    }
    int s = isp_sock_open(1);
    if (s < 0) {
        ispmutex_release(t->mutex);
        logger_error("connect_server_async| leave, call function isp_sock_open() failed!");
        return VSP_ERR_NET_SOCKET;
    }
    // A second call before the first has connected starts over: the earlier
    // socket is closed rather than forgotten, or it would stay listed for good.
    int pending = t->sock.exchange(s);
    // Starting a connect does not wait: connect() is non-blocking and takes
    // dotted addresses only.
    int err = _isp_socket_connect(s, address, port, -1);
    // An immediate refusal counts as a failure here, unlike in connect_server, because there is no
    // race with other sockets that could still succeed.
    const bool failed = err != 0 && err != VSP_ERR_TIME_OUT;
    if (failed)
        t->sock.store(0);
    else
        t->async_start = vsp_tick_ms();
    ispmutex_release(t->mutex);
    if (pending != 0 && pending != s) isp_sock_close(pending);
    if (failed) {
        isp_sock_close(s);
        logger_error("connect_server_async| leave, call function isp_sock_connect() failed, code is %d!", err);
        return VSP_ERR_NET_CONNECT;
    }
    return err;
}

// Waits for the socket started by connect_server_async and completes the connection. It may be
// called repeatedly: a failed wait leaves the socket installed, and once connected it returns 0 at
// once.
int connect_server_check(vsc_transport* t, uint32_t wait_ms) {
    if (!t) return VSP_ERR_NULL_HANDLE;
    if (lock_transport(t, "connect_server_check") != 0) return -1;
    const bool connected = t->state.load() == 1;
    int s = t->sock.load();
    ispmutex_release(t->mutex);
    if (connected) return 0;
    if (s == 0) return VSP_ERR_NULL_HANDLE;
    int ret = isp_sock_wait(s, ISP_WAIT_CONNECT, wait_ms);
    if (ret == 0) {
        if (lock_transport(t, "connect_server_check") != 0) return -1;
        // Only the socket still in use counts: a disconnect or a newer
        // connect may have replaced it while this one waited.
        if (t->sock.load() == s) {
            // Another check may have finished first. Resetting the framing then could throw away
            // the position inside a message that is already being read.
            if (t->state.load() != 1) {
                isp_sock_drop_on_close(s);
                reset_framing(t);
                t->state.store(1);
            }
        } else {
            // No socket at all means a disconnect, so there is nothing left to wait for. A
            // different socket means a newer connect, and the timeout code tells the caller to
            // check again.
            ret = t->sock.load() == 0 ? VSP_ERR_NULL_HANDLE : VSP_ERR_TIME_OUT;
        }
        ispmutex_release(t->mutex);
    }
    logger_debug("connect_server_check| leave ok, ret = %d.", ret);
    return ret;
}

void disconnect_server(vsc_transport* t) {
    if (!t) {
        logger_error("disconnect_server| leave, the transport pointer input is null.");
        return;
    }
    if (lock_transport(t, "disconnect_server") != 0) return;
    // The exchange hands the socket to a single caller, so two disconnects cannot both close it.
    // The generation goes up even when no socket is installed, since a connect_server still racing
    // has not stored one yet.
    int s = t->sock.exchange(0);
    t->state.store(0);
    ++t->generation;
    ispmutex_release(t->mutex);
    // Closing may wait for queued bytes to leave: not under the lock.
    if (s != 0) isp_sock_close(s);
}

// Uses one snapshot of the socket and does not hold the lock while sending. A timeout or an
// ordinary send failure leaves the transport connected; an error that means the peer has closed
// also disconnects it.
int send_message(vsc_transport* t, const void* data, int length) {
    int s = t ? t->sock.load() : 0;
    if (!t || s == 0) {
        logger_error("send_message| leave without send, transport hdl = 0x%p, socket hdl = %d", (void*)t, s);
        return VSP_ERR_NULL_HANDLE;
    }
    int sent = 0;
    int ret = isp_sock_send(s, data, length, (uint32_t)t->timeout.load(), &sent);
    if (ret == 0) {
        if (sent < length) {
            logger_error("send_message| leave, only %d of %d bytes data has been sent!", sent, length);
            return VSP_ERR_NET_SEND;
        }
        return 0;
    }
    if (ret == VSP_ERR_TIME_OUT) {
        logger_error("send_message| leave, send message to server timeout!");
        return VSP_ERR_TIME_OUT;
    }
    if (isp_sock_closed_error(ret)) {
        disconnect_server(t);
        logger_error("send_message| leave, the connection to server has been closed, error code is %d!", ret);
        return VSP_ERR_NET_CLOSED;
    }
    logger_error("send_message| leave, send message to server failed, code is %d!", ret);
    return VSP_ERR_NET_SEND;
}

namespace {

// Turns a socket error into the code recv_message returns. A timeout leaves the connection and the
// framing fields alone, so the next call can resume in the middle of a head or body.
int map_recv_error(vsc_transport* t, int ret) {
    if (ret == VSP_ERR_TIME_OUT) {
        logger_debug("recv_message| leave, receive message from server timeout!");
        return VSP_ERR_TIME_OUT;
    }
    if (isp_sock_closed_error(ret)) {
        disconnect_server(t);
        logger_error("recv_message| leave, the connection to server has been closed, code is %d!", ret);
        return VSP_ERR_NET_CLOSED;
    }
    logger_error("recv_message| leave, receive message from server failed, code is %d!", ret);
    // A failed read is a receive failure, whatever send-side code it once shared.
    return VSP_ERR_NET_RECV;
}

// A framing error leaves the rest of the stream unreadable: the connection is
// dropped so that the next message does not start inside this one's body.
int framing_error(vsc_transport* t, int code) {
    reset_framing(t);
    disconnect_server(t);
    return code;
}

}  // namespace

// After a timeout, call again with the same buffer contents and with offset advanced by *received,
// which counts this call's bytes and is filled in on read errors too. If 20 bytes of a 60-byte
// head arrived at offset 0, the next call passes offset 20 and reads the other 40.
int recv_message(vsc_transport* t, char* buffer, int offset, int capacity, int* received) {
    if (received) *received = 0;
    int s = t ? t->sock.load() : 0;
    if (!t || s == 0 || !buffer) {
        logger_error("recv_message| leave without recv, transport hdl = 0x%p, socket hdl = %d", (void*)t, s);
        return VSP_ERR_NULL_HANDLE;
    }
    if (t->state.load() != 1) {
        logger_error("recv_message| leave without recv, the socket has been closed.");
        return VSP_ERR_NET_CLOSED;
    }
    int got_total = 0;
    uint32_t start = vsp_tick_ms();
    // One budget covers the whole call, head and body together: if the head took 150 of the 200
    // ms, the body reads share the remaining 50.
    auto budget_left = [&]() -> uint32_t {
        uint32_t spent = vsp_tick_ms() - start;
        return spent >= VSC_RECV_BUDGET_MS ? 0 : VSC_RECV_BUDGET_MS - spent;
    };
    if (t->head_pending) {
        // Reads single bytes so that it stops exactly at the empty line. The body length is not
        // known before then, and a larger read could take bytes of the body or of the next
        // message.
        while (offset + got_total < capacity && !t->abort.load()) {
            int got = 0;
            int ret = isp_sock_recv(s, buffer + offset + got_total, 1, budget_left(), &got);
            if (got > 1) {
                logger_error("recv_message| leave, error! %d of 1 bytes received!", got);
                return VSP_ERR_NET_RECV;
            }
            got_total += got;
            t->head_bytes += got;
            if (received) *received = got_total;
            if (ret != 0) return map_recv_error(t, ret);
            int pos = offset + got_total;
            // head_bytes also counts bytes from earlier calls, so an empty line split across two
            // calls is still recognised. At least four bytes are needed before looking back four
            // places.
            if (got == 1 && t->head_bytes > 3 && buffer[pos - 1] == '\n' && buffer[pos - 2] == '\r' &&
                buffer[pos - 3] == '\n' && buffer[pos - 4] == '\r') {
                if (pos < capacity) buffer[pos] = '\0';
                t->head_pending = 0;
                break;
            }
        }
        // An abort also returns 0, so that result alone does not prove that a whole message is in
        // the buffer.
        if (t->abort.load()) {
            logger_debug("recv_message| leave, the socket has been forced to be closed!");
            return 0;
        }
        // Without an abort, the loop can end with the head still pending only because the buffer
        // is full.
        if (t->head_pending) {
            logger_error("recv_message| leave, no room left for the message head.");
            return framing_error(t, VSP_ERR_NO_ENOUGH_BUFFER);
        }
        // Steps back over the whole head, including what earlier calls read: with offset 20, 40
        // new bytes and head_bytes 60, it starts at 0.
        int head_start = offset + got_total - t->head_bytes;
        if (head_start < 0) head_start = 0;
        const char* head = buffer + head_start;
        int head_len = offset + got_total - head_start;
        logger_debug("recv_message| head part is %.*s, length = %d.", head_len, head, head_len);
        int length = http_find_content_length(head, head_len);
        t->head_bytes = 0;
        if (length < 0) {
            logger_error(
                "recv_message| leave, the front part of the message received does not contain the "
                "\"Content-Length\" head:\n%.*s!",
                head_len, head);
            return framing_error(t, VSP_ERR_INVALID_DATA);
        }
        t->body_remaining = length;
        // The whole body must fit before any of it is read. With a capacity of 4096 and a head of
        // 100 bytes from offset 0, a body of 3996 is accepted, though without a terminator, and
        // 3997 is refused.
        if (capacity - (offset + got_total) < length) {
            logger_error(
                "recv_message| recv content failed, there is no enough memory to store more message "
                "data, content_length = %d, but current buff size = %d!",
                length, capacity - (offset + got_total));
            return framing_error(t, VSP_ERR_NO_ENOUGH_BUFFER);
        }
    } else if (capacity - offset < t->body_remaining) {
        return framing_error(t, VSP_ERR_NO_ENOUGH_BUFFER);
    }
    // body_remaining drops with each read and outlives the call, so a timeout here resumes at the
    // right byte. A length of 0 skips the loop and the message is complete.
    while (t->body_remaining > 0 && !t->abort.load()) {
        int got = 0;
        int ret = isp_sock_recv(s, buffer + offset + got_total, t->body_remaining, budget_left(), &got);
        got_total += got;
        t->body_remaining -= got;
        if (received) *received = got_total;
        if (t->body_remaining < 0) {
            logger_error("recv_message| leave, %d of %d bytes received!", got, got + t->body_remaining);
            return framing_error(t, VSP_ERR_NET_RECV);
        }
        if (ret != 0) return map_recv_error(t, ret);
    }
    if (t->body_remaining > 0) {
        logger_debug("recv_message| leave, the socket has been forced to be closed!");
        return 0;
    }
    t->head_pending = 1;
    if (offset + got_total < capacity) buffer[offset + got_total] = '\0';
    logger_debug("recv_message| leave ok, msg len = %d.", offset + got_total);
    return 0;
}
