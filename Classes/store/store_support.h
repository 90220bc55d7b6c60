#pragma once
// Small rules of the shop page that its tests read on their own: the number
// a telephone text dials, the hot-degree picture, the mobile-number patterns.
// No state; any thread.

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace store {

// The number to dial for the telephone text of a shop, digits 0-9 only: the
// digits of its first 7 characters, then the digits of the rest up to the
// first "," (else " ", else "，", else "/"). Nothing for a text of 6
// characters or fewer, and nothing when no digit is left to dial.
std::optional<std::string> telephoneNumber(const std::string& text);

// "1.png" to "7.png": one step per 10 degrees, 70 and more "7.png"; a
// negative or missing degree counts as 0.
std::string hotDegreeImageName(const platform::Value& hotDegree);

// The whole text is a mobile number of one of the four carriers' patterns.
bool isMobileNumber(const std::string& text);

}  // namespace store
