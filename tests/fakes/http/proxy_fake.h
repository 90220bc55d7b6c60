#pragma once
// A forward HTTP proxy on 127.0.0.1 for tests of the request layer.
//
// It forwards absolute-form requests ("GET http://host:port/path HTTP/1.1")
// to their origin in origin form, one request per connection, and tunnels
// "CONNECT host:port" to the origin byte for byte. With `credentials` set
// ("user:password") it answers 407 with a Basic challenge for realm "gate"
// until a request carries them in "Proxy-Authorization". Every request it
// receives is recorded (the tunnelled bytes are not).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct ProxyRecord {
    std::string method;
    std::string target;  // absolute URL, or host:port for CONNECT
    std::string proxyAuthorization;
    std::string authorization;  // what the client meant for the origin (it must not reach a tunnel's CONNECT)
    bool answered407 = false;
};

class ProxyFake {
public:
    explicit ProxyFake(std::string credentials = "");
    ~ProxyFake();
    ProxyFake(const ProxyFake&) = delete;
    ProxyFake& operator=(const ProxyFake&) = delete;

    int port() const { return port_; }
    std::vector<ProxyRecord> records() const;
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    std::string credentials_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<ProxyRecord> records_;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

}  // namespace fakes
