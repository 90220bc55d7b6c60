#pragma once
// Files of the SDK's resource bundle "mapsdk.bundle" inside the application
// bundle. Any thread.

#include <optional>
#include <string>

namespace mapsdk {

// Nothing when the bundle is missing.
std::optional<std::string> SdkResourcePath(const std::string& name);
// "images/<name>@2x.png" on a double-density screen, else "images/<name>.png".
std::optional<std::string> SdkImagePath(const std::string& name);

}  // namespace mapsdk
