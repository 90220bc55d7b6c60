/*
 * Works out an animation's value at a given time by linear interpolation within the current run.
 */
#include "platform/ui/basic_animation.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::optional<double> BasicAnimation::valueAt(TimePoint at) const {
    if (!(duration > 0) || at < started) return std::nullopt;
    double elapsed = toSeconds(at - started);
    // Duration 2, elapsed 5: two runs are over, progress is 0.5.
    double runs = std::floor(elapsed / duration);
    double total = std::max(1.0, repeatCount);
    if (runs >= total) return std::nullopt;
    double progress = (elapsed - runs * duration) / duration;
    return fromValue + (toValue - fromValue) * progress;
}

}  // namespace platform
