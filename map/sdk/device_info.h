#pragma once
// What the map SDK asks about the device: whether the screen is the
// double-density 640 x 960 one (for its image names and the engine's dpi),
// and the model tables it carries beside that. Read from the platform's
// device facts; thread-safe.

#include <string>

namespace mapsdk {

class DeviceInfo {
public:
    // System 3.2 or later and a screen of 640 x 960 pixels (within 0.1).
    static bool isRetinaScreen();
    // The machine name ("iPhone3,1", ...): the platform's model text.
    static std::string platform();
    static int detectModel();
    static int detectDevice();
    static bool isIPodTouch();
    static bool isEmulator();
    static bool isOS4();
    static std::string returnDeviceName(bool retina);
};

// The system version's leading number, as a float value of the text reads it
// ("5.1.1" -> 5.1, "abc" -> 0).
double SystemVersionValue();

}  // namespace mapsdk
