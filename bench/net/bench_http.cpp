// Loopback request latency: 200 sequential small form POSTs, with and without
// kept-open connections, through the request layer and through plain libcurl
// against the same local server. Reports p50/p99 in microseconds and the
// connections the server accepted per 100 requests.
#include <curl/curl.h>
#include <httplib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "net/form_data_request.h"

namespace {

class LocalServer {
public:
    LocalServer() {
        server_.Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                peers_.insert(req.remote_port);
            }
            res.set_content("{\"code\":0,\"message\":\"ok\"}", "application/json");
        });
        server_.set_keep_alive_max_count(1000000);
        server_.set_tcp_nodelay(true);  // replies in two writes must not wait for delayed acknowledgements
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feedback"; }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return peers_.size();
    }
    void resetConnections() {
        std::lock_guard lock(mutex_);
        peers_.clear();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::set<int> peers_;
};

LocalServer& server() {
    static LocalServer s;
    return s;
}

constexpr int kRequests = 200;

void report(benchmark::State& state, std::vector<double> micros, std::size_t connections) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["conns_per_100"] = 100.0 * static_cast<double>(connections) / static_cast<double>(micros.size());
}

void BM_Post_Corvane(benchmark::State& state) {
    bool keepOpen = state.range(0) != 0;
    auto url = platform::URL::parse(server().url());
    for (auto _ : state) {
        server().resetConnections();
        NetHTTPRequest::expirePersistentConnections();
        std::vector<double> micros;
        for (int i = 0; i < kRequests; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto r = NetFormDataRequest::requestWithURL(url);
            r->setShouldAttemptPersistentConnection(keepOpen);
            r->setPostValue("feedback from the bench", "content");
            r->setPostValue(i, "seq");
            r->startSynchronous();
            if (r->responseStatusCode() != 200) state.SkipWithError("request failed");
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        report(state, std::move(micros), server().connections());
    }
}

void BM_Post_libcurl(benchmark::State& state) {
    bool keepOpen = state.range(0) != 0;
    std::string url = server().url();
    for (auto _ : state) {
        server().resetConnections();
        std::vector<double> micros;
        CURL* shared = keepOpen ? curl_easy_init() : nullptr;
        // The same request as the request layer sends: it asks for gzip replies.
        curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
        for (int i = 0; i < kRequests; ++i) {
            auto start = std::chrono::steady_clock::now();
            CURL* e = keepOpen ? shared : curl_easy_init();
            std::string body = "content=feedback%20from%20the%20bench&seq=" + std::to_string(i);
            std::string reply;
            curl_easy_setopt(e, CURLOPT_URL, url.c_str());
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(
                e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
                    static_cast<std::string*>(u)->append(p, s * n);
                    return s * n;
                });
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
            if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
            if (!keepOpen) curl_easy_cleanup(e);
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        if (shared) curl_easy_cleanup(shared);
        curl_slist_free_all(headers);
        report(state, std::move(micros), server().connections());
    }
}

}  // namespace

// Argument 1: kept-open connections; 0: a new connection per request.
BENCHMARK(BM_Post_Corvane)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_libcurl)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
