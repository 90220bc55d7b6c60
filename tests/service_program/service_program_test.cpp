// The local services' programs, side by side: how each adds its entries to a
// strings overlay (and refuses what is no regular file at once), where each
// listens, and how each refuses what it cannot use: one line that names the
// option, the value and why, status 2.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/strings_table.h"
#include "tests/support/program_run.h"
#include "tools/service_program/service_program.h"

extern char** environ;

namespace {

struct ServiceProgram {
    const char* name;          // as it names itself in its first line
    const char* path;          // the program
    const char* overlayKey;    // an entry it adds to the overlay
    bool takesAnyPort = true;  // the tile service takes a free port only
};

const ServiceProgram kPrograms[] = {
    {"community service", COMMUNITY_SERVICE_PROGRAM, "URL_login"},
    {"analytics collector", ANALYTICS_COLLECTOR_PROGRAM, "STAT_ENDPOINT"},
    {"quill service", QUILL_SERVICE_PROGRAM, "QUILL_API_BASE"},
    {"lark service", LARK_SERVICE_PROGRAM, "LARK_API_BASE"},
    {"recognition service", RECOGNITION_SERVICE_PROGRAM, "VOX_SERVER_URL"},
    {"tile service", TILE_SERVICE_PROGRAM, "MAP_RELAY", false},
};

using testsupport::ProgramRun;

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/service-program-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~Folder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a connection to address:port is taken.
bool accepts(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return connected;
}

// Runs the program to its end and checks that it refused at once with
// status 2 and `refusal` as its first line ("PROGRAM: " before it), alone
// unless `withUsage` (then the usage follows).
void expectRefusal(const char* program, const std::vector<std::string>& args, const std::string& refusal,
                   bool withUsage = false) {
    ProgramRun run(program, args);
    ASSERT_GT(run.pid, 0);
    const std::optional<std::string> said = run.errorsUntilEnd(std::chrono::seconds(60));
    ASSERT_TRUE(said) << "still running";
    EXPECT_EQ(run.status(), 2);
    EXPECT_EQ(run.line(), "");  // nothing announced
    const std::string first = said->substr(0, said->find('\n'));
    EXPECT_EQ(first, std::string(program) + ": " + refusal);
    if (withUsage) {
        EXPECT_EQ(said->compare(first.size() + 1, 7, "usage: "), 0) << *said;
    } else {
        EXPECT_EQ(std::count(said->begin(), said->end(), '\n'), 1) << *said;
    }
}

// What is no regular file is refused at once, in one line that says what it
// is, and left as it is: a FIFO with no reader (whose open would wait while
// the ending signals are held back), one with a reader, a device, a link and a
// folder. The device is a null device of the test's own (where it may make
// one): a program that replaced what it was given would otherwise replace the
// machine's.
TEST(ServicePrograms, RefuseAnOverlayThatIsNoRegularFileAtOnce) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string lonely = folder.path + "/lonely.strings", read = folder.path + "/read.strings",
                      target = folder.path + "/target.strings", link = folder.path + "/link.strings";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(read.c_str(), 0600), 0);
    const int reader = open(read.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::ofstream(target) << "\"MINE\" = \"kept\";\n";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string device = folder.path + "/null.strings";
    const bool madeDevice = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Case {
        std::string path, why;
    };
    std::vector<Case> cases = {
        {lonely, "it is a FIFO, not a regular file"},
        {read, "it is a FIFO, not a regular file"},
        {link, "it is a symbolic link, not a regular file"},
        {folder.path, "it is a folder"},
        {folder.path + "/nodir/x.strings", "there is no folder " + folder.path + "/nodir"},
    };
    if (madeDevice) cases.push_back({device, "it is a device, not a regular file"});
    for (const ServiceProgram& program : kPrograms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + " " + c.path);
            expectRefusal(program.path, {"--port", "0", "--strings-overlay", c.path},
                          "--strings-overlay \"" + c.path + "\": " + c.why);
        }
    }
    char nothing;
    EXPECT_EQ(::read(reader, &nothing, 1), 0) << "nothing written to the FIFO";
    close(reader);
    struct stat info {};
    ASSERT_EQ(lstat(lonely.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    if (madeDevice) {
        ASSERT_EQ(lstat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    EXPECT_EQ(contentOf(target), "\"MINE\" = \"kept\";\n");
    EXPECT_EQ(platform::listDirectory(folder.path)->size(), madeDevice ? 5u : 4u) << "nothing left behind";
}

// The six add their entries to one overlay at once, as the walkthroughs have
// them do: each keeps what was there and what the others added.
TEST(ServicePrograms, AddToOneOverlaySideBySideKeepingEveryEntry) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string overlay = folder.path + "/overlay.strings";
    std::ofstream(overlay) << "\"MINE\" = \"kept\";\n";
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (const ServiceProgram& program : kPrograms)
        runs.push_back(std::make_unique<ProgramRun>(
            program.path,
            std::vector<std::string>{"--host", "127.0.0.1", "--port", "0", "--strings-overlay", overlay}));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string announced = runs[i]->line();
        EXPECT_EQ(announced.rfind(std::string(kPrograms[i].name) + " listening on http://127.0.0.1:", 0), 0u)
            << announced;
    }
    for (auto& run : runs) EXPECT_EQ(run->end(), 0);
    std::string error;
    const auto table = platform::parseStringTable(contentOf(overlay), &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->count("MINE") ? table->at("MINE") : "(lost)", "kept");
    for (const ServiceProgram& program : kPrograms) EXPECT_EQ(table->count(program.overlayKey), 1u) << program.name;
}

// Each listens where it says, or refuses as the others do: one rule for the
// address of all six.
TEST(ServicePrograms, ListenWhereTheySayOrRefuse) {
    for (const ServiceProgram& program : kPrograms) {
        SCOPED_TRACE(program.name);
        {
            ProgramRun run(program.path, {"--host", "127.0.0.2", "--port", "0"});
            const std::string announced = run.line();
            const std::string prefix = std::string(program.name) + " listening on http://127.0.0.2:";
            ASSERT_EQ(announced.rfind(prefix, 0), 0u) << announced;
            const int port = std::stoi(announced.substr(prefix.size()));
            EXPECT_TRUE(accepts("127.0.0.2", port));
            EXPECT_FALSE(accepts("127.0.0.1", port));
            EXPECT_EQ(run.end(), 0);
        }
        // An address of no interface here.
        expectRefusal(program.path, {"--host", "10.255.255.1", "--port", "0"},
                      "cannot listen on 10.255.255.1:0: Cannot assign requested address");
    }
}

// Every refusal names the option, the value as given, and why.
TEST(ServicePrograms, RefuseOptionsInOneLineThatSaysWhy) {
    const std::string notAPort = "it is no port (a whole number from 0 to 65535; 0 takes a free one)";
    // A port another server listens on.
    const localservice::BoundSocket taken = localservice::bindSocket("127.0.0.1", 0);
    ASSERT_GE(taken.fd, 0) << taken.problem;
    ASSERT_EQ(listen(taken.fd, 1), 0);
    const std::string port = std::to_string(taken.port);
    for (const ServiceProgram& program : kPrograms) {
        SCOPED_TRACE(program.name);
        expectRefusal(program.path, {"--port", "70000"}, "--port \"70000\": " + notAPort);
        expectRefusal(program.path, {"--port", "abc"}, "--port \"abc\": " + notAPort);
        expectRefusal(program.path, {"--port", "-1"}, "--port \"-1\": " + notAPort);
        expectRefusal(program.path, {"--what", "x"}, "unknown option \"--what\"", true);
        expectRefusal(program.path, {"--port"}, "--port needs a value", true);
        if (program.takesAnyPort)
            expectRefusal(program.path, {"--port", port},
                          "cannot listen on 127.0.0.1:" + port + ": Address already in use");
        else
            expectRefusal(program.path, {"--port", port},
                          "--port \"" + port + "\": the tile service takes a free port of its own (0) only");
    }
    close(taken.fd);
    expectRefusal(TILE_SERVICE_PROGRAM, {"--deadline", "0"}, "unknown option \"--deadline\"", true);
    expectRefusal(COMMUNITY_SERVICE_PROGRAM, {"--deadline", "0"},
                  "--deadline \"0\": it is no deadline (whole seconds, 1 to 3600)");
    expectRefusal(COMMUNITY_SERVICE_PROGRAM, {"--max-body", "1.5"},
                  "--max-body \"1.5\": it is no body limit (a whole number of bytes, 1 to 2^40)");
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.path.empty()); }
    Folder folder_;
};

// The old content, then the entries; a new file when nothing is there.
TEST_F(OverlayTest, AddsAfterWhatIsThere) {
    const std::string path = folder_.path + "/overlay.strings";
    EXPECT_EQ(localservice::addToOverlay(path, "\"A\" = \"1\";\n"), std::nullopt);
    EXPECT_EQ(localservice::addToOverlay(path, "\"B\" = \"2\";\n"), std::nullopt);
    EXPECT_EQ(contentOf(path), "\"A\" = \"1\";\n\"B\" = \"2\";\n");
}

// Writers side by side (each with its own descriptor, as programs have), on a
// file that is not there yet: every entry stays.
TEST_F(OverlayTest, AddsSideBySideKeepEveryEntry) {
    const std::string path = folder_.path + "/overlay.strings";
    constexpr int kWriters = 6, kEach = 15;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&path, w] {
            for (int i = 0; i < kEach; ++i) {
                const std::string entry = "\"K" + std::to_string(w) + "_" + std::to_string(i) + "\" = \"v\";\n";
                EXPECT_EQ(localservice::addToOverlay(path, entry), std::nullopt);
            }
        });
    for (auto& t : writers) t.join();
    std::string error;
    const auto table = platform::parseStringTable(contentOf(path), &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->size(), static_cast<std::size_t>(kWriters * kEach));
}

// A write that fails leaves the old content as it was (or nothing where
// there was nothing), and nothing beside it.
TEST_F(OverlayTest, AFailedAddLeavesTheOldContent) {
    for (const std::string old : {"\"A\" = \"1\";\n", ""}) {
        SCOPED_TRACE(old);
        const std::string path = folder_.path + "/overlay.strings";
        if (!old.empty()) std::ofstream(path) << old;
        platform::FaultyFileSystem faulty;
        faulty.writeLimit(4);
        {
            platform::ScopedFileSystem scoped(faulty);
            const std::optional<std::string> problem = localservice::addToOverlay(path, "\"B\" = \"2\";\n");
            ASSERT_TRUE(problem);
            EXPECT_EQ(*problem, std::make_error_code(std::errc::no_space_on_device).message());
        }
        EXPECT_EQ(contentOf(path), old);
        EXPECT_EQ(platform::fileExists(path), !old.empty());
        EXPECT_EQ(platform::listDirectory(folder_.path)->size(), old.empty() ? 0u : 1u);
        std::filesystem::remove(path);
    }
}

}  // namespace
