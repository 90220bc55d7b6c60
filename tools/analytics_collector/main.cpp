// analytics_collector: runs the local analytics collector until it is ended.
//
//   analytics_collector [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--dump FOLDER]
//
// Prints "analytics collector listening on http://HOST:PORT" once it accepts
// uploads, then one line per upload. With --strings-overlay it appends the
// "STAT_ENDPOINT" entry that points the application's uploads at it; with
// --dump it writes each upload's JSON to FOLDER/upload-N.json.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/analytics_collector/analytics_collector.h"

int main(int argc, char** argv) {
    collector::AnalyticsCollector::Options options;
    std::string overlayPath;
    std::string dumpFolder;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc || (arg != "--host" && arg != "--port" && arg != "--strings-overlay" && arg != "--dump")) {
            std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port N] [--strings-overlay FILE] [--dump FOLDER]\n",
                         argv[0]);
            return 2;
        }
        std::string value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "%s: bad port %s\n", argv[0], value.c_str());
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--dump") {
            dumpFolder = value;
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
    auto c = collector::AnalyticsCollector::start(options, &error);
    if (!c) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    if (!overlayPath.empty()) {
        std::ofstream overlay(overlayPath, std::ios::app);
        overlay << "\"STAT_ENDPOINT\" = \"" << c->endpoint() << "\";\n";
        if (!overlay) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], overlayPath.c_str());
            return 1;
        }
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
