/*
 * Builds paths inside the SDK's resource bundle; only the bundle directory is checked, so a
 * returned path may name a file that does not exist.
 */
#include "map/sdk/sdk_resources.h"

#include <filesystem>

#include "map/sdk/device_info.h"
#include "platform/foundation/bundle.h"

namespace mapsdk {

std::optional<std::string> SdkResourcePath(const std::string& name) {
    const std::string bundle = platform::Bundle::main().resourcePath() + "/mapsdk.bundle";
    std::error_code error;
    // The error_code overload turns a failed check into "not a directory" instead of throwing.
    if (!std::filesystem::is_directory(bundle, error)) return std::nullopt;
    return bundle + "/" + name;
}

std::optional<std::string> SdkImagePath(const std::string& name) {
    return SdkResourcePath(DeviceInfo::isRetinaScreen() ? "images/" + name + "@2x.png" : "images/" + name + ".png");
}

}  // namespace mapsdk
