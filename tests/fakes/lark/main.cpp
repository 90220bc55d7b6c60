// lark_service: runs the local stand-in for the Lark API service until
// it is ended.
//
//   lark_service [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--scenario NAME]
//
// Prints "lark service listening on http://HOST:PORT" once it accepts
// requests. With --strings-overlay it appends the "LARK_API_BASE" entry that
// points the application's Lark sign-in at it. --scenario picks an error
// shape (see --help); "ok" by default.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fakes/lark/lark_service.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port N] [--strings-overlay FILE] [--scenario NAME]\nscenarios:",
                 program);
    for (const auto& n : fakes::larkScenarioNames()) std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fakes::LarkService::Options options;
    std::string overlayPath;
    fakes::LarkScenario scenario = fakes::LarkScenario::Ok;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc || (arg != "--host" && arg != "--port" && arg != "--strings-overlay" && arg != "--scenario"))
            return usage(argv[0]);
        std::string value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) return usage(argv[0]);
            options.port = static_cast<int>(port);
        } else if (arg == "--scenario") {
            if (!fakes::larkScenarioFromName(value, &scenario)) return usage(argv[0]);
        } else {
            overlayPath = value;
        }
    }

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto service = fakes::LarkService::start(options, &error);
    if (!service) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    service->setScenario(scenario);
    if (!overlayPath.empty()) {
        std::ofstream overlay(overlayPath, std::ios::app);
        overlay << "\"LARK_API_BASE\" = \"" << service->apiBase() << "\";\n";
        if (!overlay) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], overlayPath.c_str());
            return 1;
        }
    }
    std::printf("lark service listening on %s\n", service->apiBase().substr(0, service->apiBase().size() - 1).c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    service->stop();
    return 0;
}
