// recognition_service: runs the local stand-in for the speech recognition
// service until it is ended. Every session it hears ends with one
// recognised sentence: once the last audio block has arrived, the next
// result poll answers the text as a structured dictation result.
//
//   recognition_service [--host 127.0.0.1] [--port N] [--strings-overlay FILE] [--text TEXT]
//                       [--hold-until FILE]
//
// With --hold-until the result is held back (polls answer that it is not
// ready) until FILE exists: a walkthrough looks at the dialog while it waits.
//
// Prints "recognition service listening on http://HOST:PORT" once it accepts
// requests on HOST (see tools/service_program for its refusals). With
// --strings-overlay it adds the "VOX_SERVER_URL" entry that points the
// application's voice input at it.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/fakes/recognition/recognition_server.h"
#include "tools/service_program/service_program.h"

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if ((unsigned char)c < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

fakes::RecognitionReply answer(const fakes::RecognitionRequest& r, std::vector<std::pair<std::string, std::string>> p,
                               std::vector<fakes::VsspPart> parts = {}) {
    fakes::RecognitionReply reply;
    reply.params = std::move(p);
    // The reply carries the request's auth record back, as the service does.
    if (r.has_param("key")) reply.params.push_back({"key", r.param("key")});
    reply.parts = std::move(parts);
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", overlayPath, text = "附近的咖啡", holdUntil;
    int port = 0;
    const localservice::CommandLine line(
        argc, argv, "[--host ADDRESS] [--port N] [--strings-overlay FILE] [--text TEXT] [--hold-until FILE]");
    const std::optional<int> ended = line.read(
        {"--host", "--port", "--strings-overlay", "--text", "--hold-until"},
        [&](const std::string& option, const std::string& value) -> std::optional<std::string> {
            if (option == "--host") {
                return localservice::readHost(value, host, "the speech library reaches its service over IPv4 only");
            } else if (option == "--port") {
                return localservice::readPort(value, port);
            } else if (option == "--text") {
                text = value;
            } else if (option == "--hold-until") {
                holdUntil = value;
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

    // What the handler uses lives longer than the server, whose workers may
    // still run the handler until it is stopped (below).
    std::atomic<bool> heardAll{false};
    const std::string result = "{\"ws\":[{\"cw\":[{\"w\":" + jsonString(text) + ",\"sc\":90}]}]}";
    std::unique_ptr<fakes::RecognitionServer> listening;
    try {
        listening = std::make_unique<fakes::RecognitionServer>(host, true, port);
    } catch (const std::exception& e) {
        return line.refuse(e.what());
    }
    fakes::RecognitionServer& server = *listening;
    server.set_handler([&](const fakes::RecognitionRequest& r) {
        const std::string cmd = r.param("cmd");
        std::fprintf(stderr, "%s %s\n", cmd.c_str(), cmd == "auw" ? r.param("aus").c_str() : "");
        if (cmd == "ssb") heardAll = false;
        if (cmd == "auw" && (r.param("aus") == "4" || r.param("aus") == "5")) heardAll = true;
        if (cmd == "grs") {
            std::error_code absent;
            const bool held = !holdUntil.empty() && !std::filesystem::exists(holdUntil, absent);
            if (!heardAll.load() || held) return answer(r, {{"ret", "0"}, {"rss", "2"}});
            heardAll = false;
            return answer(r, {{"ret", "0"}, {"rss", "5"}}, {{"binary/recresult+plain", "", result}});
        }
        return answer(r, {{"ret", "0"}});
    });
    const std::string url = localservice::httpBase(host, server.port());
    // The speech library's server-list seeds: this machine, never the built-in ones.
    if (!overlayPath.empty() &&
        !localservice::addToOverlay(
            line, overlayPath,
            "\"VOX_SERVER_URL\" = \"" + url + "/index.htm\";\n\"VOX_SEED_SERVERS\" = \"" + host + "\";\n"))
        return localservice::kRefused;
    std::printf("recognition service listening on %s\n", url.c_str());
    std::fflush(stdout);
    int signo = 0;
    sigwait(&ending, &signo);
    // The server joins its workers before the state they use goes away.
    listening.reset();
    return 0;
}
