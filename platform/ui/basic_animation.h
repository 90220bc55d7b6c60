#pragma once
// A basic animation of one number of a view's layer ("transform.translation.y",
// "opacity", ...): from one value to another over a duration, repeated a
// number of times (infinity: without end). It plays on the clock seam, so a
// test advances a ManualClock and reads the value on screen with valueAt.
// Nothing is composited: a view that plays animations keeps them by key in a
// BasicAnimations. Main thread only.

#include <limits>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/main_thread_check.h"

namespace platform {

inline constexpr double kAnimationRepeatForever = std::numeric_limits<double>::infinity();

struct BasicAnimation {
    std::string keyPath;
    double fromValue = 0, toValue = 0;
    double duration = 0;     // seconds of one run
    double repeatCount = 0;  // runs in all: 0 or 1 run once, kAnimationRepeatForever never ends
    TimePoint started{};     // set when added to a layer

    // The value on screen at `at`; nothing before the start and once every
    // run is over (a zero duration shows nothing).
    std::optional<double> valueAt(TimePoint at) const;
};

// The animations of one layer, by key.
class BasicAnimations {
public:
    // Replaces the animation under the key; it starts now.
    void add(BasicAnimation animation, const std::string& key) {
        CORVANE_ASSERT_MAIN_THREAD();
        animation.started = now();
        animations_[key] = std::move(animation);
    }
    const BasicAnimation* forKey(const std::string& key) const {
        auto it = animations_.find(key);
        return it == animations_.end() ? nullptr : &it->second;
    }
    void removeAll() { animations_.clear(); }

private:
    std::map<std::string, BasicAnimation> animations_;
};

}  // namespace platform
