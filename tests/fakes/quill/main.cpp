// quill_service: runs the local stand-in for the Quill OpenAPI service until
// it is ended.
//
//   quill_service [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--scenario NAME]
//
// Prints "quill service listening on http://HOST:PORT" once it accepts
// requests. With --strings-overlay it appends the "QUILL_API_BASE" entry that
// points the application's Quill sign-in at it. --scenario picks an error
// shape (see --help); "ok" by default.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fakes/quill/quill_service.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port N] [--strings-overlay FILE] [--scenario NAME]\nscenarios:",
                 program);
    for (const auto& n : fakes::quillScenarioNames()) std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fakes::QuillService::Options options;
    std::string overlayPath;
    fakes::QuillScenario scenario = fakes::QuillScenario::Ok;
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
            if (!fakes::quillScenarioFromName(value, &scenario)) return usage(argv[0]);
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
    auto service = fakes::QuillService::start(options, &error);
    if (!service) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    service->setScenario(scenario);
    if (!overlayPath.empty()) {
        std::ofstream overlay(overlayPath, std::ios::app);
        overlay << "\"QUILL_API_BASE\" = \"" << service->apiBase() << "\";\n";
        if (!overlay) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], overlayPath.c_str());
            return 1;
        }
    }
    std::printf("quill service listening on %s\n", service->apiBase().substr(0, service->apiBase().size() - 1).c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    service->stop();
    return 0;
}
