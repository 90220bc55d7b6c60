// The engine HTTP client against plain libcurl on the same local map service:
// a search round trip (a small gzip reply through the relay, kept-open
// connection) and a 50,000-byte download (ours in three parallel ranges,
// libcurl in one request). Both sides check the body they get. Prints
// path | ours | peer | ratio at the end (mean microseconds per request; ratio
// = libcurl's time over ours, above 1: ours is faster).
//
// Each path runs twice. "ServerApart": the service's serving threads on
// another CPU than the caller and the engine's threads, as on a phone where
// the server is another machine; the caller, the socket thread and libcurl
// stay on the bench CPU (CORVANE_BENCH_CPU, else the last CPU this process
// may use). The plain rows keep the service on the bench CPU too, so every
// thread of both sides shares one CPU. The service's CPU apart is
// CORVANE_BENCH_SERVER_CPU, else another CPU this process may use
// (bench/bench_cpus.h); where it may use one CPU alone, the service shares
// the bench CPU in those rows too, and the program says so.
#include <curl/curl.h>
#include <pthread.h>
#include <sched.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_cpus.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vsocket.h"
#include "map/engine/runtime/vstring.h"
#include "platform/foundation/notification_center.h"
#include "tests/fakes/map_service/map_service.h"

using namespace mapengine;

namespace {

const char* kSearchUrl = "http://search.test/?qt=rgc&x=12958162&y=4825907";
const char* kBigUrl = "http://tiles.test/big";

std::string searchBody() {
    std::string s = "{\"result\":{\"error\":0,\"type\":44},\"content\":{\"address\":\"";
    for (int i = 0; i < 60; ++i) s += "street " + std::to_string(i) + ", ";
    return s + "\"}}";
}

std::string bigBody() {
    std::string s(50000, '\0');
    unsigned seed = 5;
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

int envCpu(const char* name) {
    const char* e = std::getenv(name);
    return e != nullptr && *e != 0 ? std::atoi(e) : -1;
}

// The CPUs this process may use, read once, before any thread is pinned.
const std::vector<int>& allowedCpus() {
    static const std::vector<int> cpus = benchcpus::allowedCpus();
    return cpus;
}

int benchCpu() {
    static const int cpu = benchcpus::benchCpu(allowedCpus());
    return cpu;
}

int serverApartCpu() {
    if (int c = envCpu("CORVANE_BENCH_SERVER_CPU"); c >= 0) return c;
    return benchcpus::apartCpu(allowedCpus(), benchCpu());
}

bool pinThread(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// Where the service's serving threads run: each moves there when it
// serves its next request.
std::atomic<int> g_serverCpu{-1};
std::atomic<bool> g_serverPinFailed{false};

// The engine with its socket thread; messages are dispatched on the posting
// thread and the end of a request wakes the waiting benchmark.
class Engine {
public:
    Engine() {
        // The caller and every engine thread (started below) share the bench CPU.
        pinThread(benchCpu());
        CreateMainGlobalMan();
        InitCodePages();
        queue_ = EngineNew<CMsgQueue>();
        man_ = EngineNew<CVSocketMan>();
        cache_ = EngineNew<CHostCache>();
        registry_ = EngineNew<CHttpClientRegistry>();
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pMsgQueue = queue_;
        g->m_pSocketMan = man_;
        g->m_pHostCache = cache_;
        g->m_pHttpClientRegistry = registry_;
        queue_->StartTimerThread();
        queue_->SetMsgProc(&Engine::Proc, &Engine::Proc);
        man_->Start();
        man_->Init(30);
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            kNotificationEngineMessage, nullptr, [this](const platform::Notification&) { queue_->DispatchMessage(); });
        CHttpClient::SetRelayAddress("127.0.0.1", service.port());
        service.set(kSearchUrl, [] {
            fakes::MapReply r = fakes::MapReply::text(searchBody());
            r.gzip = true;
            return r;
        }());
        service.set(kBigUrl, fakes::MapReply::text(bigBody()));
        service.setHandler([](const fakes::MapRequest&) -> std::optional<fakes::MapReply> {
            thread_local int pinned = -1;
            const int want = g_serverCpu.load();
            if (want >= 0 && want != pinned) {
                if (!pinThread(want)) g_serverPinFailed = true;
                pinned = want;
            }
            return std::nullopt;  // the fixed replies answer
        });
    }
    ~Engine() {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        man_->Stop();
        queue_->StopTimerThread();
    }

    // Runs one GET and waits for its end; the message id.
    unsigned fetch(CHttpClient& client, const char* url, int id) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = 0;
        }
        CVString u(url);
        if (client.RequestGet(u, id) != 1) return 0;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [] { return done_ != 0; });
        return done_;
    }

    fakes::MapService service;

private:
    static int Proc(void*, unsigned msg, int, int) {
        if (msg >= EMSG_NET_DONE && msg <= EMSG_NET_BAD_HEADER) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = msg;
            }
            cv_.notify_all();
        }
        return 1;
    }

    CMsgQueue* queue_ = nullptr;
    CVSocketMan* man_ = nullptr;
    CHostCache* cache_ = nullptr;
    CHttpClientRegistry* registry_ = nullptr;
    platform::ObserverToken token_;
    static std::mutex mutex_;
    static std::condition_variable cv_;
    static unsigned done_;
};

std::mutex Engine::mutex_;
std::condition_variable Engine::cv_;
unsigned Engine::done_ = 0;

Engine& engine() {
    static Engine e;
    return e;
}

// Total microseconds and requests per path, over every repetition.
std::map<std::string, std::pair<double, double>>& totals() {
    static std::map<std::string, std::pair<double, double>> m;
    return m;
}

void record(benchmark::State& state, const std::string& name, double totalMicros) {
    const double n = static_cast<double>(state.iterations());
    totals()[name].first += totalMicros;
    totals()[name].second += n;
    state.counters["us_per_request"] = n > 0 ? totalMicros / n : 0;
}

double mean(const std::string& name) {
    const auto& t = totals()[name];
    return t.second > 0 ? t.first / t.second : 0;
}

// The service on the bench CPU, or apart on its own.
void placeServer(benchmark::State& state, bool apart) {
    g_serverPinFailed = false;
    g_serverCpu = apart ? serverApartCpu() : benchCpu();
    state.counters["server_cpu"] = g_serverCpu.load();
}

bool serverPlaced(benchmark::State& state) {
    if (!g_serverPinFailed.load()) return true;
    state.SkipWithError("the service could not move to its CPU");
    return false;
}

void runOurs(benchmark::State& state, const char* url, const std::string& expected, int capacity, bool gzip,
             const std::string& name, bool apart) {
    Engine& e = engine();
    placeServer(state, apart);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity));
    int received = 0;
    CHttpClient client;
    client.Init();
    client.SetClientType(0);
    client.SetRecvBuffer(buffer.data(), &received, capacity);
    client.SetGzip(gzip ? 1 : 0);
    int id = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const unsigned end = e.fetch(client, url, ++id);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (end != EMSG_NET_DONE || received != static_cast<int>(expected.size()) ||
            std::memcmp(buffer.data(), expected.data(), expected.size()) != 0) {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    client.UnInit();
    if (!serverPlaced(state)) return;
    record(state, name, total);
}

std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

void runCurl(benchmark::State& state, const char* url, const std::string& expected, bool gzip, const std::string& name,
             bool apart) {
    Engine& e = engine();
    placeServer(state, apart);
    CURL* curl = curl_easy_init();
    char* encoded = curl_easy_escape(curl, url, 0);
    const std::string target =
        "http://127.0.0.1:" + std::to_string(e.service.port()) + "/?qt=rg&url=" + encoded + "&rc=0";
    curl_free(encoded);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    double total = 0;
    for (auto _ : state) {
        body.clear();
        const auto start = std::chrono::steady_clock::now();
        const CURLcode rc = curl_easy_perform(curl);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (rc != CURLE_OK || body != expected) {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    curl_easy_cleanup(curl);
    if (!serverPlaced(state)) return;
    record(state, name, total);
}

void BM_SearchRoundTrip_Engine(benchmark::State& state) {
    runOurs(state, kSearchUrl, searchBody(), 256000, true, "search round trip, one CPU ours", false);
}
void BM_SearchRoundTrip_libcurl(benchmark::State& state) {
    runCurl(state, kSearchUrl, searchBody(), true, "search round trip, one CPU peer", false);
}
void BM_SearchRoundTripServerApart_Engine(benchmark::State& state) {
    runOurs(state, kSearchUrl, searchBody(), 256000, true, "search round trip, server apart ours", true);
}
void BM_SearchRoundTripServerApart_libcurl(benchmark::State& state) {
    runCurl(state, kSearchUrl, searchBody(), true, "search round trip, server apart peer", true);
}
void BM_RangedDownload_Engine(benchmark::State& state) {
    runOurs(state, kBigUrl, bigBody(), 256000, false, "ranged download, one CPU ours", false);
}
void BM_RangedDownload_libcurl(benchmark::State& state) {
    runCurl(state, kBigUrl, bigBody(), false, "ranged download, one CPU peer", false);
}
void BM_RangedDownloadServerApart_Engine(benchmark::State& state) {
    runOurs(state, kBigUrl, bigBody(), 256000, false, "ranged download, server apart ours", true);
}
void BM_RangedDownloadServerApart_libcurl(benchmark::State& state) {
    runCurl(state, kBigUrl, bigBody(), false, "ranged download, server apart peer", true);
}

BENCHMARK(BM_SearchRoundTrip_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRoundTrip_libcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRoundTripServerApart_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRoundTripServerApart_libcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangedDownload_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangedDownload_libcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangedDownloadServerApart_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangedDownloadServerApart_libcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (envCpu("CORVANE_BENCH_SERVER_CPU") < 0 && serverApartCpu() == benchCpu())
        std::fprintf(stderr,
                     "bench_map_net: CPU %d is the only one this process may use: the service \"apart\" shares it\n",
                     benchCpu());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\npath | ours | peer | ratio\n");
    for (const char* path : {"search round trip, one CPU", "search round trip, server apart",
                             "ranged download, one CPU", "ranged download, server apart"}) {
        const double ours = mean(std::string(path) + " ours");
        const double peer = mean(std::string(path) + " peer");
        std::printf("%s | %.1f us | %.1f us | %.2f\n", path, ours, peer, ours > 0 ? peer / ours : 0.0);
    }
    curl_global_cleanup();
    return 0;
}
