// Socket layer of the speech client library: non-blocking TCP sockets served
// by one socket thread, which drains each socket's send ring and signals its
// connect, send and receive events; callers wait on those with time-outs.
//
// Sockets are known by a handle (above 0), not by their descriptor: handles
// are given out in turn and come back only after INT_MAX sockets, never while
// a listed socket has one, so a handle its owner keeps after its socket has
// gone (closed, or failed by a stop) is refused with VSP_SOCK_ENOTSOCK, never
// taken for a newer socket on the same descriptor number. A socket unit is
// shared: closing it never frees what another thread still waits on or sends
// through; the descriptor itself is closed once the last user lets go of the
// unit.
// A connected socket closes with zero linger, which drops what the kernel
// still holds, so its bytes must reach the peer (queued, then held by the
// kernel until acknowledged) before the descriptor closes. The socket thread
// sees to that: it closes the descriptor once the kernel holds nothing more,
// the peer can no longer take anything (a socket error, a reset or hang-up),
// or ISP_SOCK_CLOSE_DRAIN_MS have passed since the close. isp_sock_close
// itself waits for the drain only while the peer can still take bytes, and
// on the main thread (platform::isMainThread) for ISP_SOCK_CLOSE_MAIN_WAIT_MS
// at most: a session ended on the main thread never freezes it.
//
// The socket thread takes its lifecycle from platform::RestartableThread
// (platform/foundation/restartable_thread.h): it starts on isp_sock_init() or
// on the first job (an open, a connect, a close), waits on the run's wake
// descriptor while no socket needs it, and ends at isp_sock_fini(), which
// returns once it has ended whoever else stops it. Every socket still listed
// then fails (its waiters wake with VSP_SOCK_ESHUTDOWN) and leaves the list;
// one whose owner is closing it leaves what it sent to the kernel, which
// delivers it after the close without anyone waiting. No socket opens, and no
// job is taken, until isp_sock_init() runs again. The library's close runs
// isp_sock_fini() once every transport is released; a stop of the library's
// threads runs it at any time, and the library's next job runs isp_sock_init()
// again. The thread counts itself among the library's threads (isp_thread.h).
// Jobs and wakes, in a weaker order than the lifecycle's one lock: a caller
// changes its socket (its state, its ring, the list), then wakes the thread
// (wake_thread); each round takes its wake, then reads the list and every
// socket. So a change made after a round read the sockets always has a wake
// that round did not take, and the round's poll ends at once for it. A wake
// may also stand for a change a round has seen already: it costs one round
// more, or one start after a stop, never a change left unseen.
#pragma once

#include <cstdint>
#include <functional>

#include "speech/vsc/port/vsp_port.h"

#define ISP_SOCK_RING_SIZE 262144
#define ISP_SOCK_SNDBUF 65536
// How long a closed socket's bytes may take to reach the peer before they are
// dropped.
#define ISP_SOCK_CLOSE_DRAIN_MS 5000
// How long a close on the main thread waits at most before it leaves the
// drain to the socket thread: a frame or two.
#define ISP_SOCK_CLOSE_MAIN_WAIT_MS 30

enum isp_sock_state {
    ISP_SOCK_CREATED = 1,
    ISP_SOCK_CONNECTING = 2,
    ISP_SOCK_CONNECTED = 3,
    ISP_SOCK_LISTENING = 4,
    ISP_SOCK_CLOSING = 5,
    ISP_SOCK_FAILED = 6,
};

enum isp_sock_wait_kind { ISP_WAIT_CONNECT = 0, ISP_WAIT_SEND = 1, ISP_WAIT_RECV = 2 };

// Starts the socket thread (or lifts a stop); VSP_ERR_THREAD when the system
// refused a thread.
int isp_sock_init();
// Ends the socket thread and fails the listed sockets (above).
int isp_sock_fini();
// A new socket's handle, or -1.
int isp_sock_open(int type);
int isp_sock_connect(int sock, const char* address, int port, uint32_t wait_ms);
int _isp_socket_connect(int sock, const char* address, int port, int connect_timeout_ms);
int isp_sock_send(int sock, const void* data, int length, uint32_t timeout_ms, int* sent);
int isp_sock_recv(int sock, void* buffer, int length, uint32_t timeout_ms, int* received);
int _isp_sock_recv(int sock, void* buffer, int length, uint32_t timeout_ms, int* received);
int isp_sock_wait(int sock, int kind, uint32_t timeout_ms);
int isp_sock_close(int sock);
// Lists an already connected stream socket (a socketpair end, an accepted
// connection) as a connected unit, so the transport can read and write it,
// and returns its handle. The socket layer owns the descriptor from then on.
// -1 when it cannot (the layer is stopped: the descriptor stays the caller's).
int isp_sock_attach(int fd);
// State of a listed socket, or -1 when the handle is not listed.
int isp_sock_state(int sock);
// Descriptor of a listed socket, for a look at it from outside (what the
// kernel holds for it), or -1 when the handle is not listed. It stays the
// layer's: closed by the layer, valid only while the socket is listed.
int isp_sock_descriptor_for_testing(int sock);
// Tests: called on the socket thread once a round has read the list and
// every socket, before its poll; returns the previous (empty: nothing).
std::function<void()> isp_sock_set_after_read_for_testing(std::function<void()> hook);
// Tests: called on the waking thread just after each wake of a caller's; returns the previous.
std::function<void()> isp_sock_set_after_wake_for_testing(std::function<void()> hook);
// Number of listed sockets (closed ones leave the list once drained).
int isp_sock_count();
// Makes closing the socket drop the connection at once (zero linger).
void isp_sock_drop_on_close(int sock);
// Whether a socket error means the connection is gone (not connected, shut
// down, reset by the peer, network reset).
bool isp_sock_closed_error(int err);
