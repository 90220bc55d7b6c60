/*
 * Applies view changes at once and reports their end later through a delayed call on the main run
 * loop. The block form runs its changes on the spot; the begin/commit form gathers settings on a
 * stack until the commit. Both write a log record and pass its number to schedule(), whose delayed
 * call marks that record finished and runs the completion. The stack, log and pending count are
 * shared globals without a lock.
 */
#include "platform/ui/animation.h"

#include "platform/foundation/run_loop.h"
#include "platform/ui/view.h"

namespace platform {

namespace {

struct Pending {
    std::string identifier;
    void* context = nullptr;
    double duration = 0.2;  // the phone's default for the begin/commit form
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool fromCurrent = false;
    // Tells a delegate that was never set from one that has gone: the weak pointer alone is
    // expired in both cases.
    bool hasDelegate = false;
    std::weak_ptr<const void> delegate;
    Animation::DidStop didStop;
    std::function<void(const std::string&, void*)> willStart;
};

std::vector<Pending> gStack;  // main thread only, like every view change
// The latest animations only: a program left open animates without end
// (pins dropping, callouts), and the log is for looking at what just ran.
constexpr size_t kLogKept = 512;
std::vector<AnimationRecord> gLog;
size_t gLogBase = 0;  // the number of gLog's first record among every one made
size_t gPending = 0;
bool gEnabled = true;
// Keys the delayed calls of one animation.
int gSerial = 0;

// Returns the record's number, by which its end finds it while it is kept.
size_t record(const AnimationRecord& r) {
    // Trimming waits for 1024 records, then drops the oldest 512, so the erase is not paid on each
    // call. After numbers 0 to 1023, the next record leaves 513 kept with gLogBase at 512, and
    // gets number 512 + 513 - 1 = 1024.
    if (gLog.size() >= 2 * kLogKept) {
        gLog.erase(gLog.begin(), gLog.begin() + static_cast<std::ptrdiff_t>(kLogKept));
        gLogBase += kLogKept;
    }
    gLog.push_back(r);
    return gLogBase + gLog.size() - 1;
}

void schedule(size_t number, double after, std::function<void()> finish) {
    ++gPending;
    static const char tag = 0;
    RunLoop::main().performAfterDelay(
        &tag, "animation" + std::to_string(++gSerial), fromSeconds(after),
        [number, finish = std::move(finish)] {
            // clearLog() may have zeroed the count while this call was waiting, and an unsigned
            // count would wrap below zero.
            if (gPending > 0) --gPending;
            // A number below gLogBase belongs to a trimmed or cleared record and is passed over.
            // The mark comes before finish(), so a completion that reads the log finds its own
            // animation finished.
            if (number >= gLogBase && number - gLogBase < gLog.size()) gLog[number - gLogBase].finished = true;
            finish();
        },
        commonModes());
}

}  // namespace

void Animation::animate(double duration, const std::function<void()>& animations, Completion completion) {
    animate(duration, 0, 0, animations, std::move(completion));
}

void Animation::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        Completion completion) {
    assertMainThread("animate");
    AnimationRecord r;
    r.duration = duration;
    r.delay = delay;
    r.options = options;
    // Bits 16 and 17 hold the curve in the enum's order: 2 << 16 gives 2, EaseOut.
    r.curve = static_cast<AnimationCurve>((options >> 16) & 3);
    r.beginsFromCurrentState = options & AnimationOptionBeginFromCurrentState;
    r.started = now();
    const size_t index = record(r);
    if (animations) animations();
    // Read after the block has run, so a block that switches animations off cuts its own wait to
    // 0. The completion is still scheduled, and the record keeps the duration asked for.
    double after = gEnabled ? delay + duration : 0;
    schedule(index, after, [completion = std::move(completion)] {
        if (completion) completion(true);
    });
}

void Animation::beginAnimations(const std::string& identifier, void* context) {
    assertMainThread("beginAnimations");
    Pending p;
    p.identifier = identifier;
    p.context = context;
    gStack.push_back(std::move(p));
}

void Animation::setAnimationDuration(double s) {
    if (!gStack.empty()) gStack.back().duration = s;
}
void Animation::setAnimationDelay(double s) {
    if (!gStack.empty()) gStack.back().delay = s;
}
void Animation::setAnimationCurve(AnimationCurve c) {
    if (!gStack.empty()) gStack.back().curve = c;
}
void Animation::setAnimationBeginsFromCurrentState(bool b) {
    if (!gStack.empty()) gStack.back().fromCurrent = b;
}
void Animation::setAnimationRepeatCount(double) {}
void Animation::setAnimationDelegate(std::weak_ptr<const void> d) {
    if (gStack.empty()) return;
    gStack.back().delegate = std::move(d);
    gStack.back().hasDelegate = true;
}
void Animation::setAnimationDidStopSelector(DidStop fn) {
    if (!gStack.empty()) gStack.back().didStop = std::move(fn);
}
void Animation::setAnimationWillStartSelector(std::function<void(const std::string&, void*)> fn) {
    if (!gStack.empty()) gStack.back().willStart = std::move(fn);
}

void Animation::commitAnimations() {
    if (gStack.empty()) return;
    // Taken off the stack before willStart runs, so a begin inside that callback opens an entry of
    // its own. After a nested commit the setters reach the outer animation again.
    Pending p = std::move(gStack.back());
    gStack.pop_back();
    AnimationRecord r;
    r.name = p.identifier;
    r.duration = p.duration;
    r.delay = p.delay;
    r.curve = p.curve;
    r.beginsFromCurrentState = p.fromCurrent;
    r.started = now();
    const size_t index = record(r);
    if (p.willStart && (!p.hasDelegate || !p.delegate.expired())) p.willStart(p.identifier, p.context);
    double after = gEnabled ? p.delay + p.duration : 0;
    schedule(index, after, [p = std::move(p)] {
        if (!p.didStop) return;
        if (p.hasDelegate) {
            // Holds the delegate for the length of the call, even if the callback drops its last
            // other owner.
            auto keep = p.delegate.lock();
            if (!keep) return;
            p.didStop(p.identifier, true, p.context);
            return;
        }
        p.didStop(p.identifier, true, p.context);
    });
}

bool Animation::areAnimationsEnabled() { return gEnabled; }
void Animation::setAnimationsEnabled(bool e) { gEnabled = e; }
const std::vector<AnimationRecord>& Animation::log() { return gLog; }
void Animation::clearLog() {
    // An animation still under way finds no record of its own afterwards.
    gLogBase += gLog.size();
    gLog.clear();
    gPending = 0;
}
size_t Animation::pendingCount() { return gPending; }

}  // namespace platform
