// community_service: runs the local community service until it is ended.
//
//   community_service [--host 127.0.0.1] [--port N] [--fixtures FILE] [--strings-overlay FILE]
//                     [--max-body BYTES] [--deadline SECONDS] [--max-connections-per-client N]
//
// Prints "community service listening on http://HOST:PORT" once it accepts
// requests; with --strings-overlay it first adds to that table the entries
// that point every community server address at it (CORVANE_STRINGS_OVERLAY).
//
// Status 2, with one line saying why, when it cannot start from what it was
// given (an option, the fixtures, the address, the overlay; the words every
// local service uses, tools/service_program); 0 once SIGINT, SIGTERM or
// SIGHUP ended it. Nothing before the wait for those signals waits on
// anything outside (the fixtures are read by a reader that refuses a FIFO or
// a device at once), so a signal that comes while it starts ends it as soon
// as the start is through.

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tools/community_service/community_service.h"
#include "tools/service_program/service_program.h"

int main(int argc, char** argv) {
    community::CommunityService::Options options;
    std::string overlayPath;
    const localservice::CommandLine line(
        argc, argv,
        "[--host ADDRESS] [--port N] [--fixtures FILE] [--strings-overlay FILE]\n"
        "          [--max-body BYTES] [--deadline SECONDS] [--max-connections-per-client N]");
    const std::optional<int> ended = line.read(
        {"--host", "--port", "--fixtures", "--strings-overlay", "--max-body", "--deadline",
         "--max-connections-per-client"},
        [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
            if (option == "--port") return localservice::readPort(value, options.port);
            if (option == "--max-body") {
                const std::optional<long long> bytes = localservice::wholeNumber(value, 1, 1ll << 40);
                if (!bytes) return "it is no body limit (a whole number of bytes, 1 to 2^40)";
                options.maxBodyBytes = static_cast<std::size_t>(*bytes);
            } else if (option == "--deadline") {
                const std::optional<long long> seconds = localservice::wholeNumber(value, 1, 3600);
                if (!seconds) return "it is no deadline (whole seconds, 1 to 3600)";
                options.requestDeadline = std::chrono::seconds(*seconds);
            } else if (option == "--max-connections-per-client") {
                const std::optional<long long> cap = localservice::wholeNumber(value, 1, 1000000);
                if (!cap) return "it is no connection cap (a whole number, 1 to 1000000)";
                options.maxConnectionsPerClient = static_cast<std::size_t>(*cap);
            } else if (option == "--host") {
                // The splash goes on only once the login address's host is
                // reachable, and that check resolves IPv4 addresses alone.
                return localservice::readHost(
                    value, options.host, "the application checks the community server's reachability over IPv4 only");
            } else if (option == "--fixtures") {
                options.fixturesPath = value;
            } else {
                overlayPath = value;
            }
            return std::nullopt;
        });
    if (ended) return *ended;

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
    if (!service) return line.refuse(error);
    if (!overlayPath.empty() && !localservice::addToOverlay(line, overlayPath, service->stringsOverlay()))
        return localservice::kRefused;
    std::printf("community service listening on %s\n", service->baseUrl().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&ending, &signal);
    service->stop();
    return 0;
}
