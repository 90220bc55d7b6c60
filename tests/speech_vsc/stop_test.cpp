// Stopping the library's threads: a thread record that its own thread lets
// go of, a thread that ends before its owner joins it, a session
// broken off, the next session of the library left open, a login abandoned,
// and a program that returns from main with a session open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "platform/foundation/process_owners.h"
#include "speech/vsc/port/isp_thread.h"
#include "speech/vsc/sessions/assist.h"
#include "speech/vsc/sessions/vsc_api.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/speech_vsc/test_support.h"

extern char** environ;

namespace {

using fakes::RecognitionReply;
using fakes::RecognitionRequest;
using fakes::RecognitionServer;
using fakes::ReplyFault;

// The library's threads are stopped with the test program's other owners.
[[maybe_unused]] const bool kLibraryOwner = [] {
    platform::registerProcessOwner("speech library", [] { VSPStopThreads(10000); });
    return true;
}();

void* let_go_of_itself(void* arg) {
    ispthread* self = ispthread_current();
    ispthread_destroy(self);
    // The record is still this thread's until it returns: its end is marked
    // in it after this.
    static_cast<std::atomic<int>*>(arg)->store(ispthread_current() == self ? 1 : 2);
    return nullptr;
}

void* return_at_once(void*) { return nullptr; }

TEST(IspThread, AThreadThatLetsGoOfItsOwnRecordKeepsItUntilItReturns) {
    std::atomic<int> seen{0};
    ASSERT_NE(ispthread_create(let_go_of_itself, &seen), nullptr);
    ASSERT_EQ(ispthread_wait_all(10000), 0);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(ispthread_running(), 0);
}

TEST(IspThread, AThreadThatEndsBeforeItsOwnerJoinsLeavesTheRecordToTheOwner) {
    ispthread* th = ispthread_create(return_at_once, nullptr);
    ASSERT_NE(th, nullptr);
    ASSERT_EQ(ispthread_wait_all(10000), 0);
    ispthread_destroy(th);  // joins at once and frees the record
    EXPECT_EQ(ispthread_running(), 0);
}

std::string stopTone(int ms) {
    std::string pcm;
    for (int i = 0; i < 16 * ms; ++i) {
        auto s = (int16_t)(8000 * std::sin(2 * M_PI * 300 * i / 16000.0));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    return pcm;
}

class LibraryStop : public ::testing::Test {
protected:
    void SetUp() override {
        mast_set_seed_servers("");
        mast_set_service_port(1);
    }
    void TearDown() override {
        VSRFini();
        VSPLogout();
        mast_set_service_port(80);
        mast_set_seed_servers(nullptr);
    }
    static std::string url(const RecognitionServer& s) {
        return "http://" + s.address() + ":" + std::to_string(s.port()) + "/index.htm";
    }
    static std::string config(const RecognitionServer& s) {
        return "server_url=" + url(s) + ",timeout=60000,search_best_url=0,vad_enable=0";
    }
    vsc_test::TempDataDir dir;
};

TEST_F(LibraryStop, BreaksOffAnOpenSessionAndTheLibraryOpensAgain) {
    RecognitionServer server;
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    ASSERT_NE(sid, nullptr) << err;
    std::string id = sid;
    std::string pcm = stopTone(200);
    int ep = 0, rs = 0;
    ASSERT_EQ(VSRAudioWrite(sid, pcm.data(), (unsigned)pcm.size(), 2, &ep, &rs), 0);
    ASSERT_TRUE(server.wait_for_requests(1, 10000)) << "the session began";
    ASSERT_GT(ispthread_running(), 0);

    EXPECT_EQ(VSPStopThreads(10000), 0);
    EXPECT_EQ(ispthread_running(), 0);
    // The session learns it once, then ends without a server.
    int status = 0;
    VSRGetResult(id.c_str(), &status, 0, &err);
    EXPECT_NE(err, 0);
    EXPECT_EQ(VSRSessionEnd(id.c_str(), nullptr), 0);
    EXPECT_EQ(VSRFini(), 0);

    // Opened again, the library starts its threads anew.
    size_t before = server.requests().size();
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    ASSERT_NE(sid, nullptr) << err;
    EXPECT_TRUE(server.wait_for_requests(before + 1, 10000));
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
}

TEST_F(LibraryStop, TheNextSessionOfTheOpenLibraryStartsTheThreadsAgain) {
    RecognitionServer server;
    ASSERT_EQ(VSRInit(config(server).c_str()), 0);
    EXPECT_EQ(VSPStopThreads(10000), 0);
    EXPECT_EQ(ispthread_running(), 0);
    int err = -1;
    const char* sid = VSRSessionBegin(nullptr, "ssm=1,aue=speex-wb;7", &err);
    ASSERT_NE(sid, nullptr) << err;
    EXPECT_TRUE(server.wait_for_requests(1, 10000)) << "the session began";
    EXPECT_EQ(VSRSessionEnd(sid, nullptr), 0);
}

TEST_F(LibraryStop, AbandonsALoginTheServerNeverAnswers) {
    RecognitionServer server;
    server.set_handler([](const RecognitionRequest&) {
        RecognitionReply r;
        r.fault = ReplyFault::stall;
        return r;
    });
    std::string cfg = "server_url=" + url(server) + ",timeout=60000";
    auto login = std::async(std::launch::async, [&] { return VSPLogin("bob", "secret", cfg.c_str()); });
    ASSERT_TRUE(server.wait_for_requests(1, 10000)) << "the login is under way";
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(VSPStopThreads(10000), 0);
    // A generous guard: the login returns as soon as its socket is gone.
    ASSERT_EQ(login.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    std::printf("the login returned %lld ms after the stop\n", (long long)ms.count());
    EXPECT_NE(login.get(), 0);
    int len = 0, err = 0;
    EXPECT_EQ(VSPDownloadData("x=1", &len, &err), nullptr);
}

// The child program (exit_child.cpp) opens a session to this server, writes
// audio and, once the server has its audio, returns from main with the
// session and its threads running.
TEST_F(LibraryStop, AProgramReturnsFromMainWithASessionOpen) {
    RecognitionServer server;
    std::string port = std::to_string(server.port());
    std::string data = dir.path() + "/child";
    char* argv[] = {const_cast<char*>(SPEECH_EXIT_CHILD), port.data(), data.data(), nullptr};
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, go[0], 0);
    posix_spawn_file_actions_addclose(&actions, go[1]);
    // A sanitizer's report after main has returned may not change the exit
    // status (another thread ends the process first): its output counts too.
    std::string report = dir.path() + "/child.err";
    posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    int spawned = posix_spawn(&child, SPEECH_EXIT_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(go[0]);
    if (spawned != 0) close(go[1]);
    ASSERT_EQ(spawned, 0);
    // The session began and streams: the begin and some audio came.
    bool streaming = server.wait_for_requests(2, 10000);
    auto begun = std::chrono::steady_clock::now();
    close(go[1]);  // the end of input: return from main
    int status = 0;
    bool ended = false;
    // A generous guard against a hang; the time itself is printed, not asserted.
    while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(10)) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    std::printf("the child exited %lld ms after it was let return from main\n", (long long)ms.count());
    EXPECT_TRUE(streaming) << "the child's session did not stream";
    ASSERT_TRUE(ended) << "the child still ran 10 s after it returned from main";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string errors = vsc_test::read_file(report);
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

}  // namespace
