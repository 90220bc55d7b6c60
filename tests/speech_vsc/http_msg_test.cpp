/*
 * Checks how a VSSP packet is put into an HTTP POST and read back out of a response. For a
 * request, a head is built for a network type, the packet is added as the body together with its
 * length, and the head can then be rebuilt for another type around the same body. For a response,
 * raw bytes go to the head parser or straight to the packet parser. Proxy settings are kept by
 * network type outside any request, so a value set in one test is still there in the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "speech/vsc/protocol/http_msg.h"

namespace {

const char kUrl[] = "http://asr.test:1028/vsc/index.htm";

// Returns the head as text, or the error code as "<error N>", so that one string comparison covers
// success and failure. The text is copied out before the request is released.
std::string head_of(int net_type, const char* content_type) {
    http_request_message* req = http_new_request_message(1024, 512);
    http_target target{kUrl};
    int ret = http_build_request_head(req, &target, content_type, net_type);
    std::string out = ret == 0 ? std::string(req->head, (size_t)req->head_len) : "<error " + std::to_string(ret) + ">";
    http_release_request_message(req);
    return out;
}

TEST(HttpRequestHead, FourFormsAsExactText) {
    // Must come before the loop: the type 2 row expects this proxy as its Host, while the real
    // host moves to X-Online-Host.
    http_set_net_type_proxy(2, "127.0.0.5", 80);
    // Type 0 is the short form, with CT for Content-Type and "mp;b=--" for multipart/mixed with
    // boundary "--". Type 1 puts the absolute URL in the request line, types 2 and 6 only the
    // path. Host leaves out port 1028. No head ends in a blank line yet, because Content-Length
    // follows once the body is known.
    struct Case {
        int net_type;
        const char* type;
        std::string head;
    } cases[] = {
        {0, "multipart/mixed", "POST /vsc/index.htm HTTP/1.1\r\nCT:mp;b=--\r\n"},
        {0, "text/plain", "POST /vsc/index.htm HTTP/1.1\r\nCT:text/plain\r\n"},
        {1, "text/plain",
         "POST http://asr.test:1028/vsc/index.htm HTTP/1.1\r\nUser-Agent:WapClient\r\nAccept:*/*\r\n"
         "Content-Type:text/plain\r\nHost:asr.test\r\nConnection: Keep-Alive\r\n"},
        {2, "multipart/mixed",
         "POST /vsc/index.htm HTTP/1.1\r\nX-Online-Host:asr.test\r\nUser-Agent:WapClient\r\n"
         "Accept:*/*\r\nContent-Type:multipart/mixed;boundary=--\r\nHost:127.0.0.5\r\n"
         "Connection: Close\r\n"},
        {6, "text/plain",
         "POST /vsc/index.htm HTTP/1.1\r\nUser-Agent:WapClient\r\nAccept:*/*\r\n"
         "Content-Type:text/plain\r\nHost:asr.test\r\nConnection: Keep-Alive\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(head_of(c.net_type, c.type), c.head) << c.net_type;
    EXPECT_EQ(head_of(7, "text/plain"), "<error 10106>");
}

TEST(HttpRequestHead, BodyLengthAndRebuildBetweenForms) {
    http_request_message* req = http_new_request_message(1024, 256);
    http_target target{kUrl};
    ASSERT_EQ(http_build_request_head(req, &target, "text/plain", 0), 0);
    vssp_packet* p = vssp_new_packet("asr", nullptr, 0);
    vssp_set_param(p, "cmd", "ssb", 3, nullptr);
    // Adding the packet fills req->vssp and also completes the head with Content-Length and the
    // blank line. The body here is 37 bytes, with the blank and the dot of the version written as
    // + and %2E.
    ASSERT_EQ(http_add_vssp_part(req, p), 0);
    const std::string body = "ver=VSSP+0%2E9&sub=asr&cmd=ssb&key=00";
    EXPECT_EQ(std::string(req->vssp, (size_t)req->vssp_len), body);
    EXPECT_EQ(std::string(req->head), "POST /vsc/index.htm HTTP/1.1\r\nCT:text/plain\r\nContent-Length:" +
                                          std::to_string(body.size()) + "\r\n\r\n");
    // The rebuild keeps the body and its length and replaces the lines before them. For type 1 it
    // writes the path alone in the request line, unlike the absolute URL of a first build.
    ASSERT_EQ(http_rebuild_request_head(req, &target, "text/plain", 1), 0);
    EXPECT_EQ(std::string(req->head),
              "POST /vsc/index.htm HTTP/1.1\r\nUser-Agent:WapClient\r\nAccept:*/*\r\n"
              "Content-Type:text/plain\r\nHost:asr.test\r\nConnection: Keep-Alive\r\n"
              "Content-Length:" +
                  std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_EQ(http_rebuild_request_head(req, &target, "text/plain", 0), 0);
    EXPECT_EQ(std::string(req->head).rfind("POST /vsc/index.htm HTTP/1.1\r\nCT:text/plain\r\n"
                                           "Content-Length:",
                                           0),
              0u);

    // A body beyond the buffer is refused and leaves it empty.
    http_request_message* tiny = http_new_request_message(1024, 16);
    ASSERT_EQ(http_build_request_head(tiny, &target, "text/plain", 0), 0);
    EXPECT_EQ(http_add_vssp_part(tiny, p), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_EQ(tiny->vssp_len, 0);

    // The reset drops the body, so there is nothing left to rebuild a head around and the call is
    // refused.
    http_reset_request_message(req);
    EXPECT_EQ(http_rebuild_request_head(req, &target, "text/plain", 0), VSP_ERR_INVALID_DATA);
    // The packet was offered to two requests and is still released here, once: adding it does not
    // hand over ownership.
    vssp_release_packet(p);
    http_release_request_message(tiny);
    http_release_request_message(req);
}

// The URL alone is 7 + 200 + 1 + 600 = 808 characters. With the host repeated in the Host line and
// the other type 1 headers the head would need 1114 bytes, more than the 1024 reserved. A refused
// build leaves head_len at 0, not a cut head.
TEST(HttpRequestHead, OverlongServerUrlIsRefused) {
    std::string url = "http://" + std::string(200, 'h') + "/" + std::string(600, 'p');
    http_request_message* req = http_new_request_message(1024, 16);
    http_target target{url.c_str()};
    EXPECT_EQ(http_build_request_head(req, &target, "text/plain", 1), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_EQ(req->head_len, 0);
    http_release_request_message(req);
}

TEST(HttpNetType, NamesAndTable) {
    EXPECT_EQ(http_net_type_id("CMWAP"), 1);
    EXPECT_EQ(http_net_type_id("ctwap"), 4);
    EXPECT_EQ(http_net_type_id("custom"), 6);
    EXPECT_EQ(http_net_type_id("standard"), 6);
    // An unknown or null name gives 0, which is also a valid type, so the result does not tell a
    // caller that the name was wrong.
    EXPECT_EQ(http_net_type_id("bogus"), 0);
    EXPECT_EQ(http_net_type_id(nullptr), 0);
    EXPECT_STREQ(http_net_type_row(6)->proxy, "");
    EXPECT_EQ(http_set_net_type_proxy(5, "127.0.0.7", 8080), 0);
    EXPECT_STREQ(http_net_type_row(5)->proxy, "127.0.0.7");
    EXPECT_EQ(http_net_type_row(5)->port, 8080);
    // Type 0 takes no proxy.
    EXPECT_EQ(http_set_net_type_proxy(0, "x", 1), VSP_ERR_INVALID_PARA);
}

// A response holding exactly the given bytes (no spare room after them).
http_response_message* response(const std::string& bytes) {
    http_response_message* rsp = http_new_response_message((int)bytes.size());
    memcpy(rsp->data, bytes.data(), bytes.size());
    rsp->length = (int)bytes.size();
    // The terminator lands one past the bytes, so the message has to reserve one byte more than
    // the size it was created with.
    rsp->data[rsp->length] = '\0';
    return rsp;
}

TEST(HttpResponse, StatusLineAndConnection) {
    // The refused rows still show status 200, so a caller has to test the return value before the
    // status. Blanks before "HTTP/" are skipped, and a Connection line after the blank line
    // belongs to the body and is ignored.
    struct Case {
        std::string text;
        int ret;
        int status;
        const char* connection;
    } cases[] = {
        {"  HTTP/1.1 200 OK\r\nConnection: close\r\nCL:0\r\n\r\n", 0, 200, "close"},
        {"HTTP/1.1 503 Unavailable\r\nContent-Length: 0\r\n\r\n", 0, 503, ""},
        {"HTTP/1.1 200 OK\r\nCL:22\r\n\r\nConnection: close\r\nxx", 0, 200, ""},
        {"HTTP/1.1\r\n\r\n", VSP_ERR_INVALID_DATA, 200, ""},
        {"HTTP/1.1 " + std::string(60, '2') + "\r\n\r\n", VSP_ERR_INVALID_DATA, 200, ""},
        {"HTTP/1.1 OK\r\n\r\n", VSP_ERR_INVALID_DATA, 200, ""},
    };
    for (const auto& c : cases) {
        http_response_message* rsp = response(c.text);
        EXPECT_EQ(http_parse_response_head(rsp), c.ret) << c.text;
        EXPECT_EQ(rsp->status, c.status) << c.text;
        EXPECT_STREQ(rsp->connection, c.connection) << c.text;
        http_release_response_message(rsp);
    }
    EXPECT_EQ(http_parse_response_head(nullptr), VSP_ERR_NULL_HANDLE);
}

TEST(HttpResponse, VsspFromTheBody) {
    const std::string bare = "ver=VSSP+0%2E9&ret=0&rss=5";
    const std::string line = "ver=VSSP+0%2E9&ret=0";
    // With boundary "--" a part opens with "----" and the last one is closed by "------". The
    // first part holds the VSSP line, the second two bytes of binary data, each with its own CL.
    const std::string multi = "----\r\nCL:" + std::to_string(line.size()) + "\r\nCT:text/plain\r\n\r\n" + line +
                              "\r\n----\r\nCL:2\r\nCT:binary/recresult\r\n\r\nhi\r\n------";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"bare line, no boundary",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(bare.size()) + "\r\n\r\n" +
             bare,
         true},
        {"multipart, short head",
         "HTTP/1.1 200 OK\r\nCT:mp;b=--\r\nCL:" + std::to_string(multi.size()) + "\r\n\r\n" + multi, true},
        {"multipart, full head",
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed;boundary=--\r\nContent-Length: " +
             std::to_string(multi.size()) + "\r\n\r\n" + multi,
         true},
        {"no length header", "HTTP/1.1 200 OK\r\nCT:text/plain\r\n\r\n" + bare, false},
        {"no type header", "HTTP/1.1 200 OK\r\nCL:" + std::to_string(bare.size()) + "\r\n\r\n" + bare, false},
        {"length beyond the received bytes", "HTTP/1.1 200 OK\r\nCT:text/plain\r\nCL:4000\r\n\r\n" + bare, false},
        {"first of two length headers wins",
         "HTTP/1.1 200 OK\r\nCT:text/plain\r\nCL:" + std::to_string(bare.size()) + "\r\nContent-Length: 9999\r\n\r\n" +
             bare,
         true},
        {"CL inside another header is no length",
         "HTTP/1.1 200 OK\r\nCT:text/plain\r\nX-Note: CL:9999\r\nContent-Length: " + std::to_string(bare.size()) +
             "\r\n\r\n" + bare,
         true},
        {"head never ends", "HTTP/1.1 200 OK\r\nCT:text/plain\r\nCL:5\r\n", false},
    };
    for (const auto& c : cases) {
        http_response_message* rsp = response(c.text);
        vssp_packet* p = http_parse_vssp_part(rsp);
        EXPECT_EQ(p != nullptr, c.ok) << c.what;
        // The row's name decides whether the parts are checked too. The VSSP line became the
        // packet itself, so the first content is already the binary part.
        if (p && std::string(c.what).rfind("multipart", 0) == 0) {
            vssp_content* part = vssp_next_content(p, nullptr);
            ASSERT_NE(part, nullptr);
            EXPECT_STREQ(vssp_content_type(part), "binary/recresult");
        }
        // In the refused rows p is null, so the release has to accept null.
        vssp_release_packet(p);
        http_release_response_message(rsp);
    }
}

}  // namespace
