#pragma once
// The program around a local sign-in service stand-in, for local runs:
//
//   NAME [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--scenario NAME] [--check]
//   NAME --scenarios
//
// Prints "<what> listening on http://HOST:PORT" once the service accepts
// requests. With --strings-overlay it appends the entry that points the
// application's sign-in at it. --scenario picks a reply shape; --scenarios
// lists them, one a line (the one list scripts/run and the tests take).
// --check judges the options and starts nothing. Runs until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/text.h"

namespace fakes {

struct SignInProgram {
    const char* what;        // "quill service"
    const char* overlayKey;  // the string table entry the application reads
    std::vector<std::string> scenarios;
    // Takes the scenario's name; false for a name it does not know.
    std::function<bool(const std::string&)> pickScenario;
    // Starts the service; its API base address ("http://HOST:PORT/"), or
    // empty with *error set.
    std::function<std::string(const std::string& host, int port, std::string* error)> start;
    std::function<void()> stop;
};

inline int runSignInProgram(int argc, char** argv, const SignInProgram& program) {
    std::string scenarios;
    for (const auto& n : program.scenarios) scenarios += (scenarios.empty() ? "" : " ") + n;
    auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s [--host ADDRESS] [--port N] [--strings-overlay FILE] [--scenario NAME] [--check]\n"
                     "       %s --scenarios\nscenarios: %s\n",
                     argv[0], argv[0], scenarios.c_str());
        return 2;
    };
    std::string host = "127.0.0.1";
    int port = 0;
    std::string overlayPath;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--scenarios" && argc == 2) {
            for (const auto& n : program.scenarios) std::printf("%s\n", n.c_str());
            return 0;
        }
        if (arg == "--check") {
            checkOnly = true;
            continue;
        }
        if (i + 1 >= argc || (arg != "--host" && arg != "--port" && arg != "--strings-overlay" && arg != "--scenario"))
            return usage();
        std::string value = argv[++i];
        if (arg == "--host") {
            host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || number < 0 || number > 65535) return usage();
            port = static_cast<int>(number);
        } else if (arg == "--scenario") {
            if (!program.pickScenario(value)) {
                std::fprintf(stderr, "%s: the scenario %s is none of: %s\n", argv[0],
                             platform::quotedText(value).c_str(), scenarios.c_str());
                return 2;
            }
        } else {
            overlayPath = value;
        }
    }
    if (checkOnly) return 0;

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    const std::string base = program.start(host, port, &error);
    if (base.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    if (!overlayPath.empty()) {
        std::ofstream overlay(overlayPath, std::ios::app);
        overlay << "\"" << program.overlayKey << "\" = \"" << base << "\";\n";
        if (!overlay) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], overlayPath.c_str());
            return 1;
        }
    }
    std::printf("%s listening on %s\n", program.what, base.substr(0, base.size() - 1).c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    program.stop();
    return 0;
}

// The program around `Service` (its Options with host and port, start,
// setScenario, apiBase and stop), whose scenarios start at Scenario::Ok.
template <class Service, class Scenario>
int runSignInService(int argc, char** argv, const char* what, const char* overlayKey,
                     std::vector<std::string> scenarioNames, bool (*scenarioFromName)(const std::string&, Scenario*)) {
    std::unique_ptr<Service> service;
    Scenario scenario = Scenario::Ok;
    SignInProgram program{
        what,
        overlayKey,
        std::move(scenarioNames),
        [&](const std::string& name) { return scenarioFromName(name, &scenario); },
        [&](const std::string& host, int port, std::string* error) {
            typename Service::Options options;
            options.host = host;
            options.port = port;
            service = Service::start(options, error);
            if (!service) return std::string();
            service->setScenario(scenario);
            return service->apiBase();
        },
        [&] { service->stop(); },
    };
    return runSignInProgram(argc, argv, program);
}

}  // namespace fakes
