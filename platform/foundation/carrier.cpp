/*
 * Puts the CORVANE_CARRIER_CODE setting through one shared test, so the code handed out and the
 * complaint about a bad value follow the same rule.
 */
#include "platform/foundation/carrier.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

bool isCarrierCode(const std::string& code) {
    bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    // all_of holds for an empty string, so the length test is what turns "" away; "46001" passes
    // with 5 digits, "4600" fails with 4.
    return digits && (code.size() == 5 || code.size() == 6);
}

}  // namespace

std::string Carrier::code() {
    const std::string code = setting("CORVANE_CARRIER_CODE").value_or("");
    return isCarrierCode(code) ? code : std::string();
}

std::string Carrier::environmentProblem() {
    const std::optional<std::string> value = setting("CORVANE_CARRIER_CODE");
    if (!value || isCarrierCode(*value)) return {};
    return "CORVANE_CARRIER_CODE " + quotedText(*value) +
           " is no carrier code: the mobile country and network codes, 5 or 6 digits (such as 46001)";
}

}  // namespace platform
