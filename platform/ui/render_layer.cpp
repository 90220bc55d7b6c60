/*
 * Keeps a layer's stored values, its place in the layer tree and its running animations, and works
 * out what the layer looks like at this moment. Setters store the final value at once; animations
 * never write to it, and presentation() lays their interpolated values over a copy. Transactions
 * do not delay anything: they count the changes made while open and keep a record, in one state
 * shared by all layers.
 */
#include "platform/ui/render_layer.h"

#include <algorithm>

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/view.h"

namespace platform {

namespace {

// `open` is a stack with the innermost transaction last; `log` receives a record when the
// outermost one commits.
struct TransactionState {
    std::vector<LayerTransactionRecord> open;
    std::vector<LayerTransactionRecord> log;
};

TransactionState& transactions() {
    static TransactionState s;
    return s;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

RenderLayer::~RenderLayer() { CORVANE_ASSERT_MAIN_THREAD(); }

void RenderLayer::setBounds(const Rect& b) {
    bounds_ = b;
    LayerTransaction::noteChange();
}

void RenderLayer::setPosition(Point p) {
    position_ = p;
    LayerTransaction::noteChange();
}

void RenderLayer::setTransform(const AffineTransform& t) {
    transform_ = t;
    LayerTransaction::noteChange();
}

// Derived from the centre and the size, without the transform: position (60, 30) with size 100 by
// 40 gives origin (10, 10).
Rect RenderLayer::frame() const {
    return {position_.x - bounds_.size.width / 2, position_.y - bounds_.size.height / 2, bounds_.size.width,
            bounds_.size.height};
}

// Keeps the origin of the bounds and writes both fields directly, so a new frame counts as one
// change, not two.
void RenderLayer::setFrame(const Rect& f) {
    bounds_ = {bounds_.origin, f.size};
    position_ = {f.midX(), f.midY()};
    LayerTransaction::noteChange();
}

void RenderLayer::setOpacity(double o) {
    opacity_ = o;
    LayerTransaction::noteChange();
}

void RenderLayer::addSublayer(const std::shared_ptr<RenderLayer>& layer) {
    assertMainThread("RenderLayer::addSublayer");
    if (!layer || layer.get() == this) return;
    // Leaving the old parent first keeps the layer under one parent at a time; adding it again to
    // the same parent moves it to the end.
    layer->removeFromSuperlayer();
    sublayers_.push_back(layer);
    layer->superlayer_ = weak_from_this();
}

void RenderLayer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& subs = parent->sublayers_;
    // This drops the parent's reference to the layer, so a caller that goes on using the layer
    // must hold its own.
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& l) { return l.get() == this; }), subs.end());
}

// The start time is set here, whatever the caller put in the group. A group under a key already in
// use replaces the old one.
void RenderLayer::addAnimation(LayerAnimationGroup group, const std::string& key) {
    group.started = now();
    animations_[key] = std::move(group);
}

void RenderLayer::removeAnimation(const std::string& key) { animations_.erase(key); }

void RenderLayer::removeAllAnimations() { animations_.clear(); }

// Finished groups leave when someone next asks about animations, not by a timer. A group with
// removedOnCompletion off stays until it is removed or replaced.
void RenderLayer::dropFinished() {
    const TimePoint t = now();
    for (auto it = animations_.begin(); it != animations_.end();) {
        const auto& g = it->second;
        if (g.removedOnCompletion && toSeconds(t - g.started) >= g.duration) {
            it = animations_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> RenderLayer::animationKeys() {
    dropFinished();
    std::vector<std::string> keys;
    for (const auto& [key, group] : animations_) keys.push_back(key);
    return keys;
}

// The pointer leads into the stored animations, and a later query may erase a finished group, so
// it should not be kept across calls.
const LayerAnimationGroup* RenderLayer::animationForKey(const std::string& key) {
    dropFinished();
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : &it->second;
}

LayerValues RenderLayer::presentation() {
    dropFinished();
    LayerValues v{bounds_, position_, opacity_};
    const TimePoint t = now();
    for (const auto& [key, group] : animations_) {
        double local = toSeconds(t - group.started);
        // Holding the end matters for groups with removedOnCompletion off, since dropFinished
        // erases the others once they finish.
        if (local > group.duration) {
            if (!group.fillsForwards) continue;
            local = group.duration;
        }
        // Later animations of the same property win while they are active.
        for (const auto& a : group.animations) {
            if (local < a.beginTime) continue;
            // An animation that begins at 0.2 and lasts 0.4 is a quarter done when the group is at
            // 0.3. One with no duration jumps straight to its end value.
            double progress = a.duration > 0 ? (local - a.beginTime) / a.duration : 1;
            if (progress > 1) {
                // Skipping leaves the stored value, or what an earlier animation put in its place.
                if (!a.fillsForwards) continue;
                progress = 1;
            }
            if (a.keyPath == "bounds") {
                v.bounds = {lerp(a.fromRect.origin.x, a.toRect.origin.x, progress),
                            lerp(a.fromRect.origin.y, a.toRect.origin.y, progress),
                            lerp(a.fromRect.size.width, a.toRect.size.width, progress),
                            lerp(a.fromRect.size.height, a.toRect.size.height, progress)};
            } else if (a.keyPath == "position") {
                v.position = {lerp(a.fromPoint.x, a.toPoint.x, progress), lerp(a.fromPoint.y, a.toPoint.y, progress)};
            } else if (a.keyPath == "opacity") {
                v.opacity = lerp(a.fromValue, a.toValue, progress);
            }
        }
    }
    return v;
}

void LayerTransaction::begin() { transactions().open.push_back({}); }

void LayerTransaction::commit() {
    auto& s = transactions();
    if (s.open.empty()) return;
    // The record is copied because pop_back destroys the one it came from.
    LayerTransactionRecord r = s.open.back();
    s.open.pop_back();
    if (s.open.empty()) {
        s.log.push_back(r);
    } else {
        // An inner transaction passes on its count alone; its duration, timing and disabled
        // actions are dropped. Two outer changes and three inner ones end up as one log record
        // with five.
        s.open.back().changes += r.changes;
    }
}

// This and the two setters below act on the innermost open transaction and do nothing when none is
// open.
void LayerTransaction::setAnimationDuration(double seconds) {
    auto& s = transactions();
    if (!s.open.empty()) s.open.back().duration = seconds;
}

void LayerTransaction::setDisableActions(bool disabled) {
    auto& s = transactions();
    if (!s.open.empty()) s.open.back().actionsDisabled = disabled;
}

void LayerTransaction::setTimingFunction(std::string timing) {
    auto& s = transactions();
    if (!s.open.empty()) s.open.back().timing = std::move(timing);
}

const std::vector<LayerTransactionRecord>& LayerTransaction::log() { return transactions().log; }

void LayerTransaction::clearLog() { transactions().log.clear(); }

// Counts calls to the layer's setters, even when the value stays the same. Changes made outside a
// transaction are not counted.
void LayerTransaction::noteChange() {
    auto& s = transactions();
    if (!s.open.empty()) ++s.open.back().changes;
}

}  // namespace platform
