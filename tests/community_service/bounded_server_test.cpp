// The community service's server on its own, with deadlines far longer than
// any test waits: a request still on its way must hold no worker at all, not
// merely one that is cut off in time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/community_service/bounded_server.h"

namespace community {
namespace {

using namespace std::chrono_literals;

// A server that answers GET /hello with "hello" and echoes a POST's body.
class Served {
public:
    explicit Served(std::size_t workers) {
        BoundedServer::Limits limits;
        limits.workers = workers;
        limits.headDeadline = 60s;
        limits.requestDeadline = 60s;
        limits.readTimeout = 60s;
        server_.setLimits(limits);
        server_.Get("/hello",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("echo:" + req.body, "text/plain");
        });
        server_.warmUp({"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"});
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0 && server_.deepenBacklog()) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running()) std::this_thread::yield();
        }
    }
    ~Served() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    BoundedServer server_;
    int port_ = -1;
    std::thread thread_;
};

// One connection written and read by hand.
class Raw {
public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `count` replies with bodies of `bodyBytes` each have come
    // (or 20 seconds pass); what came.
    std::string readReplies(int count, std::size_t bodyBytes) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            int whole = 0;
            for (std::size_t at = in_.find("\r\n\r\n"); at != std::string::npos; at = in_.find("\r\n\r\n", at + 4))
                if (in_.size() >= at + 4 + bodyBytes) ++whole;
            if (whole >= count) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in_.append(buffer, static_cast<std::size_t>(n));
        }
        std::string out;
        out.swap(in_);
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(BoundedServer, RequestsStillArrivingHoldNoWorkerWhateverTheirFraming) {
    Served served(2);
    ASSERT_GT(served.port(), 0);
    // A chunked body that trickles in, and a whole GET followed by the first
    // byte of the next one: as many as there are workers, and more.
    Raw chunked(served.port()), chunkedToo(served.port()), pipelined(served.port());
    ASSERT_TRUE(chunked.connected() && chunkedToo.connected() && pipelined.connected());
    ASSERT_TRUE(chunked.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;note=1\r\nhel"));
    ASSERT_TRUE(chunkedToo.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    ASSERT_TRUE(pipelined.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\nG"));
    const std::string first = pipelined.readReplies(1, 5);
    EXPECT_EQ(countOf(first, "HTTP/1.1 200"), 1u) << first;

    // Every worker is free for others.
    for (int i = 0; i < 3; ++i) {
        httplib::Client client("127.0.0.1", served.port());
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        const auto reply = client.Get("/hello");
        ASSERT_TRUE(reply) << "request " << i << " waited for a worker";
        EXPECT_EQ(reply->body, "hello");
    }

    // Once whole, each is served as it was sent.
    ASSERT_TRUE(chunked.send("lo\r\n6\r\n world\r\n0\r\n\r\n"));
    const std::string echoed = chunked.readReplies(1, 16);
    EXPECT_EQ(countOf(echoed, "HTTP/1.1 200"), 1u) << echoed;
    EXPECT_NE(echoed.find("echo:hello world"), std::string::npos) << echoed;
    ASSERT_TRUE(chunkedToo.send("0\r\n\r\n"));
    const std::string empty = chunkedToo.readReplies(1, 5);
    EXPECT_NE(empty.find("\r\n\r\necho:"), std::string::npos) << empty;
    ASSERT_TRUE(pipelined.send("ET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string next = pipelined.readReplies(2, 5);
    EXPECT_EQ(countOf(next, "HTTP/1.1 200"), 2u) << next;
}

TEST(BoundedServer, AClientThatAsksLeaveToSendItsBodyGetsItAtOnceOrItsRefusal) {
    Served served(1);
    ASSERT_GT(served.port(), 0);
    const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
    // A small body and one larger than the room holds: each client waits
    // for leave (the deadlines are a minute away), and neither holds the one
    // worker while its body is on its way.
    Raw small(served.port()), large(served.port());
    ASSERT_TRUE(small.connected() && large.connected());
    const std::string big(40000, 'b');
    ASSERT_TRUE(small.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(large.send("POST /echo HTTP/1.1\r\nHost: x\r\nexpect: 100-Continue\r\nContent-Length: " +
                           std::to_string(big.size()) + "\r\n\r\n"));
    EXPECT_EQ(small.readReplies(1, 0), continueLine);
    EXPECT_EQ(large.readReplies(1, 0), continueLine);
    {
        httplib::Client client("127.0.0.1", served.port());
        client.set_read_timeout(10, 0);
        const auto reply = client.Get("/hello");
        ASSERT_TRUE(reply) << "a client given leave to send held the worker";
        EXPECT_EQ(reply->body, "hello");
    }
    // The bodies come and are answered once, without a second interim answer.
    ASSERT_TRUE(small.send("hello"));
    const std::string echoed = small.readReplies(1, 10);
    EXPECT_EQ(countOf(echoed, "HTTP/1.1 200"), 1u) << echoed;
    EXPECT_EQ(countOf(echoed, "HTTP/1.1 100"), 0u) << echoed;
    EXPECT_NE(echoed.find("echo:hello"), std::string::npos) << echoed;
    ASSERT_TRUE(large.send(big));
    const std::string bigEcho = large.readReplies(1, big.size() + 5);
    EXPECT_EQ(countOf(bigEcho, "HTTP/1.1 200"), 1u) << bigEcho.substr(0, 200);
    EXPECT_EQ(countOf(bigEcho, "HTTP/1.1 100"), 0u) << bigEcho.substr(0, 200);
    EXPECT_NE(bigEcho.find("echo:" + big), std::string::npos);

    // A body over the limit is refused before it is sent: the final answer, no leave.
    Raw refused(served.port());
    ASSERT_TRUE(refused.connected());
    ASSERT_TRUE(
        refused.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\nExpect: 100-continue\r\n\r\n"));
    const std::string refusal = refused.readReplies(1, 0);
    EXPECT_EQ(refusal.rfind("HTTP/1.1 413", 0), 0u) << refusal;
}

}  // namespace
}  // namespace community
