// What the local community service refuses, and what one client cannot make
// it hold: a taken port, wrong methods, text that is not UTF-8, bodies over
// the limit, stalled requests, and a request record without end.

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/community_service/community_service.h"

namespace community {
namespace {

using namespace std::chrono_literals;

// One connection written and read by hand, for requests a client library
// would not send.
class RawConnection {
public:
    // From `source` (127.0.0.1 when empty).
    explicit RawConnection(int port, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            // The zeroed port lets the system choose a free local port, so only the source address
            // is fixed. The per-client limit test uses this to appear as a second client.
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system can complete a connection before the service has accepted it, so connected()
        // being true does not mean that a worker or even a place was granted. Tests for refusals
        // therefore look at the reply.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice, perhaps after the
    // number had been given to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        // The service may have closed its side already. Without MSG_NOSIGNAL such a write would
        // raise SIGPIPE and end the whole test program; with it the call just returns false. A
        // partial write also counts as failure, since nothing sends the rest.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the server writes until it closes the connection (or
    // `limit` passes).
    std::string readToEnd(std::chrono::milliseconds limit = 10s) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The remaining time is worked out again in each round, so a server that writes a
            // little at a time cannot stretch the wait past the limit.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // Running out of time leaves closedByServer_ false, which is how a test tells a
            // connection still open from one that was cut off.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result is usually a reset, which can happen
            // when the server closes with request bytes still unread. Both count as closed by the
            // server, and what arrived earlier is still returned.
            if (n <= 0) {
                closedByServer_ = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    bool closedByServer() const { return closedByServer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    // Changed only by readToEnd(), so closedByServer() has no meaning until a read has run. Once
    // true it stays true.
    bool closedByServer_ = false;
};

// Reads the status of the first reply in the text; 9 is the length of "HTTP/1.1 ", and atoi stops
// at the blank after the number. An empty or foreign reply gives -1, which matches no expected
// status.
int statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return -1;
    return std::atoi(reply.c_str() + 9);
}

// The JSON reply's "code" and "message", from a whole HTTP reply.
std::pair<int, std::string> errorReply(const std::string& body) {
    // Takes the JSON alone, so a raw reply goes through bodyOf() first. Text that does not parse
    // gives a null pointer, which the cJSON lookups accept, and the result is then -1 with an
    // empty message. The message is copied into the pair before the JSON is freed.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_ParseWithLength(body.data(), body.size()), cJSON_Delete);
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(json.get(), "code");
    const cJSON* message = cJSON_GetObjectItemCaseSensitive(json.get(), "message");
    return {cJSON_IsNumber(code) ? code->valueint : -1, cJSON_IsString(message) ? message->valuestring : ""};
}

// Cuts at the first blank line, which ends the head. A reply without one gives an empty string,
// and errorReply() turns that into code -1.
std::string bodyOf(const std::string& reply) {
    const std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::unique_ptr<CommunityService> startWith(CommunityService::Options options) {
    std::string error;
    auto service = CommunityService::start(options, &error);
    // An ASSERT would need a function returning void, so a failed start is only noted here and a
    // null pointer goes back. Each caller has to stop on it before using the service.
    EXPECT_TRUE(service) << error;
    return service;
}

TEST(CommunityServiceLimits, RefusesAPortAnotherServerListensOn) {
    auto first = startWith({});
    ASSERT_TRUE(first);
    CommunityService::Options options;
    // The port is read back from the running service instead of being fixed in the test, so both
    // starts surely name the same one. The message check then ties the failure to this port and
    // not to another start error.
    options.port = first->port();
    std::string error;
    EXPECT_FALSE(CommunityService::start(options, &error)) << "two services would split the requests";
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())), std::string::npos) << error;

    // Once the first one has stopped, the port can be taken again.
    first->stop();
    EXPECT_TRUE(CommunityService::start(options, &error)) << error;
}

TEST(CommunityServiceLimits, WrongMethodsGet405WithTheErrorReply) {
    auto service = startWith({});
    ASSERT_TRUE(service);
    for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS"}) {
        RawConnection c(service->port());
        ASSERT_TRUE(c.connected());
        // A body the service never reads: the connection closes after the reply.
        c.send(std::string(method) + " /login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde");
        const std::string reply = c.readToEnd();
        EXPECT_EQ(statusOf(reply), 405) << method << "\n" << reply;
        EXPECT_NE(reply.find("Allow: GET, HEAD, POST"), std::string::npos) << reply;
        EXPECT_EQ(errorReply(bodyOf(reply)), std::make_pair(0, std::string("不支持该请求方法"))) << reply;
        // The five body bytes were never read. On a connection kept open they would be taken for
        // the start of the next request, so closing is part of a correct refusal.
        EXPECT_TRUE(c.closedByServer()) << method;
    }
    const auto record = service->requests("URL_login");
    // Refused requests are recorded too, in order of arrival and under the name of the address
    // they asked for, but without the body.
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[0].method, "PUT");
    EXPECT_TRUE(record[0].body.empty());

    // A request line the server cannot read gets the same kind of reply.
    RawConnection garbage(service->port());
    garbage.send("GARBAGE\r\n\r\n");
    const std::string reply = garbage.readToEnd();
    EXPECT_EQ(statusOf(reply), 400) << reply;
    // Only the code is compared here, because the wording differs from that of a wrong method.
    EXPECT_EQ(errorReply(bodyOf(reply)).first, 0) << reply;
}

TEST(CommunityServiceLimits, TextThatIsNotUtf8IsRefusedAndNeverStored) {
    auto service = startWith({});
    ASSERT_TRUE(service);
    httplib::Client client(service->host(), service->port());
    // Taken before any request, so that the comparison further down catches any change to the
    // accounts, including a half-finished registration.
    const std::string accountsBefore = service->stateJson("accounts");

    struct Case {
        std::string path, body, type;
    };
    const std::string boundary = "0xB";
    // Each case breaks UTF-8 in a different way and arrives by a different route. FF can never
    // occur in it, C3 must be followed by a continuation byte and 28 is not one, and ED A0 80
    // would encode a surrogate. They come in a form body, in the query and in a multipart field.
    const Case cases[] = {
        {"/register", "username=bad%FFname&password=secret1&email=a%40b.cn", "application/x-www-form-urlencoded"},
        {"/register?username=%C3%28&password=secret1&email=a%40b.cn", "", "application/x-www-form-urlencoded"},
        {"/register",
         "--0xB\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\n\xED\xA0\x80x\r\n"
         "--0xB\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecret1\r\n"
         "--0xB\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b.cn\r\n--0xB--\r\n",
         "multipart/form-data; boundary=0xB"},
    };
    for (const auto& c : cases) {
        const auto result = client.Post(c.path, c.body, c.type);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, 400) << c.body;
        EXPECT_EQ(errorReply(result->body), std::make_pair(0, std::string("请求中的文字不是有效的UTF-8编码")));
        EXPECT_NE(result->get_header_value("Content-Type").find("application/json"), std::string::npos);
    }
    EXPECT_EQ(service->stateJson("accounts"), accountsBefore);
    // Nothing was stored, yet the three refused attempts can still be seen in the record.
    EXPECT_EQ(service->requests("URL_register").size(), 3u);

    // A picture's bytes are not text.
    const auto fine = client.Post("/register", "username=%E5%A5%BD&password=secret1&email=a%40b.cn",
                                  "application/x-www-form-urlencoded");
    // %E5%A5%BD is valid UTF-8, and password and email are the same as in the refused forms.
    // Success here shows that the encoding alone caused the refusals.
    ASSERT_TRUE(fine);
    EXPECT_EQ(errorReply(fine->body).first, 1) << fine->body;
}

TEST(CommunityServiceLimits, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
    CommunityService::Options options;
    options.maxBodyBytes = 1000;
    auto service = startWith(options);
    ASSERT_TRUE(service);

    // 300 MB announced, nothing sent: the reply comes at once.
    RawConnection announced(service->port());
    // The 500 bytes that follow the head are below the limit of 1000, so only the announced length
    // can bring the 413.
    announced.send(
        "POST /uploadImage HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: 300000000\r\n\r\n" +
        std::string(500, 'x'));
    const std::string reply = announced.readToEnd();
    EXPECT_EQ(statusOf(reply), 413) << reply;
    EXPECT_EQ(errorReply(bodyOf(reply)), std::make_pair(0, std::string("请求内容过大")));
    EXPECT_TRUE(announced.closedByServer());

    // Chunked, with no length to refuse up front: reading stops at the limit.
    RawConnection chunked(service->port());
    chunked.send("POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // 3e8 is 1000 in hexadecimal, so the second chunk already takes the body past the limit. The
    // loop stops as soon as a write fails because the service has closed, and otherwise ends after
    // 200 chunks.
    for (int i = 0; i < 200 && chunked.send("3e8\r\n" + std::string(1000, 'a') + "\r\n"); ++i) {}
    const std::string chunkedReply = chunked.readToEnd();
    EXPECT_TRUE(chunked.closedByServer());
    // The exact status is left open: closing with chunks still unread can reset the connection and
    // lose the reply, which makes statusOf() return -1.
    EXPECT_NE(statusOf(chunkedReply), 200) << chunkedReply;

    // Within the limit, all is well.
    httplib::Client client(service->host(), service->port());
    const auto small =
        client.Post("/login", "username=tester&password=corvane123", "application/x-www-form-urlencoded");
    ASSERT_TRUE(small);
    EXPECT_EQ(errorReply(small->body).first, 1);

    // Covers the refused requests as well: a body that was stopped halfway must not leave more
    // than the limit in the record.
    for (const auto& r : service->requests()) EXPECT_LE(r.body.size(), 1000u) << r.path;
}

TEST(CommunityServiceLimits, StalledClientsAreCutOffSoOthersAreServed) {
    CommunityService::Options options;
    options.requestDeadline = 300ms;
    options.workers = 2;
    auto service = startWith(options);
    ASSERT_TRUE(service);

    // Twice as many clients as workers start a request and never finish it.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    // Each one announces 100 body bytes and sends 9, so four requests stay unfinished while there
    // are two workers.
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(service->port()));
        ASSERT_TRUE(stalled.back()->connected());
        stalled.back()->send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nusername=");
    }
    // Each wait for bytes alone would last 5 s; the whole request may take 300 ms.
    httplib::Client client(service->host(), service->port());
    // Four seconds is less than the 5 s of a single wait, so a service whose workers sit on
    // stalled clients fails here instead of passing late.
    client.set_read_timeout(4, 0);
    client.set_connection_timeout(4, 0);
    const auto reply = client.Get("/getCityNumber");
    ASSERT_TRUE(reply) << "a normal request waits behind the stalled ones";
    EXPECT_EQ(errorReply(reply->body).first, 1);
    for (auto& c : stalled) {
        // The read has to come first, since it is what notices the close.
        c->readToEnd(4s);
        EXPECT_TRUE(c->closedByServer());
    }
}

TEST(CommunityServiceLimits, RequestsStillArrivingAtTheDeadlineGet408) {
    CommunityService::Options options;
    options.requestDeadline = 400ms;
    auto service = startWith(options);
    ASSERT_TRUE(service);
    struct Case {
        const char* sent;
        const char* what;
    } cases[] = {
        {"GET /getCityNumber HTTP/1.1\r\nHo", "half a head"},
        {"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nusername=", "half a small body"},
        {"", "nothing yet"},
    };
    std::vector<std::unique_ptr<RawConnection>> clients;
    // Taken before the first connection is opened, so the time measured for each client is never
    // shorter than its real wait and the lower bound cannot fail by accident.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<RawConnection>(service->port()));
        ASSERT_TRUE(clients.back()->connected());
        // The last case only connects. Silence from the start must end in a 408 too, unlike
        // silence after a finished request.
        if (*c.sent) {
            ASSERT_TRUE(clients.back()->send(c.sent));
        }
    }
    // The clients are read one after another, but their deadlines run side by side; an answer that
    // comes early simply waits in its socket.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string reply = clients[i]->readToEnd(5s);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(statusOf(reply), 408) << cases[i].what << ": " << reply;
        EXPECT_EQ(errorReply(bodyOf(reply)), std::make_pair(0, std::string("Request Timeout"))) << cases[i].what;
        EXPECT_TRUE(clients[i]->closedByServer()) << cases[i].what;
        EXPECT_GE(waited, 400ms) << cases[i].what << ": answered before its deadline";
    }

    // A kept-alive connection that sends no next request is closed without a reply.
    RawConnection kept(service->port());
    ASSERT_TRUE(kept.send("GET /getCityNumber HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The read goes on past the first reply until the service closes, so a 408 sent at the end of
    // the idle time would be in this text. statusOf() sees only the first reply, hence the
    // separate search.
    const std::string replies = kept.readToEnd(5s);
    EXPECT_EQ(statusOf(replies), 200) << replies;
    EXPECT_EQ(replies.find("408"), std::string::npos) << replies;
    EXPECT_TRUE(kept.closedByServer());
}

TEST(CommunityServiceLimits, ALargeBodyTricklingInHoldsNoWorker) {
    CommunityService::Options options;
    // With a single worker, one upload that held it would block everyone else.
    options.workers = 1;
    options.requestDeadline = 1500ms;
    auto service = startWith(options);
    ASSERT_TRUE(service);
    // A large upload whose body trickles in: short of the first 16 KiB it waits without a worker.
    RawConnection trickling(service->port());
    ASSERT_TRUE(trickling.connected());
    // 1000 of the announced 100000 bytes are sent, well below 16 KiB, and no more follow.
    ASSERT_TRUE(
        trickling.send("POST /uploadImage HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                       "Content-Length: 100000\r\n\r\n" +
                       std::string(1000, 'x')));
    httplib::Client client(service->host(), service->port());
    // Both timeouts are shorter than the 1500 ms deadline. A worker held by the upload would come
    // free only after the client had given up, so the request cannot pass by waiting.
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(1, 0);
    const auto reply = client.Get("/getCityNumber");
    ASSERT_TRUE(reply) << "the one worker was held by the trickling upload";
    EXPECT_EQ(errorReply(reply->body).first, 1);
    // Waiting without a worker does not exempt the upload from its deadline: it is still cut off
    // with a 408.
    const std::string cut = trickling.readToEnd(5s);
    EXPECT_EQ(statusOf(cut), 408) << cut;
    EXPECT_TRUE(trickling.closedByServer());
}

TEST(CommunityServiceLimits, TheRecordKeepsTheNewestWithinItsLimits) {
    CommunityService::Options options;
    options.recordLimit = 5;
    options.recordBytesLimit = 2500;
    auto service = startWith(options);
    ASSERT_TRUE(service);
    httplib::Client client(service->host(), service->port());
    // Eight requests against a limit of five push out the oldest, n = 0, 1 and 2, which leaves 3
    // to 7.
    for (int i = 0; i < 8; ++i) client.Get("/getCityNumber?n=" + std::to_string(i));
    auto record = service->requests();
    ASSERT_EQ(record.size(), 5u);
    EXPECT_EQ(record.front().field("n"), "3");
    EXPECT_EQ(record.back().field("n"), "7");
    EXPECT_EQ(service->requestCount(), 8u) << "the dropped ones still count";

    // Bytes: three 1000-byte bodies do not fit in 2500.
    service->clearRequests();
    // The bodies are filled with 'a', 'b' and 'c', so the survivor's username tells which request
    // it was.
    for (int i = 0; i < 3; ++i)
        client.Post("/login", "username=" + std::string(1000, 'a' + static_cast<char>(i)) + "&password=x",
                    "application/x-www-form-urlencoded");
    record = service->requests();
    // Each body is 9 + 1000 + 11 = 1020 bytes, so two of them, 2040 bytes, would fit by
    // themselves. That only one remains shows that a recorded request counts for more than its raw
    // body.
    EXPECT_EQ(record.size(), 1u);
    EXPECT_EQ(record.back().field("username"), std::string(1000, 'c'));

    // A refused request keeps its fields, not its body.
    service->clearRequests();
    client.Post("/nowhere?x=1", std::string(900, 'z'), "application/octet-stream");
    record = service->requests();
    ASSERT_EQ(record.size(), 1u);
    // The field comes from the query and not from the 900 bytes of the body, which is why it
    // survives when the body is dropped.
    EXPECT_EQ(record[0].field("x"), "1");
    EXPECT_TRUE(record[0].body.empty());
}

}  // namespace
}  // namespace community

namespace community {
namespace {

TEST(CommunityServiceLimits, FormsAreReadUpToTheBodyLimitAndTheirFieldCap) {
    auto service = startWith({});
    ASSERT_TRUE(service);
    httplib::Client client(service->host(), service->port());
    // 200 KB of form: far past the 8 KiB the server library would allow on its own.
    const auto big = client.Post("/login", "username=tester&password=corvane123&note=" + std::string(200000, 'n'),
                                 "application/x-www-form-urlencoded");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(errorReply(big->body).first, 1) << big->body;
    ASSERT_EQ(service->requests("URL_login").size(), 1u);
    // The length is checked as well as the success, because a form cut short after the password
    // would still log in.
    EXPECT_EQ(service->requests("URL_login")[0].field("note")->size(), 200000u);

    // Ten thousand and one fields of two bytes each: too many to hold, however small the body.
    std::string many;
    // The loop runs to 10000 inclusive, so it makes 10001 fields in 20002 bytes. That is a tenth
    // of the form accepted above, so the size of the body cannot be what is refused.
    for (int i = 0; i <= 10000; ++i) many += "a&";
    // The cap must hold for a body sent as text/plain too, or changing the type would get round
    // it.
    for (const std::string& type : {std::string("application/x-www-form-urlencoded"), std::string("text/plain")}) {
        const auto refused = client.Post("/login", many, type);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 413) << type;
        EXPECT_EQ(errorReply(refused->body), std::make_pair(0, std::string("请求内容过大")));
    }
    std::string parts;
    // The first line break ends the header, the second is the blank line, and the third belongs to
    // the next boundary. Each part is therefore a field with an empty value.
    for (int i = 0; i <= 10000; ++i) parts += "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n";
    const auto refused = client.Post("/login", parts + "--B--\r\n", "multipart/form-data; boundary=B");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
}

TEST(CommunityServiceLimits, TheRecordCountsWhatItReallyHolds) {
    CommunityService::Options options;
    // This is 1 MiB. The 15 bodies of 8000 bytes come to 120000, so by their raw size they would
    // all stay.
    options.recordBytesLimit = 1u << 20;
    auto service = startWith(options);
    ASSERT_TRUE(service);
    httplib::Client client(service->host(), service->port());
    // 8 KB bodies of 4000 empty fields: each field held costs far more than its two bytes.
    std::string fields;
    for (int i = 0; i < 4000; ++i) fields += "a&";
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(client.Post("/getCityNumber", fields, "application/x-www-form-urlencoded"));
    const auto record = service->requests();
    ASSERT_FALSE(record.empty());
    // The newest request is kept whole; room is made by dropping older ones and not by trimming
    // its fields.
    EXPECT_EQ(record.back().fields.size(), 4000u);
    // If no more than four fit in 1 MiB, each must count for over 209 KB, or some 52 bytes a field
    // instead of two.
    EXPECT_LE(record.size(), 4u) << "15 such requests hold several MB, not 120 KB";
}

TEST(CommunityServiceLimits, HeadsAndLengthsThatMakeNoSenseAreRefused) {
    auto service = startWith({});
    ASSERT_TRUE(service);
    struct Case {
        const char* what;
        std::string request;
    };
    std::string manyHeaders = "GET /getCityNumber HTTP/1.1\r\nHost: x\r\n";
    // The head is left open here; the blank line that ends it is added in the table below. Each
    // header is short, so it is their number that is tested, while the next case has one very long
    // line.
    for (int i = 0; i < 200; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    const Case cases[] = {
        {"200 header lines", manyHeaders + "\r\n"},
        {"a head of 100 KB",
         "GET /getCityNumber HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100000, 'l') + "\r\n\r\n"},
        {"two lengths that disagree",
         "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 5\r\nContent-Length: 31\r\n\r\nusername=tester&password=corvane123"},
    };
    // A fresh connection for each case, since every refusal is expected to close the one it came
    // on.
    for (const auto& c : cases) {
        RawConnection connection(service->port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request);
        const std::string reply = connection.readToEnd(5s);
        // The case with two lengths must not be settled by choosing one of them: the bytes beyond
        // the chosen length would then be read as another request.
        EXPECT_EQ(statusOf(reply), 400) << c.what << "\n" << reply.substr(0, 200);
        EXPECT_EQ(errorReply(bodyOf(reply)).first, 0) << c.what;
        EXPECT_TRUE(connection.closedByServer()) << c.what;
    }
    // Only the last case asks for /login. The service may refuse it before recording anything, but
    // if there is a record it must carry the format error and not look like an ordinary login.
    EXPECT_TRUE(service->requests("URL_login").empty() ||
                service->requests("URL_login").back().formError == "请求格式错误");
}

TEST(CommunityServiceLimits, AHundredSlowClientsHoldNoWorkerFromOthers) {
    CommunityService::Options options;
    options.workers = 4;
    options.maxConnections = 150;
    // Set above maxConnections, so that the total of 150 is reached first and the 503 below comes
    // from that cap.
    options.maxConnectionsPerClient = 200;  // every client here comes from one address
    auto service = startWith(options);
    ASSERT_TRUE(service);
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Odd clients stop inside the head and even ones stop after 9 of 100 body bytes, so both ways
    // of waiting are tried with 25 times as many clients as workers.
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service->port()));
        ASSERT_TRUE(slow.back()->connected());
        // Half a head, and half a small body after a whole head.
        slow.back()->send(i % 2 ? "GET /getCityNumber HTTP/1.1\r\nHo"
                                : "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nusername=");
    }
    httplib::Client client(service->host(), service->port());
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    // Several requests in a row, because a single one could slip through before the slow clients
    // had taken the workers.
    for (int i = 0; i < 5; ++i) {
        const auto reply = client.Get("/getCityNumber");
        ASSERT_TRUE(reply) << "request " << i << " waited behind the slow clients";
        EXPECT_EQ(errorReply(reply->body).first, 1);
    }

    // Past the cap of open connections, the next is answered at once.
    std::vector<std::unique_ptr<RawConnection>> more;
    // 100 + 60 is more than 150, so the cap is reached within this loop. The vectors keep their
    // ends open; closing them would give places back before the last connection is tried.
    for (int i = 0; i < 60; ++i) more.push_back(std::make_unique<RawConnection>(service->port()));
    RawConnection over(service->port());
    // Nothing was sent on this connection, so the 503 has to come from accepting it and not from
    // reading a request.
    const std::string busy = over.readToEnd(3s);
    EXPECT_EQ(statusOf(busy), 503) << busy;
    EXPECT_TRUE(over.closedByServer());
}

TEST(CommunityServiceLimits, OneClientAddressCannotHoldEveryConnection) {
    CommunityService::Options options;
    options.maxConnectionsPerClient = 3;
    auto service = startWith(options);
    ASSERT_TRUE(service);
    // Three connections that hold on, as a client reconnecting as each is cut off would.
    std::vector<std::unique_ptr<RawConnection>> held;
    // The heads are never finished, so each connection keeps its place while the next checks run.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(service->port()));
        ASSERT_TRUE(held.back()->connected());
        ASSERT_TRUE(held.back()->send("GET /getCityNumber HTTP/1.1\r\nHo"));
    }
    // Asking for the close lets readToEnd() return as soon as the reply is complete, instead of
    // waiting for an idle connection to be cut off. It also gives the place back at once.
    const std::string get = "GET /getCityNumber HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    RawConnection fourth(service->port());
    fourth.send(get);
    const std::string refused = fourth.readToEnd(5s);
    EXPECT_EQ(statusOf(refused), 503) << refused;
    EXPECT_TRUE(fourth.closedByServer());

    // Another address is served meanwhile.
    RawConnection other(service->port(), "127.0.0.2");
    ASSERT_TRUE(other.connected());
    other.send(get);
    const std::string served = other.readToEnd(5s);
    EXPECT_EQ(statusOf(served), 200) << served;

    // Once one of the three has gone, the address may connect again.
    held.pop_back();
    bool again = false;
    // The service notices the closed connection a little later, so the request is tried up to 100
    // times with 50 ms between tries. Each attempt closes its own connection at the end of the
    // round, so a refused one does not take the place it is waiting for.
    for (int i = 0; i < 100 && !again; ++i) {
        RawConnection next(service->port());
        next.send(get);
        const std::string reply = next.readToEnd(5s);
        again = statusOf(reply) == 200;
        if (!again) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace community
