#pragma once

// The device and the running application, as the screens and the service
// clients ask about them: system version, model and name, interface idiom,
// main screen size and scale, orientation, a stable device identifier and the
// application's version.
//
// The facts are fixed defaults (a phone with system version "5.1", a 320 x 480
// point screen at scale 2, portrait) that tests and local runs may replace
// with setInfo. Nothing is read from the host machine.
//
// The device identifier is a random UUID text made once and kept in
// "Library/device_identifier" under the application home, so it is stable
// across restarts and differs between homes. It is never derived from the
// host's machine id or hardware addresses.
//
// Every call is thread-safe. The UI layer posts the orientation notification
// when it changes the orientation.

#include <string>

namespace platform {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

struct DeviceInfo {
    std::string systemVersion = "5.1";
    std::string model = "Phone";
    std::string name = "Corvane Phone";
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    double screenWidth = 320;  // points, in portrait
    double screenHeight = 480;
    double screenScale = 2;  // pixels per point
    DeviceOrientation orientation = DeviceOrientation::Portrait;
};

class Device {
public:
    static DeviceInfo info();
    static void setInfo(const DeviceInfo& info);
    // Back to the defaults above, and the identifier read from the home again.
    static void reset();

    static std::string systemVersion();
    static std::string model();
    static std::string name();
    static UserInterfaceIdiom idiom();
    static double screenWidth();
    static double screenHeight();
    static double screenScale();
    static DeviceOrientation orientation();
    static void setOrientation(DeviceOrientation orientation);

    // The stable identifier of this installation ("E621E1F8-C36C-...").
    static std::string identifier();

    // The bundle's "CFBundleVersion" and "CFBundleShortVersionString"; "" when absent.
    static std::string applicationVersion();
    static std::string applicationShortVersion();
};

}  // namespace platform
