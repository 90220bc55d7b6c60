// The standalone program: prints its address, writes the overlay, ends on a signal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/community_service/community_service.h"

extern char** environ;

namespace {

struct Program {
    pid_t pid = -1;
    FILE* out = nullptr;

    explicit Program(std::vector<std::string> args) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        args.insert(args.begin(), COMMUNITY_SERVICE_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out = fdopen(pipeFds[0], "r");
    }

    std::string line() {
        char buffer[256] = {};
        if (!out || !std::fgets(buffer, sizeof buffer, out)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The exit status after SIGTERM.
    int end() {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
};

TEST(CommunityServiceProgram, ServesUntilEndedAndWritesTheOverlay) {
    char folder[] = "/tmp/community-program-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string overlay = std::string(folder) + "/Overlay.strings";
    Program program({"--port", "0", "--strings-overlay", overlay});
    ASSERT_GT(program.pid, 0);
    const std::string line = program.line();
    const std::string prefix = "community service listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::stoi(line.substr(prefix.size()));

    std::ifstream in(overlay);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"URL_login\" = \"http://127.0.0.1:" + std::to_string(port) + "/login\";"),
              std::string::npos);

    httplib::Client client("127.0.0.1", port);
    const auto reply =
        client.Post("/login", "username=tester&password=corvane123", "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("\"code\":1"), std::string::npos) << reply->body;

    EXPECT_EQ(program.end(), 0);
    std::filesystem::remove_all(folder);
}

TEST(CommunityServiceProgram, RefusesBadArguments) {
    std::vector<std::vector<std::string>> cases = {{"--port", "http"},
                                                   {"--port", "70000"},
                                                   {"--fixtures", "/nonexistent/seed.json"},
                                                   {"--what", "x"},
                                                   {"--port"},
                                                   {"--max-body", "-1"},
                                                   {"--deadline", "0"},
                                                   {"--deadline", "1.5"},
                                                   {"--max-connections-per-client", "0"}};
    // A port another service listens on.
    auto listening = community::CommunityService::start();
    ASSERT_TRUE(listening);
    cases.push_back({"--port", std::to_string(listening->port())});
    for (const auto& args : cases) {
        Program program(args);
        ASSERT_GT(program.pid, 0);
        EXPECT_EQ(program.line(), "") << args[0];  // nothing announced
        int status = 0;
        waitpid(program.pid, &status, 0);
        program.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << args[0];
    }
}

}  // namespace
