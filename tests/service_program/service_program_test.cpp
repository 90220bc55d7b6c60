// The local services' programs, side by side: how each adds its entries to a
// strings overlay (and refuses what is no regular file at once), where each
// listens, and how each refuses what it cannot use: one line that names the
// option, the value and why, status 2. Last, the analytics collector's dump
// folder, judged at start and written with each upload.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/strings_table.h"
#include "platform/foundation/text.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_folder.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tools/service_program/service_program.h"

extern char** environ;

namespace {

struct ServiceProgram {
    const char* name;          // as it names itself in its first line
    const char* path;          // the program
    const char* overlayKey;    // an entry it adds to the overlay (a URL, but for the tile service)
    bool takesAnyPort = true;  // the tile service takes a free port only
    // Why it refuses an IPv6 address, when its peer reaches it over IPv4 only.
    const char* ipv4Only = nullptr;
};

const ServiceProgram kPrograms[] = {
    {"community service", COMMUNITY_SERVICE_PROGRAM, "URL_login", true,
     "the application checks the community server's reachability over IPv4 only"},
    {"analytics collector", ANALYTICS_COLLECTOR_PROGRAM, "STAT_ENDPOINT"},
    {"quill service", QUILL_SERVICE_PROGRAM, "QUILL_API_BASE"},
    {"lark service", LARK_SERVICE_PROGRAM, "LARK_API_BASE"},
    {"recognition service", RECOGNITION_SERVICE_PROGRAM, "VOX_SERVER_URL", true,
     "the speech library reaches its service over IPv4 only"},
    {"tile service", TILE_SERVICE_PROGRAM, "MAP_RELAY", false, "the map engine reaches its relay over IPv4 only"},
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

// Whether a connection to address:port (IPv4 or IPv6) is taken.
bool accepts(const std::string& address, int port) {
    sockaddr_storage to{};
    socklen_t length = sizeof(sockaddr_in);
    auto* four = reinterpret_cast<sockaddr_in*>(&to);
    auto* six = reinterpret_cast<sockaddr_in6*>(&to);
    if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0;
    close(fd);
    return connected;
}

// Where the process `pid` listens ("127.0.0.2:8080", "[::1]:8080"): its own
// sockets, found in the kernel's tables, whatever else runs on the machine.
std::set<std::string> listeningAddresses(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            constexpr const char* kListening = "0A";
            if (state != kListening || inodes.count(inode) == 0) continue;
            const std::size_t colon = local.find(':');
            const std::string hex = local.substr(0, colon);
            const std::string port = std::to_string(std::stoi(local.substr(colon + 1), nullptr, 16));
            // Each 32-bit word as the kernel holds it, printed as a number.
            unsigned char bytes[16] = {};
            for (std::size_t word = 0; word < hex.size() / 8; ++word) {
                const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(8 * word, 8), nullptr, 16));
                std::memcpy(bytes + 4 * word, &value, 4);
            }
            char text[INET6_ADDRSTRLEN] = "";
            if (hex.size() == 8) {
                inet_ntop(AF_INET, bytes, text, sizeof text);
                addresses.insert(std::string(text) + ":" + port);
            } else {
                inet_ntop(AF_INET6, bytes, text, sizeof text);
                addresses.insert("[" + std::string(text) + "]:" + port);
            }
        }
    }
    return addresses;
}

// The port of "NAME listening on http://ADDRESS:PORT", when it starts so.
std::optional<int> announcedPort(const std::string& announced, const std::string& prefix) {
    if (announced.rfind(prefix, 0) != 0) return std::nullopt;
    return localservice::wholeNumber(announced.substr(prefix.size()), 1, 65535);
}

// Runs `program` (started as `run`) to its end and checks that it refused at
// once with status 2 and `refusal` as its first line ("PROGRAM: " before
// it), alone unless `withUsage` (then the usage follows).
void expectRefusalOf(ProgramRun& run, const char* program, const std::string& refusal, bool withUsage = false) {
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

void expectRefusal(const char* program, const std::vector<std::string>& args, const std::string& refusal,
                   bool withUsage = false) {
    ProgramRun run(program, args);
    expectRefusalOf(run, program, refusal, withUsage);
}

// Where a program on PATH is, or nothing.
std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Programs started in a mount namespace of their own whose /etc/hosts is the
// usual Debian one, where localhost is ::1 first and 127.0.0.1 after it, and
// whose names are looked up in that file alone (no name server is asked).
// The resolver reads the file in the program's own process, so the program
// is started inside. Where no such namespace may be made, `unavailable` says
// why.
class HostsFileNamespace {
public:
    static constexpr const char* kHosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";

    HostsFileNamespace() {
        const std::optional<std::string> unshare = onPath("unshare");
        if (!unshare) {
            unavailable = "there is no unshare here";
            return;
        }
        unshare_ = *unshare;
        // Without root, a user namespace of its own gives the mount namespace.
        if (geteuid() != 0) unshareOptions_ = {"--user", "--map-root-user"};
        unshareOptions_.push_back("--mount");
        std::ofstream(folder_.path + "/hosts") << kHosts;
        std::ofstream(folder_.path + "/nsswitch.conf") << "passwd: files\ngroup: files\nhosts: files\n";
        ProgramRun probe = start("/bin/cat", {"/etc/hosts"});
        std::string seen;
        for (std::string line = probe.line(); !line.empty(); line = probe.line()) seen += line + "\n";
        const std::string said = probe.errorsUntilEnd(std::chrono::seconds(60)).value_or("(still running)");
        if (probe.status() != 0 || seen != kHosts)
            unavailable = "no mount namespace with a hosts file of the test's own here: " + said;
    }

    // `program` with `args`, inside.
    ProgramRun start(const std::string& program, const std::vector<std::string>& args) const {
        std::vector<std::string> all = unshareOptions_;
        const std::vector<std::string> inside = {
            "sh",
            "-c",
            "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"",
            "sh",
            folder_.path + "/hosts",
            folder_.path + "/nsswitch.conf",
            program};
        all.insert(all.end(), inside.begin(), inside.end());
        all.insert(all.end(), args.begin(), args.end());
        return ProgramRun(unshare_, all);
    }

    std::string unavailable;

private:
    Folder folder_;
    std::string unshare_;
    std::vector<std::string> unshareOptions_;
};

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

// Each listens where it says, and there alone (its own sockets are read, so
// nothing else on the machine bears on it), or refuses as the others do: one
// rule for the address of all six.
TEST(ServicePrograms, ListenWhereTheySayOrRefuse) {
    for (const ServiceProgram& program : kPrograms) {
        SCOPED_TRACE(program.name);
        {
            ProgramRun run(program.path, {"--host", "127.0.0.2", "--port", "0"});
            const std::string announced = run.line();
            const std::optional<int> port =
                announcedPort(announced, std::string(program.name) + " listening on http://127.0.0.2:");
            ASSERT_TRUE(port) << announced;
            EXPECT_EQ(listeningAddresses(run.pid), std::set<std::string>{"127.0.0.2:" + std::to_string(*port)});
            EXPECT_TRUE(accepts("127.0.0.2", *port));
            EXPECT_EQ(run.end(), 0);
        }
        // An address of no interface here.
        expectRefusal(program.path, {"--host", "10.255.255.1", "--port", "0"},
                      "cannot listen on 10.255.255.1:0: Cannot assign requested address");
    }
}

// The address a service announces and writes into the overlay is one the
// application can connect to: an IPv6 address in brackets, where the peer
// reaches IPv6 at all; no address, or every address, is refused.
TEST(ServicePrograms, AnnounceOnlyAnAddressToConnectTo) {
    const std::string every = "it is every address of this machine, none to connect to (name one, such as 127.0.0.1)";
    for (const std::string& host : {"", "0.0.0.0", "::"}) {
        for (const ServiceProgram& program : kPrograms) {
            SCOPED_TRACE(std::string(program.name) + " " + host);
            expectRefusal(
                program.path, {"--host", host, "--port", "0"},
                "--host \"" + host + "\": " +
                    (host.empty() ? "it is no address (name one this machine answers on, such as 127.0.0.1)" : every));
        }
    }
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const ServiceProgram& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::string overlay = folder.path + "/" + program.overlayKey + ".strings";
        const std::vector<std::string> args = {"--host", "::1", "--port", "0", "--strings-overlay", overlay};
        if (program.ipv4Only) {
            expectRefusal(program.path, args, std::string("--host \"::1\": ") + program.ipv4Only);
            EXPECT_FALSE(platform::fileExists(overlay));
            continue;
        }
        ProgramRun run(program.path, args);
        const std::string announced = run.line();
        const std::string base = "http://[::1]:";
        const std::optional<int> port = announcedPort(announced, std::string(program.name) + " listening on " + base);
        ASSERT_TRUE(port) << announced;
        EXPECT_EQ(listeningAddresses(run.pid), std::set<std::string>{"[::1]:" + std::to_string(*port)});
        EXPECT_TRUE(accepts("::1", *port));
        std::string error;
        const auto table = platform::parseStringTable(contentOf(overlay), &error);
        ASSERT_TRUE(table) << error;
        const std::string entry = table->count(program.overlayKey) ? table->at(program.overlayKey) : "(none)";
        EXPECT_EQ(entry.rfind(base + std::to_string(*port), 0), 0u) << entry;
        EXPECT_EQ(run.end(), 0);
    }
}

// A value that is no address, nor a host name, is refused as every other
// value is: the option, the value as given, and why.
TEST(ServicePrograms, RefuseAHostThatNamesNoAddressInOneLine) {
    const std::string why =
        "it is no address or host name (name one this machine answers on, such as 127.0.0.1, without brackets or a "
        "port)";
    const std::string longName(300, 'a');
    for (const std::string& host : {std::string("127.0.0.1:8080"), std::string("[::1]"), longName,
                                    std::string("http://127.0.0.1/"), std::string("local\thost")}) {
        for (const ServiceProgram& program : kPrograms) {
            SCOPED_TRACE(std::string(program.name) + " " + host);
            expectRefusal(program.path, {"--host", host, "--port", "0"},
                          "--host " + platform::quotedText(host) + ": " + why);
        }
    }
}

// A name stands for the addresses a service's peers can reach: where
// localhost is ::1 first (the usual Debian hosts file), the services whose
// peers speak IPv4 only listen on its IPv4 address, and refuse a name that
// has none; the others take the name as it resolves. A name that resolves to
// nothing is refused by all six.
TEST(ServicePrograms, TakeTheAddressesOfANameTheirPeersReach) {
    const HostsFileNamespace inside;
    if (!inside.unavailable.empty()) GTEST_SKIP() << inside.unavailable;
    for (const ServiceProgram& program : kPrograms) {
        SCOPED_TRACE(program.name);
        {
            // The IPv4-only ones on localhost; the others on a name of ::1 alone.
            const std::string name = program.ipv4Only ? "localhost" : "ip6-localhost";
            const std::string address = program.ipv4Only ? "127.0.0.1" : "::1";
            ProgramRun run = inside.start(program.path, {"--host", name, "--port", "0"});
            const std::string announced = run.line();
            const std::optional<int> port =
                announcedPort(announced, std::string(program.name) + " listening on http://" + name + ":");
            ASSERT_TRUE(port) << announced;
            const std::string where = (program.ipv4Only ? address : "[" + address + "]") + ":" + std::to_string(*port);
            EXPECT_EQ(listeningAddresses(run.pid), std::set<std::string>{where});
            EXPECT_TRUE(accepts(address, *port));
            EXPECT_EQ(run.end(), 0);
        }
        if (program.ipv4Only) {
            ProgramRun run = inside.start(program.path, {"--host", "ip6-localhost", "--port", "0"});
            expectRefusalOf(run, program.path,
                            std::string("--host \"ip6-localhost\": it has no IPv4 address, and ") + program.ipv4Only);
        }
        ProgramRun nowhere = inside.start(program.path, {"--host", "nowhere.test", "--port", "0"});
        expectRefusalOf(nowhere, program.path,
                        "--host \"nowhere.test\": it resolves to no address here (Name or service not known)");
    }
}

// Bound is not listening: another socket may bind the port beside the
// service's (both with SO_REUSEADDR) and listen first, and connections then
// reach that one. The service says so and lets the port go, rather than
// answer nothing there while it says it listens.
TEST(ServicePrograms, RefuseAPortAnotherListenedOnFirst) {
    localservice::BoundSocket first = localservice::bindSocket("127.0.0.1", 0);
    ASSERT_GE(first.fd, 0) << first.problem;
    const std::string port = std::to_string(first.port);
    fakes::RecognitionServer server("127.0.0.1", false, first.port);  // bound beside it, not yet listening
    ASSERT_EQ(listen(first.fd, 4), 0);
    try {
        server.start_listening();
        ADD_FAILURE() << "it took 127.0.0.1:" << port << ", where another listens";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + port + ": Address already in use");
    }
    close(first.fd);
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

// A port another copy of the same program listens on is refused too: no
// server library's own socket options let the two share it.
TEST(ServicePrograms, RefuseAPortAnotherOfTheirKindListensOn) {
    for (const ServiceProgram& program : kPrograms) {
        if (!program.takesAnyPort) continue;
        SCOPED_TRACE(program.name);
        ProgramRun first(program.path, {"--port", "0"});
        const std::string announced = first.line();
        const std::optional<int> port =
            announcedPort(announced, std::string(program.name) + " listening on http://127.0.0.1:");
        ASSERT_TRUE(port) << announced;
        const std::string taken = std::to_string(*port);
        expectRefusal(program.path, {"--port", taken},
                      "cannot listen on 127.0.0.1:" + taken + ": Address already in use");
        EXPECT_EQ(first.end(), 0);
    }
}

// The collector's --dump folder is judged at start as every option is: one
// that is not there, is no folder or takes no new file is refused in one line.
TEST(AnalyticsCollectorDump, RefusesAFolderItCannotWriteInAtStart) {
    const testsupport::ScratchFolder folder("collector-dump");
    std::ofstream(folder.file("file")) << "x";
    const struct {
        std::string path, why;
    } cases[] = {
        {folder.file("gone"), "there is no such folder"},
        {"", "there is no such folder"},
        {folder.file("file"), "it is not a folder"},
        {folder.file("file") + "/below", "it cannot be used: Not a directory"},
        {"/proc", "nothing can be written in it: it takes no new files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        expectRefusal(ANALYTICS_COLLECTOR_PROGRAM, {"--port", "0", "--dump", c.path},
                      "--dump " + platform::quotedText(c.path) + ": " + c.why);
    }
}

// An upload whose file cannot be written once the collector runs (its name
// taken by a folder, the folder gone: so as root too) is answered 500, which
// the application takes as a failure and keeps its log, and its line in the
// collector's log says why; one that is written is answered 200.
TEST(AnalyticsCollectorDump, AnswersAnUploadItCannotWrite500AndSaysWhy) {
    const testsupport::ScratchFolder scratch("collector-dump");
    const std::string dump = scratch.file("uploads");
    ASSERT_EQ(mkdir(dump.c_str(), 0700), 0);
    ProgramRun run(ANALYTICS_COLLECTOR_PROGRAM, {"--port", "0", "--dump", dump});
    const std::optional<int> port = announcedPort(run.line(), "analytics collector listening on http://127.0.0.1:");
    ASSERT_TRUE(port);
    const std::string json = "{\"ev\":[]}";
    std::string gz(compressBound(json.size()), '\0');
    uLongf size = gz.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(gz.data()), &size, reinterpret_cast<const Bytef*>(json.data()),
                        json.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    gz.resize(size);
    httplib::Client client("127.0.0.1", *port);
    const auto upload = [&] {
        const httplib::Result result = client.Post("/app.gif", gz, "application/octet-stream");
        return result ? result->status : -1;
    };
    const std::string tail =
        ": " + std::to_string(gz.size()) + " bytes, " + std::to_string(json.size()) + " bytes of JSON, answered ";

    EXPECT_EQ(upload(), 200);
    EXPECT_EQ(run.line(), "upload 1" + tail + "200");
    EXPECT_EQ(platform::readFile(dump + "/upload-1.json").value_or("(none)"), json);

    ASSERT_EQ(mkdir((dump + "/upload-2.json").c_str(), 0700), 0);
    EXPECT_EQ(upload(), 500);
    EXPECT_EQ(run.line(), "upload 2" + tail + "500: cannot write " + dump + "/upload-2.json: Is a directory");

    std::filesystem::remove_all(dump);
    EXPECT_EQ(upload(), 500);
    EXPECT_EQ(run.line(),
              "upload 3" + tail + "500: cannot write " + dump + "/upload-3.json: No such file or directory");
    EXPECT_FALSE(platform::fileExists(dump));
    EXPECT_EQ(run.end(), 0);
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
