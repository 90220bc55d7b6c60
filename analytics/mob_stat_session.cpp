/*
 * Builds the session, event and exception records of the analytics log and combines new ones with
 * the stored lists. A session is stamped by start(), gathers page views and is stamped again by
 * end(); dictionaryRepresentation() turns its state at that moment into a record. The id made in
 * start() is what statReplaceSession() matches on, so a later record of the same session takes the
 * place of the earlier one.
 */
#include "analytics/mob_stat_session.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/clock.h"

double statNowMilliseconds() {
    auto since = platform::wallNow().time_since_epoch();
    double seconds = std::chrono::duration<double>(since).count();
    return std::round(seconds * 1000);
}

void VururMobStatSession::start() {
    sStart_ = statNowMilliseconds();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", sStart_);
    id_ = buf;
}

void VururMobStatSession::end() {
    // -1 marks a session never started; its end then stays -1 as well.
    if (sStart_ == -1) return;
    sEnd_ = statNowMilliseconds();
}

void VururMobStatSession::addPageView(const platform::Value& pageView) {
    auto copy = pageView.copy();
    copy.remove("s");
    pageViews_.append(copy);
}

platform::Value VururMobStatSession::dictionaryRepresentation() const {
    return platform::Value::dictionary({{"s", sStart_},
                                        {"e", sEnd_},
                                        {"i", id_},
                                        {"p", pageViews_.copy()},
                                        {"c", static_cast<int64_t>(logSentCount_)}});
}

platform::Value statOpenPageView(const std::string& name, double now) {
    return platform::Value::dictionary({{"d", int64_t{0}}, {"n", name}, {"s", now}});
}

platform::Value statEventRecord(const std::string& eventId, const std::string& label, double time) {
    return platform::Value::dictionary({{"c", int64_t{1}}, {"l", label}, {"i", eventId}, {"t", time}});
}

platform::Value statExceptionRecord(double time, const std::string& stack) {
    return platform::Value::dictionary({{"t", time}, {"c", stack}});
}

platform::Value statReplaceSession(const platform::Value& sessions, const platform::Value& record) {
    auto out = platform::Value::array();
    bool removed = false;
    for (const auto& s : sessions.items()) {
        // Only the first match is dropped, and the new record goes to the end of the list, not
        // into the old place.
        if (!removed && s["i"] == record["i"]) {
            removed = true;
            continue;
        }
        out.append(s);
    }
    out.append(record);
    return out;
}

namespace {

// The hour of a record: its time over 3,600,000, rounded half away from zero.
double hourOf(const platform::Value& record) { return std::round(record["t"].doubleValue() / 3600000.0); }

}  // namespace

platform::Value statMergeEvent(const platform::Value& events, const platform::Value& event) {
    auto out = platform::Value::array();
    bool merged = false;
    for (const auto& e : events.items()) {
        // Rounding makes a bucket run from half past to half past: 5,399,999 ms gives hour 1 and
        // 5,400,000 gives 2. The merged record keeps its own "t", and its "c" grows by one
        // whatever count the event carries.
        if (!merged && e["i"] == event["i"] && e["l"] == event["l"] && hourOf(e) == hourOf(event)) {
            auto counted = e.copy();
            counted.set("c", e["c"].longLongValue() + 1);
            out.append(counted);
            merged = true;
            continue;
        }
        out.append(e);
    }
    if (!merged) out.append(event);
    return out;
}
