/*
 * Keeps the indicator's visible flag and its count of hides in two atomics.
 */
#include "platform/foundation/network_activity_indicator.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> gVisible{false};
std::atomic<std::uint64_t> gTimesHidden{0};
}  // namespace

bool NetworkActivityIndicator::isVisible() { return gVisible.load(); }

void NetworkActivityIndicator::setVisible(bool visible) {
    // The exchange yields the old value, so hiding twice, even from two threads at once, counts
    // once.
    if (gVisible.exchange(visible) && !visible) ++gTimesHidden;
}

std::uint64_t NetworkActivityIndicator::timesHidden() { return gTimesHidden.load(); }

}  // namespace platform
