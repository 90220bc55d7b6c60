/*
 * Simulates a source of locations and headings and hands its events to delegates on the main run
 * loop. One process-wide state holds the registered managers, the authorization and the automatic
 * positions; each manager keeps its own flags, delegate and last fix under its own lock. An
 * injected event is queued on the main loop, which then offers it to each live manager, and a
 * manager that is not updating drops it. Starting a manager can also begin a timed chain of
 * configured positions, which passes through the same injection path. The parsing half turns text
 * from settings and files into checked positions.
 */
#include "platform/location/location_manager.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

// State shared by all managers, guarded by its mutex. The list holds weak pointers, so being
// registered does not keep a manager alive. havePositions tells an empty list that was set from no
// list at all.
struct SourceState {
    std::mutex mutex;
    std::vector<std::weak_ptr<LocationManager>> managers;
    LocationAuthorization authorization = LocationAuthorization::Authorized;
    bool headingAvailable = true;
    bool automatic = true;
    bool havePositions = false;
    std::vector<Location> positions;
};

// Never deleted, so code that runs during static destruction still finds a valid object.
SourceState& state() {
    static SourceState* s = new SourceState();
    return *s;
}

// Returns strong references and drops expired entries on the way. Callers walk the result with the
// lock released, so a delegate may create a manager or ask for the authorization without blocking
// on this mutex.
std::vector<std::shared_ptr<LocationManager>> liveManagers() {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::shared_ptr<LocationManager>> out;
    s.managers.erase(std::remove_if(s.managers.begin(), s.managers.end(),
                                    [&out](const std::weak_ptr<LocationManager>& w) {
                                        auto m = w.lock();
                                        if (!m) return true;
                                        out.push_back(std::move(m));
                                        return false;
                                    }),
                     s.managers.end());
    return out;
}

// A line a second: a day of positions is far below this.
constexpr std::size_t kMaxPositionFileBytes = 16u << 20;

// The positions of the file, or nothing with the reason.
std::optional<std::vector<Location>> readPositionFile(const std::string& path, std::string* why) {
    std::error_code error;
    std::optional<std::string> read = readFile(path, &error, kMaxPositionFileBytes);
    if (!read) {
        *why = readFileProblem(path, error, kMaxPositionFileBytes);
        return std::nullopt;
    }
    std::string& text = *read;
    // As a script may start with it.
    dropByteOrderMark(text);
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        *why = "it is UTF-16 (it starts with that byte-order mark); positions are read as UTF-8";
        return std::nullopt;
    }
    std::vector<Location> out;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string reason;
        std::optional<Location> fix = LocationSource::parsePosition(line, &reason);
        // One bad line refuses the whole file, unlike parsePositions(), which skips it.
        if (!fix) {
            *why = "line " + std::to_string(number) + " is no position: " + reason;
            return std::nullopt;
        }
        out.push_back(*fix);
    }
    if (out.empty()) {
        *why = "it holds no \"latitude,longitude[,accuracy]\" line";
        return std::nullopt;
    }
    return out;
}

// The first source that gives something wins: positions set in code, then the file, then
// CORVANE_LOCATION, then a built-in position. A refused file is logged and the search goes on. The
// settings are looked up on each call, so a later start can see other values.
std::vector<Location> configuredPositions() {
    SourceState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A list that was set is used even when it is empty; no automatic position is then
        // delivered.
        if (s.havePositions) return s.positions;
    }
    std::vector<Location> out;
    if (const std::optional<std::string> file = setting("CORVANE_LOCATION_FILE")) {
        std::string why;
        if (auto positions = readPositionFile(*file, &why)) {
            out = std::move(*positions);
        } else {
            logWarning("location: the position file " + *file + " is left out: " + why);
        }
    }
    if (out.empty()) out = LocationSource::parsePositions(setting("CORVANE_LOCATION").value_or(""));
    if (out.empty()) out = LocationSource::parsePositions("39.915,116.404,65");
    return out;
}

// Delivers one position and then schedules the next, so three positions arrive at once, after
// about one second and after about two. The chain holds the manager weakly and ends when it is
// gone, has stopped updating or the list runs out. Each fix goes through injectLocation(), so
// other updating managers receive it too.
void scheduleAutomatic(const std::weak_ptr<LocationManager>& weak, std::vector<Location> positions, size_t index) {
    if (index >= positions.size()) return;
    auto deliver = [weak, positions, index]() mutable {
        auto m = weak.lock();
        if (!m || !m->isUpdatingLocation()) return;
        Location fix = positions[index];
        fix.timestamp = wallNow();
        LocationSource::injectLocation(fix);
        scheduleAutomatic(weak, std::move(positions), index + 1);
    };
    if (index == 0) {
        RunLoop::main().perform(std::move(deliver));
    } else {
        RunLoop::main().performAfterDelay(nullptr, "platform.location.automatic", fromSeconds(1.0), std::move(deliver));
    }
}

}  // namespace

// Negative for a fix in the past: one taken 30 seconds ago gives about -30.
double Location::timeIntervalSinceNow() const { return toSeconds(timestamp - wallNow()); }

LocationManager::LocationManager() = default;
LocationManager::~LocationManager() = default;

// Managers have to come from here: injected events reach registered managers only, and
// weak_from_this() in startUpdatingLocation() needs an owning shared_ptr.
std::shared_ptr<LocationManager> LocationManager::create() {
    std::shared_ptr<LocationManager> m(new LocationManager());
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.managers.push_back(m);
    return m;
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void LocationManager::setDesiredAccuracy(double metres) {
    std::lock_guard<std::mutex> lock(mutex_);
    desiredAccuracy_ = metres;
}

double LocationManager::desiredAccuracy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return desiredAccuracy_;
}

// The flag is set before the authorization is looked at, because deliverError() drops an error for
// a manager that is not updating. The refusal is queued on the main loop, so the delegate is not
// called from inside this method.
void LocationManager::startUpdatingLocation() {
    bool wasUpdating;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasUpdating = updatingLocation_;
        updatingLocation_ = true;
    }
    if (authorizationStatus() == LocationAuthorization::Denied) {
        std::weak_ptr<LocationManager> weak = weak_from_this();
        RunLoop::main().perform([weak] {
            if (auto m = weak.lock())
                m->deliverError(LocationError{kLocationErrorDomain, kLocationErrorDenied, "denied"});
        });
        return;
    }
    bool automatic;
    {
        // The lock ends with this block, since configuredPositions() takes the same mutex, which
        // is not recursive.
        SourceState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        automatic = s.automatic;
    }
    // A repeated start without a stop in between does not begin a second chain.
    if (automatic && !wasUpdating) scheduleAutomatic(weak_from_this(), configuredPositions(), 0);
}

void LocationManager::stopUpdatingLocation() {
    std::lock_guard<std::mutex> lock(mutex_);
    updatingLocation_ = false;
}

bool LocationManager::isUpdatingLocation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatingLocation_;
}

void LocationManager::startUpdatingHeading() {
    std::lock_guard<std::mutex> lock(mutex_);
    updatingHeading_ = true;
}

void LocationManager::stopUpdatingHeading() {
    std::lock_guard<std::mutex> lock(mutex_);
    updatingHeading_ = false;
}

bool LocationManager::isUpdatingHeading() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatingHeading_;
}

bool LocationManager::headingAvailable() const {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.headingAvailable;
}

// Null before the first fix; stopping does not clear it, so the last known place stays available.
std::shared_ptr<const Location> LocationManager::location() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

LocationAuthorization LocationManager::authorizationStatus() {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.authorization;
}

// Denied still counts as enabled here; Restricted alone means switched off.
bool LocationManager::locationServicesEnabled() { return authorizationStatus() != LocationAuthorization::Restricted; }

// The updating flag is tested at delivery, so a fix queued before a stop is dropped if it arrives
// after it. The delegate is called with the lock released, because it may call back into
// location() or stopUpdatingLocation(), which take the same mutex. The old fix is null the first
// time.
void LocationManager::deliverLocation(const std::shared_ptr<const Location>& fix) {
    std::shared_ptr<const Location> old;
    std::shared_ptr<LocationManagerDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updatingLocation_) return;
        old = last_;
        last_ = fix;
        d = delegate_.lock();
    }
    if (d) d->didUpdateToLocation(*this, fix, old);
}

void LocationManager::deliverHeading(const Heading& heading) {
    std::shared_ptr<LocationManagerDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updatingHeading_) return;
        d = delegate_.lock();
    }
    if (d) d->didUpdateHeading(*this, heading);
}

// Updating either locations or headings is enough to receive an error.
void LocationManager::deliverError(const LocationError& error) {
    std::shared_ptr<LocationManagerDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!updatingLocation_ && !updatingHeading_) return;
        d = delegate_.lock();
    }
    if (d) d->didFailWithError(*this, error);
}

// The managers are listed when the queued task runs, not at the time of the call. They all share
// one immutable copy of the fix.
void LocationSource::injectLocation(const Location& fix) {
    auto shared = std::make_shared<const Location>(fix);
    RunLoop::main().perform([shared] {
        for (const auto& m : liveManagers()) m->deliverLocation(shared);
    });
}

// ageSeconds dates the fix back: 30 gives a timestamp half a minute before now. The ranges are not
// checked here, as parsePosition() does for text.
void LocationSource::injectLocation(double latitude, double longitude, double accuracy, double ageSeconds) {
    Location fix;
    fix.coordinate = {latitude, longitude};
    fix.horizontalAccuracy = accuracy;
    fix.timestamp = wallNow() - std::chrono::duration_cast<WallTime::duration>(fromSeconds(ageSeconds));
    injectLocation(fix);
}

void LocationSource::injectHeading(const Heading& heading) {
    RunLoop::main().perform([heading] {
        for (const auto& m : liveManagers()) m->deliverHeading(heading);
    });
}

void LocationSource::injectError(const LocationError& error) {
    RunLoop::main().perform([error] {
        for (const auto& m : liveManagers()) m->deliverError(error);
    });
}

// The status is stored before the error is queued, so a delegate that asks for it on being told
// finds the new one. Other changes of status send nothing.
void LocationSource::setAuthorization(LocationAuthorization status) {
    {
        SourceState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.authorization = status;
    }
    if (status == LocationAuthorization::Denied)
        injectError(LocationError{kLocationErrorDomain, kLocationErrorDenied, "denied"});
}

void LocationSource::setHeadingAvailable(bool available) {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.headingAvailable = available;
}

// Read when a manager starts updating; a chain already under way goes on.
void LocationSource::setAutomatic(bool automatic) {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.automatic = automatic;
}

// A running chain keeps its own copy, so new positions count from the next start.
void LocationSource::setAutomaticPositions(std::vector<Location> positions) {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.positions = std::move(positions);
    s.havePositions = true;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields of a position line: separated by a comma with spaces around it,
// or by spaces alone. A comma with no field after it gives an empty field.
std::vector<std::string_view> positionFields(std::string_view text) {
    // "39.9 , 116.4" and "39.9 116.4" both give two fields, while "39.9," gives 39.9 and an empty
    // one. A field can be empty only before a comma or at the end, and that comma is then
    // consumed, so the loop always advances. The views point into the caller's text.
    std::vector<std::string_view> fields;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    skipBlanks();
    if (i == text.size()) return fields;
    for (;;) {
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && !isBlank(text[i])) ++i;
        fields.push_back(text.substr(start, i - start));
        skipBlanks();
        if (i == text.size()) return fields;
        if (text[i] == ',') {
            ++i;
            skipBlanks();
            if (i == text.size()) {
                fields.push_back({});
                return fields;
            }
        }
    }
}

// A number too large for a double (1e400) is infinite, one too small
// (1e-400) is 0: `tooLarge` tells the first from a field that says "inf".
std::optional<double> decimalNumber(std::string_view field, bool& tooLarge) {
    tooLarge = false;
    // from_chars does not accept a leading plus sign.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The number has to fill the field: 12abc stops at the a and is refused.
    if (field.empty() || end != field.data() + field.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone then: the digits say which way it went.
        const bool negative = field.front() == '-';
        const std::size_t exponent = field.find_first_of("eE");
        const bool tiny =
            exponent != std::string_view::npos && exponent + 1 < field.size() && field[exponent + 1] == '-';
        if (tiny) return negative ? -0.0 : 0.0;
        tooLarge = true;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

}  // namespace

// Checks the number of fields, then each field, then the ranges, and reports the first problem
// through why, which may be null. "39.915,116.404" passes with the accuracy 65, while "95,10"
// fails on the latitude. The timestamp is not set from the text; scheduleAutomatic() stamps a fix
// when it is sent.
std::optional<Location> LocationSource::parsePosition(std::string_view text, std::string* why) {
    auto fail = [why](const std::string& reason) -> std::optional<Location> {
        if (why) *why = reason;
        return std::nullopt;
    };
    constexpr const char* kShape = "latitude,longitude[,accuracy]";
    const std::vector<std::string_view> fields = positionFields(text);
    if (fields.size() < 2) return fail(kShape);
    if (fields.size() > 3) return fail(std::string("a fourth field (") + kShape + ")");
    std::optional<double> values[3];
    std::string shown[3];  // each field as a refusal quotes it
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty()) return fail(std::string("an empty field (") + kShape + ")");
        shown[i] = escapedControls(std::string(fields[i]));
        bool tooLarge = false;
        values[i] = decimalNumber(fields[i], tooLarge);
        if (!values[i]) return fail(quotedText(std::string(fields[i])) + " is not a number");
        static const char* const kNames[] = {"latitude", "longitude", "accuracy"};
        if (tooLarge) return fail(std::string(kNames[i]) + " " + shown[i] + " is out of range (too large a number)");
    }
    Location fix;
    fix.coordinate.latitude = *values[0];
    fix.coordinate.longitude = *values[1];
    fix.horizontalAccuracy = values[2] ? *values[2] : 65;
    // Not a number fails every comparison: only places on the globe pass.
    if (!(fix.coordinate.latitude >= -90 && fix.coordinate.latitude <= 90))
        return fail("latitude " + shown[0] + " is out of range (-90 to 90)");
    if (!(fix.coordinate.longitude >= -180 && fix.coordinate.longitude <= 180))
        return fail("longitude " + shown[1] + " is out of range (-180 to 180)");
    // Not a number would pass the comparison with 0, so isfinite() is needed as well.
    if (!std::isfinite(fix.horizontalAccuracy) || fix.horizontalAccuracy < 0)
        return fail("accuracy " + shown[2] + " is no distance in metres (0 or more)");
    return fix;
}

// Lines that are no position are skipped without a message, so the result may be empty;
// configuredPositions() then falls back to its next source.
std::vector<Location> LocationSource::parsePositions(const std::string& text) {
    std::vector<Location> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto fix = parsePosition(line)) out.push_back(*fix);
    }
    return out;
}

// Returns the first problem found, or an empty string when the settings are usable or absent. A
// good file does not end the check: CORVANE_LOCATION is still looked at.
std::string LocationSource::environmentProblem() {
    if (const std::optional<std::string> file = setting("CORVANE_LOCATION_FILE")) {
        std::string why;
        if (!readPositionFile(*file, &why))
            return "CORVANE_LOCATION_FILE: cannot use the position file " + escapedControls(*file) + ": " + why;
    }
    const std::optional<std::string> fixed = setting("CORVANE_LOCATION");
    if (!fixed) return {};
    std::string why;
    if (fixed->find('\n') != std::string::npos) {
        why = "one line: latitude,longitude[,accuracy]";
    } else if (parsePosition(*fixed, &why)) {
        return {};
    }
    return "CORVANE_LOCATION " + quotedText(*fixed) + " is no position: " + why;
}

// Restores the shared defaults but leaves the registered managers alone: they keep their flags,
// delegates and last fixes, and a chain already under way continues.
void LocationSource::reset() {
    SourceState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.authorization = LocationAuthorization::Authorized;
    s.headingAvailable = true;
    s.automatic = true;
    s.havePositions = false;
    s.positions.clear();
}

}  // namespace platform
