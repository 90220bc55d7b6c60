/*
 * Answers questions about the device by matching the platform's model text, system version and
 * screen size against fixed values. Two separate lookups turn the model text into a number:
 * detectModel serves isEmulator, while detectDevice serves isIPodTouch and returnDeviceName. No
 * answer is cached, so a call reads the platform afresh.
 */
#include "map/sdk/device_info.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/device.h"

namespace mapsdk {

double SystemVersionValue() {
    const std::string v = platform::Device::systemVersion();
    // A float value reads the longest leading number: "5.1.1" is 5.1.
    std::size_t end = 0;
    // Only the first dot is accepted: for "5.1.1" the scan stops at the second dot with end at 3,
    // and strtod sees "5.1".
    bool dot = false;
    while (end < v.size() && (std::isdigit(static_cast<unsigned char>(v[end])) || (v[end] == '.' && !dot))) {
        dot = dot || v[end] == '.';
        ++end;
    }
    return end == 0 ? 0 : std::strtod(v.substr(0, end).c_str(), nullptr);
}

bool DeviceInfo::isRetinaScreen() {
    if (SystemVersionValue() < 3.2) return false;
    const double scale = platform::Device::screenScale();
    // Compared in pixels, not points: 320 x 480 at scale 2 gives 640 x 960 and matches.
    const double w = platform::Device::screenWidth() * scale;
    const double h = platform::Device::screenHeight() * scale;
    return std::fabs(w - 640) < 0.1 && std::fabs(h - 960) < 0.1;
}

std::string DeviceInfo::platform() { return platform::Device::model(); }

int DeviceInfo::detectModel() {
    static const struct {
        const char* name;
        int code;
    } kModels[] = {{"iPhone1,1", 6}, {"iPhone1,2", 7}, {"iPhone2,1", 8}, {"iPhone3,1", 9}, {"iPod1,1", 2},
                   {"iPod2,1", 3},   {"iPod3,1", 4},   {"iPod4,1", 5},   {"iPad1,1", 10},  {"i386", 1}};
    const std::string p = platform();
    for (const auto& m : kModels)
        if (p == m.name) return m.code;
    return 0;
}

int DeviceInfo::detectDevice() {
    // Whole kind names are tried before the machine table, so "iPad" gives 10 at once, while
    // "iPhone3,1" falls through to the table and gives 9. Text found in neither gives 0.
    const std::string model = platform::Device::model();
    if (model == "iPhone Simulator") return 1;
    if (model == "iPad") return 10;
    if (model == "iPod Touch" || model == "iPod touch" || model == "iPod") return 2;
    static const struct {
        const char* name;
        int code;
    } kMachines[] = {{"iPhone1,1", 6}, {"iPhone1,2", 7}, {"iPhone2,1", 8}, {"iPhone3,1", 9}};
    for (const auto& m : kMachines)
        if (model == m.name) return m.code;
    return 0;
}

bool DeviceInfo::isIPodTouch() {
    const int d = detectDevice();
    return d == 2 || d == 10;
}

bool DeviceInfo::isEmulator() { return detectModel() == 1; }

bool DeviceInfo::isOS4() {
    const std::string p = platform();
    return p.find("iPod4,") != std::string::npos || p.find("iPhone4,") != std::string::npos;
}

std::string DeviceInfo::returnDeviceName(bool retina) {
    switch (detectDevice()) {
        case 1: return retina ? "iPhone 4G" : "iPhone Simulator";
        case 2: return "iPod Touch";
        case 6: return "iPhone";
        case 7: return "iPhone 3G";
        default: return "Unknown";
    }
}

}  // namespace mapsdk
