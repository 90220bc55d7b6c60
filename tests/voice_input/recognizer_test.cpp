// The recognizer against a local recognition server: a spoken session that
// returns text, sessions without results, cancels, a session after the
// process's stop, the start refusals, the failures that end a session at
// once, and the recording time limits on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "speech/Source/ASR/Engine/vox_recognizer.h"
#include "speech/Source/other/vox_process_owner.h"
#include "speech/vsc/port/isp_thread.h"
#include "tests/voice_input/voice_fixture.h"

namespace voicetest {
namespace {

struct Listener : VoxRecognizerDelegate {
    std::mutex mutex;
    std::vector<int> states;
    std::vector<int> ends;
    std::vector<std::string> names;
    void onVoxRecognizerState(int s) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(s);
    }
    void onVoxRecognizerASREndState(int code) override {
        std::lock_guard<std::mutex> lock(mutex);
        ends.push_back(code);
        platform::RunLoop::main().wakeUp();
    }
    void onVoxRecognizerResult(const platform::Value& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < r.size(); ++i) names.push_back(r.at(i)["NAME"].asString());
    }
    size_t endCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends.size();
    }
};

class RecognizerTest : public VoiceTest {
protected:
    std::shared_ptr<VoxRecognizer> make(const std::string& engine, const std::string& param = "") {
        auto r = std::make_shared<VoxRecognizer>(param.empty() ? initParam() : param);
        r->setDelegate(listener_);
        r->setEngine(engine, "", "");
        r->setSampleRate(16000);
        return r;
    }
    // Until the recognizer's session with the service has begun.
    static bool waitForSession(VoxRecognizer& r) {
        return platform::runUntil([&] { return r.imp().clientEngine().isSession(); }, platform::fromSeconds(30));
    }
    bool waitForEnd(size_t count = 1) {
        return platform::runUntil([&] { return listener_->endCount() >= count; }, platform::fromSeconds(30));
    }
    std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(RecognizerTest, ASpokenSessionReturnsItsText) {
    answerWith({wordLine("附近") + "\n" + wordLine("的店"), wordLine("。")});
    auto r = make("sms");
    ASSERT_TRUE(r->start());
    EXPECT_TRUE(r->state() == VRRecordingState || r->state() == VRInitState);
    ASSERT_TRUE(waitForSession(*r));
    EXPECT_EQ(r->state(), VRRecordingState);
    EXPECT_FALSE(r->start());  // a session is open
    auto samples = samplesOf("utterance_16k.raw");
    r->imp().recorder().queue()->feed(samples.data(), samples.size());
    r->stop();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(listener_->ends, (std::vector<int>{0}));
    // Each result carries only what its line adds: a host that puts them one
    // after the other reads "附近的店。".
    EXPECT_EQ(listener_->names, (std::vector<std::string>{"附近", "的店", "。"}));
    EXPECT_GT(r->getUpflow(), 1000);
    EXPECT_GT(r->getDownflow(), 0);
    // The audio went out, coded, and the session was closed.
    size_t audio = 0;
    bool ended = false;
    std::string params;
    for (const auto& q : server_.requests()) {
        if (q.param("cmd") == "ssb") params = q.param("ent") + "," + q.param("sub");
        if (q.param("cmd") == "auw")
            for (const auto& p : q.parts) audio += p.body.size();
        ended = ended || q.param("cmd") == "sse";
    }
    EXPECT_EQ(params, "sms16k,iat");
    EXPECT_GT(audio, 0u);
    EXPECT_TRUE(ended);
    EXPECT_EQ(r->state(), VREndState);

    // A second session reuses the open library: it begins at once.
    answerWith({""});
    ASSERT_TRUE(r->start());
    EXPECT_TRUE(r->imp().clientEngine().isSession());
    r->stop();
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(listener_->ends.back(), 103);  // nothing recognised
    EXPECT_EQ(listener_->names.size(), 3u);
}

TEST_F(RecognizerTest, UnusableResultsEndTheSessionWithoutAResultCall) {
    struct Case {
        const char* what;
        std::string result;
        bool libraryError;  // else "nothing recognised" (103)
    } cases[] = {
        // Larger than the library takes in one reply: its own error, not 103.
        {"oversized", wordLine(std::string(40000, 'a')), true},
        {"not UTF-8", wordLine("\xff\xfe\xfd"), false},
    };
    for (const auto& c : cases) {
        listener_ = std::make_shared<Listener>();
        answerWith({c.result});
        auto r = make("sms");
        ASSERT_TRUE(r->start());
        ASSERT_TRUE(waitForSession(*r));
        auto samples = samplesOf("utterance_16k.raw");
        r->imp().recorder().queue()->feed(samples.data(), samples.size());
        r->stop();
        ASSERT_TRUE(waitForEnd()) << c.what;
        EXPECT_TRUE(listener_->names.empty()) << c.what;
        ASSERT_EQ(listener_->ends.size(), 1u) << c.what;
        if (c.libraryError)
            EXPECT_GT(listener_->ends[0], 10000) << c.what << " ended with " << listener_->ends[0];
        else
            EXPECT_EQ(listener_->ends[0], 103) << c.what;
    }
}

TEST_F(RecognizerTest, ADialogThatGoesAwayLeavesTheLibraryOpenForTheOthers) {
    // Every screen has a dialog of its own; the library is one per process.
    answerWith({wordLine("店")});
    holdResults_ = true;
    auto first = make("sms");
    auto second = make("sms");
    size_t ended = 0;
    for (auto* r : {&first, &second}) {
        ASSERT_TRUE((*r)->start());
        ASSERT_TRUE(waitForSession(**r));
        (*r)->cancel();
        ASSERT_TRUE(waitForEnd(++ended));
    }
    first.reset();
    platform::waitForBackgroundThreads();
    platform::RunLoop::main().runFor(platform::Duration::zero());
    holdResults_ = false;
    ASSERT_TRUE(second->start());
    ASSERT_TRUE(waitForSession(*second));
    auto samples = samplesOf("utterance_16k.raw");
    second->imp().recorder().queue()->feed(samples.data(), samples.size());
    second->stop();
    ASSERT_TRUE(waitForEnd(3));
    EXPECT_EQ(listener_->ends, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(listener_->names, (std::vector<std::string>{"店"}));
}

// The process's stop of the voice input ends the speech library's threads
// while the recognizer keeps the library open; the next voice input starts
// them again.
TEST_F(RecognizerTest, TheVoiceInputAfterTheProcessStopWorksAgain) {
    answerWith({wordLine("店")});
    holdResults_ = true;
    auto r = make("sms");
    ASSERT_TRUE(r->start());
    ASSERT_TRUE(waitForSession(*r));
    r->cancel();
    ASSERT_TRUE(waitForEnd());
    voxStopVoiceInput();
    EXPECT_EQ(ispthread_running(), 0);

    holdResults_ = false;
    ASSERT_TRUE(r->start());
    ASSERT_TRUE(waitForSession(*r));
    auto samples = samplesOf("utterance_16k.raw");
    r->imp().recorder().queue()->feed(samples.data(), samples.size());
    r->stop();
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(listener_->ends, (std::vector<int>{0, 0}));
    EXPECT_EQ(listener_->names, (std::vector<std::string>{"店"}));
}

TEST_F(RecognizerTest, AStopOrCancelRightAfterStartStands) {
    // The library opens on a worker; the command comes before it has begun.
    answerWith({wordLine("好")});
    {
        auto r = make("sms");
        ASSERT_TRUE(r->start());
        r->stop();
        ASSERT_TRUE(waitForEnd(1));  // the session began afterwards and ended with the last block
        EXPECT_EQ(listener_->ends.back(), 0);
        EXPECT_EQ(listener_->names, (std::vector<std::string>{"好"}));
    }
    {
        auto r = make("sms");
        ASSERT_TRUE(r->start());
        r->cancel();
        ASSERT_TRUE(waitForEnd(2));
        EXPECT_EQ(listener_->ends.back(), 0);
        EXPECT_EQ(r->state(), VREndState);
        EXPECT_FALSE(r->imp().clientEngine().isSession());
        EXPECT_EQ(listener_->names.size(), 1u);
    }
}

// A stop or cancel that comes just as the opening worker marks the recording
// as initialising stands: the worker's report of its mark never undoes it.
std::atomic<bool> gCancelAtTheMark{false};

void commandAtTheMark(VoxRecognizerImp& r) {
    platform::performOnMainThread(
        [&r] {
            if (gCancelAtTheMark.load())
                r.cancel();
            else
                r.stop();
        },
        true);
}

TEST_F(RecognizerTest, AStopOrCancelAsTheWorkerMarksTheOpeningStands) {
    struct Unhook {
        ~Unhook() { VoxRecognizerImp::setInitMarkHook(nullptr); }
    } unhook;
    VoxRecognizerImp::setInitMarkHook(commandAtTheMark);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        listener_ = std::make_shared<Listener>();
        gCancelAtTheMark.store(cancel);
        answerWith({wordLine("好")});
        auto r = make("sms");
        ASSERT_TRUE(r->start());
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(listener_->ends, (std::vector<int>{0}));
        EXPECT_EQ(listener_->names, cancel ? std::vector<std::string>{} : std::vector<std::string>{"好"});
        EXPECT_EQ(r->state(), VREndState);
        EXPECT_FALSE(r->imp().recorder().isRecording());
    }
}

TEST_F(RecognizerTest, CancelWhileWaitingEndsWithoutResults) {
    answerWith({wordLine("late")});
    holdResults_ = true;
    auto r = make("sms");
    ASSERT_TRUE(r->start());
    ASSERT_TRUE(waitForSession(*r));
    r->stop();
    EXPECT_EQ(r->state(), VRRecordStopState);
    r->cancel();
    EXPECT_EQ(r->state(), VRCancelState);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(listener_->ends, (std::vector<int>{0}));
    EXPECT_TRUE(listener_->names.empty());
    EXPECT_EQ(listener_->states.back(), VRCancelState);
}

TEST_F(RecognizerTest, CancelWhileTheLibraryOpensEndsWithZero) {
    answerWith({wordLine("x")});
    auto r = make("sms");
    ASSERT_TRUE(r->start());
    r->cancel();  // still recording or initialising: either way the session ends as cancelled
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(listener_->ends, (std::vector<int>{0}));
    EXPECT_FALSE(r->imp().recorder().isRecording());
    EXPECT_FALSE(r->imp().clientEngine().isSession());
}

TEST_F(RecognizerTest, FailuresEndTheSessionWithTheirCodes) {
    // No network: reported at once.
    reach_->setFlags("0.0.0.0", 0);
    auto r = make("sms");
    EXPECT_TRUE(r->start());
    EXPECT_EQ(listener_->ends, (std::vector<int>{101}));
    reach_->setFlags("0.0.0.0", platform::kReachabilityReachable);

    // A microphone that cannot record.
    platform::MicrophoneSource::setRefuses(true);
    EXPECT_TRUE(r->start());
    EXPECT_EQ(listener_->ends.back(), 100);
    platform::MicrophoneSource::setRefuses(false);

    // No app id: the library is never called.
    auto noId = make("sms", "server_url=http://127.0.0.1:1/index.htm");
    EXPECT_TRUE(noId->start());
    ASSERT_TRUE(waitForEnd(3));
    EXPECT_EQ(listener_->ends.back(), 109);
    EXPECT_FALSE(noId->imp().recorder().isRecording());
    EXPECT_TRUE(server_.requests().empty());
}

// A worker the system refuses fails its own session with a code the dialog
// shows, leaves no session open and no recording running, and the next
// session runs whole. Each refusal is set right before the call that starts
// the worker; the microphone hears nothing on its own, so no other worker
// starts first.
TEST_F(RecognizerTest, ARefusedWorkerEndsItsSessionWithACodeAndTheNextSessionRuns) {
    enum Before { Nothing, OpenSession, EndedSession };
    struct Case {
        const char* worker;
        Before before;
        const char* engine;
        std::function<void(VoxRecognizer&)> refusedStep;
        int endCode;
    } cases[] = {
        {"vox-init", Nothing, "sms", [](VoxRecognizer& r) { EXPECT_TRUE(r.start()); }, ASREndRecorderFailed},
        {"vox-submit", EndedSession, "sms", [](VoxRecognizer& r) { EXPECT_TRUE(r.start()); }, ASREndRecorderFailed},
        {"vox-resubmit", EndedSession, "sms", [](VoxRecognizer& r) { r.reGetData(); }, ASREndRecorderFailed},
        {"vox-upload", EndedSession, "keywordupload", [](VoxRecognizer& r) { EXPECT_TRUE(r.start()); },
         ASREndUploadFailed},
        {"vox-results", OpenSession, "sms", [](VoxRecognizer& r) { r.stop(); }, -1},  // the library's "no thread"
        {"vox-close", OpenSession, "sms", [](VoxRecognizer& r) { r.cancel(); }, 0},   // closed all the same
    };
    platform::MicrophoneSource::setStalls(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.worker);
        listener_ = std::make_shared<Listener>();
        answerWith({""});
        auto r = make("sms");
        size_t ends = 0;
        if (c.before != Nothing) {
            ASSERT_TRUE(r->start());
            ASSERT_TRUE(waitForSession(*r));
        }
        if (c.before == EndedSession) {
            r->cancel();
            ASSERT_TRUE(waitForEnd(++ends));
        }
        r->setEngine(c.engine, std::string(c.engine) == "keywordupload" ? "a\nb" : "", "");
        platform::refuseNextThreadStarts(1);
        c.refusedStep(*r);
        bool ended = waitForEnd(++ends);
        platform::refuseNextThreadStarts(0);
        if (!ended) {
            ADD_FAILURE() << "no end reported";
            continue;
        }
        EXPECT_EQ(listener_->ends.back(), c.endCode);
        EXPECT_EQ(r->state(), VREndState);
        EXPECT_FALSE(r->imp().recorder().isRecording());
        EXPECT_FALSE(r->imp().clientEngine().isSession());

        // Nothing is left half done: a spoken session afterwards returns its text.
        r->setEngine("sms", "", "");
        answerWith({wordLine("好")});
        ASSERT_TRUE(r->start());
        ASSERT_TRUE(waitForSession(*r));
        auto samples = samplesOf("utterance_16k.raw");
        r->imp().recorder().queue()->feed(samples.data(), samples.size());
        r->stop();
        ASSERT_TRUE(waitForEnd(++ends));
        EXPECT_EQ(listener_->ends.back(), 0);
        EXPECT_EQ(listener_->names, std::vector<std::string>{"好"});
    }
}

TEST_F(RecognizerTest, RecordingStopsAtTheTimeLimitOfTheEngine) {
    answerWith({wordLine("x")});
    holdResults_ = true;
    // Audio reaching the library would end the recording first (its
    // end-point detector, its buffer of a few seconds), at moments set by
    // how fast the audio reaches it: the microphone hears nothing here.
    platform::MicrophoneSource::setStalls(true);
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    for (auto [engine, limit] : {std::pair<const char*, double>{"sms", 40}, {"asr", 10}}) {
        listener_->ends.clear();
        auto r = make(engine);
        ASSERT_TRUE(r->start());
        ASSERT_TRUE(platform::runUntil([&] { return r->imp().clientEngine().isSession(); },
                                       platform::kDistantFuture - platform::now()));
        platform::RunLoop::main().runFor(platform::fromSeconds(limit - 0.5));
        EXPECT_EQ(r->state(), VRRecordingState) << engine;
        EXPECT_TRUE(r->imp().recorder().isRecording());
        platform::RunLoop::main().runFor(platform::fromSeconds(1));
        EXPECT_EQ(r->state(), VRRecordStopState) << engine;
        EXPECT_FALSE(r->imp().recorder().isRecording());
        r->cancel();
        ASSERT_TRUE(platform::runUntil([&] { return listener_->endCount() == 1; }, platform::fromSeconds(3600)));
        EXPECT_EQ(listener_->ends, (std::vector<int>{0}));
    }
    platform::MicrophoneSource::setStalls(false);
}

TEST_F(RecognizerTest, NoResultWithinThePollingLimitEndsWith102) {
    answerWith({wordLine("late")});
    holdResults_ = true;
    platform::MicrophoneSource::setStalls(true);
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto r = make("sms");
    ASSERT_TRUE(r->start());
    ASSERT_TRUE(platform::runUntil([&] { return r->imp().clientEngine().isSession(); },
                                   platform::kDistantFuture - platform::now()));
    r->stop();
    // The result poller pauses half a second on the clock after each empty
    // poll and gives up after 41 of them.
    auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int pauses = 0;
    while (listener_->endCount() == 0 && std::chrono::steady_clock::now() < realEnd) {
        if (clock.waitForWaiters(1, std::chrono::milliseconds(200))) {
            clock.advance(platform::fromSeconds(0.5));
            ++pauses;
        }
    }
    ASSERT_EQ(listener_->endCount(), 1u);
    EXPECT_EQ(listener_->ends, (std::vector<int>{102}));
    EXPECT_GE(pauses, 41);
    EXPECT_TRUE(listener_->names.empty());
}

}  // namespace
}  // namespace voicetest
