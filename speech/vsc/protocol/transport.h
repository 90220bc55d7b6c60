// Transport of the speech client library (`vsc_transport`), over the socket
// layer: a connect that races up to three sockets, an asynchronous connect
// with a completion check, whole-buffer sends and a reader that frames one
// HTTP message by its head and its length header.
//
// The transport's lock guards which socket it uses and whether it is
// connected; it is never held while a connect, a close or a wait runs, so a
// disconnect never waits for a connect in progress. A connect that ends after
// a disconnect made meanwhile gives its socket up instead of installing it.
#pragma once

#include <atomic>
#include <cstdint>

#include "speech/vsc/port/isp_sock.h"
#include "speech/vsc/port/vsp_port.h"

#define VSC_TRANSPORT_LOCK_MS 15000
#define VSC_RECV_BUDGET_MS 200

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
    uint32_t generation = 0;  // under mutex: counts disconnects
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
