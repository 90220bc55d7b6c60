#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "speech/vsc/protocol/http_msg.h"
#include "speech/vsc/protocol/transport.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/speech_vsc/test_support.h"
#include "tests/support/read_then_queue.h"

using fakes::RecognitionReply;
using fakes::RecognitionServer;
using fakes::ReplyFault;
using vsc_test::ManualClock;

namespace {

// Reads one message the way the session does: call again with the offset
// advanced until something other than a time-out comes back, or the caller's
// own deadline (real time) passes.
int read_message(vsc_transport* t, std::string* out, int capacity = 16384, int deadline_ms = 10000) {
    std::string buf((size_t)capacity + 1, '\0');
    int offset = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    int ret = VSP_ERR_TIME_OUT;
    while (std::chrono::steady_clock::now() < until) {
        int got = 0;
        ret = recv_message(t, buf.data(), offset, capacity, &got);
        offset += got;
        if (ret != VSP_ERR_TIME_OUT) break;
    }
    out->assign(buf.data(), (size_t)offset);
    return ret;
}

// The real clock, counting the library's sleeps: a close that waits for its
// peer sleeps between its looks.
struct CountingClock : vsp_clock {
    std::atomic<int> sleeps{0};
    void sleep_ms(uint32_t ms) override {
        sleeps.fetch_add(1);
        vsp_clock::sleep_ms(ms);
    }
};

class SocketLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(isp_sock_init(), 0); }
    void TearDown() override {
        for (vsc_transport* t : transports_) {
            disconnect_server(t);
            release_transport(t);
        }
        isp_sock_fini();
        vsp_set_clock(nullptr);
    }
    vsc_transport* transport(int timeout_ms = 30000) {
        vsc_transport* t = new_transport(timeout_ms);
        transports_.push_back(t);
        return t;
    }
    // A transport over one end of a socketpair; the other end is returned.
    int paired(vsc_transport* t) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int sock = isp_sock_attach(sv[0]);
        EXPECT_GT(sock, 0);
        t->sock = sock;
        t->state = 1;
        return sv[1];
    }
    // Polls for a state the socket thread reaches; the bound only ends a test
    // that would otherwise hang, so it is generous for a loaded machine.
    static bool wait_until(const std::function<bool()>& done, int ms = 30000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }

    // The clock outlives the socket thread: it is a member, not a local.
    ManualClock& manual_clock() {
        vsp_set_clock(&clock_);
        return clock_;
    }

    std::vector<vsc_transport*> transports_;
    ManualClock clock_;
    CountingClock counting_clock_;
};

// Writes bytes to fd in random pieces of 1..max_piece bytes.
std::thread dribble(int fd, std::string bytes, unsigned seed, int max_piece, bool close_after) {
    return std::thread([fd, bytes, seed, max_piece, close_after] {
        std::mt19937 rng(seed);
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t n = std::min(bytes.size() - pos, (size_t)(1 + rng() % (unsigned)max_piece));
            ssize_t w = send(fd, bytes.data() + pos, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            pos += (size_t)w;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
        }
        if (close_after) close(fd);
    });
}

RecognitionReply transportReply(std::vector<std::pair<std::string, std::string>> params, int status = 200,
                                ReplyFault fault = ReplyFault::none, std::vector<fakes::VsspPart> parts = {}) {
    RecognitionReply r;
    r.params = std::move(params);
    r.status = status;
    r.fault = fault;
    r.parts = std::move(parts);
    return r;
}

const std::string kBody = "ver=VSSP+0%2E9&ret=0&rss=5";
const std::string kMessage =
    "HTTP/1.1 200 OK\r\nCT:text/plain\r\nCL:" + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

TEST_F(SocketLayerTest, RecvMessageFramesUnderRandomSegmentation) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        vsc_transport* t = transport();
        int peer = paired(t);
        std::thread writer = dribble(peer, kMessage + kMessage, seed, seed == 1 ? 1 : 9, false);
        std::string first, second;
        EXPECT_EQ(read_message(t, &first), 0) << seed;
        EXPECT_EQ(first, kMessage) << seed;
        EXPECT_EQ(read_message(t, &second), 0) << seed;
        EXPECT_EQ(second, kMessage) << seed;
        writer.join();
        close(peer);
        disconnect_server(t);
    }
}

TEST_F(SocketLayerTest, TwoResponsesInOneSegment) {
    vsc_transport* t = transport();
    int peer = paired(t);
    const std::string two = kMessage + kMessage;
    ASSERT_EQ(send(peer, two.data(), two.size(), 0), (ssize_t)two.size());
    std::string a, b;
    EXPECT_EQ(read_message(t, &a), 0);
    EXPECT_EQ(read_message(t, &b), 0);
    EXPECT_EQ(a, kMessage);
    EXPECT_EQ(b, kMessage);
    close(peer);
}

TEST_F(SocketLayerTest, RecvMessageFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        int capacity;
        int expected;
    } cases[] = {
        {"no length header", "HTTP/1.1 200 OK\r\nCT:text/plain\r\n\r\nbody", 1024, VSP_ERR_INVALID_DATA},
        {"CL only inside another header", "HTTP/1.1 200 OK\r\nX-Note: CL:4\r\n\r\nbody", 1024, VSP_ERR_INVALID_DATA},
        {"body larger than the room", "HTTP/1.1 200 OK\r\nCL:5000\r\n\r\nxx", 1024, VSP_ERR_NO_ENOUGH_BUFFER},
        {"head larger than the room", "HTTP/1.1 200 OK\r\nX:" + std::string(100, 'x'), 64, VSP_ERR_NO_ENOUGH_BUFFER},
        {"peer closes mid-body", "HTTP/1.1 200 OK\r\nCL:50\r\n\r\nshort", 1024, VSP_ERR_NET_CLOSED},
    };
    for (const auto& c : cases) {
        vsc_transport* t = transport();
        int peer = paired(t);
        std::thread writer = dribble(peer, c.bytes, 7, 5, true);
        std::string got;
        EXPECT_EQ(read_message(t, &got, c.capacity), c.expected) << c.what;
        // Every one of these leaves a stream that cannot be read on: dropped.
        EXPECT_EQ(t->state.load(), 0) << c.what;
        writer.join();
    }
}

TEST_F(SocketLayerTest, PeerCloseGivesClosedAndDropsConnection) {
    vsc_transport* t = transport();
    int peer = paired(t);
    int sock = t->sock;
    close(peer);
    char buf[8];
    int got = 0;
    EXPECT_EQ(isp_sock_recv(sock, buf, 1, 1000, &got), VSP_SOCK_ESHUTDOWN);
    std::string out;
    EXPECT_EQ(read_message(t, &out), VSP_ERR_NET_CLOSED);
    EXPECT_EQ(t->state.load(), 0);
    EXPECT_EQ(t->sock.load(), 0);
    EXPECT_EQ(send_message(t, "x", 1), VSP_ERR_NULL_HANDLE);
}

TEST_F(SocketLayerTest, ReadFailureIsAReceiveErrorNotASendError) {
    vsc_transport* t = transport();
    paired(t);
    int sock = t->sock;
    // Closed underneath the transport: the socket layer no longer knows it,
    // so the next read fails with an error that is neither time-out nor close.
    ASSERT_EQ(isp_sock_close(sock), 0);
    ASSERT_TRUE(wait_until([&] { return isp_sock_state(sock) == -1; }));
    std::string out;
    EXPECT_EQ(read_message(t, &out), VSP_ERR_NET_RECV);
    EXPECT_TRUE(out.empty());
}

TEST_F(SocketLayerTest, SendRingWrapsAndRefusesMoreThanItHolds) {
    vsc_transport* t = transport();
    int peer = paired(t);
    std::string too_big(ISP_SOCK_RING_SIZE + 1, 'x');
    int sent = -1;
    EXPECT_EQ(isp_sock_send(t->sock, too_big.data(), (int)too_big.size(), 0, &sent), VSP_SOCK_ENOBUFS);
    EXPECT_EQ(send_message(t, too_big.data(), (int)too_big.size()), VSP_ERR_NET_SEND);

    // Two sends that together pass the ring's end arrive intact and in order.
    std::string payload;
    std::mt19937 rng(3);
    for (int i = 0; i < 300000; ++i) payload += (char)('a' + rng() % 26);
    std::string received;
    std::thread reader([&] {
        char buf[65536];
        while (received.size() < payload.size()) {
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, (size_t)n);
        }
    });
    ASSERT_EQ(send_message(t, payload.data(), 200000), 0);
    ASSERT_TRUE(wait_until([&] { return send_message(t, payload.data() + 200000, 100000) != VSP_ERR_NET_SEND; }));
    reader.join();
    EXPECT_EQ(received, payload);
    close(peer);
}

TEST_F(SocketLayerTest, CloseWhileAnotherThreadWaitsIsSafe) {
    vsc_transport* t = transport();
    int peer = paired(t);
    int sock = t->sock;
    std::atomic<int> result{1};
    std::thread waiter([&] {
        char buf[4];
        int got = 0;
        result = isp_sock_recv(sock, buf, 4, 3000, &got);
    });
    // The closing unit leaves the list; the waiter still holds it and wakes.
    disconnect_server(t);
    waiter.join();
    EXPECT_NE(result.load(), 1);
    EXPECT_TRUE(wait_until([&] { return isp_sock_state(sock) == -1; }));
    close(peer);
}

// Closes the transport on the main thread (the caller's own) or on another.
void close_on(bool main_thread, vsc_transport* t) {
    if (main_thread)
        disconnect_server(t);
    else
        std::async(std::launch::async, [t] { disconnect_server(t); }).get();
}

// A peer that never reads: a close on another thread waits for it until the
// drain deadline; one on the main thread returns within a frame or two and
// leaves the rest to the socket thread, which gives up at the same deadline.
TEST_F(SocketLayerTest, CloseGivesUpOnBytesThePeerNeverTakes) {
    ManualClock& clock = manual_clock();
    for (bool main_thread : {false, true}) {
        SCOPED_TRACE(main_thread ? "closed on the main thread" : "closed on a worker");
        vsc_transport* t = transport();
        int peer = paired(t);  // the peer never reads
        int sock = t->sock;
        std::string chunk(65536, 'q');
        // Fill the socket's buffers and the ring until the ring holds bytes that
        // cannot leave.
        int queued = 0;
        for (int i = 0; i < 64 && queued < 8; ++i)
            if (send_message(t, chunk.data(), (int)chunk.size()) == 0) ++queued;
        ASSERT_GE(queued, 4);
        uint64_t start = clock.monotonic_ms();
        close_on(main_thread, t);
        uint64_t waited = clock.monotonic_ms() - start;
        if (main_thread) {
            EXPECT_LE(waited, (uint64_t)ISP_SOCK_CLOSE_MAIN_WAIT_MS + 100);
            EXPECT_EQ(isp_sock_state(sock), ISP_SOCK_CLOSING) << "the socket thread still drains it";
            clock.advance(ISP_SOCK_CLOSE_DRAIN_MS);
        } else {
            EXPECT_GE(waited, (uint64_t)ISP_SOCK_CLOSE_DRAIN_MS);
        }
        EXPECT_TRUE(wait_until([&] { return isp_sock_state(sock) == -1; }));
        close(peer);
    }
}

// A transport connected through the socket layer to a peer on 127.0.0.1
// (returned; the listener in *listener) whose small window leaves most bytes
// sent waiting in the sender's kernel until the peer reads.
int connect_to_a_slow_reader(vsc_transport* t, int* listener) {
    *listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(*listener, 0);
    int small = 4096;
    setsockopt(*listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(*listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(*listener, 1), 0);
    EXPECT_EQ(getsockname(*listener, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
    EXPECT_EQ(connect_server(t, "127.0.0.1", ntohs(addr.sin_port)), 0);
    return accept4(*listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Bytes the two kernels hold between sender and peer: once they hold all
// that was sent, the send ring is empty.
int held_by_the_kernels(int fd, int peer) {
    int out = 0, in = 0;
    ioctl(fd, SIOCOUTQ, &out);
    ioctl(peer, FIONREAD, &in);
    return out + in;
}

// A message's bytes that the kernel still holds when its socket closes (the
// peer has not taken them, or a last segment waits for the acknowledgement of
// the first) reach a peer that reads late: a close on another thread waits
// until the peer has them, one on the main thread leaves them to the socket
// thread, and a stop of the socket layer meanwhile leaves them to the kernel
// instead of resetting the connection.
TEST_F(SocketLayerTest, BytesSentBeforeACloseReachAPeerThatReadsLate) {
    for (bool main_thread : {false, true}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(main_thread ? "closed on the main thread" : "closed on a worker") +
                         (stop ? ", the layer stops meanwhile" : ""));
            ASSERT_EQ(isp_sock_init(), 0);
            int listener = -1;
            vsc_transport* t = transport();
            int peer = connect_to_a_slow_reader(t, &listener);
            ASSERT_GE(peer, 0);
            std::string bytes;
            for (int i = 0; i < 65536; ++i) bytes += (char)('a' + i % 26);
            ASSERT_EQ(send_message(t, bytes.data(), (int)bytes.size()), 0);
            int fd = isp_sock_descriptor_for_testing(t->sock);
            ASSERT_TRUE(wait_until([&] { return held_by_the_kernels(fd, peer) >= (int)bytes.size(); }));

            std::future<void> closed;
            if (main_thread) {
                disconnect_server(t);
            } else {
                counting_clock_.sleeps.store(0);
                vsp_set_clock(&counting_clock_);
                closed = std::async(std::launch::async, [t] { disconnect_server(t); });
                // The peer reads once the close waits for it, or once the
                // connection is gone.
                ASSERT_TRUE(wait_until([&] {
                    struct pollfd p = {peer, 0, 0};
                    return counting_clock_.sleeps.load() > 0 ||
                           (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)));
                }));
            }
            if (stop) {
                // The close gives up at the stop, and its socket is closed
                // before the peer reads.
                EXPECT_EQ(isp_sock_fini(), 0);
                if (closed.valid()) closed.wait();
            }
            std::string got;
            char buf[8192];
            for (;;) {
                ssize_t n = recv(peer, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, (size_t)n);
            }
            if (closed.valid()) closed.get();
            vsp_set_clock(nullptr);
            EXPECT_EQ(got.size(), bytes.size());
            EXPECT_TRUE(got == bytes);
            close(peer);
            close(listener);
        }
    }
}

// A peer that stops reading and then resets the connection (a voice server
// dropping a session) while the kernel still holds bytes for it: nobody can
// take them any more, so the close does not wait for them, on the main thread
// or another, and the socket leaves the list.
TEST_F(SocketLayerTest, ACloseAfterThePeerResetDoesNotWait) {
    for (bool main_thread : {true, false}) {
        SCOPED_TRACE(main_thread ? "closed on the main thread" : "closed on a worker");
        int listener = -1;
        vsc_transport* t = transport();
        int peer = connect_to_a_slow_reader(t, &listener);
        ASSERT_GE(peer, 0);
        std::string bytes(32768, 'r');
        ASSERT_EQ(send_message(t, bytes.data(), (int)bytes.size()), 0);
        int sock = t->sock;
        int fd = isp_sock_descriptor_for_testing(sock);
        ASSERT_TRUE(wait_until([&] { return held_by_the_kernels(fd, peer) >= (int)bytes.size(); }));
        int unacknowledged = 0;
        ioctl(fd, SIOCOUTQ, &unacknowledged);
        ASSERT_GT(unacknowledged, 0);
        struct linger reset = {1, 0};
        ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        close(peer);
        ASSERT_TRUE(wait_until([&] {
            struct pollfd p = {fd, 0, 0};
            return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
        })) << "the reset did not arrive";

        auto begun = std::chrono::steady_clock::now();
        close_on(main_thread, t);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        // A hang detector, far below the drain deadline.
        EXPECT_LT(ms.count(), 2000) << "the close waited for a peer that reset the connection";
        EXPECT_TRUE(wait_until([&] { return isp_sock_state(sock) == -1; }));
        close(listener);
    }
}

TEST_F(SocketLayerTest, RefusingServerFailsTheRace) {
    manual_clock();
    RecognitionServer server("127.0.0.8");
    vsc_transport* t = transport();
    ASSERT_EQ(connect_server(t, "127.0.0.8", server.port()), 0);
    disconnect_server(t);
    server.refuse();
    EXPECT_EQ(connect_server(t, "127.0.0.8", server.port()), VSP_ERR_NET_CONNECT);
}

TEST_F(SocketLayerTest, ExchangeWithTheFakeServer) {
    RecognitionServer server("127.0.0.1");
    server.push_reply(
        transportReply({{"ret", "0"}, {"eps", "3"}}, 200, ReplyFault::none, {{"binary/recresult", "", "text"}}));
    server.push_reply(transportReply({{"ret", "11004"}, {"rsn", "no login"}}));
    vsc_transport* t = transport();
    ASSERT_EQ(connect_server(t, "127.0.0.1", server.port()), 0);
    EXPECT_EQ(t->state.load(), 1);
    EXPECT_EQ(connect_server(t, "127.0.0.1", server.port()), 0);  // connected already

    // Two requests sent back to back on one keep-alive connection.
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.htm";
    http_target target{url.c_str()};
    std::string wire;
    for (int i = 0; i < 2; ++i) {
        http_request_message* req = http_new_request_message(1024, 4096);
        vssp_packet* p = vssp_new_packet("asr", nullptr, 0);
        vssp_set_param(p, "use_short", "1", 1, nullptr);
        vssp_set_param(p, "cmd", i == 0 ? "auw" : "grs", 3, nullptr);
        vssp_auth* auth = vssp_get_auth(p);
        vssp_set_auth_field(auth, VSSP_AUTH_FIELD4, "1");
        if (i == 0) {
            vssp_content* audio = vssp_new_content(p, "binary/audio", "raw");
            vssp_set_content_data(audio, "\x01\x02\r\n\x03", 5, 0);
        }
        ASSERT_EQ(http_build_request_head(req, &target, i == 0 ? "multipart/mixed" : "text/plain", 0), 0);
        ASSERT_EQ(http_add_vssp_part(req, p), 0);
        wire += std::string(req->head, (size_t)req->head_len) + std::string(req->vssp, (size_t)req->vssp_len);
        vssp_release_packet(p);
        http_release_request_message(req);
    }
    ASSERT_EQ(send_message(t, wire.data(), (int)wire.size()), 0);

    std::string first, second;
    ASSERT_EQ(read_message(t, &first), 0);
    ASSERT_EQ(read_message(t, &second), 0);
    ASSERT_TRUE(server.wait_for_requests(2, 5000));
    auto requests = server.requests();
    EXPECT_EQ(requests[0].request_line, "POST /index.htm HTTP/1.1");
    EXPECT_TRUE(requests[0].short_head);
    EXPECT_EQ(requests[0].header("Host"), "");
    ASSERT_TRUE(requests[0].vssp_ok) << requests[0].body;
    EXPECT_EQ(requests[0].param("ver"), "VSSP 0.9");
    EXPECT_EQ(requests[0].param("sub"), "asr");
    EXPECT_EQ(requests[0].param("cmd"), "auw");
    EXPECT_EQ(requests[0].param("key").substr(0, 2), "04");
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].type, "binary/audio");
    EXPECT_EQ(requests[0].parts[0].encoding, "raw");
    EXPECT_EQ(requests[0].parts[0].body, std::string("\x01\x02\r\n\x03", 5));
    ASSERT_TRUE(requests[1].vssp_ok);
    EXPECT_EQ(requests[1].param("cmd"), "grs");
    EXPECT_TRUE(requests[1].parts.empty());

    http_response_message* rsp = http_new_response_message(16384);
    memcpy(rsp->data, first.data(), first.size());
    rsp->length = (int)first.size();
    ASSERT_EQ(http_parse_response_head(rsp), 0);
    EXPECT_EQ(rsp->status, 200);
    vssp_packet* p = http_parse_vssp_part(rsp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ret, 0);
    vssp_content* part = vssp_next_content(p, nullptr);
    ASSERT_NE(part, nullptr);
    int len = 0;
    EXPECT_EQ(std::string(vssp_content_data(part, &len), 4), "text");
    vssp_release_packet(p);

    http_reset_response_message(rsp);
    memcpy(rsp->data, second.data(), second.size());
    rsp->length = (int)second.size();
    p = http_parse_vssp_part(rsp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ret, 11004);
    EXPECT_STREQ(p->reason, "no login");
    vssp_release_packet(p);
    http_release_response_message(rsp);
}

TEST_F(SocketLayerTest, FakeServerFaults) {
    RecognitionServer server("127.0.0.2");
    const std::string request =
        "POST /index.htm HTTP/1.1\r\nCT:text/plain\r\nCL:" + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    struct Case {
        const char* what;
        RecognitionReply rep;
        int expected;
        const char* contains;
    } cases[] = {
        {"503", transportReply({{"ret", "0"}}, 503), 0, "HTTP/1.1 503"},
        {"dribbled transportReply", transportReply({{"ret", "0"}}, 200, ReplyFault::dribble), 0, "ret=0"},
        {"close mid-head", transportReply({{"ret", "0"}}, 200, ReplyFault::close_mid_head), VSP_ERR_NET_CLOSED, ""},
        {"close mid-body", transportReply({{"ret", "0"}}, 200, ReplyFault::close_mid_body), VSP_ERR_NET_CLOSED, ""},
        {"stall", transportReply({{"ret", "0"}}, 200, ReplyFault::stall), VSP_ERR_TIME_OUT, ""},
    };
    for (const auto& c : cases) {
        server.push_reply(c.rep);
        vsc_transport* t = transport();
        ASSERT_EQ(connect_server(t, server.address().c_str(), server.port()), 0) << c.what;
        ASSERT_EQ(send_message(t, request.data(), (int)request.size()), 0) << c.what;
        std::string got;
        EXPECT_EQ(read_message(t, &got, 16384, c.expected == VSP_ERR_TIME_OUT ? 600 : 10000), c.expected) << c.what;
        EXPECT_NE(got.find(c.contains), std::string::npos) << c.what << ": " << got;
        disconnect_server(t);
    }
}

TEST_F(SocketLayerTest, ConnectRacesAThirdSocketWhenOnlyItIsAccepted) {
    ManualClock& clock = manual_clock();
    // Bound but not listening: the first two connects are refused. The server
    // starts listening before the third socket opens (6 s after the first).
    RecognitionServer server("127.0.0.3", false);
    uint64_t start = clock.monotonic_ms();
    clock.set_alarm(start + 5000, [&] { server.start_listening(); });
    vsc_transport* t = transport(30000);
    ASSERT_EQ(connect_server(t, "127.0.0.3", server.port()), 0);
    uint64_t took = clock.monotonic_ms() - start;
    // Every sleep of every thread moves this clock, so how far past 6 s the
    // connect is noticed depends on the machine's load; it is well inside the
    // transport's 30 s either way.
    EXPECT_GE(took, 6000u);
    EXPECT_LT(took, 30000u);
    EXPECT_EQ(t->state.load(), 1);
    // The two losers are closed and leave the socket list.
    EXPECT_TRUE(wait_until([] { return isp_sock_count() == 1; }));
    EXPECT_TRUE(wait_until([&] { return server.connections() == 1; }));
}

TEST_F(SocketLayerTest, ConnectFailsWhenAllThreeAreRefused) {
    manual_clock();
    RecognitionServer server("127.0.0.4", false);
    vsc_transport* t = transport(30000);
    EXPECT_EQ(connect_server(t, "127.0.0.4", server.port()), VSP_ERR_NET_CONNECT);
    EXPECT_EQ(t->state.load(), 0);
    EXPECT_TRUE(wait_until([] { return isp_sock_count() == 0; }));

    // An unusable address fails at once.
    EXPECT_EQ(connect_server(t, "not-an-address", 80), VSP_ERR_NET_CONNECT);
    // With the abort flag set nothing is tried.
    t->abort = 1;
    EXPECT_EQ(connect_server(t, "127.0.0.4", server.port()), 0);
    EXPECT_EQ(t->state.load(), 0);
}

TEST_F(SocketLayerTest, AsyncConnectStaysPendingPastTheTimeout) {
    ManualClock& clock = manual_clock();
    // A listener whose one-slot backlog is taken: new connects get no answer.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.5", &addr.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(listener, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    vsc_transport* t = transport(1000);
    int ret = connect_server_async(t, "127.0.0.5", ntohs(addr.sin_port));
    EXPECT_TRUE(ret == 0 || ret == VSP_ERR_TIME_OUT) << ret;
    EXPECT_EQ(connect_server_check(t, 10), VSP_ERR_TIME_OUT);
    clock.advance(5000);  // well past the transport's time-out
    EXPECT_EQ(connect_server_check(t, 10), VSP_ERR_TIME_OUT);
    EXPECT_EQ(t->state.load(), 0);
    close(filler);
    close(listener);
}

TEST_F(SocketLayerTest, DisconnectDoesNotWaitForAConnectInProgress) {
    // A listener whose one-slot backlog is taken: the race gets no answer.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.11", &addr.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(listener, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    vsc_transport* t = transport(4000);
    int result = 0;
    std::thread connecting([&] { result = connect_server(t, "127.0.0.11", ntohs(addr.sin_port)); });
    EXPECT_TRUE(wait_until([] { return isp_sock_count() > 0; }));
    auto start = std::chrono::steady_clock::now();
    disconnect_server(t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the disconnect waited for the race";
    connecting.join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(t->state.load(), 0);
    EXPECT_TRUE(wait_until([] { return isp_sock_count() == 0; }));
    close(filler);
    close(listener);
}

TEST_F(SocketLayerTest, AsyncConnectCompletesAndReportsRefusal) {
    RecognitionServer server("127.0.0.6");
    vsc_transport* t = transport();
    int ret = connect_server_async(t, "127.0.0.6", server.port());
    EXPECT_TRUE(ret == 0 || ret == VSP_ERR_TIME_OUT) << ret;
    int check = VSP_ERR_TIME_OUT;
    EXPECT_TRUE(wait_until([&] { return (check = connect_server_check(t, 10)) != VSP_ERR_TIME_OUT; }));
    EXPECT_EQ(check, 0);
    EXPECT_EQ(t->state.load(), 1);

    RecognitionServer closed("127.0.0.6", false);
    vsc_transport* u = transport();
    // The system may refuse a loopback connect at once (then the call itself
    // fails) or report it later (then the check does); a slow machine sees either.
    if (connect_server_async(u, "127.0.0.6", closed.port()) == VSP_ERR_NET_CONNECT) {
        EXPECT_EQ(u->sock.load(), 0);
        return;
    }
    EXPECT_TRUE(wait_until([&] { return (check = connect_server_check(u, 10)) != VSP_ERR_TIME_OUT; }));
    EXPECT_EQ(check, VSP_SOCK_ECONNREFUSED);
    // A failed connect keeps reporting its error.
    EXPECT_EQ(connect_server_check(u, 10), VSP_SOCK_ECONNREFUSED);
}

TEST_F(SocketLayerTest, ConnectingAgainBeforeTheFirstCompletesLeavesNoSocketBehind) {
    RecognitionServer server("127.0.0.10");
    vsc_transport* t = transport();
    int ret = connect_server_async(t, "127.0.0.10", server.port());
    EXPECT_TRUE(ret == 0 || ret == VSP_ERR_TIME_OUT) << ret;
    int first = t->sock.load();
    ret = connect_server_async(t, "127.0.0.10", server.port());
    EXPECT_TRUE(ret == 0 || ret == VSP_ERR_TIME_OUT) << ret;
    EXPECT_NE(t->sock.load(), first);
    EXPECT_TRUE(wait_until([&] { return isp_sock_state(first) == -1; }));
    int check = VSP_ERR_TIME_OUT;
    EXPECT_TRUE(wait_until([&] { return (check = connect_server_check(t, 10)) != VSP_ERR_TIME_OUT; }));
    EXPECT_EQ(check, 0);
    disconnect_server(t);
    EXPECT_TRUE(wait_until([] { return isp_sock_count() == 0; }));

    // The racing connect replaces a pending asynchronous one the same way.
    connect_server_async(t, "127.0.0.10", server.port());
    first = t->sock.load();
    ASSERT_EQ(connect_server(t, "127.0.0.10", server.port()), 0);
    EXPECT_NE(t->sock.load(), first);
    disconnect_server(t);
    EXPECT_TRUE(wait_until([] { return isp_sock_count() == 0; }));
}

TEST_F(SocketLayerTest, AConnectStartedRightAfterARoundReadTheSocketsIsServed) {
    // Callers change their socket, then wake; a round takes its wake, then
    // reads. With no socket to watch a round's poll waits for a wake alone,
    // so a connect whose wake that round took (or that came after its wake
    // was taken) would never be seen.
    RecognitionServer server("127.0.0.12");
    const int sock = isp_sock_open(1);
    ASSERT_GT(sock, 0);
    auto schedule = std::make_shared<testsupport::ReadThenQueue>();
    isp_sock_set_after_read_for_testing([schedule] { schedule->afterRead(); });
    const int spare = isp_sock_open(1);  // its wake makes a round read the sockets
    ASSERT_GT(spare, 0);
    ASSERT_TRUE(schedule->awaitHeld()) << "no round read the sockets";

    auto laterRead = std::make_shared<std::atomic<bool>>(false);
    isp_sock_set_after_wake_for_testing([schedule, laterRead] { *laterRead = schedule->afterWake(); });
    EXPECT_EQ(_isp_socket_connect(sock, "127.0.0.12", server.port(), -1), 0);
    isp_sock_set_after_wake_for_testing(nullptr);
    EXPECT_TRUE(*laterRead) << "no round read the sockets after the caller's wake";
    EXPECT_EQ(isp_sock_wait(sock, ISP_WAIT_CONNECT, 30000), 0) << "the connect was never seen";
    isp_sock_set_after_read_for_testing(nullptr);
}

TEST_F(SocketLayerTest, DescriptorsAbove1024) {
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1200) {
        lim.rlim_cur = std::min<rlim_t>(1200, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < 1100) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    // Every number up to the last filler is taken: the sockets get higher ones.
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GT(probe, 1024);
    close(probe);
    RecognitionServer server("127.0.0.7");
    vsc_transport* t = transport();
    ASSERT_EQ(connect_server(t, "127.0.0.7", server.port()), 0);
    const std::string request =
        "POST /index.htm HTTP/1.1\r\nCL:" + std::to_string(kBody.size()) + "\r\nCT:text/plain\r\n\r\n" + kBody;
    ASSERT_EQ(send_message(t, request.data(), (int)request.size()), 0);
    std::string got;
    EXPECT_EQ(read_message(t, &got), 0);
    EXPECT_NE(got.find("ret=0"), std::string::npos);
    disconnect_server(t);
    for (int fd : fillers) close(fd);
}

// A stop of the layer fails its sockets and closes their descriptors while
// their transports still hold them (a stop of the library's threads comes at
// any time); the next socket may get the same descriptor number. What the old
// transport sends or closes afterwards is refused and never reaches the new
// connection.
TEST_F(SocketLayerTest, AHandleFromBeforeAStopNeverReachesTheNextConnection) {
    int old_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, old_pair), 0);
    const int old_fd = old_pair[0];
    vsc_transport* stale = transport();
    const int stale_sock = isp_sock_attach(old_fd);
    ASSERT_GT(stale_sock, 0);
    stale->sock = stale_sock;
    stale->state = 1;

    isp_sock_fini();
    ASSERT_EQ(isp_sock_init(), 0);

    // The next connection on the stale socket's descriptor number.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int mine = pair[0], peer = pair[1];
    if (peer == old_fd) std::swap(mine, peer);
    if (mine != old_fd) {
        mine = fcntl(pair[0], F_DUPFD_CLOEXEC, old_fd);
        close(pair[0]);
    }
    ASSERT_EQ(mine, old_fd) << "the stop left the descriptor open";
    vsc_transport* fresh = transport();
    fresh->sock = isp_sock_attach(mine);
    ASSERT_GT(fresh->sock.load(), 0);
    fresh->state = 1;

    int sent = -1;
    EXPECT_EQ(isp_sock_send(stale_sock, "stale", 5, 0, &sent), VSP_SOCK_ENOTSOCK);
    EXPECT_EQ(sent, 0);
    EXPECT_NE(send_message(stale, "stale", 5), 0);
    EXPECT_EQ(isp_sock_close(stale_sock), VSP_SOCK_ENOTSOCK);
    disconnect_server(stale);
    EXPECT_EQ(isp_sock_state(stale_sock), -1);

    EXPECT_EQ(isp_sock_state(fresh->sock), ISP_SOCK_CONNECTED);
    ASSERT_EQ(send_message(fresh, "fresh", 5), 0);
    std::string got;
    char buf[16];
    while (got.size() < 5) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    EXPECT_EQ(got, "fresh");
    ASSERT_EQ(send(peer, "pong", 4, MSG_NOSIGNAL), 4);
    int received = 0;
    EXPECT_EQ(isp_sock_recv(fresh->sock, buf, 4, 10000, &received), 0);
    EXPECT_EQ(std::string(buf, (size_t)received), "pong");
    close(peer);
    close(old_pair[1]);
}

TEST(SocketLayerLifecycle, StartsAndStopsTwice) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(isp_sock_init(), 0);
        EXPECT_EQ(isp_sock_init(), 0);  // already running
        RecognitionServer server("127.0.0.1");
        vsc_transport* t = new_transport(30000);
        ASSERT_EQ(connect_server(t, "127.0.0.1", server.port()), 0);
        disconnect_server(t);
        release_transport(t);
        EXPECT_EQ(isp_sock_fini(), 0);
    }
    EXPECT_EQ(isp_sock_close(12345), VSP_SOCK_ENOTSOCK);
    release_transport(nullptr);
    disconnect_server(nullptr);
    int got = 0;
    EXPECT_EQ(recv_message(nullptr, nullptr, 0, 0, &got), VSP_ERR_NULL_HANDLE);
    EXPECT_EQ(connect_server(nullptr, "127.0.0.1", 1), VSP_ERR_NULL_HANDLE);
}

}  // namespace
