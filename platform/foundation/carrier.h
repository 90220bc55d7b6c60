#pragma once
// The phone's mobile carrier. The stand-in has no SIM card unless the setting
// CORVANE_CARRIER_CODE in the environment names one. Thread-safe.

#include <string>

namespace platform {

class Carrier {
public:
    // The carrier's mobile country code followed by its mobile network code
    // ("46001"): the setting when it is 5 or 6 digits, otherwise "" (no carrier).
    static std::string code();
    // Why the setting cannot be used, or nothing: set, it is 5 or 6 digits.
    static std::string environmentProblem();
};

}  // namespace platform
