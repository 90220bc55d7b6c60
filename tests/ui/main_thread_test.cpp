// Views are main thread only: one made on another thread is reported where it
// is made (debug and sanitizer builds), not left to race the passes.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/thread.h"
#include "platform/ui/picker_view.h"

namespace {

std::atomic<int> offMainCalls{0};

void countCall(const char*, const char*, int) { ++offMainCalls; }

TEST(MainThreadOnlyTest, AViewMadeOnAnotherThreadIsReported) {
    offMainCalls = 0;
    const auto previous = platform::setMainThreadViolationHandler(&countCall);
    { platform::PickerView onMain; }
    EXPECT_EQ(offMainCalls.load(), 0);
    platform::startThread("worker", [] { platform::PickerView offMain; }).join();
    platform::setMainThreadViolationHandler(previous);
#ifndef NDEBUG
    EXPECT_GE(offMainCalls.load(), 1);
#endif
}

}  // namespace
