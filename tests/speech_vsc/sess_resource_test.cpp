// Session manager, session resource and the HTTP exchange of VSSP messages,
// against the local recognition server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "speech/vsc/sessions/conf.h"
#include "speech/vsc/sessions/sess_info.h"
#include "speech/vsc/sessions/sess_resource.h"
#include "tests/fakes/recognition/recognition_server.h"

namespace {

using fakes::RecognitionReply;
using fakes::RecognitionServer;
using fakes::ReplyFault;

// Sets only the status and the parameters; everything else in the reply keeps its default.
RecognitionReply resourceReply(int status, std::vector<std::pair<std::string, std::string>> params) {
    RecognitionReply r;
    r.status = status;
    r.params = std::move(params);
    return r;
}

// A stand-in service: its instance is just a resource.
int g_released = 0;
// A failed allocation is passed on as null, which new_sess's callers see as no instance.
void* make_instance() {
    sess_resource* res = new_resource();
    if (res) vsp_strlcpy(res->sub, "asr", sizeof res->sub);
    return res;
}
void drop_instance(void* instance) {
    // Counts releases, so a test can tell that the manager let go of each instance once.
    ++g_released;
    release_resource(static_cast<sess_resource*>(instance));
}
sess_resource* resource_of(void* instance) { return static_cast<sess_resource*>(instance); }
// Registration takes the address of this table, so it lives at namespace scope and outlasts every
// test.
const sess_type_ops kOps{make_instance, drop_instance, resource_of};

// Registers the same ops for every type and takes them away again afterwards, since registration
// is not tied to one manager and would otherwise reach into later tests. In TearDown the manager
// is finished first, while the ops that release its instances are still registered.
class SessManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int type = 0; type < VSC_SVC_COUNT; ++type) sess_register_type(type, &kOps);
        init_sess_mngr(&mngr);
        g_released = 0;
    }
    void TearDown() override {
        fini_sess_mngr(&mngr);
        for (int type = 0; type < VSC_SVC_COUNT; ++type) sess_register_type(type, nullptr);
    }
    sess_mngr mngr{};
};

TEST_F(SessManagerTest, OneInstancePerTypeFoundByItsId) {
    void* recognizer = new_sess(&mngr, VSC_SVC_RECOG);
    ASSERT_NE(recognizer, nullptr);
    // A taken slot refuses a second instance and keeps the first, so the caller has to release
    // before it can begin anew.
    EXPECT_EQ(new_sess(&mngr, VSC_SVC_RECOG), nullptr);
    EXPECT_EQ(mngr.slots[VSC_SVC_RECOG], recognizer);
    // SetUp registered every type below VSC_SVC_COUNT, so 5 is refused for being out of range.
    EXPECT_EQ(new_sess(&mngr, 5), nullptr);
    sess_resource* res = resource_of(recognizer);
    ASSERT_EQ(generate_sessionId(res, "@recognizer"), 0);
    EXPECT_EQ(session_id_to_sess(&mngr, res->sid, VSC_SVC_RECOG), recognizer);
    // The id alone is not enough: the lookup searches only the slot of the type it is given.
    EXPECT_EQ(session_id_to_sess(&mngr, res->sid, VSC_SVC_VERIFY), nullptr);
    EXPECT_EQ(session_id_to_sess(&mngr, "", VSC_SVC_RECOG), nullptr);
    EXPECT_EQ(session_id_to_sess(&mngr, nullptr, VSC_SVC_RECOG), nullptr);
    void* common = new_sess(&mngr, VSC_SVC_COMMON);
    ASSERT_NE(common, nullptr);
    // This instance still has the sid that new_resource gave it, as no id was generated, and a
    // lookup with it finds nothing.
    EXPECT_EQ(session_id_to_sess(&mngr, resource_of(common)->sid, VSC_SVC_COMMON), nullptr);
    // TearDown calls this a second time. That works because the slots are set to null here,
    // leaving nothing to release twice. The count is 2, the recognizer and the common one; the
    // refused calls made nothing.
    fini_sess_mngr(&mngr);
    EXPECT_EQ(g_released, 2);
    EXPECT_EQ(mngr.slots[VSC_SVC_RECOG], nullptr);
    // A type nobody registered makes nothing.
    sess_register_type(VSC_SVC_HCR, nullptr);
    EXPECT_EQ(new_sess(&mngr, VSC_SVC_HCR), nullptr);
}

TEST(SessResource, SessionIdsCountToFourDigitsAndWrap) {
    sess_resource* res = new_resource();
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(res->sid, "vsc-resource");
    ASSERT_EQ(generate_sessionId(res, "@recognizer"), 0);
    std::string id = res->sid;
    // An id is the 12 characters of "vsc-resource", four digits with leading zeros, then the
    // suffix as given.
    ASSERT_EQ(id.size(), std::string("vsc-resource0000@recognizer").size());
    EXPECT_EQ(id.substr(0, 12), "vsc-resource");
    EXPECT_EQ(id.substr(16), "@recognizer");
    // The counter runs on through the whole process and other tests take ids too, so the test
    // reads where it stands instead of expecting a number.
    int counter = std::stoi(id.substr(12, 4));
    release_resource(res);
    // Run the counter up to 9999; the next one is 0000.
    std::string last;
    // Each pass takes the next id, so the last pass gives the one after 9999. With a counter of
    // 9998 there are two passes: n = 9998 yields 9999 and n = 9999 yields 0000.
    for (int n = counter; n <= 9999; ++n) {
        res = new_resource();
        generate_sessionId(res, "@r");
        last = res->sid;
        release_resource(res);
    }
    EXPECT_EQ(last, "vsc-resource0000@r");
}

TEST(SessResource, ParametersListTrafficInTheAskedOrder) {
    sess_resource* res = new_resource();
    res->traffic.sent = 120;
    res->traffic.received = 300;
    res->volume = 4;
    // Names are split at commas and newlines and matched without regard to case, and an unknown
    // name leaves an empty place so that the others keep their position. "120;300" with its null
    // is 8 bytes, yet a capacity of 8 is refused, so callers must allow more than the bare text.
    // The last case asks for 17 names, which is too many.
    struct Case {
        const char* names;
        int capacity;
        int code;
        const char* value;
    } cases[] = {
        {"upflow,x,downflow", 64, 0, "120;;300"},
        {"UPFLOW\nvolume", 64, 0, "120;4"},
        {"upflow,downflow", 8, VSP_ERR_NO_ENOUGH_BUFFER, nullptr},
        {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q", 64, VSP_ERR_INVALID_DATA, nullptr},
    };
    for (const auto& c : cases) {
        char value[64] = "junk";
        // In goes the capacity, out comes the length of the text without its null. The buffer
        // starts with "junk" so that a value left unwritten is noticed.
        int length = c.capacity;
        EXPECT_EQ(get_sess_param(res, c.names, value, &length), c.code) << c.names;
        if (c.value) {
            EXPECT_STREQ(value, c.value) << c.names;
            EXPECT_EQ(length, (int)std::string(c.value).size()) << c.names;
        }
    }
    release_resource(res);
}

http_response_message* response_of(const std::string& bytes) {
    // The spare 16 bytes make room for the null written just past the data, which length does not
    // count.
    http_response_message* rsp = http_new_response_message((int)bytes.size() + 16);
    vsp_memcpy(rsp->data, bytes.data(), (int)bytes.size());
    rsp->length = (int)bytes.size();
    rsp->data[rsp->length] = '\0';
    return rsp;
}

TEST(SessResponse, StatusRetAndMissingParts) {
    // An HTTP status other than 200 wins over the ret in the body: 503 gives 12000 + 503 = 12503
    // although ret is 0. With status 200 the ret becomes the result, and a reply without one is
    // invalid.
    struct Case {
        const char* what;
        RecognitionReply reply;
        int code;
    } cases[] = {
        {"ok", RecognitionReply{}, 0},
        {"503", resourceReply(503, {{"ret", "0"}}), 12503},
        {"no ret", resourceReply(200, {{"eps", "3"}}), VSP_ERR_INVALID_DATA},
        {"server code", resourceReply(200, {{"ret", "11004"}}), 11004},
    };
    for (const auto& c : cases) {
        http_response_message* rsp = response_of(RecognitionServer::build_reply(c.reply, false));
        vssp_packet* packet = nullptr;
        EXPECT_EQ(parse_http_response_msg(rsp, &packet, nullptr), c.code) << c.what;
        // A packet is handed out only on success. In the failing cases the release below is given
        // null.
        EXPECT_EQ(packet != nullptr, c.code == 0) << c.what;
        vssp_release_packet(packet);
        http_release_response_message(rsp);
    }
    // A new message has length 0, which is reported as no data and not as a bad reply.
    http_response_message* empty = http_new_response_message(16);
    vssp_packet* packet = nullptr;
    EXPECT_EQ(parse_http_response_msg(empty, &packet, nullptr), VSP_ERR_NO_DATA);
    http_release_response_message(empty);
}

// Ties one resource to a server in this process. The server is a member, so it is still running
// when TearDown closes the client's side.
class SessExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(isp_sock_init(), 0);
        init_common_conf(&conf);  // a record as the library makes it, with its locks
        conf.timeout = 10000;
        vsp_strlcpy(conf.server_addr, "127.0.0.1", sizeof conf.server_addr);
        // The port is known only once the server runs, so both the address fields and the URL are
        // filled from it here.
        conf.server_port = server.port();
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.htm";
        vsp_strlcpy(conf.server_url, url.c_str(), sizeof conf.server_url);
        res = new_resource();
        vsp_strlcpy(res->sub, "asr", sizeof res->sub);
    }
    void TearDown() override {
        http_release_request_message(request);
        http_release_response_message(response);
        release_resource(res);
        fini_common_conf(&conf);
        // The socket layer goes last, after the resource and its transport.
        isp_sock_fini();
    }
    void build(const char* cmd) {
        attrib_item items[1] = {};
        vsp_strlcpy(items[0].name, "cmd", ATTRIB_NAME_LEN);
        vsp_strlcpy(items[0].value, cmd, ATTRIB_VALUE_LEN);
        vssp_packet* packet = nullptr;
        ASSERT_EQ(create_simple_vssp_request(res, &packet, items, 1, 0), 0);
        ASSERT_EQ(build_http_message(packet, &request, 512, "text/plain", &conf), 0);
        // The request stands on its own once built, so the packet can go before anything is sent.
        vssp_release_packet(packet);
    }
    RecognitionServer server{"127.0.0.1"};
    conf_inst conf{};
    sess_resource* res = nullptr;
    http_request_message* request = nullptr;
    http_response_message* response = http_new_response_message(17408);
};

TEST_F(SessExchangeTest, RequestAndResponseCountTheirBytes) {
    server.push_reply(resourceReply(200, {{"ret", "0"}, {"uid", "u-42"}}));
    build("lgi");
    ASSERT_EQ(send_recv_http_message(request, response, res->transport, &conf, &res->traffic, nullptr), 0);
    // Sent bytes are the HTTP head plus the VSSP body, and received bytes are the whole response,
    // head included.
    EXPECT_EQ(res->traffic.sent, (uint32_t)(request->head_len + request->vssp_len));
    EXPECT_EQ(res->traffic.received, (uint32_t)response->length);
    vssp_packet* packet = nullptr;
    ASSERT_EQ(parse_http_response_msg(response, &packet, res->transport), 0);
    int length = 0;
    const char* uid = vssp_get_param(packet, "uid", &length, nullptr);
    ASSERT_NE(uid, nullptr);
    // The value is taken by its length, not as a text that ends in a null.
    EXPECT_EQ(std::string(uid, (size_t)length), "u-42");
    vssp_release_packet(packet);
    ASSERT_TRUE(server.wait_for_requests(1, 10000));
    auto seen = server.requests();
    EXPECT_TRUE(seen[0].short_head);  // network type 0
    EXPECT_EQ(seen[0].param("sub"), "asr");
    EXPECT_EQ(seen[0].param("cmd"), "lgi");
    EXPECT_EQ(seen[0].param("cver"), VSC_CLIENT_VERSION);
}

TEST_F(SessExchangeTest, AClosedConnectionIsRetriedOnAFreshOne) {
    RecognitionReply broken;
    // Replies are served in the order they were pushed: the first breaks off within the head, the
    // second is whole. The caller sees only the success, so the second request and the second
    // connection are the signs of the retry.
    broken.fault = ReplyFault::close_mid_head;
    server.push_reply(broken);
    server.push_reply(RecognitionReply{});
    build("grs");
    ASSERT_EQ(send_recv_http_message(request, response, res->transport, &conf, &res->traffic, nullptr), 0);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(SessExchangeTest, AnAbortedTransportSendsNothing) {
    build("sse");
    res->transport->abort.store(1);
    // An abort is not an error here: the call returns 0 before it even connects, so a caller
    // cannot take 0 as proof that anything was sent.
    EXPECT_EQ(send_http_message(request, res->transport, &conf, &res->traffic), 0);
    EXPECT_EQ(res->traffic.sent, 0u);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(SessExchangeTest, EventMessageCarriesTheEventRecords) {
    vsp_strlcpy(res->events[0].name, "evt", 64);
    // The value is heap memory that the test does not free: it is left to the resource.
    res->events[0].value = strdup("tap");
    res->event_count = 1;
    // This makes its own packet and request, so build() is not needed first.
    ASSERT_EQ(recog_create_event(res, &request, &conf), 0);
    std::string body(request->vssp, (size_t)request->vssp_len);
    EXPECT_NE(body.find("cmd=lge"), std::string::npos);
    EXPECT_NE(body.find("text/event"), std::string::npos);
    EXPECT_NE(body.find("evt=tap"), std::string::npos);
    EXPECT_EQ(recog_create_event(res, nullptr, &conf), VSP_ERR_NULL_HANDLE);
}

}  // namespace
