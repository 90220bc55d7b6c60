#include "platform/foundation/carrier.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

bool isCarrierCode(const std::string& code) {
    bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && (code.size() == 5 || code.size() == 6);
}

}  // namespace

std::string Carrier::code() {
    const char* value = std::getenv("CORVANE_CARRIER_CODE");
    std::string code = value ? value : "";
    return isCarrierCode(code) ? code : std::string();
}

std::string Carrier::environmentProblem() {
    const char* value = std::getenv("CORVANE_CARRIER_CODE");
    if (!value || !*value || isCarrierCode(value)) return {};
    return std::string("CORVANE_CARRIER_CODE \"") + value +
           "\" is no carrier code: the mobile country and network codes, 5 or 6 digits (such as 46001)";
}

}  // namespace platform
