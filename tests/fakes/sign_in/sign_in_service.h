#pragma once
// What the local sign-in service stand-ins share: the HTTP server on
// 127.0.0.1 with its own listening thread, the log of recorded requests,
// the parameters of a request in the order sent, and the scenario names.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fakes/sign_in/sign_in_fake.h"

namespace fakes {

using SignInParams = std::vector<std::pair<std::string, std::string>>;

// The scenarios' names, in the order of their enumeration (which starts at 0
// and counts up by one): the order --help lists them in.
using ScenarioNames = std::vector<std::string>;

template <class Scenario>
bool scenarioFromName(const ScenarioNames& names, const std::string& name, Scenario* out) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            *out = static_cast<Scenario>(i);
            return true;
        }
    }
    return false;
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
    std::string base() const;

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

// What every service's state has: its options, the scenario it plays, the
// requests it received and its server. The server comes last in the
// service's own state, so it stops before the rest goes.
template <class Options, class Scenario, class Recorded>
struct SignInState {
    Options options;
    std::atomic<Scenario> scenario{};
    RequestLog<Recorded> requests;

    bool tokenOk(const Recorded& r) const { return r.param("access_token") == options.token; }
};

// An authorisation request of the response type `responseType` for the
// client `clientId`, with a redirect address. Anything else is answered
// with a 400 page titled `failTitle`, and false.
template <class Recorded>
bool authorizationRequestOk(const Recorded& r, const std::string& responseType, const std::string& clientId,
                            const std::string& failTitle, httplib::Response& res) {
    if (r.param("response_type") == responseType && r.param("client_id") == clientId && r.has("redirect_uri"))
        return true;
    res.status = 400;
    res.set_content("<html><head><title>" + failTitle + "</title></head><body>bad request</body></html>",
                    "text/html; charset=utf-8");
    return false;
}

template <class V, class I, class O, class S, class R>
SignInFake<V, I, O, S, R>::~SignInFake() {
    stop();
}

template <class V, class I, class O, class S, class R>
void SignInFake<V, I, O, S, R>::stop() {
    impl_->http.stop();
}

template <class V, class I, class O, class S, class R>
std::string SignInFake<V, I, O, S, R>::apiBase() const {
    return impl_->http.base();
}

template <class V, class I, class O, class S, class R>
int SignInFake<V, I, O, S, R>::port() const {
    return impl_->http.port();
}

template <class V, class I, class O, class S, class R>
const O& SignInFake<V, I, O, S, R>::options() const {
    return impl_->options;
}

template <class V, class I, class O, class S, class R>
void SignInFake<V, I, O, S, R>::setScenario(S scenario) {
    impl_->scenario = scenario;
}

template <class V, class I, class O, class S, class R>
std::vector<R> SignInFake<V, I, O, S, R>::requests() const {
    return impl_->requests.all();
}

template <class V, class I, class O, class S, class R>
std::unique_ptr<V> SignInFake<V, I, O, S, R>::start(const O& options, std::string* error) {
    auto impl = std::make_unique<I>();
    impl->options = options;
    impl->http.server.set_payload_max_length(I::kMaxPayload);
    addRoutes(impl.get());
    if (!impl->http.listen(options.host, options.port, error)) return nullptr;
    std::unique_ptr<V> service(new V());
    service->impl_ = std::move(impl);
    return service;
}

}  // namespace fakes
