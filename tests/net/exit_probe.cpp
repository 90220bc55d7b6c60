// A small program the exit tests start as a child: it leaves outside work
// unfinished (a proxy script's name lookup that never answers, requests whose
// server never replies) and ends, by returning from main or after stopping
// the process-wide owners first. Its exit status says whether it saw what it
// expected; the parent times it.
//
//   exit_probe lookup-exit | lookup-stop | requests-exit | requests-stop | restart-stop | thread-limit
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_request.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/net/network_runtime.h"
#include "platform/net/pac_evaluator.h"
#include "tests/support/gate.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Stops every process-wide owner and says how long that took.
void stopOwners() {
    const auto start = Clock::now();
    platform::stopProcessOwners();
    std::printf("owners stopped in %.0f ms\n", millisecondsSince(start));
}

std::atomic<bool> gAsked{false};

// A proxy script asks for a name the resolver never answers; its evaluation is
// abandoned (as a cancelled request abandons it), and the process ends.
int lookup(bool stop) {
    platform::setPACResolver([](const std::string&) -> std::optional<std::string> {
        gAsked = true;
        for (;;) ::pause();  // never answers
    });
    platform::PACLimits limits;
    limits.seconds = 60;
    platform::setPACLimits(limits);
    auto evaluation = platform::PACEvaluation::start(
        "function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve('never.example') + ':1'; }",
        *platform::URL::parse("http://shop.example/"));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!gAsked && !evaluation->done() && Clock::now() < deadline) evaluation->step(std::chrono::milliseconds(20));
    if (!gAsked) {
        std::printf("the resolver was never asked: %s\n", evaluation->outcome().error.c_str());
        return 3;
    }
    evaluation.reset();
    if (stop) stopOwners();
    return 0;
}

struct Ends : NetHTTPRequestDelegate {
    int cancelled = 0, other = 0;
    void requestFinished(const NetHTTPRequestPtr&) override { ++other; }
    void requestFailed(const NetHTTPRequestPtr& r) override {
        ++(r->error() && r->error()->code == NetRequestCancelledErrorType ? cancelled : other);
    }
};

// A local server that takes connections and never answers: its descriptor
// (-1 when there is none) and its URL.
int silentServer(std::string& url) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 16) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::printf("no server\n");
        return -1;
    }
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent";
    return server;
}

// Takes `count` connections (each request has reached the server and sent its head).
std::vector<int> takeConnections(int server, size_t count) {
    std::vector<int> taken;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (taken.size() < count && Clock::now() < deadline) {
        pollfd p{server, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) taken.push_back(c);
        }
    }
    if (taken.size() < count) std::printf("only %zu requests reached the server\n", taken.size());
    return taken;
}

// Requests to a server that takes them and never answers; the process ends
// while they wait.
int requests(bool stop) {
    constexpr int kRequests = 3;
    std::string url;
    const int server = silentServer(url);
    if (server < 0) return 3;
    auto ends = std::make_shared<Ends>();
    std::vector<NetHTTPRequestPtr> inFlight;
    for (int i = 0; i < kRequests; ++i) {
        auto r = NetHTTPRequest::requestWithURL(platform::URL::parse(url + std::to_string(i)));
        r->setTimeOutSeconds(120);
        r->setDelegate(ends);
        r->startAsynchronous();
        inFlight.push_back(r);
    }
    std::vector<int> taken = takeConnections(server, kRequests);
    if (taken.size() < static_cast<size_t>(kRequests)) return 3;
    if (!stop) return 0;  // the connections stay open: the requests are still waiting
    stopOwners();
    const bool ended = platform::RunLoop::main().runUntil([&] { return ends->cancelled + ends->other == kRequests; },
                                                          std::chrono::seconds(10));
    std::printf("%d of %d requests cancelled, %d ended otherwise\n", ends->cancelled, kRequests, ends->other);
    for (int c : taken) ::close(c);
    ::close(server);
    return ended && ends->cancelled == kRequests ? 0 : 3;
}

// An owner registered before the network runtime (as analytics registers at
// its first use, before its first upload) cancels in its stop a request it
// has not started: the cancel is handed to the network thread, which the
// runtime's stop (newer, so run first) has just ended. The stop of the owners
// leaves no network thread running all the same.
int restart() {
    std::string url;
    const int server = silentServer(url);
    if (server < 0) return 3;
    auto unstarted = NetHTTPRequest::requestWithURL(platform::URL::parse(url + "-unstarted"));
    // As analytics' stop, it cancels the request it holds and lets go of it.
    auto held = std::make_shared<NetHTTPRequestPtr>(unstarted);
    platform::registerProcessOwner("probe: an older user", [held] {
        if (auto r = std::exchange(*held, nullptr)) r->cancel();
    });
    auto r = NetHTTPRequest::requestWithURL(platform::URL::parse(url));
    r->setTimeOutSeconds(120);
    r->startAsynchronous();
    std::vector<int> taken = takeConnections(server, 1);
    if (taken.empty()) return 3;
    stopOwners();
    std::string names;
    for (const std::string& n : platform::runningBackgroundThreads()) names += " \"" + n + "\"";
    std::printf("running after the stop:%s\n", names.empty() ? " nothing" : names.c_str());
    for (int c : taken) ::close(c);
    ::close(server);
    return names.empty() && unstarted->isCancelled() ? 0 : 3;
}

// The system's own limit on threads (RLIMIT_NPROC, which binds only an
// unprivileged user): from here on, every thread start is refused.
bool refuseEveryThread(rlimit& saved) {
    if (::getrlimit(RLIMIT_NPROC, &saved) != 0) return false;
    rlimit none = saved;
    none.rlim_cur = 1;  // the user runs this process already
    return ::setrlimit(RLIMIT_NPROC, &none) == 0;
}

// Under the system's limit: a caller asking for the request loop during the
// request thread's stop, whose restart the system refuses, hears null; a
// request started then fails, and a cancel of one not started does nothing.
// Exit 77: the limit cannot bind here (it binds no privileged user).
int threadLimit() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        std::printf("cannot leave the privileged user\n");
        return 77;
    }
    auto& runtime = platform::NetworkRuntime::shared();
    testsupport::Gate hook;
    runtime.addStopHook([&] { hook.passFirst(); });
    if (!runtime.requestLoop()) return 3;
    std::thread stopping([&] { runtime.stop(); });
    if (!hook.awaitArrival()) return 3;
    std::atomic<bool> asking{false}, answered{false};
    std::shared_ptr<platform::RunLoop> asked;
    std::thread asker([&] {
        asking = true;
        asked = runtime.requestLoop();
        answered = true;
    });
    while (!asking) std::this_thread::yield();
    // The time to ask and wait while the stop is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rlimit saved{};
    if (!refuseEveryThread(saved)) return 77;
    try {
        platform::startThread("probe", [] {}).join();
        std::printf("the limit does not bind\n");
        return 77;
    } catch (const std::system_error&) {
        // Refused, as the network threads will be.
    }
    hook.open();
    stopping.join();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!answered && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool heard = answered;

    auto unstarted = NetHTTPRequest::requestWithURL(platform::URL::parse("http://127.0.0.1:1/unstarted"));
    unstarted->cancel();
    auto ends = std::make_shared<Ends>();
    auto started = NetHTTPRequest::requestWithURL(platform::URL::parse("http://127.0.0.1:1/started"));
    started->setDelegate(ends);
    started->startAsynchronous();
    const bool failed = platform::RunLoop::main().runUntil([&] { return ends->other > 0; }, std::chrono::seconds(10));

    ::setrlimit(RLIMIT_NPROC, &saved);
    if (!heard) runtime.requestLoop();  // lets the caller go
    asker.join();
    std::printf("the caller %s; the request %s (%s); the cancel %s\n",
                heard ? (asked ? "got a loop" : "heard null") : "still waited", failed ? "failed" : "did not fail",
                started->error() ? started->error()->description.c_str() : "no error",
                unstarted->error() ? "did something" : "did nothing");
    runtime.stop();
    return heard && !asked && failed && !unstarted->error() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (mode == "lookup-exit") return lookup(false);
    if (mode == "lookup-stop") return lookup(true);
    if (mode == "requests-exit") return requests(false);
    if (mode == "requests-stop") return requests(true);
    if (mode == "restart-stop") return restart();
    if (mode == "thread-limit") return threadLimit();
    std::printf("unknown mode \"%s\"\n", mode.c_str());
    return 2;
}
