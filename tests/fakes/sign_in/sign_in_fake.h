#pragma once
// What a running sign-in stand-in offers its tests: starting it, where it
// listens, the scenario it plays, the requests it received, and stopping it.
// Each service defines its own state (`Impl`, on SignInState in
// sign_in_service.h, with the largest body it takes, `kMaxPayload`) and its
// routes (`void addRoutes(Impl*)`, beside the state), and instantiates this
// for its own types there. Stopping ends the server before the state its
// requests read goes.
#include <memory>
#include <string>
#include <vector>

namespace fakes {

template <class Service, class Impl, class ServiceOptions, class Scenario, class Recorded>
class SignInFake {
public:
    using Options = ServiceOptions;

    // The service listening with `options`; nothing, with *error set, when
    // it cannot listen.
    static std::unique_ptr<Service> start(const Options& options, std::string* error = nullptr);
    ~SignInFake();

    // "http://HOST:PORT/".
    std::string apiBase() const;
    int port() const;
    const Options& options() const;
    void setScenario(Scenario scenario);
    std::vector<Recorded> requests() const;
    void stop();

protected:
    SignInFake() = default;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
