// Runs the main run loop briefly: a repeating timer, a delayed call, a
// background thread handing work to the main thread and a notification, then
// exits 0 after printing what happened in order. Its background thread runs
// once and is waited for through the registry of threads: a plain thread, as
// it never starts again.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

namespace {

const platform::TimePoint start = platform::now();

void say(const std::string& what) {
    const double t = platform::toSeconds(platform::now() - start);
    std::printf("[%6.3f s, %s] %s\n", t, platform::currentThreadName().c_str(), what.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    auto& loop = platform::RunLoop::main();
    auto& center = platform::NotificationCenter::defaultCenter();
    const int self = 0;
    int ticks = 0;
    bool heard = false;

    center.addObserver("smokeFinished", nullptr, [&](const platform::Notification& n) {
        heard = true;
        say("notification \"" + n.name + "\" received, ticks: " + n.userInfo["ticks"].stringValue());
        loop.stop();
    });

    auto timer = platform::Timer::scheduled(50ms, true, [&](platform::Timer& t) {
        say("timer fired (" + std::to_string(++ticks) + ")");
        if (ticks == 3) t.invalidate();
    });

    loop.performAfterDelay(&self, "finish", 200ms, [&] {
        say("delayed call ran; starting a background thread");
        auto worker = platform::startThread("smoke worker", [&] {
            say("background thread hands work to the main thread");
            platform::performOnMainThread(
                [&] {
                    say("main thread posts a notification");
                    center.post("smokeFinished", nullptr, platform::Value::dictionary({{"ticks", ticks}}));
                },
                false);
        });
        worker.detach();
    });

    say("running the main run loop");
    const auto result = loop.run(platform::kDefaultRunLoopMode, platform::now() + 5s);
    const bool finished = platform::waitForBackgroundThreads(std::chrono::seconds(5));
    const bool ok = heard && ticks == 3 && !timer->isValid() && finished && result == platform::RunResult::Stopped;
    say(ok ? "platform smoke test passed" : "platform smoke test FAILED");
    return ok ? 0 : 1;
}
