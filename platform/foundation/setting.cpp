/*
 * Reads an environment variable into an owned string, treating an empty value as unset.
 */
#include "platform/foundation/setting.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace platform
