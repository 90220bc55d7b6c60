/*
 * Runs the main loop with a repeating 5 ms timer whose empty callback only wakes it, and
 * invalidates the timer before returning the result.
 */
#include "tests/support/main_loop.h"

#include "platform/foundation/run_loop.h"

namespace testsupport {

bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto ticker = platform::Timer::create(std::chrono::milliseconds(5), true, [](platform::Timer&) {});
    platform::RunLoop::main().addTimer(ticker, platform::commonModes());
    const bool held = platform::RunLoop::main().runUntil(done, limit);
    ticker->invalidate();
    return held;
}

}  // namespace testsupport
