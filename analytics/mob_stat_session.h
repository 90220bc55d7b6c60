#pragma once
// The analytics records and how they combine: the session object and its
// stored form, page views, events and exception records, and the rules by
// which a new record replaces or merges into the stored log.
//
// Times are milliseconds since 1970 as whole numbers held in doubles, read
// from the clock seam's wall time. A session belongs to the main thread; the
// log manager only ever gets its dictionaryRepresentation (a snapshot).

#include <string>

#include "platform/foundation/value.h"

// Now, in whole milliseconds since 1970 (rounded), from the clock seam.
double statNowMilliseconds();

class VururMobStatSession {
public:
    // sStart = now, Id = sStart printed with "%.0f".
    void start();
    // sEnd = now; nothing before start. May end several times.
    void end();
    // Appends a copy of an open page-view record without its "s".
    void addPageView(const platform::Value& pageView);
    // {"s", "e", "i", "p", "c"}: a new record with a copy of the page views.
    platform::Value dictionaryRepresentation() const;

    double sStart() const { return sStart_; }
    double sEnd() const { return sEnd_; }
    const std::string& Id() const { return id_; }
    const platform::Value& pageViews() const { return pageViews_; }
    int logSentCount() const { return logSentCount_; }
    void setLogSentCount(int count) { logSentCount_ = count; }

private:
    double sStart_ = -1;
    double sEnd_ = -1;
    std::string id_;
    platform::Value pageViews_ = platform::Value::array();
    int logSentCount_ = 0;
};

// An open page view {"d": 0, "n": name, "s": now}.
platform::Value statOpenPageView(const std::string& name, double now);
// An event record {"c": 1, "l": label, "i": id, "t": time}.
platform::Value statEventRecord(const std::string& eventId, const std::string& label, double time);
// An exception record {"t": time, "c": stack text}.
platform::Value statExceptionRecord(double time, const std::string& stack);

// The log's "pr" with the record of the same "i" removed and `record` appended.
platform::Value statReplaceSession(const platform::Value& sessions, const platform::Value& record);
// The log's "ev" with `event` merged: the first record of the same id, label
// and hour counts up in place, else the event is appended.
platform::Value statMergeEvent(const platform::Value& events, const platform::Value& event);
