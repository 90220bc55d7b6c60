// community_service: runs the local community service until it is ended.
//
//   community_service [--host 127.0.0.1] [--port N] [--fixtures FILE] [--strings-overlay FILE]
//                     [--max-body BYTES] [--deadline SECONDS] [--max-connections-per-client N]
//
// Prints "community service listening on http://HOST:PORT" once it accepts
// requests; with --strings-overlay it first writes the string table that
// points every community server address at it (CORVANE_STRINGS_OVERLAY).
//
// Status 2, with one line saying why, when it cannot start from what it was
// given (an option, the fixtures, the address); 0 once SIGINT, SIGTERM or
// SIGHUP ended it. Nothing before the wait for those signals waits on
// anything outside (the fixtures are read by a reader that refuses a FIFO or
// a device at once), so a signal that comes while it starts ends it as soon
// as the start is through.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/community_service/community_service.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--host ADDRESS] [--port N] [--fixtures FILE] [--strings-overlay FILE]\n"
                 "          [--max-body BYTES] [--deadline SECONDS] [--max-connections-per-client N]\n",
                 program);
    return 2;
}

// A whole number within [low, high], digits only.
bool readNumber(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoll(text);
    return out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    community::CommunityService::Options options;
    std::string overlayPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        }
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string value = argv[++i];
        long long number = 0;
        if (arg == "--port") {
            if (!readNumber(value, 0, 65535, number)) {
                std::fprintf(stderr, "%s: bad port %s\n", argv[0], value.c_str());
                return 2;
            }
            options.port = static_cast<int>(number);
        } else if (arg == "--max-body") {
            if (!readNumber(value, 1, 1ll << 40, number)) {
                std::fprintf(stderr, "%s: bad body limit %s (a number of bytes)\n", argv[0], value.c_str());
                return 2;
            }
            options.maxBodyBytes = static_cast<std::size_t>(number);
        } else if (arg == "--deadline") {
            if (!readNumber(value, 1, 3600, number)) {
                std::fprintf(stderr, "%s: bad deadline %s (whole seconds, 1 to 3600)\n", argv[0], value.c_str());
                return 2;
            }
            options.requestDeadline = std::chrono::seconds(number);
        } else if (arg == "--max-connections-per-client") {
            if (!readNumber(value, 1, 1000000, number)) {
                std::fprintf(stderr, "%s: bad connection cap %s (1 to 1000000)\n", argv[0], value.c_str());
                return 2;
            }
            options.maxConnectionsPerClient = static_cast<std::size_t>(number);
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--fixtures") {
            options.fixturesPath = value;
        } else if (arg == "--strings-overlay") {
            overlayPath = value;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            return usage(argv[0]);
        }
    }

    // The service's threads inherit this mask, so only sigwait below sees the
    // signals that end the program.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    std::string error;
    auto service = community::CommunityService::start(options, &error);
    if (!service) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    if (!overlayPath.empty() && !service->writeStringsOverlay(overlayPath, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::printf("community service listening on %s\n", service->baseUrl().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&ending, &signal);
    service->stop();
    return 0;
}
