// Loopback request latency of the request layer against libcurl.
//
// Sequential small form POSTs against a local server, each case in a process
// of its own (the server in another), the client pinned to CORVANE_BENCH_CPU
// (default: the last CPU) and the server to another one, repeated
// (CORVANE_BENCH_REPETITIONS, default 5, or --repetitions=N), the two sides
// alternating: kept-open connections (3,000 requests) and a new connection per
// request (2,000). libcurl runs an easy handle with the options the request
// layer gives its transfers (CURLOPT_NOSIGNAL on, gzip asked for, the same form
// body). A case reports p50, mean and p99 in microseconds, the client's CPU
// time per request and the connections the server accepted per 100 requests;
// the table gives the medians and the ratio libcurl / ours (above 1: ours is
// faster, or opens fewer connections). Last, the dispatch of one posted task on
// a run loop's own thread against a mutex-guarded deque of closures.
//
// With --rows it prints, instead of the table, one line per repetition and
// figure, "<case> <nanoseconds>", for the run script's table.
#include <curl/curl.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cpus.h"
#include "net/form_data_request.h"
#include "platform/foundation/run_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t gServer = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    if (gServer > 0) kill(gServer, SIGTERM);
    std::exit(1);
}

struct Figures {
    double p50 = 0, mean = 0, p99 = 0, connsPer100 = 0;
    double cpuPerRequest = 0;  // microseconds of the client process (user and system)
};

double processCpuMicros() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

int cpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// The client's CPU (the bench CPU) and the server's (apart from it), as
// bench/bench_cpus.h chooses them. Chosen once, before any process is pinned.
int gClientCpu = -1, gServerCpu = -1;

void chooseCpus() {
    const std::vector<int> cpus = benchcpus::allowedCpus();
    if (cpus.empty()) return;
    gClientCpu = benchcpus::benchCpu(cpus);
    gServerCpu = benchcpus::apartCpu(cpus, gClientCpu);
}

void pinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// ---- the server, in a process of its own ----

// Binds a free port and tells the parent which through readyFd.
void serve(int readyFd) {
    pinTo(gServerCpu);
    httplib::Server server;
    std::mutex mutex;
    std::set<int> peers;
    server.Post("/feedback", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            peers.insert(req.remote_port);
        }
        res.set_content("{\"code\":0,\"message\":\"ok\"}", "application/json");
    });
    // How many connections the last case used; the count starts again.
    server.Get("/connections", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(std::to_string(peers.size()), "text/plain");
        peers.clear();
    });
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);  // replies in two writes must not wait for delayed acknowledgements
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0 || write(readyFd, &port, sizeof port) != sizeof port) _exit(2);
    server.listen_after_bind();
    _exit(0);
}

std::size_t takeConnectionCount(int port) {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get("/connections");
    return res ? std::stoul(res->body) : 0;
}

// ---- one case, in a process of its own ----

Figures summarise(std::vector<double> micros, std::size_t connections) {
    std::sort(micros.begin(), micros.end());
    Figures f;
    f.p50 = micros[micros.size() / 2];
    f.p99 = micros[micros.size() * 99 / 100];
    f.mean = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
    f.connsPer100 = 100.0 * static_cast<double>(connections) / static_cast<double>(micros.size());
    return f;
}

std::vector<double> postsOurs(const std::string& url, int count, bool keepOpen) {
    auto target = platform::URL::parse(url);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        auto r = NetFormDataRequest::requestWithURL(target);
        r->setShouldAttemptPersistentConnection(keepOpen);
        r->setPostValue("feedback from the bench", "content");
        r->setPostValue(i, "seq");
        r->startSynchronous();
        auto body = r->responseData();
        if (r->responseStatusCode() != 200 || !body || body->size() != 25) {
            std::fprintf(stderr, "request %d: %s, status %d, %zu bytes\n", i,
                         r->error() ? r->error()->description.c_str() : "no error", r->responseStatusCode(),
                         body ? body->size() : 0);
            _exit(3);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return micros;
}

std::vector<double> postsCurl(const std::string& url, int count, bool keepOpen) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    CURL* shared = keepOpen ? curl_easy_init() : nullptr;
    // A form body, as ours sends it.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded; charset=utf-8");
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        CURL* e = keepOpen ? shared : curl_easy_init();
        std::string body = "content=feedback%20from%20the%20bench&seq=" + std::to_string(i);
        std::string reply;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Asks for gzip and inflates the reply, as ours does (the server compresses when asked).
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(
            e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
                static_cast<std::string*>(u)->append(p, s * n);
                return s * n;
            });
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        long status = 0;
        CURLcode rc = curl_easy_perform(e);
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200 || reply.size() != 25) {
            std::fprintf(stderr, "libcurl: %s, status %ld, %zu bytes\n", curl_easy_strerror(rc), status, reply.size());
            _exit(3);
        }
        if (!keepOpen) curl_easy_cleanup(e);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (shared) curl_easy_cleanup(shared);
    curl_slist_free_all(headers);
    return micros;
}

// Runs one case in a child process and reads its figures back through a pipe.
Figures runCase(int port, bool ours, bool keepOpen, int count) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pinTo(gClientCpu);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/feedback";
        // A few requests first: connections, caches and the allocator warm up.
        if (ours)
            postsOurs(url, 20, keepOpen);
        else
            postsCurl(url, 20, keepOpen);
        takeConnectionCount(port);
        double cpuBefore = processCpuMicros();
        auto micros = ours ? postsOurs(url, count, keepOpen) : postsCurl(url, count, keepOpen);
        double cpu = (processCpuMicros() - cpuBefore) / count;
        Figures f = summarise(std::move(micros), takeConnectionCount(port));
        f.cpuPerRequest = cpu;
        if (write(fds[1], &f, sizeof f) != sizeof f) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    Figures f;
    ssize_t got = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(ours ? "a request-layer case failed" : "a libcurl case failed");
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- run-loop dispatch ----

// ns per task: `batch` tasks posted by the loop's own thread, then run.
double dispatchRunLoop(int batch, int rounds) {
    auto& loop = platform::RunLoop::current();
    long sum = 0;
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < batch; ++i) loop.perform([&sum, i] { sum += i; });
        while (loop.runOnce()) {}
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (sum == 42) std::puts("");
    return ns / (static_cast<double>(batch) * rounds);
}

double dispatchDeque(int batch, int rounds) {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    long sum = 0;
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < batch; ++i) {
            std::lock_guard lock(mutex);
            queue.push_back([&sum, i] { sum += i; });
        }
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) break;
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
        }
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (sum == 42) std::puts("");
    return ns / (static_cast<double>(batch) * rounds);
}

Figures runDispatch(bool ours) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pinTo(gClientCpu);
        std::thread([&] {
            (ours ? dispatchRunLoop : dispatchDeque)(64, 200);  // warm-up
            Figures f;
            f.mean = (ours ? dispatchRunLoop : dispatchDeque)(64, 5000);
            if (write(fds[1], &f, sizeof f) != sizeof f) _exit(4);
        }).join();
        _exit(0);
    }
    close(fds[1]);
    Figures f;
    ssize_t got = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof f) fail("a dispatch case failed");
    return f;
}

bool gRows = false;

// One figure of both sides: the medians in the table, or every repetition as
// "<case> <nanoseconds>" lines with --rows (counts are left to the table).
void row(const char* path, const char* rowName, const char* peerName, const std::vector<double>& ours,
         const std::vector<double>& peer, const char* unit, double toNanos, int decimals = 1) {
    if (gRows) {
        if (toNanos <= 0) return;
        for (double v : ours) std::printf("BM_%s_Ours %.6g\n", rowName, v * toNanos);
        for (double v : peer) std::printf("BM_%s_%s %.6g\n", rowName, peerName, v * toNanos);
        return;
    }
    const double o = median(ours), p = median(peer);
    std::printf("| %-40s | %9.*f %-2s | %9.*f %-2s | %5.2f |\n", path, decimals, o, unit, decimals, p, unit,
                o > 0 ? p / o : 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    if (const char* e = std::getenv("CORVANE_BENCH_REPETITIONS"); e && std::atoi(e) > 0) repetitions = std::atoi(e);
    int onlySide = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Not a Google Benchmark program: it has no cases to list, and prints its own table when run alone.
        if (a.rfind("--benchmark_list_tests", 0) == 0) return 0;
        if (a.rfind("--repetitions=", 0) == 0) repetitions = std::max(1, std::stoi(a.substr(14)));
        // For profiling one side: the other side's cases are skipped (its figures read 0).
        if (a == "--only=ours") onlySide = 1;
        if (a == "--only=libcurl") onlySide = 2;
        if (a == "--rows") gRows = true;
    }
    chooseCpus();
    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t server = fork();
    gServer = server;
    if (server == 0) {
        close(ready[0]);
        serve(ready[1]);
    }
    close(ready[1]);
    int port = 0;
    if (read(ready[0], &port, sizeof port) != sizeof port) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    close(ready[0]);

    if (!gRows)
        std::printf("%d CPUs; client on CPU %d, server on CPU %d; %d repetitions, medians shown\n", cpuCount(),
                    gClientCpu, gServerCpu, repetitions);
    struct Case {
        const char* name;
        const char* rowName;
        bool keepOpen;
        int count;
    } cases[] = {{"keep-alive POST", "KeepAlivePost", true, 3000},
                 {"new-connection POST", "NewConnectionPost", false, 2000}};
    if (!gRows) {
        std::printf("ratio = peer / ours (time or count; above 1: ours is faster or uses fewer)\n");
        std::printf("| %-40s | %-12s | %-12s | %-5s |\n", "path", "ours", "peer", "ratio");
        std::printf("|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(14, '-').c_str(),
                    std::string(14, '-').c_str(), std::string(7, '-').c_str());
    }
    for (const auto& c : cases) {
        std::vector<double> op50, omean, op99, oconn, ocpu, cp50, cmean, cp99, cconn, ccpu;
        for (int r = 0; r < repetitions; ++r) {
            Figures o = onlySide == 2 ? Figures{} : runCase(port, true, c.keepOpen, c.count);
            Figures l = onlySide == 1 ? Figures{} : runCase(port, false, c.keepOpen, c.count);
            op50.push_back(o.p50), omean.push_back(o.mean), op99.push_back(o.p99), oconn.push_back(o.connsPer100);
            ocpu.push_back(o.cpuPerRequest), ccpu.push_back(l.cpuPerRequest);
            cp50.push_back(l.p50), cmean.push_back(l.mean), cp99.push_back(l.p99), cconn.push_back(l.connsPer100);
        }
        const std::string n = c.name, r = c.rowName;
        row((n + " p50 (libcurl)").c_str(), (r + "P50").c_str(), "Libcurl", op50, cp50, "us", 1e3);
        row((n + " mean (libcurl)").c_str(), (r + "Mean").c_str(), "Libcurl", omean, cmean, "us", 1e3);
        row((n + " p99 (libcurl)").c_str(), (r + "P99").c_str(), "Libcurl", op99, cp99, "us", 1e3);
        row((n + " conns/100 (libcurl)").c_str(), (r + "Conns").c_str(), "Libcurl", oconn, cconn, "", 0, 2);
        row((n + " client CPU (libcurl)").c_str(), (r + "ClientCpu").c_str(), "Libcurl", ocpu, ccpu, "us", 1e3);
    }
    std::vector<double> loopNs, dequeNs;
    for (int r = 0; r < repetitions; ++r) {
        loopNs.push_back(runDispatch(true).mean);
        dequeNs.push_back(runDispatch(false).mean);
    }
    row("run-loop task (mutex+deque)", "RunLoopTask", "MutexDeque", loopNs, dequeNs, "ns", 1);

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
