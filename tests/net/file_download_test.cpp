// Replies downloaded into a file: the temporary file, putting the finished
// file in place, keeping the old one on failure, and resuming.
#include <gtest/gtest.h>

#include <string>

#include "net/http_request.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::RecordedRequest;

using testsupport::u;

namespace {

// Bytes that differ along the body, so a repeated or missing stretch shows.
std::string pattern(std::size_t n) {
    // The letters step by 7 within a run of 251 bytes, and each new run shifts them by one more.
    // Byte 1 is 'h', and byte 251 is 'q' where the step alone would give 'p', since (1757 + 1) %
    // 26 is 16. The text as a whole repeats only after 13 * 251 = 3263 bytes, so a piece lost or
    // doubled by another length moves what follows.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Answers "Range: bytes=N-" with the rest of `body`; the first answer can be
// cut off by a reset.
HttpFake::Handler rangeServer(std::string body, bool resetFirst = false) {
    // The count sits behind a shared pointer because the lambda's captures are const when it runs,
    // and because copies of the handler must count the same requests together.
    auto served = std::make_shared<int>(0);
    return [body, resetFirst, served](const RecordedRequest& req) {
        FakeReply reply = FakeReply::text(body);
        std::string range = req.header("Range");
        if (range.rfind("bytes=", 0) == 0) {
            // After "bytes=" is cut off, stoul reads "1234-" as 1234 and stops at the dash. An
            // offset past the end of the body would make substr throw.
            std::size_t from = std::stoul(range.substr(6));
            reply = FakeReply::text(body.substr(from), 206);
            // The last position in Content-Range is inclusive, hence the minus one: asking from
            // 1234 in a body of 50000 gives "bytes 1234-49999/50000".
            reply.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                              "/" + std::to_string(body.size()));
        }
        // The count moves only when a reset was asked for, and only the request that finds it at 0
        // is cut off. The next one, which is the retry, gets its reply whole.
        if (resetFirst && (*served)++ == 0) reply.action = FakeReply::Action::ResetMidBody;
        return reply;
    };
}

// Each test starts with "old content" at the destination, so it can tell a replaced file from one
// left alone. The body of a download travels through a temporary file first, which is why the
// tests also count what is left in the temporary directory.
class FileDownloadTest : public testsupport::TempHomeTest {
protected:
    std::string dest() const { return home_.file("Documents/file.bin"); }
    // A file that is not there reads as "<missing>", so it cannot be mistaken for an empty one,
    // which the "/empty" download must leave behind.
    std::string read(const std::string& path) const { return platform::readFile(path).value_or("<missing>"); }
    std::size_t leftoverTemporaryFiles() const {
        return platform::listDirectory(platform::temporaryDirectory()).value_or(std::vector<std::string>{}).size();
    }
    NetHTTPRequestPtr download(const std::string& path) {
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
        r->setDownloadDestinationPath(dest());
        return r;
    }
    void SetUp() override {
        platform::createDirectories(home_.file("Documents"));
        platform::createDirectories(platform::temporaryDirectory());
        // The write gives back something that tests true on failure, so ASSERT_FALSE here means
        // the old file is in place.
        ASSERT_FALSE(platform::writeFileAtomically(dest(), "old content"));
    }
    void TearDown() override {
        // Requests still running are given up to 10 seconds to end while the fake server is alive;
        // one more turn of the loop then runs what they queued for the main thread.
        platform::RunLoop::main().runUntil([] { return NetHTTPRequest::executingRequestCount() == 0; },
                                           std::chrono::seconds(10));
        platform::RunLoop::main().runOnce();
    }
    HttpFake fake_;
};

}  // namespace

TEST_F(FileDownloadTest, FinishedRepliesReplaceTheDestination) {
    std::string big = pattern(300000);
    fake_.route("/plain", FakeReply::text(big));
    fake_.route("/gz", FakeReply::text(fakes::gzipBytes(big)).header("Content-Encoding", "gzip"));
    fake_.route("/empty", FakeReply::text(""));
    fake_.route("/moved", FakeReply::redirect(302, "/plain"));
    struct Case {
        const char* path;
        bool inflateOnTheFly;
        std::string expected;
    };
    for (const Case& c : {Case{"/plain", false, big}, Case{"/gz", false, big}, Case{"/gz", true, big},
                          Case{"/empty", false, ""}, Case{"/moved", false, big}}) {
        auto r = download(c.path);
        // The setter speaks of waiting and the case of not waiting, hence the negation. "/gz" runs
        // both ways: unpacked after the whole body is in, and unpacked as it arrives.
        r->setShouldWaitToInflateCompressedResponses(!c.inflateOnTheFly);
        r->startSynchronous();
        SCOPED_TRACE(std::string(c.path) + (c.inflateOnTheFly ? " on the fly" : ""));
        EXPECT_EQ(r->error(), nullptr);
        // The contents are compared inside EXPECT_TRUE, so a failure prints a length and not
        // 300000 letters.
        EXPECT_TRUE(read(dest()) == c.expected) << "destination holds " << read(dest()).size() << " bytes";
        EXPECT_FALSE(r->rawResponseData()) << "the body is not kept in memory as well";
        EXPECT_EQ(leftoverTemporaryFiles(), 0u);
    }
}

TEST_F(FileDownloadTest, FailedDownloadsLeaveTheDestinationAlone) {
    std::string big = pattern(100000);
    FakeReply reset = FakeReply::text(big);
    reset.action = FakeReply::Action::ResetMidBody;
    fake_.route("/reset", reset);
    std::string gz = fakes::gzipBytes(big);
    // Half of the compressed bytes are served as an ordinary reply, so nothing is wrong with the
    // connection and only the unpacking can notice that the end is missing.
    fake_.route("/cut", FakeReply::text(gz.substr(0, gz.size() / 2)).header("Content-Encoding", "gzip"));
    fake_.route("/challenge", FakeReply::text("who are you?", 401).header("WWW-Authenticate", "Basic realm=\"x\""));
    struct Case {
        const char* path;
        bool inflateOnTheFly;
        long code;
    };
    for (const Case& c :
         {Case{"/reset", false, NetConnectionFailureErrorType}, Case{"/cut", false, NetCompressionError},
          Case{"/cut", true, NetCompressionError}, Case{"/challenge", false, NetAuthenticationErrorType}}) {
        auto r = download(c.path);
        r->setShouldWaitToInflateCompressedResponses(!c.inflateOnTheFly);
        r->startSynchronous();
        SCOPED_TRACE(std::string(c.path) + (c.inflateOnTheFly ? " on the fly" : ""));
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(r->error()->code, c.code);
        EXPECT_EQ(read(dest()), "old content");
        EXPECT_EQ(leftoverTemporaryFiles(), 0u);
    }
}

// The body arrives in full here and the failure comes at the last step, when the finished file is
// moved into a folder that does not exist. The temporary file must be cleared away on this path as
// well.
TEST_F(FileDownloadTest, ADestinationThatCannotBeWrittenIsAFileError) {
    fake_.route("/plain", FakeReply::text("body"));
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/plain")));
    r->setDownloadDestinationPath(home_.file("Documents/no-such-folder/file.bin"));
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetFileManagementError);
    EXPECT_EQ(r->error()->description.rfind("Failed to move file from '", 0), 0u) << r->error()->description;
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);
}

TEST_F(FileDownloadTest, ResumeAsksForTheRestAndAppendsOnlyToAPartialReply) {
    std::string body = pattern(50000);
    std::string partialPath = home_.file("Documents/file.part");
    for (bool serverHonoursRange : {true, false}) {
        SCOPED_TRACE(serverHonoursRange ? "206" : "200");
        // Both arms are turned into a Handler because two different lambdas have no common type
        // for the conditional. With a 206 the remaining 48766 bytes go after the 1234 already
        // held; with a 200 the whole body comes, and appending it would give 51234 bytes.
        fake_.route("/file", serverHonoursRange
                                 ? HttpFake::Handler(rangeServer(body))
                                 : HttpFake::Handler([&](const RecordedRequest&) { return FakeReply::text(body); }));
        // The partial file is written anew in each pass, since the finished download of the pass
        // before has moved it away.
        ASSERT_FALSE(platform::writeFileAtomically(partialPath, body.substr(0, 1234)));
        auto r = download("/file");
        r->setTemporaryFileDownloadPath(partialPath);
        r->setAllowResumeForFileDownloads(true);
        r->startSynchronous();
        EXPECT_EQ(r->error(), nullptr);
        EXPECT_EQ(fake_.requests().back().header("Range"), "bytes=1234-");
        EXPECT_TRUE(read(dest()) == body) << "destination holds " << read(dest()).size() << " bytes";
        EXPECT_FALSE(platform::fileExists(partialPath));
        EXPECT_EQ(r->temporaryFileDownloadPath(), "");
    }
}

TEST_F(FileDownloadTest, APartialReplyFromAnotherOffsetStartsTheFileAnew) {
    std::string body = pattern(5000);
    std::string partialPath = home_.file("Documents/file.part");
    fake_.route("/file", [&](const RecordedRequest&) {
        FakeReply reply = FakeReply::text(body, 206);
        // The reply says 206 but starts at byte 0, not at the 1234 asked for. Going by the status
        // alone would append it and give 6234 bytes, so the offset in Content-Range has to be
        // looked at.
        reply.header("Content-Range", "bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
        return reply;
    });
    ASSERT_FALSE(platform::writeFileAtomically(partialPath, body.substr(0, 1234)));
    auto r = download("/file");
    r->setTemporaryFileDownloadPath(partialPath);
    r->setAllowResumeForFileDownloads(true);
    r->startSynchronous();
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_TRUE(read(dest()) == body) << "destination holds " << read(dest()).size() << " bytes";
}

TEST_F(FileDownloadTest, ARetryAfterALostConnectionAsksFromWhereTheFileNowEnds) {
    std::string body = pattern(100000);
    fake_.route("/file", rangeServer(body, /*resetFirst=*/true));
    std::string partialPath = home_.file("Documents/file.part");
    ASSERT_FALSE(platform::writeFileAtomically(partialPath, body.substr(0, 10)));
    auto r = download("/file");
    r->setTemporaryFileDownloadPath(partialPath);
    r->setAllowResumeForFileDownloads(true);
    r->startSynchronous();
    EXPECT_EQ(r->error(), nullptr);
    ASSERT_EQ(fake_.requestCount(), 2u);
    EXPECT_EQ(fake_.requests()[0].header("Range"), "bytes=10-");
    // How much of the first reply reached the file before the reset is not fixed, so the second
    // offset is only required to be there. The comparison with the full body below shows whether
    // it was the right one.
    EXPECT_NE(fake_.requests()[1].header("Range"), "") << fake_.requests()[1].header("Range");
    EXPECT_TRUE(read(dest()) == body) << "destination holds " << read(dest()).size() << " bytes";
}

TEST_F(FileDownloadTest, ACancelledDownloadKeepsItsPartialFileOnlyWhenItCanResume) {
    FakeReply stall;
    stall.action = FakeReply::Action::Stall;
    fake_.route("/stall", stall);
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumable" : "not resumable");
        std::string partialPath = home_.file("Documents/file.part");
        ASSERT_FALSE(platform::writeFileAtomically(partialPath, "partial"));
        auto r = download("/stall");
        r->setTemporaryFileDownloadPath(partialPath);
        r->setAllowResumeForFileDownloads(resume);
        // Counted before the start: the request may reach the server before the test looks.
        std::size_t before = fake_.requestCount();
        r->startAsynchronous();
        // Waiting for the server to see the request makes the cancel hit one that is under way,
        // not one still in the queue.
        ASSERT_TRUE(fake_.waitForRequests(before + 1));
        r->cancel();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return r->isFinished(); }, std::chrono::seconds(10)));
        EXPECT_EQ(r->error()->code, NetRequestCancelledErrorType);
        EXPECT_EQ(read(dest()), "old content");
        if (resume) {
            EXPECT_EQ(read(partialPath), "partial");
        }
    }
}
