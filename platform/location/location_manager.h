#pragma once

// The location manager stand-in: fixes, headings and errors for the
// application, delivered on the main thread.
//
// Where fixes come from is the LocationSource: tests drive it by hand
// (injectLocation / injectError / injectHeading with any timestamp they like),
// while a normal run delivers, when a manager starts updating, the positions
// of the file named by CORVANE_LOCATION_FILE (one "latitude,longitude[,accuracy]"
// line per second) or else one fixed position (CORVANE_LOCATION, the same
// format; default 39.915,116.404 with 65 m accuracy).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"

namespace platform {

struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
};

// One fix. A negative horizontal accuracy marks an invalid fix; negative
// course or speed mean "unknown".
struct Location {
    LocationCoordinate coordinate;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = 0;
    double course = -1;
    double speed = -1;
    WallTime timestamp;

    // Seconds from now to the fix's time (negative for a past fix).
    double timeIntervalSinceNow() const;
};

struct Heading {
    double magneticHeading = 0;
    double trueHeading = 0;
    double headingAccuracy = 0;
    WallTime timestamp;
};

inline constexpr const char* kLocationErrorDomain = "LocationErrorDomain";
enum LocationErrorCode {
    kLocationErrorUnknown = 0,  // no position for the moment
    kLocationErrorDenied = 1,   // the user refused location access
    kLocationErrorNetwork = 2,
    kLocationErrorHeadingFailure = 3,
};

struct LocationError {
    std::string domain = kLocationErrorDomain;
    int code = kLocationErrorUnknown;
    std::string message;
};

enum class LocationAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Best accuracy the manager can be asked for.
inline constexpr double kLocationAccuracyBest = -1;

class LocationManager;

// Callbacks run on the main thread; all have empty defaults.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void didUpdateToLocation(LocationManager&, const std::shared_ptr<const Location>& newLocation,
                                     const std::shared_ptr<const Location>& oldLocation) {
        (void)newLocation;
        (void)oldLocation;
    }
    virtual void didUpdateHeading(LocationManager&, const Heading&) {}
    virtual void didFailWithError(LocationManager&, const LocationError&) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    static std::shared_ptr<LocationManager> create();
    ~LocationManager();

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    std::shared_ptr<LocationManagerDelegate> delegate() const;
    void setDesiredAccuracy(double metres);
    double desiredAccuracy() const;

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;
    void startUpdatingHeading();
    void stopUpdatingHeading();
    bool isUpdatingHeading() const;
    // Whether the device has a compass.
    bool headingAvailable() const;

    // The last fix delivered to this manager, or null.
    std::shared_ptr<const Location> location() const;

    static LocationAuthorization authorizationStatus();
    static bool locationServicesEnabled();

private:
    LocationManager();
    friend class LocationSource;
    void deliverLocation(const std::shared_ptr<const Location>& fix);
    void deliverHeading(const Heading& heading);
    void deliverError(const LocationError& error);

    mutable std::mutex mutex_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
    double desiredAccuracy_ = 100;
    bool updatingLocation_ = false;
    bool updatingHeading_ = false;
    std::shared_ptr<const Location> last_;
};

// Where fixes come from; process-wide. Every inject call may come from any
// thread; delivery happens on the main thread (queued on the main run loop).
class LocationSource {
public:
    // Hands a fix to every manager that is updating locations.
    static void injectLocation(const Location& fix);
    // A fix at the given place, `ageSeconds` old by the clock seam.
    static void injectLocation(double latitude, double longitude, double accuracy, double ageSeconds = 0);
    static void injectHeading(const Heading& heading);
    static void injectError(const LocationError& error);

    // The user's answer to the location permission; Denied also delivers the
    // denial error to updating managers.
    static void setAuthorization(LocationAuthorization status);
    static void setHeadingAvailable(bool available);

    // Automatic mode (default on): a manager that starts updating receives
    // the configured positions. Tests turn it off and inject by hand.
    static void setAutomatic(bool automatic);
    // Overrides the automatic positions (instead of the environment).
    static void setAutomaticPositions(std::vector<Location> positions);

    // One position: "latitude,longitude[,accuracy]", the fields separated by a
    // comma (spaces around it allowed) or by spaces alone; the accuracy in
    // metres, 0 or more (65 when left out). Nothing, with `why` saying what is
    // wrong, for anything else: an empty field, a fourth one, a place off the
    // globe, an accuracy below zero or not finite (the map takes a fix with a
    // negative accuracy for no fix at all, and would wait for one for ever).
    static std::optional<Location> parsePosition(std::string_view text, std::string* why = nullptr);
    // The positions of `text`, one a line; blank lines and lines that are no
    // position are skipped.
    static std::vector<Location> parsePositions(const std::string& text);
    // Why the positions the environment names cannot be used, or nothing: a
    // CORVANE_LOCATION_FILE that cannot be read, holds no position or a line
    // that is none, a CORVANE_LOCATION that is not one position. A run that
    // went on would place the device elsewhere without a word.
    static std::string environmentProblem();

    // Back to the defaults: automatic, authorised, compass present.
    static void reset();
};

}  // namespace platform
