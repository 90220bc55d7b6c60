#pragma once
// What the local services' programs (community_service, analytics_collector,
// tile_service, quill_service, lark_service, recognition_service) share: how
// they read their options and say what they refuse, where they listen, and
// how they add their entries to a strings overlay.
//
// Refusals: one line on standard error, "PROGRAM: --OPTION "VALUE": why"
// (the value as given, quoted with its control characters escaped), and
// status 2. An unknown option, or one without its value, says so in one line
// and adds the usage.
//
// Nothing here waits on anything outside: a FIFO, device or folder named as
// the overlay is refused at once (the programs hold their ending signals back
// while they write it, so a wait there could only be ended by SIGKILL).

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localservice {

// The status of every refusal.
constexpr int kRefused = 2;

// The command line of one program: its options, each with one value.
class CommandLine {
public:
    // `usage`: what follows "usage: PROGRAM " (lines after the first start
    // with spaces of their own).
    CommandLine(int argc, char** argv, std::string usage);

    const char* program() const { return program_; }

    // Hands each option of `options` with its value, and each of `flags`
    // (options without a value) with an empty one, to `take`, which answers
    // nothing or the words of its refusal ("it is no port ..."). Nothing when
    // every option was taken, else the status to end with: 0 for --help (the
    // usage on standard output), kRefused once the refusal is said.
    std::optional<int> read(
        const std::vector<std::string>& options,
        const std::function<std::optional<std::string>(const std::string& option, const std::string& value)>& take,
        const std::vector<std::string>& flags = {}) const;

    // Says "PROGRAM: --OPTION "VALUE": why" and answers kRefused.
    int refuse(const std::string& option, const std::string& value, const std::string& why) const;
    // Says "PROGRAM: what" and answers kRefused.
    int refuse(const std::string& what) const;

private:
    int refuseWithUsage(const std::string& what) const;

    int argc_;
    char** argv_;
    const char* program_;
    std::string usage_;
};

// A whole number in [low, high] written in digits alone; nothing otherwise
// (a sign, a fraction, spaces, a number past the range).
std::optional<long long> wholeNumber(const std::string& text, long long low, long long high);

// The words of a port's refusal, or nothing with `port` set (0: a free one).
std::optional<std::string> readPort(const std::string& text, int& port);

// The words of a --host refusal, or nothing with `host` set (as given). A
// service announces where it listens, and the application connects there, so
// what names no address is refused: an empty value, one that is neither an
// address nor a host name ("127.0.0.1:8080", "[::1]"), a name that does not
// resolve, and the wildcards ("0.0.0.0", "::", or a name for them: every
// address, none to connect to). `ipv4Only`, when given, is why the service's
// peer reaches it over IPv4 alone: an IPv6 address is refused with these
// words, and a name without an IPv4 address with "it has no IPv4 address,
// and " before them. Such a service binds with AF_INET (bindSocket), so a
// name it takes ("localhost", also ::1 on many machines) puts it on the
// name's IPv4 address. A name is looked up here and again at the bind.
std::optional<std::string> readHost(const std::string& text, std::string& host, std::string_view ipv4Only = {});

// HOST:PORT as a URL writes it: an IPv6 address in brackets ("[::1]:8080").
std::string hostAndPort(const std::string& host, int port);
// "http://HOST:PORT", as hostAndPort writes it.
std::string httpBase(const std::string& host, int port);

// The one option every service's listening socket gets before its bind:
// SO_REUSEADDR alone, so a restarted service takes its port back from a
// closing connection but never shares it with a server listening there (as
// SO_REUSEPORT would). For a server library that makes its own sockets.
void setListeningOptions(int fd);

// A stream socket bound to HOST:PORT (a numeric address or a name, as the
// server library the services use resolves it; PORT 0 takes a free one),
// without SO_REUSEPORT, so a port another server listens on is refused.
// `family` AF_INET takes a name's IPv4 addresses alone, for a service whose
// peer reaches it over IPv4 only (given to readHost as `ipv4Only`). The
// caller listens on it (startListening) and closes it.
struct BoundSocket {
    int fd = -1;
    int port = 0;         // the port it got
    std::string host;     // as asked
    std::string problem;  // when fd < 0: "cannot listen on HOST:PORT: why"
};
BoundSocket bindSocket(const std::string& host, int port, int family = AF_UNSPEC);

// Listens on what bindSocket bound; false, with the socket closed and
// `problem` saying why ("cannot listen on 127.0.0.1:8080: Address already in
// use"), when it cannot. Binding is no promise of listening: another socket
// with SO_REUSEADDR may have bound the port beside this one and listened
// first, and then connections reach that one, never this.
bool startListening(BoundSocket& bound, int backlog);
// bindSocket, then startListening.
BoundSocket listenSocket(const std::string& host, int port, int backlog, int family = AF_UNSPEC);

// Why a service cannot listen on HOST:PORT, in the words listenSocket gives
// ("cannot listen on 127.0.0.1:8080: Address already in use"); for a server
// library that binds and listens by itself and does not tell why. Leaves
// nothing bound.
std::string listenProblem(const std::string& host, int port, int family = AF_UNSPEC);

// Adds `entries` (lines of a string table) to the overlay at `path`: what the
// file held, then the entries; a new file when nothing is there. The file is
// replaced whole (a temporary file, then a rename), so it holds the old
// content and the entries, or, when the write fails, the old content
// untouched. Only a regular file or nothing is replaced: a FIFO, a symbolic
// link, a device or a folder there is refused and left as it is. Several
// programs adding to one overlay at once each keep their entries: each holds
// an advisory lock on the file while it reads and replaces it. Nothing, or
// the words of the problem, which follow "...: " ("it is a folder", "there
// is no folder nodir").
std::optional<std::string> addToOverlay(const std::string& path, std::string_view entries);

// addToOverlay for the program's --strings-overlay PATH: false after its
// refusal ("PROGRAM: --strings-overlay "PATH": why").
bool addToOverlay(const CommandLine& line, const std::string& path, std::string_view entries);

// For tests: `hook` runs in addToOverlay between the look that found nothing
// at the overlay's path and the making of an empty file there, the moment in
// which another program may make the file first. Nothing by default.
void setOverlayCreationHook(void (*hook)(const std::string& path));

}  // namespace localservice
