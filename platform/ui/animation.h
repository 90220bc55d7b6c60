#pragma once
// View animations. Nothing moves in between: the changes made inside an
// animation apply at once, and the completion (or the did-stop call of the
// begin/commit form) runs on the main run loop after delay + duration on the
// clock, so tests advance a ManualClock to reach it. Every animation is
// logged.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"

namespace platform {

enum AnimationOption : unsigned {
    AnimationOptionLayoutSubviews = 1 << 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionRepeat = 1 << 3,
    AnimationOptionAutoreverse = 1 << 4,
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

struct AnimationRecord {
    std::string name;  // the begin/commit identifier; "" for the block form
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool beginsFromCurrentState = false;
    TimePoint started;
    bool finished = false;  // the completion has run
};

class Animation {
public:
    using Completion = std::function<void(bool finished)>;
    // (identifier, finished, context) as the did-stop selector receives them.
    using DidStop = std::function<void(const std::string&, bool, void*)>;

    static void animate(double duration, const std::function<void()>& animations, Completion completion = {});
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        Completion completion = {});

    static void beginAnimations(const std::string& identifier, void* context = nullptr);
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool b);
    static void setAnimationRepeatCount(double n);
    // The delegate is not retained: once it is gone the did-stop call is skipped.
    static void setAnimationDelegate(std::weak_ptr<const void> delegate);
    static void setAnimationDidStopSelector(DidStop fn);
    static void setAnimationWillStartSelector(std::function<void(const std::string&, void*)> fn);
    static void commitAnimations();

    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    // The latest animations, oldest first (at least the last 512).
    static const std::vector<AnimationRecord>& log();
    static void clearLog();
    // Animations whose completion has not run yet.
    static size_t pendingCount();
};

}  // namespace platform
