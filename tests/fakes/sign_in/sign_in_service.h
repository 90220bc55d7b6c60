#pragma once
// What the local sign-in service stand-ins share: the HTTP server on
// 127.0.0.1 with its own listening thread, the log of recorded requests,
// the parameters of a request in the order sent, and the scenario names.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

using SignInParams = std::vector<std::pair<std::string, std::string>>;

// Scenario names and the scenarios they pick, in the order --help lists them.
template <class Scenario>
using ScenarioTable = std::vector<std::pair<std::string, Scenario>>;

template <class Scenario>
bool scenarioFromName(const ScenarioTable<Scenario>& table, const std::string& name, Scenario* out) {
    for (const auto& [n, s] : table) {
        if (n == name) {
            *out = s;
            return true;
        }
    }
    return false;
}

template <class Scenario>
std::vector<std::string> scenarioNames(const ScenarioTable<Scenario>& table) {
    std::vector<std::string> names;
    for (const auto& entry : table) names.push_back(entry.first);
    return names;
}

// `s` with '"' and '\' escaped, for a JSON text.
std::string jsonEscape(const std::string& s);

// The query's parameters and then those of a form body (not of a multipart
// one), decoded, in the order sent: the client's parameter order is part of
// what it promises.
SignInParams requestParams(const httplib::Request& req);

// The service's server; routes are added to `server` before listen().
class SignInServer {
public:
    httplib::Server server;

    ~SignInServer() { stop(); }
    // Listens on host:port (0: any free port) and serves on a thread of its
    // own; false with *error set when it cannot listen.
    bool listen(const std::string& host, int port, std::string* error);
    void stop();
    int port() const { return port_; }
    // "http://HOST:PORT/".
    std::string base() const { return "http://" + host_ + ":" + std::to_string(port_) + "/"; }

private:
    std::string host_;
    int port_ = 0;
    std::thread listenThread_;
};

// The requests a service received, from any thread.
template <class Recorded>
class RequestLog {
public:
    void add(const Recorded& r) {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
    }
    std::vector<Recorded> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;  // guarded by mutex_
};

}  // namespace fakes
