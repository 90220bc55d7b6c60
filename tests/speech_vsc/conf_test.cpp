// Configuration records (defaults, "vsc.cfg", downloaded text, configuration
// strings), parameter strings, the best server, and the common instance's
// login, download and logout against the local recognition server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/vsc/sessions/attrib.h"
#include "speech/vsc/sessions/com_inst.h"
#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/vsc_lib.h"
#include "speech/vsc/protocol/vssp_coding.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/speech_vsc/test_support.h"

namespace {

using fakes::RecognitionReply;
using fakes::RecognitionServer;
using fakes::VsspPart;
using vsc_test::TempDataDir;

// Parses into an array of the largest allowed item count, then trims it to the number the parser
// reported. The return code is handed out only when the caller asks for it.
std::vector<attrib_item> items_of(const char* text, int* code = nullptr) {
    std::vector<attrib_item> items(VSC_MAX_PARAM_ITEMS);
    int count = 0;
    int ret = vsc_parse_params(text, items.data(), VSC_MAX_PARAM_ITEMS, &count);
    if (code) *code = ret;
    items.resize((size_t)count);
    return items;
}

TEST(ParamString, ItemsAndWhatMakesAStringInvalid) {
    struct Case {
        const char* text;
        int code;
        int count;
    } cases[] = {
        {"", 0, 0},
        {"a=1,b=2\nc=3", 0, 3},
        {" timeout = 500 ", 0, 1},
        {"a=1,", VSP_ERR_INVALID_PARA, 0},
        {"=1", VSP_ERR_INVALID_PARA, 0},
        {"a=", VSP_ERR_INVALID_PARA, 0},
        {"a= ", VSP_ERR_INVALID_PARA, 0},
        {"novalue", VSP_ERR_INVALID_PARA, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a code that was never stored can't pass as
        // success.
        int code = -1;
        std::vector<attrib_item> items = items_of(c.text, &code);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ((int)items.size(), c.count) << c.text;
    }
    std::vector<attrib_item> trimmed = items_of(" timeout = 500 ");
    EXPECT_STREQ(trimmed[0].name, "timeout");
    EXPECT_STREQ(trimmed[0].value, "500");
    std::string many;
    // Builds "k0=v,k1=v" up to k64. The first item gets no comma, because an empty item would make
    // the string invalid for another reason than its 65 items.
    for (int i = 0; i < 65; ++i) many += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
    int code = 0;
    items_of(many.c_str(), &code);
    EXPECT_EQ(code, VSP_ERR_INVALID_PARA);
}

// Owns one recognition record and releases it on every way out of a test, including an ASSERT that
// returns early. It must not be copied, as both copies would release the same record.
struct Recog {
    recog_conf* conf = new_recog_conf();
    ~Recog() { release_recog_conf(conf); }
};

TEST(Conf, FileThenDownloadThenStringEachWin) {
    TempDataDir tmp;
    char dir[VSP_MAX_PATH];
    ASSERT_EQ(vsp_data_dir(dir), 0);
    // The file has to exist before conf_init, since the record is later filled from what
    // conf_file_ini returns.
    vsc_test::write_file(tmp.data("vsc.cfg"),
                         "[local]\ntimeout = 60000\nserver_url = http://127.0.0.1:9/index.htm\n[asr]\n"
                         "max_audio_size = 1000\ncoding_chunk_size = 5000\n[logger]\noutput = 0\n");
    ASSERT_EQ(conf_init(), 0);
    Recog r;
    // A new record holds the built-in defaults even though the file is already loaded. Only
    // read_recog_conf brings the file's values in.
    EXPECT_EQ(r.conf->common.timeout, 30000);
    EXPECT_EQ(r.conf->max_audio_size, 262144);
    ASSERT_EQ(read_recog_conf(conf_file_ini(), r.conf), 0);
    EXPECT_EQ(r.conf->common.timeout, 30000);  // lowered to the limit
    EXPECT_STREQ(r.conf->common.server_url, "http://127.0.0.1:9/index.htm");
    EXPECT_EQ(r.conf->max_audio_size, 1000);
    // The file asks for 5000, but the chunk size is cut to the 1000 of max_audio_size.
    EXPECT_EQ(r.conf->coding_chunk_size, 1000);  // not above max_audio_size

    // Downloaded text tunes the service but never moves its server or codecs.
    std::string downloaded =
        "[local]\nserver_url = http://evil.invalid/\ncoding_libs = /tmp/x.so\nsvc_mode = 2\ntimeout = 2000\n"
        "[asr]\ncoding_level = 3\n[logger]\nfile = /tmp/elsewhere.log\n";
    ASSERT_EQ(conf_load_downloaded(downloaded.data(), (int)downloaded.size()), 0);
    // The downloaded text is laid over the record as the file left it, so keys it may not set keep
    // their earlier values in the checks below.
    ASSERT_EQ(read_recog_conf_downloaded(conf_downloaded_ini(), r.conf), 0);
    EXPECT_EQ(r.conf->common.timeout, 2000);
    EXPECT_EQ(r.conf->coding_level, 3);
    EXPECT_STREQ(r.conf->common.server_url, "http://127.0.0.1:9/index.htm");
    EXPECT_STREQ(r.conf->common.coding_libs, "libspeex.so");
    // The text asked for mode 2. The setting is passed over without making the whole read fail.
    EXPECT_EQ(r.conf->common.svc_mode, 0);
    // The subset is an object of its own that the caller frees. It drops the log file path but
    // keeps the tuning value.
    ini_object* subset = conf_downloaded_subset(conf_downloaded_ini());
    ASSERT_NE(subset, nullptr);
    EXPECT_EQ(ini_find_entry(subset, "logger", "file"), nullptr);
    EXPECT_NE(ini_find_entry(subset, "asr", "coding_level"), nullptr);
    ini_object_free(subset);

    // Four items, each with a different fate: timeout and audio_coding are applied, max_audio_size
    // is taken but has no effect, and extra is known to no parser.
    std::vector<attrib_item> items = items_of("timeout=60000,audio_coding=SPEEX-WB,max_audio_size=0,extra=1");
    // The count goes in as 4 and comes back as 1, the number of items left at the front of the
    // array.
    int count = (int)items.size();
    ASSERT_EQ(parse_recog_conf(r.conf, items.data(), &count), 0);
    EXPECT_EQ(r.conf->common.timeout, 60000);  // the string is taken unchecked
    EXPECT_STREQ(r.conf->audio_coding, "SPEEX-WB");
    EXPECT_EQ(r.conf->max_audio_size, 1000);  // out of its rule: unchanged
    ASSERT_EQ(count, 1);                      // what no parser took stays
    EXPECT_STREQ(items[0].name, "extra");
    // Derived from the 1000 bytes of max_audio_size: 1000 / 5 + 64 = 264.
    EXPECT_EQ(r.conf->encoded_size, 1000 / 5 + 64);
    // Derived from both sizes: 1000 / 1000 + 1 = 2 chunks.
    EXPECT_EQ(r.conf->chunk_count, 1000 / 1000 + 1);
    // The record r is released after this, when the test's scope ends.
    conf_fini();
}

TEST(Conf, CommonItemsOfAConfigurationString) {
    struct Case {
        const char* text;
        int net_type_no;
    } cases[] = {
        {"net_type=cmwap", 1},
        {"net_type=custom,proxy_ip=10.1.2.3", 5},  // the proxy item is applied after
        {"proxy_ip=10.1.2.3,net_type=custom", 6},
        {"wap_proxy=unknown", 0},
    };
    for (const auto& c : cases) {
        // A new record for each case, so the network type always starts from its default.
        Recog r;
        std::vector<attrib_item> items = items_of(c.text);
        int count = (int)items.size();
        ASSERT_EQ(parse_recog_conf(r.conf, items.data(), &count), 0) << c.text;
        // Items are applied in the order of the string: the same two items give 5 one way round
        // and 6 the other.
        EXPECT_EQ(r.conf->common.net_type_no, c.net_type_no) << c.text;
        // The unknown wap_proxy value is still used up as an item, although it leaves the type at
        // 0.
        EXPECT_EQ(count, 0) << c.text;
    }
    // The proxy address is kept in a network type table shared by all records, not in r, which is
    // gone by now. That is why the next line has to clear it for later tests.
    EXPECT_STREQ(http_net_type_row(5)->proxy, "10.1.2.3");
    http_set_net_type_proxy(5, "", 80);

    Recog r;
    std::vector<attrib_item> items = items_of("appid=app-1,pwd=secret,usr=me,auth=true,svc_mode=7");
    int count = (int)items.size();
    ASSERT_EQ(parse_recog_conf(r.conf, items.data(), &count), 0);
    char hash[33];
    // The password is kept as its MD5 in hex. The 6 is the length of "secret", and 33 bytes hold
    // 32 digits and the terminator.
    EXPECT_STREQ(r.conf->common.pwd_hash, vsp_md5_hex("secret", 6, hash, sizeof hash));
    EXPECT_STREQ(r.conf->common.appid_hash, vsp_md5_hex("app-1", 5, hash, sizeof hash));
    EXPECT_STREQ(r.conf->common.usr, "me");
    EXPECT_EQ(r.conf->common.auth, 1);
    // svc_mode=7 in the string doesn't change the mode and doesn't make the parse fail.
    EXPECT_EQ(r.conf->common.svc_mode, 0);
    // A user name of 64 characters is refused with an error, not cut to fit.
    std::string long_name = "usr=" + std::string(64, 'u');
    items = items_of(long_name.c_str());
    count = (int)items.size();
    EXPECT_EQ(parse_recog_conf(r.conf, items.data(), &count), VSP_ERR_INVALID_PARA_VALUE);
}

int g_next_calls = 0;
// Stands in for the source of the next server. It may write up to 32 bytes, so the caller's
// address buffer must be at least that large, and it counts its calls in a global because it gets
// no context argument.
int next_server(char* address, int* port) {
    ++g_next_calls;
    vsp_strlcpy(address, "127.0.0.7", 32);
    *port = 8007;
    return 0;
}

TEST(Conf, BestServerIsTakenWhenItChangedOrWhenAsked) {
    g_next_calls = 0;
    Recog r;
    conf_inst* c = &r.conf->common;
    vsp_strlcpy(c->server_addr, "127.0.0.2", sizeof c->server_addr);
    EXPECT_EQ(get_best_server(c, 1), 0);  // nothing new: keep the current one
    EXPECT_STREQ(c->server_addr, "127.0.0.2");
    conf_set_next_server_source(nullptr);
    // With 0 the caller asks for another server, and without a source there is none to give.
    EXPECT_EQ(get_best_server(c, 0), VSP_ERR_NOT_FOUND);
    set_best_server(c, "127.0.0.3", 8003);
    // The same call as the first one, but a best server has been set since, so now its address and
    // port are taken.
    EXPECT_EQ(get_best_server(c, 1), 0);
    EXPECT_STREQ(c->server_addr, "127.0.0.3");
    EXPECT_EQ(c->server_port, 8003);
    conf_set_next_server_source(next_server);
    EXPECT_EQ(get_best_server(c, 0), 0);
    EXPECT_EQ(g_next_calls, 1);
    EXPECT_STREQ(c->server_addr, "127.0.0.7");
    // The source is global and would otherwise still be in place for the tests that follow.
    conf_set_next_server_source(nullptr);
}

// Builds a server reply from its parameters and optional body parts, which the tests then queue
// with push_reply.
RecognitionReply reply(std::vector<std::pair<std::string, std::string>> params, std::vector<VsspPart> parts = {}) {
    RecognitionReply r;
    r.params = std::move(params);
    r.parts = std::move(parts);
    return r;
}

// Gives each test a data directory, a local server, a common configuration pointing at it and an
// instance made from that configuration. The instance works on conf itself, as the tests see a
// login's results there, so conf has to outlive it.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(isp_sock_init(), 0);
        init_common_conf(&conf);
        conf.timeout = 10000;
        vsp_strlcpy(conf.server_addr, "127.0.0.1", sizeof conf.server_addr);
        // The server is a member and so already constructed when SetUp runs, which is why its port
        // can be read here. Both the address fields and the URL are pointed at it.
        conf.server_port = server.port();
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.htm";
        vsp_strlcpy(conf.server_url, url.c_str(), sizeof conf.server_url);
        vsp_strlcpy(conf.appid, "app-1", sizeof conf.appid);
        // One extra parameter in the record. The login test expects to find it in the request the
        // server receives.
        vsp_strlcpy(conf.params[0].name, "ent", ATTRIB_NAME_LEN);
        vsp_strlcpy(conf.params[0].value, "sms16k", ATTRIB_VALUE_LEN);
        conf.param_count = 1;
        com = new_com(&conf);
        ASSERT_NE(com, nullptr);
    }
    void TearDown() override {
        // The instance goes first because it refers to conf, which is cleaned up on the next line.
        release_com(com);
        fini_common_conf(&conf);
        isp_sock_fini();
        conf_fini();
    }
    TempDataDir tmp;
    RecognitionServer server{"127.0.0.1"};
    conf_inst conf{};
    com_inst* com = nullptr;
};

TEST_F(ComTest, LoginKeepsTheUserIdAndTheDownloadedConfiguration) {
    // Without a user name the login succeeds but does nothing: no connection is opened, as the
    // next check shows.
    EXPECT_EQ(com_login(com, nullptr, "pw"), 0);
    EXPECT_EQ(server.connections(), 0);
    const char* data = nullptr;
    int length = 0;
    EXPECT_EQ(com_download_data(com, "", &data, &length), 11004);

    // Queued before the login so that the answer is ready when the request arrives. The body part
    // carries the configuration that is checked further down.
    server.push_reply(reply({{"ret", "0"}, {"uid", "u-1"}}, {{"text/cfg", "", "[asr]\nvad_enable = 0\n"}}));
    ASSERT_EQ(com_login(com, "me", "secret"), 0);
    EXPECT_EQ(conf.logged_in, 1);
    EXPECT_STREQ(conf.uid, "u-1");
    ASSERT_TRUE(server.wait_for_requests(1, 10000));
    const fakes::RecognitionRequest login = server.requests()[0];
    char hash[33];
    EXPECT_EQ(login.param("sub"), "auth");
    EXPECT_EQ(login.param("cmd"), "lgi");
    EXPECT_EQ(login.param("usr"), "me");
    // The password travels as its MD5 in hex, not as plain text.
    EXPECT_EQ(login.param("pwd"), vsp_md5_hex("secret", 6, hash, sizeof hash));
    EXPECT_EQ(login.param("ent"), "sms16k");
    EXPECT_FALSE(login.short_head);  // the standard form
    // Starts at the opposite of the downloaded value, so the 0 found below must have been read.
    int vad = 1;
    ASSERT_NE(conf_downloaded_ini(), nullptr);
    EXPECT_EQ(ini_get_bool(conf_downloaded_ini(), "asr", "vad_enable", &vad), 0);
    EXPECT_EQ(vad, 0);
    // The user id file, readable by its owner only.
    std::string dir = tmp.data(vsp_md5_hex("app-1", 5, hash, sizeof hash));
    struct stat st {};
    ASSERT_EQ(stat((dir + "/usr.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(vsc_test::read_file(dir + "/usr.dat"), "u-1");
    // Cleared in memory so that the id checked next can only have come from the file.
    conf.uid[0] = '\0';
    read_uid(&conf);
    EXPECT_STREQ(conf.uid, "u-1");

    server.push_reply(reply({{"ret", "0"}}, {{"binary/userdata+tips", "", "GIF89a"}}));
    ASSERT_EQ(com_download_data(com, "type=tips", &data, &length), 0);
    EXPECT_EQ(std::string(data, (size_t)length), "GIF89a");
    server.push_reply(reply({{"ret", "0"}}));
    // A reply that reports success but carries no body part counts as no result.
    EXPECT_EQ(com_download_data(com, "type=tips", &data, &length), VSP_ERR_NO_RESULT);
    // The trailing comma makes the parameter string invalid, and the call fails before anything is
    // sent.
    EXPECT_EQ(com_download_data(com, "type=tips,", &data, &length), VSP_ERR_INVALID_PARA);

    ASSERT_EQ(com_logout(com), 0);
    EXPECT_EQ(conf.logged_in, 0);
    ASSERT_TRUE(server.wait_for_requests(4, 10000));
    // Index 3 holds because the server saw the login, two downloads and this logout. The two
    // refused downloads never reached it.
    EXPECT_EQ(server.requests()[3].param("cmd"), "lgo");
    EXPECT_EQ(com_logout(com), 0);  // not logged in: nothing sent
}

TEST(Hcr, HoldsACopyOfItsConfigurationsAuthRecord) {
    conf_inst conf{};
    init_common_conf(&conf);
    // Has to be filled in before new_hcr, which takes over the record as it is at that moment.
    vssp_set_auth_field(conf.auth_rec, VSSP_AUTH_FIELD8, "app-9");
    hcr_inst* hcr = new_hcr(&conf);
    ASSERT_NE(hcr, nullptr);
    EXPECT_STREQ(hcr->res->sub, "hcr");
    EXPECT_EQ(hcr->active, 1);
    const char* field = nullptr;
    ASSERT_EQ(vssp_get_auth_field(hcr->res->auth, VSSP_AUTH_FIELD8, &field), 0);
    EXPECT_STREQ(field, "app-9");
    release_hcr(hcr);
    fini_common_conf(&conf);
}

TEST_F(ComTest, ARefusedLoginLeavesTheConfigurationLoggedOut) {
    server.push_reply(reply({{"ret", "11004"}}));
    // The service's own ret value becomes the return code of the login.
    EXPECT_EQ(com_login(com, "me", "bad"), 11004);
    EXPECT_EQ(conf.logged_in, 0);
    // The instance has a flag of its own next to the configuration's, and both must stay clear.
    EXPECT_EQ(com->logged_in, 0);
}

// The server-selection assistant logs in on its thread while a session
// resolves the server again on another (its address written under the
// record's lock). Only a relaxed flag orders the resolve before the login,
// and ThreadSanitizer sees no order in one: the login must read the address
// under the same lock (else it reports a data race; a torn address would
// connect elsewhere).
TEST_F(ComTest, ALoginTakesTheServerAddressUnderTheRecordsLock) {
    server.push_reply(reply({{"ret", "0"}, {"uid", "u-2"}}));
    std::atomic<bool> resolved{false};
    // A plain int is enough: the thread writes it and it is read only after join, which orders the
    // two.
    int resolve = -1;
    std::thread session([&] {
        resolve = get_ip_from_url(&conf);
        resolved.store(true, std::memory_order_relaxed);
    });
    while (!resolved.load(std::memory_order_relaxed)) std::this_thread::yield();
    // An EXPECT, so that a failure still reaches the join. Leaving the test with the thread
    // joinable would end the whole program.
    EXPECT_EQ(usr_login(&conf, nullptr, 0, nullptr), 0);
    session.join();
    EXPECT_EQ(resolve, 0);
    EXPECT_EQ(conf_logged_in(&conf), 1);
    EXPECT_EQ(server.requests().at(0).param("cmd"), "lgi");
}

// A login goes to the port its server URL names, in the standard form, on a
// connection of its own. The record stays as it is meanwhile: a session that
// sends while the login's exchange is open reaches the record's server in
// the record's (compact) form, not the login's.
TEST_F(ComTest, ASendDuringALoginGoesToTheRecordsPortInTheRecordsForm) {
    // Two servers tell the two targets apart: this one is named only by the URL, while the
    // record's address and port still point to the fixture's server.
    RecognitionServer login_server;
    std::mutex mutex;
    std::condition_variable changed;
    bool login_open = false, release_login = false;
    // Holds back the answer to a login until the test releases it, which keeps that exchange open
    // for as long as needed. Other commands are answered at once.
    login_server.set_handler([&](const fakes::RecognitionRequest& r) {
        if (r.param("cmd") == "lgi") {
            std::unique_lock<std::mutex> lock(mutex);
            login_open = true;
            changed.notify_all();
            // The wait gives up the mutex while it sleeps, so the test thread can take it to see
            // login_open and to set release_login.
            changed.wait(lock, [&] { return release_login; });
        }
        return reply({{"ret", "0"}});
    });
    std::string url = "http://127.0.0.1:" + std::to_string(login_server.port()) + "/index.htm";
    vsp_strlcpy(conf.server_url, url.c_str(), sizeof conf.server_url);
    int login = -1;
    std::thread logging_in([&] { login = com_login(com, "me", "pw"); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing is sent until the login has reached its server, so the send below is certain to
        // fall inside the open exchange.
        changed.wait(lock, [&] { return login_open; });
    }

    sess_resource* res = new_resource();
    vsp_strlcpy(res->sub, "asr", sizeof res->sub);
    attrib_item grs[1] = {};
    vsp_strlcpy(grs[0].name, "cmd", ATTRIB_NAME_LEN);
    vsp_strlcpy(grs[0].value, "grs", ATTRIB_VALUE_LEN);
    vssp_packet* packet = nullptr;
    http_request_message* request = nullptr;
    // From the start of the login thread to its join the checks are EXPECTs. A fatal one would
    // return early and destroy a joinable thread, which terminates the program.
    EXPECT_EQ(create_simple_vssp_request(res, &packet, grs, 1, 0), 0);
    EXPECT_EQ(build_http_message(packet, &request, 512, "text/plain", &conf), 0);
    EXPECT_EQ(send_http_message(request, res->transport, &conf, nullptr), 0);
    // One of the two servers reads it; the bound only ends a test that would hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Requests are summed over both servers, so a send that went to the wrong port also ends the
    // wait and is then reported by the check on sent.size().
    while (server.requests().size() + login_server.requests().size() < 2 && std::chrono::steady_clock::now() < until)
        server.wait_for_requests(1, 10);
    {
        // Set under the mutex the handler waits with, so the wake-up can't slip in between its
        // test of the flag and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        release_login = true;
    }
    changed.notify_all();
    // login is written by the other thread and may only be read after this.
    logging_in.join();
    vssp_release_packet(packet);
    http_release_request_message(request);
    release_resource(res);

    EXPECT_EQ(login, 0);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u) << "the send reached the login's port";
    EXPECT_EQ(sent[0].param("cmd"), "grs");
    // The two forms are told apart by the head: short for the record's compact form here, long for
    // the login below.
    EXPECT_TRUE(sent[0].short_head);
    auto logins = login_server.requests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].param("cmd"), "lgi");
    EXPECT_FALSE(logins[0].short_head);
}

}  // namespace
