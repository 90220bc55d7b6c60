// Every reply body has a bound: as received, and as inflated on each path
// (kept compressed and inflated once, inflated piece by piece, inflated into a
// downloaded file). Past it the request fails with its own error and never
// holds more than the bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/http_request.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;

using testsupport::u;

namespace {

constexpr unsigned long long kLimit = 1 << 20;

// A reply sent byte for byte as written, then the connection closes.
FakeReply rawReply(std::string bytes) {
    FakeReply reply;
    reply.raw = std::move(bytes);
    return reply;
}

class BodyLimitTest : public testsupport::TempHomeTest {
protected:
    HttpFake fake_;
};

}  // namespace

TEST_F(BodyLimitTest, TheDefaultFitsAPhoneAndARequestMayChooseItsOwn) {
    EXPECT_EQ(NetHTTPRequest::defaultMaxResponseBodySize(), 64ull * 1024 * 1024);
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/")));
    EXPECT_EQ(r->maxResponseBodySize(), 64ull * 1024 * 1024);
    r->setMaxResponseBodySize(1000);
    EXPECT_EQ(r->maxResponseBodySize(), 1000u);
    EXPECT_EQ(r->copy()->maxResponseBodySize(), 1000u);
}

TEST_F(BodyLimitTest, ABodyOverTheLimitFailsWithItsErrorAndIsNeverHeld) {
    // 16 MiB of zeros in about 16 KB: a small reply that inflates far past the limit.
    const std::string bomb = fakes::gzipBytes(std::string(16u << 20, '\0'));
    ASSERT_LT(bomb.size(), 64u * 1024);
    fake_.route("/announced", FakeReply::text(std::string(2 * kLimit, 'a')));
    FakeReply chunked = FakeReply::text(std::string(2 * kLimit, 'c'));
    chunked.chunked = true;
    fake_.route("/chunked", chunked);
    fake_.route("/bomb", FakeReply::text(bomb).header("Content-Encoding", "gzip"));

    struct Case {
        const char* name;
        const char* path;
        bool inflateOnTheFly;
        bool toFile;
        bool classDefault;  // the limit comes from the class-wide setting
    } cases[] = {
        {"announced length", "/announced", false, false, false},
        {"chunked, no length", "/chunked", false, false, true},
        {"gzip bomb kept compressed", "/bomb", false, false, false},
        {"gzip bomb inflated piece by piece", "/bomb", true, false, false},
        {"gzip bomb inflated into a file", "/bomb", false, true, false},
        {"gzip bomb inflated piece by piece into a file", "/bomb", true, true, false},
    };
    std::filesystem::create_directories(home_.file("Documents"));
    const std::string dest = home_.file("Documents/reply.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dest) << "old content";
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(c.path)));
        if (c.classDefault)
            NetHTTPRequest::setDefaultMaxResponseBodySize(kLimit);
        else
            r->setMaxResponseBodySize(kLimit);
        r->setShouldWaitToInflateCompressedResponses(!c.inflateOnTheFly);
        if (c.toFile) r->setDownloadDestinationPath(dest);
        r->startSynchronous();
        NetHTTPRequest::setDefaultMaxResponseBodySize(NetHTTPRequest::kDefaultMaxResponseBodySize);
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(r->error()->code, NetResponseTooLargeErrorType);
        EXPECT_EQ(r->error()->description, "The response body is larger than the limit of 1048576 bytes");
        EXPECT_FALSE(r->responseData());
        // What inflating held counts: at most the limit (and a byte that shows it was passed) beside the
        // compressed bytes.
        EXPECT_LE(r->peakResponseBytes(), kLimit + 1 + bomb.size()) << "held no more than the limit";
        std::ifstream in(dest);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old content") << "the file is left alone";
    }
}

TEST_F(BodyLimitTest, ABodyWithinTheLimitIsInflatedOnceAndKept) {
    std::string plain;
    for (int i = 0; plain.size() < 200000; ++i) plain += "shop " + std::to_string(i) + "; ";
    const std::string gz = fakes::gzipBytes(plain);
    fake_.route("/gz", FakeReply::text(gz).header("Content-Encoding", "gzip"));
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/gz")));
    r->setMaxResponseBodySize(plain.size());  // exactly the size is still within
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    auto first = r->responseData();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->begin(), first->end()), plain);
    EXPECT_EQ(r->responseData(), first);
    EXPECT_EQ(r->rawResponseData()->size(), gz.size()) << "the body as received stays as it came";
    EXPECT_EQ(r->peakResponseBytes(), gz.size() + plain.size());
}

TEST_F(BodyLimitTest, TheHeldFigureCountsWhatInflatingHeld) {
    const std::string bomb = fakes::gzipBytes(std::string(16u << 20, '\0'));
    fake_.route("/bomb", FakeReply::text(bomb).header("Content-Encoding", "gzip"));
    std::string plain(300000, 'p');
    const std::string gz = fakes::gzipBytes(plain);
    fake_.route("/gz", FakeReply::text(gz).header("Content-Encoding", "gzip"));
    for (bool onTheFly : {false, true}) {
        SCOPED_TRACE(onTheFly ? "inflated piece by piece" : "kept compressed, inflated once");
        auto over = NetHTTPRequest::requestWithURL(u(fake_.url("/bomb")));
        over->setMaxResponseBodySize(kLimit);
        over->setShouldWaitToInflateCompressedResponses(!onTheFly);
        over->startSynchronous();
        ASSERT_NE(over->error(), nullptr);
        EXPECT_EQ(over->error()->code, NetResponseTooLargeErrorType);
        // It gave up only once the limit's worth was inflated: that was held.
        EXPECT_GT(over->peakResponseBytes(), kLimit);

        auto within = NetHTTPRequest::requestWithURL(u(fake_.url("/gz")));
        within->setShouldWaitToInflateCompressedResponses(!onTheFly);
        within->startSynchronous();
        ASSERT_EQ(within->error(), nullptr);
        EXPECT_GE(within->peakResponseBytes(), plain.size());
        EXPECT_LE(within->peakResponseBytes(), 2 * plain.size() + gz.size());
    }
}

// A reply whose body is not what it announced fails the request; nothing cut
// short or corrupt is handed out as a success.
TEST_F(BodyLimitTest, ABodyShortOfItsLengthOrCorruptFails) {
    const std::string gz = fakes::gzipBytes(std::string(100000, 'g'));
    std::string corrupt = gz;
    for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(0xFF);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    fake_.route("/huge", rawReply(head + "Content-Length: 99999999999999999999999\r\n\r\nabc"));
    fake_.route("/short", rawReply(head + "Content-Length: 10\r\n\r\nabc"));
    fake_.route("/cutgz", rawReply(head + "Content-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2)));
    fake_.route("/corruptgz", FakeReply::text(corrupt).header("Content-Encoding", "gzip"));
    fake_.route("/fine", rawReply(head + "Content-Length: 3\r\n\r\nabc"));
    fake_.route("/toend", rawReply(head + "\r\nabc"));
    struct Case {
        const char* path;
        bool fails;
    } cases[] = {
        {"/huge", true}, {"/short", true}, {"/cutgz", true}, {"/corruptgz", true}, {"/fine", false}, {"/toend", false},
    };
    for (const auto& c : cases) {
        for (bool onTheFly : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (onTheFly ? ", inflated piece by piece" : ""));
            auto r = NetHTTPRequest::requestWithURL(u(fake_.url(c.path)));
            r->setShouldWaitToInflateCompressedResponses(!onTheFly);
            r->startSynchronous();
            EXPECT_EQ(r->error() != nullptr, c.fails) << (r->error() ? r->error()->description : "no error");
            if (!c.fails) {
                EXPECT_EQ(r->responseString(), "abc");
            }
        }
    }
}
