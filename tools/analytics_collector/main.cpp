// analytics_collector: runs the local analytics collector until it is ended.
//
//   analytics_collector [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--dump FOLDER]
//
// Prints "analytics collector listening on http://HOST:PORT" once it accepts
// uploads on HOST (see tools/service_program for its refusals), then one line
// per upload. With --strings-overlay it adds the "STAT_ENDPOINT" entry that
// points the application's uploads at it; with --dump it writes each upload's
// JSON to FOLDER/upload-N.json.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "tools/analytics_collector/analytics_collector.h"
#include "tools/service_program/service_program.h"

int main(int argc, char** argv) {
    collector::AnalyticsCollector::Options options;
    std::string overlayPath;
    std::string dumpFolder;
    const localservice::CommandLine line(argc, argv,
                                         "[--host ADDRESS] [--port N] [--strings-overlay FILE] [--dump FOLDER]");
    const std::optional<int> ended =
        line.read({"--host", "--port", "--strings-overlay", "--dump"},
                  [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
                      if (option == "--host") {
                          return localservice::readHost(value, options.host);
                      } else if (option == "--port") {
                          return localservice::readPort(value, options.port);
                      } else if (option == "--dump") {
                          dumpFolder = value;
                      } else {
                          overlayPath = value;
                      }
                      return std::nullopt;
                  });
    if (ended) return *ended;

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    auto c = collector::AnalyticsCollector::start(options, &error);
    if (!c) return line.refuse(error);
    if (!overlayPath.empty() &&
        !localservice::addToOverlay(line, overlayPath, "\"STAT_ENDPOINT\" = \"" + c->endpoint() + "\";\n")) {
        c->stop();
        return localservice::kRefused;
    }
    int count = 0;
    c->setOnUpload([&count, &dumpFolder](const collector::Upload& u) {
        if (!dumpFolder.empty() && u.json)
            std::ofstream(dumpFolder + "/upload-" + std::to_string(count + 1) + ".json") << *u.json;
        std::printf("upload %d: %zu bytes%s, answered %d\n", ++count, u.body.size(),
                    u.json ? (", " + std::to_string(u.json->size()) + " bytes of JSON").c_str() : ", not gzip",
                    u.status);
        std::fflush(stdout);
    });
    std::printf("analytics collector listening on %s\n", c->endpoint().c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    c->stop();
    return 0;
}
