// The public recognition calls against a local recognition server: the
// parameter grammar, a full session in session mode, the failures of the
// session begin, an early end of speech from the server, the detector, the
// session end while the connect race runs, and VSRFini with a session open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/com_inst.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/protocol/http_msg.h"
#include "speech/vsc/sessions/recognizer.h"
#include "speech/vsc/sessions/svc_inst.h"
#include "speech/vsc/sessions/vsc_api.h"
#include "speech/vsc/sessions/vsc_lib.h"
#include "speech/vsc/protocol/vssp_auth.h"
#include "speech/vsc/protocol/vssp_coding.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/speech_vsc/test_support.h"
#include "tests/support/gate.h"

namespace {

using fakes::RecognitionReply;
using fakes::RecognitionRequest;
using fakes::RecognitionServer;
using fakes::ReplyFault;
using fakes::VsspPart;

// The reply carries the request's auth record back, as the service does, so
// that its sync id names the request it answers.
RecognitionReply reply_to(const RecognitionRequest& r, std::vector<std::pair<std::string, std::string>> params,
                          std::vector<VsspPart> parts = {}) {
    RecognitionReply reply;
    reply.params = std::move(params);
    if (r.has_param("key")) reply.params.push_back({"key", r.param("key")});
    reply.parts = std::move(parts);
    return reply;
}

RecognitionReply plain(int status, const std::string& ret) {
    RecognitionReply r;
    r.status = status;
    r.params = {{"ret", ret}};
    return r;
}

VsspPart result_part(const std::string& text) { return VsspPart{"binary/recresult+plain", "", text}; }

// Requests that go out without waiting for their answer (session end,
// logout) may be read by the server after the call returned: waits for each
// request the server reads until one carries the command. The bound only
// ends a test that would hang.
bool wait_for_command(const RecognitionServer& server, const std::string& cmd) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto requests = server.requests();
        for (const auto& r : requests)
            if (r.param("cmd") == cmd) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        server.wait_for_requests(requests.size() + 1, (int)left.count());
    }
}

// The sync id a request carries in its auth record.
int sync_of(const RecognitionRequest& r) {
    std::string key = r.param("key");
    vssp_auth* auth = vssp_new_auth();
    const char* sync = nullptr;
    int id = -1;
    if (vssp_parse_auth_param(key.data(), (int)key.size(), auth) == 0 &&
        vssp_get_auth_field(auth, VSSP_AUTH_FIELD4, &sync) == 0 && sync)
        id = std::atoi(sync);
    vssp_release_auth(auth);
    return id;
}

// A reply that answers the request as if it had carried sync id `sync`.
RecognitionReply reply_as(const RecognitionRequest& r, int sync,
                          std::vector<std::pair<std::string, std::string>> params, std::vector<VsspPart> parts = {}) {
    std::string key = r.param("key");
    vssp_auth* auth = vssp_new_auth();
    vssp_parse_auth_param(key.data(), (int)key.size(), auth);
    vssp_set_auth_field(auth, VSSP_AUTH_FIELD4, std::to_string(sync).c_str());
    char text[512];
    int room = sizeof text;
    vssp_build_auth_param(auth, text, &room);
    vssp_release_auth(auth);
    RecognitionReply reply;
    reply.params = std::move(params);
    reply.params.push_back({"key", std::string(text + 5, (size_t)room - 5)});  // after "&key="
    reply.parts = std::move(parts);
    return reply;
}

// One second of a 300 Hz tone at 16 kHz, 16-bit.
std::string tone(int ms = 1000) {
    std::string pcm;
    for (int i = 0; i < 16 * ms; ++i) {
        auto s = (int16_t)(8000 * std::sin(2 * M_PI * 300 * i / 16000.0));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    return pcm;
}

class VsrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server-selection assistant stays on this machine: no seeds and
        // a service port nothing listens on.
        mast_set_seed_servers("");
        mast_set_service_port(1);
    }
    void TearDown() override {
        VSRFini();
        mast_set_service_port(80);
        mast_set_seed_servers(nullptr);
    }
    std::string url(const RecognitionServer& s) {
        return "http://" + s.address() + ":" + std::to_string(s.port()) + "/index.htm";
    }
    std::string config(const RecognitionServer& s, const std::string& more = "") {
        return "server_url=" + url(s) + ",timeout=5000,search_best_url=0,vad_enable=0" + more;
    }
    // Writes audio status 2 until a write returns non-zero, at most ~10 s.
    int write_until_error(const char* sid) {
        std::string pcm = tone(100);
        for (int i = 0; i < 1000; ++i) {
            int ep = 0, rs = 0;
            int ret = VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs);
            if (ret != 0) return ret;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // Begins a session, writes a tenth of a second as the whole utterance and
    // collects the results until the last (a failed call fails the test and
    // ends it). The session stays open: *sid names it, or is null.
    std::vector<std::string> utterance_results(const char** sid,
                                               const std::function<void(const std::string&)>& on_text = {}) {
        std::vector<std::string> texts;
        int err = -1;
        *sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
        if (!*sid) {
            ADD_FAILURE() << "the session did not begin: " << err;
            return texts;
        }
        std::string pcm = tone(100);
        int ep = 0, rs = 0;
        if (int ret = VSRAudioWrite(*sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs); ret != 0) {
            ADD_FAILURE() << "the audio write failed: " << ret;
            return texts;
        }
        int status = 2;
        for (int i = 0; i < 3000 && status != 5; ++i) {
            const char* text = VSRGetResult(*sid, &status, 0, &err);
            if (err != 0) {
                ADD_FAILURE() << "a result call failed: " << err;
                break;
            }
            if (text) {
                texts.push_back(text);
                if (on_text) on_text(texts.back());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return texts;
    }
    vsc_test::TempDataDir dir;
};

TEST_F(VsrTest, ParameterGrammar) {
    RecognitionServer server;
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {config(server), 0},
        {config(server) + ",", VSP_ERR_INVALID_PARA},
        {config(server) + ",=x", VSP_ERR_INVALID_PARA},
        {config(server) + ",name=", VSP_ERR_INVALID_PARA},
        {config(server) + ",name", VSP_ERR_INVALID_PARA},
        {config(server) + ",name=   ", VSP_ERR_INVALID_PARA},
        {config(server) + ",  spaced  =  value  \n other=1", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VSRInit(c.text.c_str()), c.code) << c.text;
        VSRFini();
    }
    std::string many = config(server);
    for (int i = 0; i < 61; ++i) many += ",k" + std::to_string(i) + "=v";
    EXPECT_EQ(VSRInit(many.c_str()), VSP_ERR_INVALID_PARA);
    // Nothing made: the calls of a session report that.
    int err = 0;
    EXPECT_EQ(VSRSessionBegin(nullptr, "ssm=1", &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_NOT_INIT);
}

TEST_F(VsrTest, FullSessionStreamsAudioAndHandsOutResultsInOrder) {
    RecognitionServer server;
    std::atomic<int> polls{0};
    server.set_handler([&](const RecognitionRequest& r) {
        std::string cmd = r.param("cmd");
        if (cmd == "grs") {
            // Nothing yet, then two results, the last marked as such.
            int n = polls.fetch_add(1);
            if (n == 0) return reply_to(r, {{"ret", "0"}, {"rss", "2"}});
            if (n == 1) return reply_to(r, {{"ret", "0"}, {"rss", "0"}}, {result_part("hello")});
            return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("world")});
        }
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit((config(server) + ",usr=bob,pwd=secret,lvl=63").c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin("builtin:grammar", "ssm=1,aue=speex-wb;7,auf=audio/L16;rate=16000", &err);
    ASSERT_NE(sid, nullptr) << err;
    EXPECT_EQ(err, 0);
    std::string id = sid;
    EXPECT_EQ(id.rfind("@recognizer"), id.size() - 11);

    std::string pcm = tone(1000);
    const size_t block = 3200;
    for (size_t off = 0; off < pcm.size(); off += block) {
        bool last = off + block >= pcm.size();
        int ep = -1, rs = -1;
        ASSERT_EQ(VSRAudioWrite(sid, pcm.data() + off, (unsigned)block, last ? 4 : 2, &ep, &rs), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> texts;
    int status = 2;
    for (int i = 0; i < 2000 && status != 5; ++i) {
        const char* text = VSRGetResult(sid, &status, 0, &err);
        ASSERT_EQ(err, 0);
        if (text) texts.push_back(text);
        if (!text) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 5);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "world"}));

    char value[64];
    int len = sizeof value;
    ASSERT_EQ(VSRGetParam(sid, "upflow,downflow", value, &len), 0);
    std::string flows = value;
    ASSERT_NE(flows.find(';'), std::string::npos);
    EXPECT_GT(std::stoi(flows.substr(0, flows.find(';'))), 1000);
    EXPECT_GT(std::stoi(flows.substr(flows.find(';') + 1)), 0);

    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    EXPECT_TRUE(wait_for_command(server, "sse"));
    EXPECT_EQ(VSRSessionEnd(id.c_str(), nullptr), VSP_ERR_INVALID_HANDLE);
    len = sizeof value;
    ASSERT_EQ(VSRGetParam(nullptr, "netstate,upflow", value, &len), 0);
    EXPECT_NE(std::string(value).find(';'), std::string::npos);
    EXPECT_NE(value[0], '0');

    auto requests = server.requests();
    ASSERT_GE(requests.size(), 4u);
    const RecognitionRequest& ssb = requests[0];
    EXPECT_EQ(ssb.param("cmd"), "ssb");
    EXPECT_EQ(ssb.param("aue"), "speex-wb");
    EXPECT_EQ(ssb.param("usr"), "bob");
    ASSERT_FALSE(ssb.parts.empty());
    EXPECT_EQ(ssb.parts[0].body, "builtin:grammar");
    std::vector<std::string> aus;
    size_t audio_bytes = 0;
    bool polled = false, ended = false;
    for (const auto& r : requests) {
        if (r.param("cmd") == "auw") {
            aus.push_back(r.param("aus"));
            for (const auto& p : r.parts) audio_bytes += p.body.size();
        }
        if (r.param("cmd") == "grs") polled = r.param("wtt") == "5000";
        if (r.param("cmd") == "sse") ended = true;
    }
    ASSERT_FALSE(aus.empty());
    EXPECT_EQ(aus.front()[0] == '1' || aus.front() == "5", true);
    EXPECT_TRUE(aus.back() == "4" || aus.back() == "5");
    EXPECT_GT(audio_bytes, 0u);
    EXPECT_LT(audio_bytes, pcm.size() / 4);  // coded, not raw
    EXPECT_TRUE(polled);
    EXPECT_TRUE(ended);

    // Neither the password hash nor the auth key reach the log.
    VSRFini();
    std::string log = vsc_test::read_file(dir.data("vsc.log"));
    char hash[33];
    vsp_md5_hex("secret", 6, hash, sizeof hash);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(hash), std::string::npos);
    EXPECT_EQ(log.find(ssb.param("key")), std::string::npos);
}

// Polls answered out of order: the first poll's reply answers the id after
// it with "B", the second's the id before it with "A" (once before_a, given
// that id, returned), the third's its own with the last result "C".
void answer_polls_out_of_order(RecognitionServer& server, std::function<void(int)> before_a) {
    auto polls = std::make_shared<std::atomic<int>>(0);
    server.set_handler([polls, before_a = std::move(before_a)](const RecognitionRequest& r) {
        if (r.param("cmd") != "grs") return reply_to(r, {{"ret", "0"}});
        int n = polls->fetch_add(1);
        int sync = sync_of(r);
        if (n == 0) return reply_as(r, sync + 1, {{"ret", "0"}, {"rss", "0"}}, {result_part("B")});
        if (n == 1) {
            before_a(sync - 1);
            return reply_as(r, sync - 1, {{"ret", "0"}, {"rss", "0"}}, {result_part("A")});
        }
        return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("C")});
    });
}

// Results come back answering other sync ids than the polls that fetched
// them: the first poll's reply answers the id after it, the second poll's
// the one before. The list stands in id order; with a network type other
// than 0 a result waits until every lower id is answered, with type 0 it is
// handed out as soon as it is first in the list.
TEST_F(VsrTest, ResultsStandInIdOrderWhateverOrderTheyArriveIn) {
    struct Case {
        const char* net_type;
        std::vector<std::string> texts;
    } cases[] = {
        {",net_type=standard", {"A", "B", "C"}},
        {"", {"B", "A", "C"}},
    };
    for (const auto& c : cases) {
        RecognitionServer server;
        std::mutex mutex;
        std::condition_variable cond;
        bool took_b = false;
        bool wait_for_b = c.texts[0] == "B";
        answer_polls_out_of_order(server, [&](int) {
            // Type 0 hands B out at once: hold A back until it did.
            std::unique_lock<std::mutex> lock(mutex);
            if (wait_for_b) cond.wait_for(lock, testsupport::kHangBound, [&] { return took_b; });
        });
        ASSERT_EQ(VSRInit(config(server, c.net_type).c_str()), 0);
        const char* sid = nullptr;
        auto texts = utterance_results(&sid, [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            took_b = took_b || text == "B";
            cond.notify_all();
        });
        EXPECT_EQ(texts, c.texts) << c.net_type;
        if (sid) EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
        VSRFini();
    }
}

// The answer to a lower id comes in while the caller looks at the list's
// front: what the caller found first waits for it, and the lower id goes out
// first.
namespace look {
std::atomic<bool> armed{false};
std::atomic<int> lower_id{-1};
std::mutex mutex;
std::condition_variable cond;
bool looked_at_b = false;

void hold_until_the_lower_id_is_answered(recognizer* rec, const asr_rslt* first) {
    if (!first || !first->text || std::string(first->text) != "B" || !armed.exchange(false)) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        looked_at_b = true;
    }
    cond.notify_all();
    auto until = std::chrono::steady_clock::now() + testsupport::kHangBound;
    for (;;) {
        int id = lower_id.load();
        if ((id >= 0 && id < SESS_SYNC_FLAGS && rec->answered[id].load()) || std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace look

TEST_F(VsrTest, AnAnswerThatComesDuringTheLookAtTheListStillGoesFirst) {
    RecognitionServer server;
    look::armed = true;
    look::lower_id = -1;
    look::looked_at_b = false;
    answer_polls_out_of_order(server, [](int id) {
        // A, answering the id before B's, once the caller looks at B.
        std::unique_lock<std::mutex> lock(look::mutex);
        look::cond.wait_for(lock, testsupport::kHangBound, [] { return look::looked_at_b; });
        look::lower_id = id;
    });
    struct Hook {
        Hook() { recog_set_look_hook(look::hold_until_the_lower_id_is_answered); }
        ~Hook() { recog_set_look_hook(nullptr); }
    } hook;
    ASSERT_EQ(VSRInit(config(server, ",net_type=standard").c_str()), 0);
    const char* sid = nullptr;
    EXPECT_EQ(utterance_results(&sid), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(look::armed.load()) << "the caller never looked at B first";
    if (sid) EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
}

TEST_F(VsrTest, NetworkStateAndTotalsWithoutASession) {
    RecognitionServer server;
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    struct Case {
        float rate;
        uint32_t sent;
        const char* names;
        const char* value;
    } cases[] = {
        {0, 0, "netstate", "0"},
        {79.9f, 0, "netstate", "1"},
        {80, 0, "netstate", "2"},
        {199, 0, "netstate", "2"},
        {400, 1024, "netstate,upflow", "3;1024"},
        {500, 0, "netstate", "4"},
        {1100, 0, "netstate", "5"},
        {1e30f, 0, "netstate", "5"},
        {400, 7, "upflow,x,netstate", "7;;3"},
    };
    for (const auto& c : cases) {
        vsc_g().net_rate.store(c.rate);
        vsc_g().totals.sent = c.sent;
        char value[32];
        int len = sizeof value;
        ASSERT_EQ(VSRGetParam(nullptr, c.names, value, &len), 0) << c.names;
        EXPECT_STREQ(value, c.value) << c.rate;
        EXPECT_EQ(len, (int)strlen(c.value));
    }
    char small[4];
    int len = sizeof small;
    EXPECT_EQ(VSRGetParam(nullptr, "upflow,downflow", small, &len), VSP_ERR_NO_ENOUGH_BUFFER);
    VSRFini();

    // A session whose session begin took a second: rate 400, state 3, and the
    // session's traffic joins the totals at its end.
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "ssb") std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (r.param("cmd") == "grs") return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("x")});
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    char value[64];
    len = sizeof value;
    ASSERT_EQ(VSRGetParam(nullptr, "netstate,upflow", value, &len), 0);
    EXPECT_STREQ(value, "0;0");
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string pcm = tone(100);
    int ep = 0, rs = 0, status = 2;
    ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs), 0);
    for (int i = 0; i < 3000 && status != 5; ++i) {
        if (!VSRGetResult(sid, &status, 0, &err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(err, 0);
    }
    ASSERT_EQ(status, 5);
    len = sizeof value;
    ASSERT_EQ(VSRGetParam(sid, "upflow", value, &len), 0);
    long session_sent = std::atol(value);
    EXPECT_GT(session_sent, 0);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    len = sizeof value;
    ASSERT_EQ(VSRGetParam(nullptr, "netstate,upflow", value, &len), 0);
    EXPECT_EQ(value[0], '3') << value;
    EXPECT_GE(std::atol(value + 2), session_sent);
}

// Defaults, then "vsc.cfg", then the text downloaded at login (which may not
// move the server), then the configuration string.
TEST_F(VsrTest, ConfigurationPrecedence) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "lgi")
            return reply_to(r, {{"ret", "0"}},
                            {{"text/cfg", "",
                              "[local]\nserver_url = http://127.0.0.9:1/index.htm\ntimeout = 4000\n"
                              "[asr]\ncoding_level = 3\nvad_enable = 0\n"}});
        return reply_to(r, {{"ret", "0"}});
    });
    char folder[VSP_MAX_PATH];
    ASSERT_EQ(vsp_data_dir(folder), 0);  // makes the folder
    vsc_test::write_file(dir.data("vsc.cfg"),
                         "[local]\ntimeout = 9000\nsearch_best_url = 0\nserver_url = " + url(server) +
                             "\n[asr]\ncoding_level = 5\nmax_audio_size = 100000\n"
                             "coding_chunk_size = 4000\n");
    ASSERT_EQ(VSPLogin("bob", "pw", ""), 0);
    ASSERT_EQ(VSRInit("max_audio_size=50000,upload_info=0,usr=carol"), 0);
    const recog_conf* c = vsc_g().recog;
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->common.server_url, url(server).c_str());  // the file's; the download may not move it
    EXPECT_EQ(c->common.timeout, 4000);                       // download over file
    EXPECT_EQ(c->coding_level, 3);                            // download over file
    EXPECT_EQ(c->vad_enable, 0);                              // download over default
    EXPECT_EQ(c->max_audio_size, 50000);                      // string over file
    EXPECT_EQ(c->coding_chunk_size, 4000);                    // file over default
    EXPECT_EQ(c->common.search_best_url, 0);
    EXPECT_EQ(c->common.upload_info, 0);
    EXPECT_EQ(c->common.logged_in, 1);  // the common login carries over
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    EXPECT_TRUE(server.wait_for_requests(2, 10000));
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    VSRFini();
    EXPECT_EQ(VSPLogout(), 0);
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].param("cmd"), "lgi");
    EXPECT_EQ(requests[1].param("cmd"), "ssb");
    EXPECT_FALSE(requests[1].has_param("usr"));  // logged in already
}

// The synthesis, handwriting and verification configurations: no public
// call makes them, but they are made like the others (a login when "auth"
// is on), their instances live in the session manager one per type, and
// releasing a logged-in one logs it out.
TEST_F(VsrTest, OtherServiceTypes) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "lgi") return reply_to(r, {{"ret", "0"}, {"uid", "u-42"}});
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    std::string base = "server_url=" + url(server) + ",timeout=5000,upload_info=0";
    ASSERT_EQ(create_conf_inst((base + ",auth=1,usr=eve,pwd=pw,appid=app-3,ent=x").c_str(), VSC_SVC_VERIFY), 0);
    ASSERT_EQ(create_conf_inst((base + ",max_text_size=5000").c_str(), VSC_SVC_SYNTH), 0);
    ASSERT_EQ(create_conf_inst((base + ",max_data_size=100").c_str(), VSC_SVC_HCR), 0);
    EXPECT_EQ(create_conf_inst(base.c_str(), VSC_SVC_COUNT), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(vsc_g().conf_count, 4);
    EXPECT_EQ(vsc_g().synth->max_text_size, 1024);  // outside its rule: unchanged
    EXPECT_EQ(vsc_g().hcr->max_data_size, 100);
    conf_inst* verify = vsc_conf(VSC_SVC_VERIFY);
    EXPECT_EQ(conf_logged_in(verify), 1);
    EXPECT_STREQ(verify->uid, "u-42");
    EXPECT_STREQ(vsc_conf(VSC_SVC_SYNTH)->server_addr, "127.0.0.1");  // resolved when made
    ASSERT_EQ(server.requests().size(), 1u);
    const RecognitionRequest login = server.requests()[0];
    char hash[33];
    EXPECT_EQ(login.param("sub"), "auth");
    EXPECT_EQ(login.param("cmd"), "lgi");
    EXPECT_EQ(login.param("usr"), "eve");
    EXPECT_EQ(login.param("pwd"), vsp_md5_hex("pw", 2, hash, sizeof hash));
    EXPECT_EQ(login.param("ent"), "x");

    struct Kind {
        int type;
        const char* sub;
    } kinds[] = {{VSC_SVC_SYNTH, "tts"}, {VSC_SVC_HCR, "hcr"}, {VSC_SVC_VERIFY, "isv"}};
    for (const auto& k : kinds) {
        void* instance = new_sess(&vsc_g().mngr, k.type);
        ASSERT_NE(instance, nullptr) << k.sub;
        EXPECT_EQ(new_sess(&vsc_g().mngr, k.type), nullptr) << k.sub;
        sess_resource* res = k.type == VSC_SVC_SYNTH ? static_cast<synthesizer*>(instance)->res
                             : k.type == VSC_SVC_HCR ? static_cast<hcr_inst*>(instance)->res
                                                     : static_cast<verifier*>(instance)->res;
        EXPECT_STREQ(res->sub, k.sub);
        if (k.type == VSC_SVC_VERIFY) {
            const char* appid = nullptr;
            ASSERT_EQ(vssp_get_auth_field(res->auth, VSSP_AUTH_FIELD8, &appid), 0);
            EXPECT_STREQ(appid, "app-3");  // the logged-in configuration's record
        }
        release_sess(&vsc_g().mngr, k.type);
    }
    EXPECT_EQ(release_conf_inst(VSC_SVC_VERIFY), 0);
    ASSERT_TRUE(server.wait_for_requests(2, 5000));
    EXPECT_EQ(server.requests()[1].param("cmd"), "lgo");
    EXPECT_EQ(release_conf_inst(VSC_SVC_SYNTH), 0);
    EXPECT_EQ(release_conf_inst(VSC_SVC_HCR), 0);
    EXPECT_EQ(vsc_g().conf_count, 1);
    EXPECT_EQ(server.requests().size(), 2u);  // the others were not logged in
}

// With "auth" on, the server-selection assistant logs the recognition
// configuration in from its thread; the sessions then go without the
// credentials, and VSRFini logs out.
TEST_F(VsrTest, TheAssistantLogsTheRecognitionConfigurationIn) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "lgi") return reply_to(r, {{"ret", "0"}, {"uid", "u-7"}});
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit(config(server, ",auth=1,usr=bob,pwd=secret,appid=app-1,lvl=63").c_str()), 0);
    conf_inst* conf = vsc_conf(VSC_SVC_RECOG);
    for (int i = 0; i < 1000 && !conf_logged_in(conf); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(conf_logged_in(conf), 1);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    ASSERT_TRUE(server.wait_for_requests(2, 5000));
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    EXPECT_EQ(VSRFini(), 0);
    ASSERT_TRUE(wait_for_command(server, "lgo"));
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    char hash[33];
    EXPECT_EQ(requests[0].param("cmd"), "lgi");
    EXPECT_EQ(requests[0].param("usr"), "bob");
    EXPECT_EQ(requests[0].param("pwd"), vsp_md5_hex("secret", 6, hash, sizeof hash));
    EXPECT_EQ(requests[1].param("cmd"), "ssb");
    EXPECT_FALSE(requests[1].has_param("usr"));
    EXPECT_FALSE(requests[1].has_param("pwd"));
    EXPECT_EQ(requests.back().param("cmd"), "lgo");
    std::string folder = dir.data(vsp_md5_hex("app-1", 5, hash, sizeof hash));
    EXPECT_EQ(vsc_test::read_file(folder + "/usr.dat"), "u-7");
    std::string log = vsc_test::read_file(dir.data("vsc.log"));
    EXPECT_NE(log.find("usr_login"), std::string::npos);
    EXPECT_EQ(log.find(vsp_md5_hex("secret", 6, hash, sizeof hash)), std::string::npos);
    EXPECT_EQ(log.find(requests[0].param("key")), std::string::npos);
}

// svc_mode asks for a local engine, which this library does not carry: a
// session that would run on it cannot begin, and says so.
TEST_F(VsrTest, LocalEngineModes) {
    struct Case {
        const char* config;
        const char* params;
        int code;
    } cases[] = {
        {",svc_mode=2", "ssm=1,aue=raw", VSP_ERR_CREATE_INSTANCE},
        {",svc_mode=1", "ssm=1,aue=raw,net_enabled=0", VSP_ERR_CREATE_INSTANCE},
        {",svc_mode=1", "ssm=1,aue=raw", 0},
    };
    for (const auto& c : cases) {
        RecognitionServer server;
        ASSERT_EQ(VSRInit(config(server, c.config).c_str()), 0) << c.config;
        int err = -1;
        const char* sid = VSRSessionBegin(nullptr, c.params, &err);
        EXPECT_EQ(err, c.code) << c.config << " " << c.params;
        EXPECT_EQ(sid != nullptr, c.code == 0);
        EXPECT_EQ(vsc_g().mngr.slots[VSC_SVC_RECOG] != nullptr, c.code == 0);
        if (sid) {
            EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
        }
        EXPECT_EQ(VSRFini(), 0);
        if (std::string(c.config) == ",svc_mode=2") {
            EXPECT_EQ(server.connections(), 0);
        }
    }
}

// Network type 2 goes through its gateway, which closes every connection:
// each request has a connection of its own, and the next one goes out only
// once the last was answered.
TEST_F(VsrTest, NetworkTypeTwoSendsOneRequestPerConnection) {
    RecognitionServer server;
    std::atomic<int> polls{0};
    server.set_handler([&](const RecognitionRequest& r) {
        if (r.param("cmd") != "grs") return reply_to(r, {{"ret", "0"}});
        if (polls.fetch_add(1) == 0) return reply_to(r, {{"ret", "0"}, {"rss", "0"}}, {result_part("one")});
        return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("two")});
    });
    struct Gateway {
        std::string proxy = http_net_type_row(2)->proxy;
        int port = http_net_type_row(2)->port;
        ~Gateway() { http_set_net_type_proxy(2, proxy.c_str(), port); }
    } saved;
    http_set_net_type_proxy(2, "127.0.0.1", server.port());
    // The server address itself leads nowhere: everything goes to the gateway.
    ASSERT_EQ(VSRInit("server_url=http://127.0.0.1:1/index.htm,timeout=5000,search_best_url=0,vad_enable=0,"
                      "net_type=uniwap"),
              0);
    const char* sid = nullptr;
    EXPECT_EQ(utterance_results(&sid), (std::vector<std::string>{"one", "two"}));
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    VSRFini();
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 4u);  // ssb, auw, two polls
    EXPECT_GE(server.connections(), (int)requests.size());
    for (const auto& r : requests) EXPECT_EQ(r.header("Connection"), "Close") << r.param("cmd");
}

// Event records go out at session end as one "lge" message with a
// "text/event" part, in both modes. Nothing in the library adds events, so
// the test gives the session one.
TEST_F(VsrTest, EventRecordsGoOutAtSessionEnd) {
    for (bool session_mode : {true, false}) {
        RecognitionServer server;
        server.set_handler([](const RecognitionRequest& r) {
            if (r.param("cmd") == "lge" || r.param("cmd") == "ssb") return reply_to(r, {{"ret", "0"}});
            return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("r")});
        });
        ASSERT_EQ(VSRInit(config(server).c_str()), 0);
        int err = -1;
        const char* sid = VSRSessionBegin(nullptr, session_mode ? "ssm=1,aue=raw" : "aue=raw", &err);
        ASSERT_NE(sid, nullptr) << err;
        auto* rec = static_cast<recognizer*>(vsc_g().mngr.slots[VSC_SVC_RECOG]);
        std::string pcm = tone(100);
        int ep = 0, rs = 0, status = 2;
        ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs), 0);
        for (int i = 0; i < 3000 && status != 5; ++i) {
            if (!VSRGetResult(sid, &status, 0, &err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(err, 0);
        }
        ASSERT_EQ(rec->state.load(), RECOG_OPEN);
        vsp_strlcpy(rec->res->events[0].name, "evt", sizeof rec->res->events[0].name);
        rec->res->events[0].value = strdup("tap");
        rec->res->event_count = 1;
        EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
        // The library's close right after the session end does not break off
        // the message.
        VSRFini();
        ASSERT_TRUE(wait_for_command(server, "lge")) << (session_mode ? "session mode" : "single request");
        bool seen = false;
        for (const auto& r : server.requests()) {
            if (r.param("cmd") != "lge") continue;
            seen = true;
            ASSERT_EQ(r.parts.size(), 1u);
            EXPECT_EQ(r.parts[0].type, "text/event");
            EXPECT_NE(r.body.find("evt=tap"), std::string::npos);
        }
        EXPECT_TRUE(seen) << (session_mode ? "session mode" : "single request");
    }
}

// What the session parameters make of the recognizer, and what the
// session-begin request then says.
TEST_F(VsrTest, SessionParameters) {
    struct Case {
        const char* params;
        int session_mode;
        int coding;
        int level;
        bool encoder;
        const char* aue;  // in the session-begin request
    } cases[] = {
        {"ssm=1,aue=speex-wb;7", 1, RECOG_CODING_SPEEX_WB, 7, true, "speex-wb"},
        {"ssm=1,aue=feature;3", 1, RECOG_CODING_FEATURE, 3, false, "feature;3"},
        {"ssm=1,aue=speex;-1", 1, RECOG_CODING_SPEEX, -1, false, "speex"},
        {"ssm=1,aue=bogus", 1, RECOG_CODING_SPEEX_WB, 7, true, "speex-wb"},  // the configuration's
        {"ssm=yes,aue=raw", 1, RECOG_CODING_RAW, 7, false, "raw"},
        {"ssm=0,aue=raw", 0, RECOG_CODING_RAW, 7, false, nullptr},
        {"ssm=false,aue=raw", 0, RECOG_CODING_RAW, 7, false, nullptr},
        {"ssm=FALSE,aue=raw", 0, RECOG_CODING_RAW, 7, false, nullptr},
    };
    for (const auto& c : cases) {
        RecognitionServer server;
        ASSERT_EQ(VSRInit(config(server).c_str()), 0);
        int err = -1;
        const char* sid = VSRSessionBegin(nullptr, c.params, &err);
        ASSERT_NE(sid, nullptr) << c.params << " " << err;
        auto* rec = static_cast<recognizer*>(vsc_g().mngr.slots[VSC_SVC_RECOG]);
        EXPECT_EQ(rec->res->session_mode, c.session_mode) << c.params;
        EXPECT_EQ(rec->coding, c.coding) << c.params;
        EXPECT_EQ(rec->coding_level, c.level) << c.params;
        EXPECT_EQ(rec->encoder != nullptr, c.encoder) << c.params;
        if (c.aue) {
            ASSERT_TRUE(server.wait_for_requests(1, 5000)) << c.params;
            EXPECT_EQ(server.requests()[0].param("aue"), c.aue) << c.params;
        }
        EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
        VSRFini();
        if (!c.aue) {
            EXPECT_EQ(server.connections(), 0) << c.params;  // single request: nothing sent without a result call
        }
    }
}

TEST_F(VsrTest, WriteAndResultChecks) {
    RecognitionServer server;
    ASSERT_EQ(VSRInit(config(server, ",max_audio_size=1000").c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string pcm(1001, '\1');
    int ep = 0, rs = 0, status = 0;
    EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), 1001, 2, &ep, &rs), VSP_ERR_INVALID_PARA_VALUE);
    EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), 1000, 2, &ep, nullptr), VSP_ERR_INVALID_PARA);
    EXPECT_EQ(VSRAudioWrite("vsc-resource0000@recognizer", pcm.data(), 10, 2, &ep, &rs), VSP_ERR_INVALID_HANDLE);
    EXPECT_EQ(VSRGetResult(sid, &status, 0, &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_NO_DATA);  // no audio yet
    EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), 1000, 2, &ep, &rs), 0);
    EXPECT_EQ(VSRGetResult(sid, &status, 0, &err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(status, 2);  // nothing yet
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
}

TEST_F(VsrTest, SessionBeginFailures) {
    struct Case {
        const char* name;
        RecognitionReply reply;
        int code;
    } cases[] = {
        {"server code", plain(200, "11003"), 11003},
        {"refused", plain(200, "10110"), VSP_ERR_REFUSED},
        {"http status", plain(503, "0"), VSP_ERR_HTTP_BASE + 503},
    };
    for (auto& c : cases) {
        RecognitionServer server;
        server.set_handler([&](const RecognitionRequest&) { return c.reply; });
        ASSERT_EQ(VSRInit(config(server).c_str()), 0);
        int err = -1;
        const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
        ASSERT_NE(sid, nullptr) << c.name << err;
        EXPECT_EQ(write_until_error(sid), c.code) << c.name;
        int ep = 0, rs = 0;
        std::string pcm = tone(100);
        EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), VSP_ERR_NULL_HANDLE) << c.name;
        EXPECT_EQ(VSRSessionEnd(sid, "failed"), 0) << c.name;
        VSRFini();
    }
}

int g_next_port = 0;
int next_is_second(char* address, int* port) {
    vsp_strlcpy(address, "127.0.0.1", 16);
    *port = g_next_port;
    return 0;
}

TEST_F(VsrTest, BusyServerGivesWayToTheNextOne) {
    RecognitionServer busy, good;
    busy.set_handler([](const RecognitionRequest&) { return plain(503, "0"); });
    good.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "grs") return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("ok")});
        return reply_to(r, {{"ret", "0"}});
    });
    std::string cfg = "server_url=" + url(busy) + ",timeout=5000,search_best_url=1,vad_enable=0";
    ASSERT_EQ(VSRInit(cfg.c_str()), 0);
    g_next_port = good.port();
    conf_set_next_server_source(next_is_second);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string pcm = tone(200);
    int ep = 0, rs = 0;
    ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs), 0);
    int status = 2;
    const char* text = nullptr;
    for (int i = 0; i < 1000 && status != 5; ++i) {
        text = VSRGetResult(sid, &status, 0, &err);
        ASSERT_EQ(err, 0);
        if (status != 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(status, 5);
    EXPECT_STREQ(text, "ok");
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    EXPECT_GE(busy.requests().size(), 1u);
    ASSERT_GE(good.requests().size(), 1u);
    EXPECT_EQ(good.requests()[0].param("cmd"), "ssb");
}

TEST_F(VsrTest, ServerEndOfSpeechStopsTheAudioAndStartsPolling) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "auw") return reply_to(r, {{"ret", "0"}, {"eps", "4"}});
        if (r.param("cmd") == "grs") return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("done")});
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string pcm = tone(100);
    int ep = 0, rs = 0;
    for (int i = 0; i < 1000 && ep != 3 && ep != 4; ++i) {
        ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ep == 3 || ep == 4);
    int status = 2;
    for (int i = 0; i < 1000 && status != 5; ++i) {
        VSRGetResult(sid, &status, 0, &err);
        ASSERT_EQ(err, 0);
        if (status != 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 5);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    bool polled = false;
    for (const auto& r : server.requests()) polled = polled || r.param("cmd") == "grs";
    EXPECT_TRUE(polled);
}

TEST_F(VsrTest, DetectorOnAndOff) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) { return reply_to(r, {{"ret", "0"}}); });
    std::string silence(32000, '\0');
    // On: silence alone ends the input once the start time-out has passed.
    ASSERT_EQ(VSRInit(("server_url=" + url(server) + ",timeout=5000,search_best_url=0,vad_enable=1").c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw,vad_timeout=300", &err);
    ASSERT_NE(sid, nullptr) << err;
    int ep = -1, rs = -1, ret = 0;
    for (int i = 0; i < 20 && ret == 0; ++i)
        ret = VSRAudioWrite(sid, silence.data(), (unsigned)silence.size(), 2, &ep, &rs);
    EXPECT_EQ(ret, VSP_ERR_NO_DATA);
    EXPECT_EQ(ep, 3);
    EXPECT_EQ(VSRAudioWrite(sid, silence.data(), (unsigned)silence.size(), 2, &ep, &rs), 0);
    EXPECT_EQ(ep, 3);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    VSRFini();
    // Off: the same silence is taken as it is.
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(VSRAudioWrite(sid, silence.data(), (unsigned)silence.size(), 2, &ep, &rs), 0);
    EXPECT_EQ(ep, 0);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
}

TEST_F(VsrTest, SessionEndDuringTheConnectRace) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest&) {
        RecognitionReply r;
        r.fault = ReplyFault::stall;
        return r;
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    ASSERT_NE(sid, nullptr) << err;
    ASSERT_TRUE(server.wait_for_requests(1, 5000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(VsrTest, FiniReleasesAnOpenSession) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) { return reply_to(r, {{"ret", "0"}}); });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string id = sid;
    std::string pcm = tone(300);
    int ep = 0, rs = 0;
    EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), 0);
    EXPECT_EQ(VSRSessionBegin(nullptr, "ssm=1", &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_CREATE_INSTANCE);
    EXPECT_EQ(VSRFini(), 0);
    EXPECT_EQ(VSRSessionBegin(nullptr, "ssm=1", &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_NOT_INIT);
    EXPECT_EQ(VSRAudioWrite(id.c_str(), pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), VSP_ERR_NOT_INIT);
}

TEST_F(VsrTest, UploadInsideTheSessionHandsOutTheDataId) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "uup") return reply_to(r, {{"ret", "0"}, {"eid", "data-7"}});
        return reply_to(r, {{"ret", "0"}});
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
    ASSERT_NE(sid, nullptr) << err;
    const std::string words = "coffee\ntea";
    const char* id = VSRUploadData(sid, "contacts", words.data(), (int)words.size(), "dtt=keylist", &err);
    ASSERT_EQ(err, 0);
    EXPECT_STREQ(id, "data-7");
    EXPECT_EQ(VSRUploadData(sid, "contacts", words.data(), 0, "dtt=keylist", &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_INVALID_PARA);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    bool seen = false;
    for (const auto& r : server.requests()) {
        if (r.param("cmd") != "uup") continue;
        seen = true;
        EXPECT_EQ(r.param("udn"), "contacts");
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].type, "binary/userdata+keylist");
        EXPECT_EQ(r.parts[0].body, words);
    }
    EXPECT_TRUE(seen);
}

TEST_F(VsrTest, SingleRequestModeSendsEverythingWithTheFirstResultCall) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("single")});
    });
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin("grammar-text", "aue=raw,rst=plain", &err);
    ASSERT_NE(sid, nullptr) << err;
    EXPECT_EQ(VSRUploadData(sid, "x", "y", 1, "dtt=a", &err), nullptr);
    EXPECT_EQ(err, VSP_ERR_NOT_SESSION_MODE);
    std::string pcm = tone(200);
    int ep = -1, rs = -1;
    ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), 0);
    EXPECT_EQ(ep, 1);
    EXPECT_EQ(rs, 2);
    ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs), 0);
    EXPECT_EQ(ep, 3);
    EXPECT_EQ(rs, 5);
    EXPECT_TRUE(server.requests().empty());
    int status = -1;
    const char* text = VSRGetResult(sid, &status, 0, &err);
    ASSERT_EQ(err, 0);
    EXPECT_STREQ(text, "single");
    EXPECT_EQ(status, 5);
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("rst"), "plain");
    size_t audio = 0;
    bool grammar = false;
    for (const auto& p : requests[0].parts) {
        if (p.body == "grammar-text")
            grammar = true;
        else
            audio += p.body.size();
    }
    EXPECT_TRUE(grammar);
    EXPECT_EQ(audio, 2 * pcm.size());
}

TEST_F(VsrTest, LoginFailureLeavesNothingBehind) {
    int err = 0, len = 0;
    EXPECT_EQ(VSPDownloadData("x=1", &len, &err), nullptr);
    EXPECT_EQ(err, 11004);
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest&) { return plain(200, "11005"); });
    std::string cfg = "server_url=" + url(server) + ",timeout=3000";
    EXPECT_EQ(VSPLogin("bob", "secret", cfg.c_str()), 11005);
    // The second call tries again rather than reporting the first as done.
    EXPECT_EQ(VSPLogin("bob", "secret", cfg.c_str()), 11005);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(VSPDownloadData("x=1", &len, &err), nullptr);
    EXPECT_EQ(err, 11004);
    EXPECT_EQ(VSPLogout(), 0);
}

// The server records change all along, under their lock (a thread resolves
// the server again and again), while recognition sessions run, another
// thread asks for a lookup and sends, and a login goes out. ThreadSanitizer
// reports any of them that reads or writes a record outside the lock (the
// lookup's address, a connect's address, a send's port, the login's port): a
// torn address or port would connect elsewhere. Once with the log and once
// without: the connect's address is read where ThreadSanitizer sees it only
// in the log line, while the log's lock, which every thread takes, orders the
// threads for it and hides the lookup's read.
TEST_F(VsrTest, SessionsSendsAndLoginsReadTheServerRecordUnderItsLock) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest& r) {
        if (r.param("cmd") == "grs") return reply_to(r, {{"ret", "0"}, {"rss", "5"}}, {result_part("ok")});
        return reply_to(r, {{"ret", "0"}});
    });
    for (const char* log : {"", ",lvl=0"}) {
        ASSERT_EQ(VSRInit(config(server, log).c_str()), 0);
        conf_inst* recog = vsc_conf(VSC_SVC_RECOG);
        ASSERT_NE(recog, nullptr);
        conf_inst other{};
        init_common_conf(&other);
        other.timeout = 5000;
        vsp_strlcpy(other.server_url, url(server).c_str(), sizeof other.server_url);
        ASSERT_EQ(get_ip_from_url(&other), 0);
        com_inst* com = new_com(&other);
        sess_resource* res = new_resource();
        ASSERT_TRUE(com && res);
        vsp_strlcpy(res->sub, "asr", sizeof res->sub);
        attrib_item grs[1] = {};
        vsp_strlcpy(grs[0].name, "cmd", ATTRIB_NAME_LEN);
        vsp_strlcpy(grs[0].value, "grs", ATTRIB_VALUE_LEN);
        vssp_packet* packet = nullptr;
        http_request_message* request = nullptr;
        ASSERT_EQ(create_simple_vssp_request(res, &packet, grs, 1, 0), 0);
        ASSERT_EQ(build_http_message(packet, &request, 512, "text/plain", &other), 0);

        std::atomic<bool> done{false};
        std::thread resolver([&] {
            while (!done.load()) {
                get_ip_from_url(recog);
                get_ip_from_url(&other);
                std::this_thread::yield();
            }
        });
        // Beside the sessions' workers, one more thread does what a worker
        // does on its way: asks whether the recognition server needs a
        // lookup, and sends (on the other record).
        std::thread sender([&] {
            for (int i = 0; i < 20; ++i) {
                mast_need_server_lookup(recog);
                EXPECT_EQ(send_http_message(request, res->transport, &other, nullptr), 0);
            }
        });
        std::thread login([&] {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(com_login(com, "me", "pw"), 0);
        });
        std::string pcm = tone(100);
        for (int session = 0; session < 3; ++session) {
            int err = -1;
            const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=raw", &err);
            EXPECT_NE(sid, nullptr) << err;
            if (!sid) break;
            int ep = 0, rs = 0;
            EXPECT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 4, &ep, &rs), 0);
            int status = 2;
            const char* text = nullptr;
            for (int i = 0; i < 3000 && status != 5 && err == 0; ++i) {
                text = VSRGetResult(sid, &status, 0, &err);
                if (status != 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(err, 0);
            EXPECT_EQ(status, 5);
            EXPECT_STREQ(text, "ok");
            EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
        }
        sender.join();
        login.join();
        done.store(true);
        resolver.join();
        vssp_release_packet(packet);
        http_release_request_message(request);
        release_resource(res);
        release_com(com);
        fini_common_conf(&other);
        EXPECT_EQ(VSRFini(), 0);
    }
}

}  // namespace
