#include "tools/service_program/service_program.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/foundation/files.h"
#include "platform/foundation/text.h"

namespace localservice {

CommandLine::CommandLine(int argc, char** argv, std::string usage)
    : argc_(argc), argv_(argv), program_(argc > 0 ? argv[0] : "service"), usage_(std::move(usage)) {}

std::optional<int> CommandLine::read(
    const std::vector<std::string>& options,
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>& take,
    const std::vector<std::string>& flags) const {
    auto among = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (int i = 1; i < argc_; ++i) {
        const std::string option = argv_[i];
        if (option == "--help" || option == "-h") {
            std::printf("usage: %s %s\n", program_, usage_.c_str());
            return 0;
        }
        if (among(flags, option)) {
            if (std::optional<std::string> why = take(option, "")) return refuse(option + ": " + *why);
            continue;
        }
        if (!among(options, option)) return refuseWithUsage("unknown option " + platform::quotedText(option));
        if (i + 1 >= argc_) return refuseWithUsage(option + " needs a value");
        const std::string value = argv_[++i];
        if (std::optional<std::string> why = take(option, value)) return refuse(option, value, *why);
    }
    return std::nullopt;
}

int CommandLine::refuse(const std::string& option, const std::string& value, const std::string& why) const {
    return refuse(option + " " + platform::quotedText(value) + ": " + why);
}

int CommandLine::refuse(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", program_, what.c_str());
    return kRefused;
}

int CommandLine::refuseWithUsage(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program_, what.c_str(), program_, usage_.c_str());
    return kRefused;
}

std::optional<long long> wholeNumber(const std::string& text, long long low, long long high) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long number = std::stoll(text);
    if (number < low || number > high) return std::nullopt;
    return number;
}

std::optional<std::string> readPort(const std::string& text, int& port) {
    const std::optional<long long> number = wholeNumber(text, 0, 65535);
    if (!number) return "it is no port (a whole number from 0 to 65535; 0 takes a free one)";
    port = static_cast<int>(*number);
    return std::nullopt;
}

namespace {

// The address `host` names when it is written as a number, of either family.
std::optional<sockaddr_storage> numericAddress(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
    ::freeaddrinfo(found);
    return address;
}

bool isIpv6Address(const std::string& host) {
    const std::optional<sockaddr_storage> address = numericAddress(host);
    return address && address->ss_family == AF_INET6;
}

// Every address of this machine (0.0.0.0, ::, or 0.0.0.0 mapped into IPv6):
// a service there would listen on all of them and announce one that is none.
bool isEveryAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const in6_addr anyMapped = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}}};
    return IN6_IS_ADDR_UNSPECIFIED(&six) || std::memcmp(&six, &anyMapped, sizeof six) == 0;
}

// Written as a host name: labels of letters, digits, hyphens and underscores
// between dots, each at most 63 bytes, 253 in all (a trailing dot aside).
// What is not ("127.0.0.1:8080", "[::1]", a URL) is refused without a
// lookup, which could only pass it on to the name servers.
bool isHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > 63) return false;
    }
    return label > 0;
}

const char kEveryAddress[] = "it is every address of this machine, none to connect to (name one, such as 127.0.0.1)";

// The words of a refusal of the host name `name`, or nothing when it
// resolves to an address a service can announce: to an IPv4 one, when
// `ipv4Only` (the service then listens on the name's IPv4 addresses alone).
std::optional<std::string> checkName(const std::string& name, std::string_view ipv4Only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (resolved != 0)
        return std::string("it resolves to no address here (") +
               (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved)) + ")";
    bool ipv4 = false, every = false;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (!ipv4Only.empty() && a->ai_family != AF_INET) continue;
        ipv4 = ipv4 || a->ai_family == AF_INET;
        every = every || isEveryAddress(a->ai_addr);
    }
    ::freeaddrinfo(found);
    if (!ipv4Only.empty() && !ipv4) return "it has no IPv4 address, and " + std::string(ipv4Only);
    if (every) return std::string(kEveryAddress);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readHost(const std::string& text, std::string& host, std::string_view ipv4Only) {
    if (text.empty()) return "it is no address (name one this machine answers on, such as 127.0.0.1)";
    if (const std::optional<sockaddr_storage> address = numericAddress(text)) {
        if (isEveryAddress(reinterpret_cast<const sockaddr*>(&*address))) return std::string(kEveryAddress);
        if (address->ss_family == AF_INET6 && !ipv4Only.empty()) return std::string(ipv4Only);
    } else if (!isHostName(text)) {
        return "it is no address or host name (name one this machine answers on, such as 127.0.0.1, without "
               "brackets or a port)";
    } else if (std::optional<std::string> why = checkName(text, ipv4Only)) {
        return why;
    }
    host = text;
    return std::nullopt;
}

std::string hostAndPort(const std::string& host, int port) {
    if (!isIpv6Address(host)) return host + ":" + std::to_string(port);
    // A zone ("fe80::1%eth0") has its "%" escaped inside the brackets.
    std::string bracketed = "[";
    for (char c : host) bracketed += c == '%' ? std::string("%25") : std::string(1, c);
    return bracketed + "]:" + std::to_string(port);
}

std::string httpBase(const std::string& host, int port) { return "http://" + hostAndPort(host, port); }

void setListeningOptions(int fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

BoundSocket bindSocket(const std::string& host, int port, int family) {
    BoundSocket bound;
    bound.host = host;
    const std::string where = "cannot listen on " + hostAndPort(host, port) + ": ";
    // Resolved as the server library resolves it, so every service takes the
    // same addresses and refuses the same ones.
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        bound.problem = where + (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        return bound;
    }
    int lastErrno = EADDRNOTAVAIL;
    for (const addrinfo* a = found; a != nullptr && bound.fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        setListeningOptions(fd);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            lastErrno = errno;
            ::close(fd);
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        bound.port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        bound.fd = fd;
    }
    ::freeaddrinfo(found);
    if (bound.fd < 0) bound.problem = where + std::strerror(lastErrno);
    return bound;
}

bool startListening(BoundSocket& bound, int backlog) {
    if (bound.fd < 0) return false;
    if (::listen(bound.fd, backlog) == 0) return true;
    const int why = errno;
    ::close(bound.fd);
    bound.fd = -1;
    bound.problem = "cannot listen on " + hostAndPort(bound.host, bound.port) + ": " + std::strerror(why);
    return false;
}

BoundSocket listenSocket(const std::string& host, int port, int backlog, int family) {
    BoundSocket bound = bindSocket(host, port, family);
    startListening(bound, backlog);
    return bound;
}

std::string listenProblem(const std::string& host, int port, int family) {
    BoundSocket bound = listenSocket(host, port, 1, family);
    if (bound.fd < 0) return bound.problem;
    ::close(bound.fd);
    // Free again by now: the server library's own bind or listen lost a race.
    return "cannot listen on " + hostAndPort(host, port) + ": the address was taken meanwhile";
}

namespace {

// An overlay is a string table, which the application reads up to this.
constexpr std::uint64_t kMaxOverlayBytes = 16u << 20;

std::string describe(const std::string& path, std::error_code error) {
    if (error == std::errc::file_exists) {
        const std::string there = platform::notRegularFile(path);
        if (!there.empty()) return there;
    }
    // A mistyped folder is the usual cause.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
        return "there is no folder " + platform::escapedControls(folder.string());
    return error.message();
}

// The whole content of an open regular file, or the words of why not.
std::optional<std::string> readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::strerror(errno);
        if (got == 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxOverlayBytes) return "it is larger than 16 MiB";
    }
}

// Takes the file's advisory lock, waiting for another program's adding to
// end; false when it is held past that (by something that is no service).
bool lock(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::atomic<void (*)(const std::string&)> gOverlayCreationHook{nullptr};

// addToOverlay's work; `made` is the empty file it put where there was
// nothing, if it did.
std::optional<std::string> addEntries(const std::string& path, std::string_view entries, ino_t& made) {
    // Each pass ends in a write, or starts again when another program put a
    // new file in the place meanwhile (whose entries must stay).
    for (int pass = 0; pass < 100; ++pass) {
        const std::string there = platform::notRegularFile(path);
        if (!there.empty()) return there;
        // Never waits: a FIFO or a device that turns up meanwhile opens at
        // once, and is refused below.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) return describe(path, std::error_code(errno, std::generic_category()));
            // Nothing there: an empty file takes the place (unless another
            // program's came first), to be locked and written as any other.
            if (const auto hook = gOverlayCreationHook.load()) hook(path);
            const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (created < 0 && errno != EEXIST) return describe(path, std::error_code(errno, std::generic_category()));
            if (created >= 0) {
                struct stat info {};
                if (::fstat(created, &info) == 0) made = info.st_ino;
                ::close(created);
            }
            continue;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            const std::string now = platform::notRegularFile(path);
            return now.empty() ? "it is no regular file" : now;
        }
        if (!lock(fd)) {
            ::close(fd);
            return "another program holds it locked";
        }
        // The lock is on the file that was there; one that took its place
        // while this waited is read afresh.
        struct stat current {};
        if (::lstat(path.c_str(), &current) != 0 || current.st_dev != opened.st_dev ||
            current.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        std::string text;
        if (std::optional<std::string> problem = readAll(fd, text)) {
            ::close(fd);
            return problem;
        }
        text.append(entries);
        const std::error_code written =
            platform::writeFileAtomically(path, text, 0644, platform::Replacing::RegularFileOnly);
        ::close(fd);  // lets the next program in, to the file just written
        if (written) return describe(path, written);
        return std::nullopt;
    }
    return "it kept being replaced by another program";
}

}  // namespace

std::optional<std::string> addToOverlay(const std::string& path, std::string_view entries) {
    ino_t made = 0;
    std::optional<std::string> problem = addEntries(path, entries, made);
    // What failed leaves nothing where there was nothing: the empty file this
    // made goes, unless another program has written its entries there since.
    struct stat now {};
    if (problem && made != 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == made && now.st_size == 0)
        ::unlink(path.c_str());
    return problem;
}

void setOverlayCreationHook(void (*hook)(const std::string& path)) { gOverlayCreationHook = hook; }

bool addToOverlay(const CommandLine& line, const std::string& path, std::string_view entries) {
    const std::optional<std::string> problem = addToOverlay(path, entries);
    if (!problem) return true;
    line.refuse("--strings-overlay", path, *problem);
    return false;
}

}  // namespace localservice
