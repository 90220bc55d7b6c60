#include "platform/foundation/carrier.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string Carrier::code() {
    const char* value = std::getenv("CORVANE_CARRIER_CODE");
    std::string code = value ? value : "";
    bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && (code.size() == 5 || code.size() == 6) ? code : std::string();
}

}  // namespace platform
