// A local recognition server for tests: raw TCP on 127.0.0.x, one thread per
// connection. It reads pipelined requests on keep-alive connections in both
// head forms (the short "CT:"/"CL:" head without a Host line, and the full
// one), parses their VSSP bodies with a parser of its own, records them, and
// answers each from a script (a queue of replies, then a handler, then a
// plain "ret=0"). Faults: refuse, stall, close mid-head or mid-body, dribble
// the reply byte by byte, and any HTTP status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

struct VsspPart {
    std::string type;
    std::string encoding;
    std::string body;
};

struct RecognitionRequest {
    std::string request_line;
    bool short_head = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the VSSP text as received
    // The VSSP message: decoded parameters in order ("ver" included) and the
    // content parts in the order they stand in the text.
    bool vssp_ok = false;
    std::string boundary;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<VsspPart> parts;

    std::string header(const std::string& name) const;  // case ignored; "" when absent
    std::string param(const std::string& name) const;   // "" when absent
    bool has_param(const std::string& name) const;
};

enum class ReplyFault { none, stall, close_mid_head, close_mid_body, dribble, close_after };

struct RecognitionReply {
    int status = 200;
    // Parameters after "ver", in order, e.g. {{"ret", "0"}, {"eps", "3"}}.
    std::vector<std::pair<std::string, std::string>> params = {{"ret", "0"}};
    std::vector<VsspPart> parts;
    std::string connection = "Keep-Alive";
    ReplyFault fault = ReplyFault::none;
    std::string raw;  // when set, sent as it is instead of a built reply
};

class RecognitionServer {
public:
    // Binds address on a free port, or on `port` when given (servers on
    // different 127.0.0.x addresses can share one); a name, on its IPv4
    // addresses alone, as the speech library connects. With listen_now false the
    // port is bound but refuses connections until start_listening(). An
    // address it cannot bind or listen on throws std::runtime_error saying
    // why ("cannot listen on HOST:PORT: ...", as every local service says it).
    explicit RecognitionServer(const std::string& address = "127.0.0.1", bool listen_now = true, int port = 0);
    ~RecognitionServer();
    RecognitionServer(const RecognitionServer&) = delete;
    RecognitionServer& operator=(const RecognitionServer&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

    // Throws std::runtime_error saying why when it cannot listen (another
    // socket bound the port beside this one and listened first); the port
    // is then let go.
    void start_listening();
    void refuse();  // closes the listening socket: later connects are refused
    void push_reply(RecognitionReply reply);
    void set_handler(std::function<RecognitionReply(const RecognitionRequest&)> handler);

    std::vector<RecognitionRequest> requests() const;
    bool wait_for_requests(size_t count, int timeout_ms) const;
    int connections() const { return connections_.load(); }

    // The reply's bytes as this server sends them, head form as given.
    static std::string build_reply(const RecognitionReply& reply, bool short_head);
    // Parses one VSSP text with this server's own rules.
    static bool parse_vssp(const std::string& text, const std::string& boundary, RecognitionRequest* out);

private:
    void accept_loop();
    void serve(int fd);
    RecognitionReply next_reply(const RecognitionRequest& request);

    std::string address_;
    int port_ = 0;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<RecognitionRequest> requests_;
    std::deque<RecognitionReply> replies_;
    std::function<RecognitionReply(const RecognitionRequest&)> handler_;
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    std::vector<int> client_fds_;
};

}  // namespace fakes
