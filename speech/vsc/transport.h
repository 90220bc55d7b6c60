// Networking of the speech client library: non-blocking TCP sockets served by
// one socket thread (socket layer, isp_sock_*), and above it the transport
// (`vsc_transport`): a connect that races up to three sockets, an
// asynchronous connect with a completion check, whole-buffer sends and a
// reader that frames one HTTP message by its head and its length header.
//
// Sockets are known by their descriptor. A socket unit is shared: closing it
// never frees what another thread still waits on or sends through; the
// descriptor itself is closed once the last user lets go of the unit.
// isp_sock_fini() must run after every transport is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "speech/vsc/vsp_port.h"

#define ISP_SOCK_RING_SIZE 262144
#define ISP_SOCK_SNDBUF 65536
// How long a close waits for queued bytes to leave before dropping them.
#define ISP_SOCK_CLOSE_DRAIN_MS 5000
#define VSC_TRANSPORT_LOCK_MS 15000
#define VSC_RECV_BUDGET_MS 200

enum isp_sock_state {
    ISP_SOCK_CREATED = 1,
    ISP_SOCK_CONNECTING = 2,
    ISP_SOCK_CONNECTED = 3,
    ISP_SOCK_LISTENING = 4,
    ISP_SOCK_CLOSING = 5,
    ISP_SOCK_FAILED = 6,
};

enum isp_sock_wait_kind { ISP_WAIT_CONNECT = 0, ISP_WAIT_SEND = 1, ISP_WAIT_RECV = 2 };

int isp_sock_init();
int isp_sock_fini();
int isp_sock_open(int type);
int isp_sock_connect(int sock, const char* address, int port, uint32_t wait_ms);
int _isp_socket_connect(int sock, const char* address, int port, int connect_timeout_ms);
int isp_sock_send(int sock, const void* data, int length, uint32_t timeout_ms, int* sent);
int isp_sock_recv(int sock, void* buffer, int length, uint32_t timeout_ms, int* received);
int _isp_sock_recv(int sock, void* buffer, int length, uint32_t timeout_ms, int* received);
int isp_sock_wait(int sock, int kind, uint32_t timeout_ms);
int isp_sock_close(int sock);
// Lists an already connected stream socket (a socketpair end, an accepted
// connection) as a connected unit, so the transport can read and write it.
// The socket layer owns the descriptor from then on. -1 when it cannot.
int isp_sock_attach(int fd);
// State of a listed socket, or -1 when the descriptor is not listed.
int isp_sock_state(int sock);
// Number of listed sockets (closed ones leave the list once drained).
int isp_sock_count();

struct vsc_transport {
    std::atomic<int> sock{0};  // 0: none
    std::atomic<int> timeout{0};
    std::atomic<int> state{0};  // 0 not connected, 1 connected
    // Message reader state, used by the one thread that reads.
    int head_pending = 1;
    int head_bytes = 0;
    int body_remaining = 0;
    std::atomic<int> abort{0};
    uint32_t async_start = 0;
    ispmutex* mutex = nullptr;
};

vsc_transport* new_transport(int timeout_ms);
void release_transport(vsc_transport* t);
int connect_server(vsc_transport* t, const char* address, int port);
int connect_server_async(vsc_transport* t, const char* address, int port);
int connect_server_check(vsc_transport* t, uint32_t wait_ms);
void disconnect_server(vsc_transport* t);
int send_message(vsc_transport* t, const void* data, int length);
int recv_message(vsc_transport* t, char* buffer, int offset, int capacity, int* received);
