// The standalone program: prints its address, writes the overlay, ends on a
// signal, and refuses fixtures it cannot use at once, in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/signal_wait.h"
#include "tools/community_service/community_service.h"
#include "tools/community_service/fixtures.h"

extern char** environ;

namespace {

// A single allocation this large fails the sanitized program at once: a
// reader without bound is stopped at that size, not by the machine.
std::vector<std::string> boundedEnvironment() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("TSAN_OPTIONS=", 0) != 0) environment.push_back(entry);
    }
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        environment.push_back(std::string(name) + "=" + (value && *value ? std::string(value) + ":" : "") +
                              "max_allocation_size_mb=256");
    }
    return environment;
}

// A run of the community service, or of the tile service, which reads the same fixtures.
struct Program : testsupport::ProgramRun {
    explicit Program(std::vector<std::string> args, const char* program = COMMUNITY_SERVICE_PROGRAM)
        : ProgramRun(program, std::move(args), boundedEnvironment()) {}
};

// A folder of its own for one test, removed with it.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/community-program-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~Folder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        return path + "/" + name;
    }
};

std::string seed() {
    std::ifstream in(COMMUNITY_SEED_FIXTURES_FILE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// Runs both programs that read fixtures on each (path, line) and expects each
// to end at once with status 2 and that one line after "PROGRAM: " (a line
// ending in "(" goes on), and nothing else: no log line before it.
void expectBothRefuse(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [path, line] : cases) {
        for (const char* name : {COMMUNITY_SERVICE_PROGRAM, TILE_SERVICE_PROGRAM}) {
            SCOPED_TRACE(std::string(name) + " " + path);
            Program program({"--port", "0", "--fixtures", path}, name);
            ASSERT_GT(program.pid, 0);
            const std::optional<std::string> said = program.errorsUntilEnd();
            ASSERT_TRUE(said) << "still running";
            EXPECT_EQ(program.status(), 2);
            EXPECT_EQ(program.line(), "");  // nothing announced
            const std::string head = std::string(name) + ": " + line;
            if (line.back() == '(') {
                EXPECT_EQ(said->substr(0, head.size()), head);
                EXPECT_EQ(std::count(said->begin(), said->end(), '\n'), 1) << *said;
                EXPECT_EQ(said->back(), '\n');
            } else {
                EXPECT_EQ(*said, head + "\n");
            }
        }
    }
}

// The fixtures are read as the application reads a file its settings name:
// whatever is given, the program ends at once; nothing waits on a FIFO or
// reads a device. The tile service, which reads the same fixtures, says the
// same line.
TEST(CommunityServiceProgram, FixturesItCannotReadAreRefusedAtOnceInOneLine) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string lonely = folder.path + "/lonely.json", held = folder.path + "/held.json";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    const int writer = open(held.c_str(), O_RDWR | O_NONBLOCK);  // open, never written
    ASSERT_GE(writer, 0);
    // Its size says more than the bound, and nothing of it is written.
    const std::string large = folder.write("large.json", "");
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(community::kMaxFixturesBytes) + 1), 0);
    expectBothRefuse({
        {"/dev/zero", "cannot read the fixtures file /dev/zero: it is a device, not a regular file"},
        {lonely, "cannot read the fixtures file " + lonely + ": it is a FIFO, not a regular file"},
        {held, "cannot read the fixtures file " + held + ": it is a FIFO, not a regular file"},
        {folder.path, "cannot read the fixtures file " + folder.path + ": it is a folder"},
        {folder.path + "/missing.json",
         "cannot read the fixtures file " + folder.path + "/missing.json: there is no such file"},
        {large, "cannot read the fixtures file " + large + ": it is larger than 16 MiB"},
        {folder.path + "/line\nend.json",
         "cannot read the fixtures file " + folder.path + "/line\\nend.json: there is no such file"},
    });
    close(writer);
}

// What a fixtures file holds is judged by one rule for both programs: the two
// take the same files and refuse the others with the same one line.
TEST(CommunityServiceProgram, FixturesItCannotUseAreRefusedByBothInOneLine) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string text = seed();
    ASSERT_GT(text.size(), 100u);
    // Cut at a line's end, so the half left is UTF-8 and only its JSON breaks off.
    const std::string cut = folder.write("cut.json", text.substr(0, text.rfind('\n', text.size() / 2)));
    auto holding = [&](const std::string& name, const std::string& content, const std::string& why) {
        return std::pair{folder.write(name, content),
                         "cannot use the fixtures file " + folder.path + "/" + name + ": " + why};
    };
    expectBothRefuse({
        {cut, "cannot use the fixtures file " + cut + ": it is no JSON ("},
        holding("empty.json", "", "it is no JSON (it breaks off at byte 0 of 0)"),
        holding("words.json", "not json", "it is no JSON (it breaks off at byte 0 of 8)"),
        holding("twice.json", "{} {}", "it is no JSON (it breaks off at byte 3 of 5)"),
        holding("latin1.json", "{\"shops\": [{\"shopName\": \"caf\xe9\"}]}", "it is no UTF-8 text"),
        holding("list.json", "[1, 2]", "it is no JSON object"),
        holding("shops.json", R"({"shops": "oops"})", "its \"shops\" is no list"),
        holding("districts.json", R"({"districts": []})", "its \"districts\" is no object"),
        holding("number.json", R"({"shops": [7]})", "an entry of its \"shops\" is no object"),
        holding("account.json", R"({"accounts": [{"username": "x"}]})", "an account has no userid"),
        holding("far.json", R"({"shops": [{"lon": 1e999, "lat": 30.27}]})", "a shop's \"lon\" is no finite number"),
        holding("east.json", R"({"shops": [{"lon": 120.15, "lat": "north"}]})", "a shop's \"lat\" is no finite number"),
        holding("name.json", R"({"shops": [{"shopName": ["楼外楼"]}]})", "a shop's \"shopName\" is no text"),
        holding("nameless.json", R"({"shops": [{"shopId": 7, "address": "孤山路30号", "lon": 120.15, "lat": 30.27}]})",
                "a shop has no \"shopName\""),
    });
}

// Nothing it does while it starts holds off SIGTERM: sent once it holds the
// signal back for its wait (or already waits), it ends the program whatever
// it was reading.
TEST(CommunityServiceProgram, SigtermEndsItWhileItStarts) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string held = folder.path + "/held.json";
    ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
    const int writer = open(held.c_str(), O_RDWR | O_NONBLOCK);  // open, never written
    ASSERT_GE(writer, 0);
    for (const std::string& fixtures : {held, std::string(COMMUNITY_SEED_FIXTURES_FILE)}) {
        SCOPED_TRACE(fixtures);
        Program program({"--port", "0", "--fixtures", fixtures});
        ASSERT_GT(program.pid, 0);
        ASSERT_TRUE(testsupport::awaitSignalTakenOrEnd(program.pid, SIGTERM));
        kill(program.pid, SIGTERM);
        ASSERT_TRUE(program.errorsUntilEnd()) << "still running";
        const int status = program.status();
        EXPECT_TRUE(status == 0 || status == 2) << status;
    }
    close(writer);
}

}  // namespace
