// Server-selection assistant: the server list, probing, the thin check and
// the server it hands out, against local recognition servers on 127.0.0.x.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/thread.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/protocol/transport.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/speech_vsc/test_support.h"
#include "tests/support/gate.h"

namespace {

using fakes::RecognitionReply;
using fakes::RecognitionRequest;
using fakes::RecognitionServer;
using fakes::ReplyFault;

TEST(ServerList, AreasAndAddressesLastToFirstAndOnlyIpv4) {
    struct Case {
        const char* text;
        int count;
        std::vector<std::string> addresses;
        int extend;
    } cases[] = {
        {"extend-port:1029;server-list:any-1.2.3.4,5.6.7.8|bj-9.9.9.9", 3, {"9.9.9.9", "5.6.7.8", "1.2.3.4"}, 1029},
        {"server-list: hf - 10.0.0.1 , 10.0.0.2 ", 2, {"10.0.0.2", "10.0.0.1"}, -1},
        {"server-list:any-host.example,10.0.0.3,1.2.3.4.5", 1, {"10.0.0.3"}, -1},
        {"no list here", -1, {}, -1},
        {"server-list:nodash", -1, {}, -1},
        {"server-list:any-", -1, {}, -1},
    };
    for (const auto& c : cases) {
        char addresses[MAST_MAX_SERVERS][16];
        int areas[MAST_MAX_SERVERS];
        int extend = -1;
        ASSERT_EQ(mast_parse_server_list(c.text, addresses, areas, &extend), c.count) << c.text;
        EXPECT_EQ(extend, c.extend) << c.text;
        for (size_t i = 0; i < c.addresses.size(); ++i) EXPECT_EQ(addresses[i], c.addresses[i]) << c.text;
    }
    char addresses[MAST_MAX_SERVERS][16];
    int areas[MAST_MAX_SERVERS];
    ASSERT_EQ(mast_parse_server_list("server-list:any-1.1.1.1|bj-2.2.2.2|hf-3.3.3.3", addresses, areas, nullptr), 3);
    EXPECT_EQ(areas[0], 1);  // hf
    EXPECT_EQ(areas[1], 2);  // bj
    EXPECT_EQ(areas[2], 0);  // any
}

RecognitionReply text_reply(const std::string& body) {
    RecognitionReply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// What the callback was given.
struct Handed {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> calls;
    bool wait_for(size_t n) {
        return testsupport::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return calls.size() >= n;
        });
    }
};
Handed* g_handed = nullptr;
void on_best(const char* address, int port) {
    std::lock_guard<std::mutex> lock(g_handed->mutex);
    g_handed->calls.push_back({address ? address : "", port});
}

// The list server on 127.0.0.2 and two servers: 127.0.0.3 answers pings,
// 127.0.0.4 refuses. List, ping and ordinary requests share one port; the
// extend port is another server on 127.0.0.3.
class AssistTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(isp_sock_init(), 0);
        g_handed = &handed;
        mast_set_service_port(list.port());
        mast_set_seed_servers("");
        list.set_handler([this](const RecognitionRequest& r) {
            if (r.request_line.find("/ServerList.txt") != std::string::npos)
                return text_reply("extend-port:" + std::to_string(extend.port()) +
                                  ";server-list:any-127.0.0.4,127.0.0.3");
            return text_reply("pong");
        });
        fast.set_handler([](const RecognitionRequest&) { return text_reply("pong"); });
        slow.refuse();
        init_common_conf(&conf);
        conf.timeout = 10000;
        std::string url = "http://127.0.0.2:" + std::to_string(list.port()) + "/index.htm";
        vsp_strlcpy(conf.server_url, url.c_str(), sizeof conf.server_url);
    }
    void TearDown() override {
        vsc_assist_stop();
        isp_sock_fini();
        fini_common_conf(&conf);
        mast_set_service_port(80);
        mast_set_seed_servers(nullptr);
        g_handed = nullptr;
    }
    Handed handed;
    RecognitionServer list{"127.0.0.2"};
    RecognitionServer fast{"127.0.0.3", true, list.port()};
    RecognitionServer slow{"127.0.0.4", true, list.port()};
    RecognitionServer extend{"127.0.0.3"};
    conf_inst conf{};
};

TEST_F(AssistTest, FirstPassHandsOutTheProbedServerOnTheExtendPort) {
    ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
    mast_request_check();
    ASSERT_TRUE(handed.wait_for(1));
    EXPECT_EQ(handed.calls[0], (std::pair<std::string, int>{"127.0.0.3", extend.port()}));
    char ranking[128];
    mast_ranking(ranking, sizeof ranking);
    EXPECT_STREQ(ranking, "127.0.0.3");  // the refusing server stays unranked
    // Four pings made the probe; the thin probe came on the extend port.
    EXPECT_GE(fast.requests().size(), (size_t)MAST_PINGS);
    ASSERT_TRUE(extend.wait_for_requests(1, 10000));
    EXPECT_EQ(extend.requests()[0].request_line, "POST /index.htm HTTP/1.1");
    EXPECT_EQ(conf.server_addr, std::string("127.0.0.2"));  // the configured server, resolved

    char address[16];
    int port = extend.port();
    ASSERT_EQ(mast_get_next_best_svc(address, &port), 1);
    EXPECT_STREQ(address, "127.0.0.3");
    EXPECT_EQ(port, extend.port());
    // A failure on the extend port sends the next session to the plain port.
    mast_report_invalid_svc("127.0.0.3", extend.port());
    port = extend.port();
    ASSERT_EQ(mast_get_next_best_svc(address, &port), 1);
    EXPECT_EQ(port, list.port());
    // A failure on another port takes the server out of the ranking: the
    // configured server is next.
    mast_report_invalid_svc("127.0.0.3", list.port());
    ASSERT_EQ(mast_get_next_best_svc(address, &port), 1);
    EXPECT_STREQ(address, "127.0.0.2");
}

// Both servers answer the pings; the one that takes 100 ms for each is
// slower and ranks second although the list names it first.
TEST_F(AssistTest, ProbedServersRankByTheirSpeed) {
    RecognitionServer other{"127.0.0.5", true, list.port()};
    other.set_handler([](const RecognitionRequest&) { return text_reply("pong"); });
    fast.set_handler([](const RecognitionRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a distant server
        return text_reply("pong");
    });
    list.set_handler([this](const RecognitionRequest& r) {
        if (r.request_line.find("/ServerList.txt") != std::string::npos)
            return text_reply("extend-port:" + std::to_string(extend.port()) + ";server-list:any-127.0.0.5,127.0.0.3");
        return text_reply("pong");
    });
    ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
    mast_request_check();
    ASSERT_TRUE(handed.wait_for(1));
    char ranking[128];
    mast_ranking(ranking, sizeof ranking);
    EXPECT_STREQ(ranking, "127.0.0.5,127.0.0.3");
    EXPECT_EQ(handed.calls[0].first, "127.0.0.5");
}

TEST_F(AssistTest, WithoutThinSupportThePlainPortIsHandedOut) {
    extend.set_handler([](const RecognitionRequest&) {
        RecognitionReply r;
        r.fault = ReplyFault::close_mid_head;
        return r;
    });
    ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
    mast_request_check();
    ASSERT_TRUE(handed.wait_for(1));
    EXPECT_EQ(handed.calls[0], (std::pair<std::string, int>{"127.0.0.3", list.port()}));
}

TEST_F(AssistTest, WithoutSearchNoPassRunsAndTheConfiguredServerIsUsed) {
    conf.search_best_url = 0;
    ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
    mast_request_check();
    // The thread resolves the configured server and runs no pass; the
    // assistant hands that server out.
    char address[16] = "";
    int port = list.port();
    EXPECT_TRUE(testsupport::eventually([&] { return mast_get_next_best_svc(address, &port) != 0; }));
    EXPECT_STREQ(address, "127.0.0.2");
    EXPECT_EQ(mast_need_server_lookup(&conf), 0);
    EXPECT_EQ(mast_passes(), 0);
    vsc_assist_stop();
    EXPECT_TRUE(handed.calls.empty());
    EXPECT_EQ(list.requests().size(), 0u);
    EXPECT_EQ(mast_get_next_best_svc(address, &port), 0);
    EXPECT_EQ(mast_need_server_lookup(&conf), 1);
}

// The assistant's calls never wait for a stop: a callback that asks for the
// ranking while the assistant stops returns, and so does the stop. The
// callback is held until the stop has asked its thread to end (the stop
// hook), so it asks while the stop waits for the thread.
testsupport::Gate* g_callback_gate = nullptr;
void on_best_asking(const char*, int) {
    g_callback_gate->pass();
    char ranking[128];
    mast_ranking(ranking, sizeof ranking);
}
void let_the_callback_go() { g_callback_gate->open(); }

TEST_F(AssistTest, ACallbackAskingTheAssistantDuringItsStopDoesNotHoldItUp) {
    testsupport::Gate gate;
    g_callback_gate = &gate;
    ASSERT_EQ(vsc_assist_start(on_best_asking, &conf, nullptr, 0), 0);
    mast_request_check();
    ASSERT_TRUE(gate.awaitArrival());
    vsc_assist_set_stop_hook(let_the_callback_go);
    auto stopping = std::async(std::launch::async, [] { vsc_assist_stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop and the callback wait for each other";
    vsc_assist_set_stop_hook(nullptr);
    g_callback_gate = nullptr;
}

// Runs `call` on a thread of its own and says whether it returned within
// `bound`. A stop that never returns holds the assistant for good and no
// later test could run: the program ends here with the failure instead of
// hanging.
bool returns_within(std::chrono::seconds bound, const char* what, std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    platform::ThreadHandle caller = platform::startThread("assist-caller", [call, done] {
        call();
        done->set_value();
    });
    if (returned.wait_for(bound) == std::future_status::ready) {
        caller.join();
        return true;
    }
    ADD_FAILURE() << what << " has not returned after " << bound.count() << " s";
    std::fflush(stdout);
    std::_Exit(1);
}

void resume_during_the_stop() { vsc_assist_resume(); }

// A resume (the next session's begin) while a halt (a stop of the library's
// threads) is under way, on the halting thread once the halt has asked the
// thread to end: the halt returns whether the thread ran or had been halted
// already, and the resume is not lost.
TEST_F(AssistTest, AResumeDuringAHaltNeitherHoldsTheHaltNorIsLost) {
    ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "the thread runs" : "halted before");
        if (!running) vsc_assist_halt();
        vsc_assist_set_stop_hook(resume_during_the_stop);
        bool returned = returns_within(std::chrono::seconds(10), "the halt", [] { vsc_assist_halt(); });
        vsc_assist_set_stop_hook(nullptr);
        ASSERT_TRUE(returned);
        if (!running) ASSERT_EQ(vsc_assist_resume(), 0);
    }
    // The last resume came during the halt: the assistant serves the next request.
    mast_request_check();
    EXPECT_TRUE(handed.wait_for(1));
}

std::atomic<int> g_stops_in_callback{0};
void on_best_stopping(const char* address, int port) {
    on_best(address, port);
    if (g_stops_in_callback.fetch_sub(1) > 0) vsc_assist_stop();
}

// A callback that stops the assistant on its own thread, where the last
// reference to it goes: the thread ends after the callback without touching
// the freed assistant (AddressSanitizer watches), and the next start serves.
TEST_F(AssistTest, ACallbackThatStopsTheAssistantFreesItAndItsThreadEnds) {
    g_stops_in_callback = 1;
    ASSERT_EQ(vsc_assist_start(on_best_stopping, &conf, nullptr, 0), 0);
    mast_request_check();
    ASSERT_TRUE(handed.wait_for(1));
    ASSERT_TRUE(returns_within(std::chrono::seconds(20), "the end of the library's threads", [] {
        isp_sock_fini();
        EXPECT_EQ(ispthread_wait_all(10000), 0) << "the assistant's thread still runs";
    }));
    EXPECT_EQ(mast_passes(), 0);
    ASSERT_EQ(isp_sock_init(), 0);
    ASSERT_TRUE(returns_within(std::chrono::seconds(10), "the next start",
                               [this] { EXPECT_EQ(vsc_assist_start(on_best_stopping, &conf, nullptr, 0), 0); }));
    mast_request_check();
    EXPECT_TRUE(handed.wait_for(2));
}

// A manual clock whose sleeps only let the other threads run: the library's
// pauses and polls take next to no real time.
struct HurriedClock : vsc_test::ManualClock {
    void sleep_ms(uint32_t ms) override {
        advance(ms);
        std::this_thread::yield();
    }
};

// The assistant with nothing to fetch (no seeds, no server address): a pass
// is a failed fetch and its pause, which the clock makes short.
class AssistStress : public AssistTest {
protected:
    void SetUp() override {
        vsp_set_clock(&clock_);
        AssistTest::SetUp();
        conf.server_url[0] = '\0';
        // The list server takes only the storm's exchanges: each reply
        // names the request it answers.
        list.set_handler([](const RecognitionRequest& r) { return text_reply("echo:" + r.body); });
    }
    void TearDown() override {
        AssistTest::TearDown();
        vsp_set_clock(nullptr);
    }
    // Waits for a pass after `seen` to begin; the bound only ends a test
    // that would otherwise wait for good.
    static bool pass_after(int seen) {
        return testsupport::eventually([seen] { return mast_passes() > seen; }, std::chrono::seconds(10));
    }
    // An exchange with the list server: served, or refused with an error
    // while the socket layer is stopped. A reply that comes answers this
    // request, not one another transport sent into this connection.
    void exchange(const std::string& id) {
        vsc_transport* t = new_transport(60000);
        const std::string request =
            "POST /index.htm HTTP/1.1\r\nCL:" + std::to_string(id.size()) + "\r\nCT:text/plain\r\n\r\n" + id;
        if (connect_server(t, list.address().c_str(), list.port()) == 0 &&
            send_message(t, request.data(), (int)request.size()) == 0) {
            char reply[1024];
            int offset = 0, ret = VSP_ERR_TIME_OUT;
            testsupport::eventually(
                [&] {
                    int got = 0;
                    ret = recv_message(t, reply, offset, (int)sizeof reply - 1, &got);
                    offset += got;
                    return ret != VSP_ERR_TIME_OUT;
                },
                std::chrono::seconds(5));
            if (ret == 0) {
                const std::string text(reply, (size_t)offset), expected = "echo:" + id;
                const bool ours = text.size() >= expected.size() &&
                                  text.compare(text.size() - expected.size(), expected.size(), expected) == 0;
                EXPECT_TRUE(ours) << "request " << id << " was answered with " << text;
                answered.fetch_add(1);
            }
        }
        disconnect_server(t);
        release_transport(t);
    }
    // One thread's share of a round: random calls of the assistant and the
    // socket layer, and exchanges through sockets, in any order.
    void storm(unsigned seed, int calls) {
        std::mt19937 rng(seed);
        for (int i = 0; i < calls; ++i) {
            switch (rng() % 9) {
                case 0: vsc_assist_start(on_best, &conf, nullptr, 0); break;
                case 1: vsc_assist_stop(); break;
                case 2: vsc_assist_halt(); break;
                case 3: vsc_assist_resume(); break;
                case 4:
                case 5: mast_request_check(); break;
                case 6: isp_sock_fini(); break;
                case 7: isp_sock_init(); break;
                default: exchange(std::to_string(seed) + "." + std::to_string(i));
            }
        }
    }
    HurriedClock clock_;
    std::atomic<int> answered{0};
};

// Starts, stops, halts, resumes and requests of the assistant, stops and
// starts of the socket layer and socket exchanges from three threads in
// random orders, 6,000 calls in all. After each round: every call has
// returned, a request while halted is kept and served after the resume, and
// a request to the running thread is served (a pass begins after it). Every
// exchange that got a reply got its own.
TEST_F(AssistStress, RandomOrdersFromSeveralThreadsNeverHangOrLoseARequest) {
    constexpr int kRounds = 200, kThreads = 3, kCalls = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(returns_within(std::chrono::seconds(20), "a round of random calls", [this, round] {
            std::vector<platform::ThreadHandle> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.push_back(platform::startThread(
                    "assist-storm", [this, round, i] { storm((unsigned)(round * kThreads + i), kCalls); }));
            for (auto& t : threads) t.join();
        }));
        ASSERT_EQ(isp_sock_init(), 0);
        ASSERT_EQ(vsc_assist_start(on_best, &conf, nullptr, 0), 0);
        bool served_after_resume = false, served_running = false;
        ASSERT_TRUE(returns_within(std::chrono::seconds(20), "the round's check", [&] {
            vsc_assist_halt();
            mast_request_check();
            int halted = mast_passes();
            EXPECT_EQ(vsc_assist_resume(), 0);
            served_after_resume = pass_after(halted);
            int running = mast_passes();
            mast_request_check();
            served_running = pass_after(running);
        }));
        ASSERT_TRUE(served_after_resume) << "a request made while halted was lost at the resume";
        ASSERT_TRUE(served_running) << "a request to the running thread was left waiting";
    }
    EXPECT_GT(answered.load(), 0) << "no exchange was served";
}

}  // namespace
