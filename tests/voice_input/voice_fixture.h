// Shared arrangements of the voice-input tests: a fresh home, a reachable
// network, the speech library kept on this machine, and a local recognition
// server whose replies carry the request's auth record back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/foundation/value.h"
#include "platform/media/microphone.h"
#include "platform/net/reachability_service.h"
#include "speech/vsc/sessions/assist.h"
#include "tests/fakes/recognition/recognition_server.h"
#include "tests/support/temp_home.h"

namespace voicetest {

// Builds canned recognition replies and the fixture that serves them. A test passes initParam to
// the code it drives, which points it at the local server, and answerWith decides what that server
// returns to each command. SetUp changes process-wide state such as the main run loop and the
// reachability provider, so TearDown has to put it back for later tests.
inline fakes::RecognitionReply replyTo(const fakes::RecognitionRequest& r,
                                       std::vector<std::pair<std::string, std::string>> params,
                                       std::vector<fakes::VsspPart> parts = {}) {
    fakes::RecognitionReply reply;
    reply.params = std::move(params);
    if (r.has_param("key")) reply.params.push_back({"key", r.param("key")});
    reply.parts = std::move(parts);
    return reply;
}

inline fakes::VsspPart resultPart(const std::string& text) { return {"binary/recresult+plain", "", text}; }

// One structured dictation line of a single word.
inline std::string wordLine(const std::string& word) {
    // The word is pasted in as it is, so it must be text that needs no JSON escaping.
    return "{\"ws\":[{\"cw\":[{\"w\":\"" + word + "\",\"sc\":90}]}]}";
}

inline std::vector<int16_t> samplesOf(const std::string& fixture) {
    // A file that can't be opened gives an empty vector, not a failure here.
    std::ifstream f(std::string(VOICE_FIXTURES) + "/" + fixture, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();
    std::vector<int16_t> samples(bytes.size() / 2);
    // Reads low byte first whatever the host's order: 0x34 0x12 gives 0x1234. The uint8_t casts
    // keep a low byte of 0x80 or more from sign-extending over the high one.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint8_t)bytes[2 * i + 1] << 8);
    return samples;
}

class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunLoop::main().reset();
        mast_set_seed_servers("");
        mast_set_service_port(1);
        // Flags are set before the provider is installed, so nobody can see it in another state.
        reach_->setFlags("0.0.0.0", platform::kReachabilityReachable);
        previous_ = platform::setReachabilityProvider(reach_);
        platform::MicrophoneSource::setAudioFiles({});
        platform::MicrophoneSource::setRefuses(false);
    }
    void TearDown() override {
        // Workers that let go of a recognizer last hand it to the main loop.
        platform::waitForBackgroundThreads();
        // Must follow the wait, so that work posted by finishing threads is already queued; the
        // fixture's members still exist at this point.
        platform::RunLoop::main().runFor(platform::Duration::zero());
        platform::setReachabilityProvider(previous_);
        mast_set_service_port(80);
        mast_set_seed_servers(nullptr);
        platform::MicrophoneSource::setRefuses(false);
        platform::MicrophoneSource::setStalls(false);
        platform::RunLoop::main().reset();
    }
    // `more` is appended directly and needs its own leading comma, as in ",usr=a".
    std::string initParam(const std::string& more = "") const {
        return "server_url=http://127.0.0.1:" + std::to_string(server_.port()) +
               "/index.htm,appid=0badc0de,timeout=5000,search_best_url=0" + more;
    }
    // Answers every command with success, and polls with `results` in turn
    // (rss 0 for all but the last, which is rss 5); nothing while `holdResults`.
    void answerWith(std::vector<std::string> results) {
        // Shared ownership keeps the list and position alive after this method returns, and copies
        // of the handler advance one common counter.
        auto queue = std::make_shared<std::vector<std::string>>(std::move(results));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        server_.set_handler([this, queue, next](const fakes::RecognitionRequest& r) {
            // A held poll returns before the counter moves, so no result is lost while holding.
            if (r.param("cmd") != "grs" || holdResults_.load()) {
                if (r.param("cmd") == "grs") return replyTo(r, {{"ret", "0"}, {"rss", "2"}});
                return replyTo(r, {{"ret", "0"}});
            }
            // With results {"a", "", "b"} the polls give a with rss 0, no part with rss 0, b with
            // rss 5, then rss 5 alone. An empty list gives rss 5 at once.
            size_t n = next->fetch_add(1);
            if (n >= queue->size()) return replyTo(r, {{"ret", "0"}, {"rss", "5"}});
            bool last = n + 1 == queue->size();
            std::vector<fakes::VsspPart> parts;
            if (!(*queue)[n].empty()) parts.push_back(resultPart((*queue)[n]));
            return replyTo(r, {{"ret", "0"}, {"rss", last ? "5" : "0"}}, parts);
        });
    }

    // Members are destroyed in reverse order, so the home outlives the server.
    testsupport::TempHome home_;
    fakes::RecognitionServer server_;
    std::atomic<bool> holdResults_{false};
    std::shared_ptr<platform::FakeReachabilityProvider> reach_ = std::make_shared<platform::FakeReachabilityProvider>();
    std::shared_ptr<platform::ReachabilityProvider> previous_;
};

}  // namespace voicetest
