#pragma once
// The program around a local sign-in service stand-in, for local runs:
//
//   NAME [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--scenario NAME] [--check]
//   NAME --scenarios
//
// Prints "<what> listening on http://HOST:PORT" once the service accepts
// requests on HOST (see tools/service_program for its refusals). With
// --strings-overlay it adds the entry that points the application's sign-in
// at it. --scenario picks a reply shape; --scenarios
// lists them, one a line (the one list scripts/run and the tests take).
// --check judges the options and starts nothing. Runs until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/text.h"
#include "tools/service_program/service_program.h"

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
    if (argc == 2 && std::string(argv[1]) == "--scenarios") {
        for (const auto& n : program.scenarios) std::printf("%s\n", n.c_str());
        return 0;
    }
    const localservice::CommandLine line(argc, argv,
                                         "[--host ADDRESS] [--port N] [--strings-overlay FILE] [--scenario NAME] "
                                         "[--check]\n       " +
                                             std::string(argv[0]) + " --scenarios\nscenarios: " + scenarios);
    std::string host = "127.0.0.1";
    int port = 0;
    std::string overlayPath;
    bool checkOnly = false;
    std::optional<std::string> unknownScenario;
    const std::optional<int> ended =
        line.read({"--host", "--port", "--strings-overlay", "--scenario"},
                  [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
                      if (option == "--host") {
                          return localservice::readHost(value, host);
                      } else if (option == "--port") {
                          return localservice::readPort(value, port);
                      } else if (option == "--scenario") {
                          if (!program.pickScenario(value)) unknownScenario = value;
                      } else if (option == "--check") {
                          checkOnly = true;
                      } else {
                          overlayPath = value;
                      }
                      return std::nullopt;
                  },
                  {"--check"});
    if (ended) return *ended;
    // In the words scripts/run passes on for its scenario settings.
    if (unknownScenario)
        return line.refuse("the scenario " + platform::quotedText(*unknownScenario) + " is none of: " + scenarios);
    if (checkOnly) return 0;

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    const std::string base = program.start(host, port, &error);
    if (base.empty()) return line.refuse(error);
    if (!overlayPath.empty() &&
        !localservice::addToOverlay(line, overlayPath,
                                    "\"" + std::string(program.overlayKey) + "\" = \"" + base + "\";\n")) {
        program.stop();
        return localservice::kRefused;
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
