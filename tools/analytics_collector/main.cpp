// analytics_collector: runs the local analytics collector until it is ended.
//
//   analytics_collector [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--dump FOLDER]
//
// Prints "analytics collector listening on http://HOST:PORT" once it accepts
// uploads on HOST (see tools/service_program for its refusals), then one line
// per upload. With --strings-overlay it adds the "STAT_ENDPOINT" entry that
// points the application's uploads at it; with --dump it writes each upload's
// JSON to FOLDER/upload-N.json, and an upload whose file cannot be written is
// answered 500 and its line says why. A folder that is not there, or takes no
// new file, is refused at start.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/foundation/files.h"
#include "tools/analytics_collector/analytics_collector.h"
#include "tools/service_program/service_program.h"

namespace {

// Why uploads cannot be written into `folder`, or nothing. Whether it takes a
// new file is tried with one (made and removed at once), since permission
// bits alone do not tell.
std::optional<std::string> dumpFolderProblem(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? "there is no such folder" : "it cannot be used: " + std::string(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    const std::error_code probe = platform::tryNewFileIn(folder);
    // A folder that takes no new file (/proc) answers that no such file exists.
    if (probe == std::errc::no_such_file_or_directory) return "nothing can be written in it: it takes no new files";
    if (probe) return "nothing can be written in it: " + probe.message();
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    collector::AnalyticsCollector::Options options;
    std::string overlayPath;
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
                          options.dumpFolder = value;
                          return dumpFolderProblem(value);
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
    c->setOnUpload([](const collector::Upload& u) {
        std::printf("upload %d: %zu bytes%s, answered %d%s\n", u.number, u.body.size(),
                    u.json ? (", " + std::to_string(u.json->size()) + " bytes of JSON").c_str() : ", not gzip",
                    u.status, u.dumpProblem.empty() ? "" : (": " + u.dumpProblem).c_str());
        std::fflush(stdout);
    });
    std::printf("analytics collector listening on %s\n", c->endpoint().c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    c->stop();
    return 0;
}
