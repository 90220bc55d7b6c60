#pragma once
// The analytics JSON component's additions to the platform's text scanner:
// one character at a time, backtracking, the rest of the text, and C and C++
// style comments with the same rules and messages as StatDataScanner's.
// Characters here are UTF-16 code units, as the scanner counts them.

#include <cstddef>
#include <string>

#include "platform/foundation/text_scanner.h"

// The text from the scan location on.
std::string statRemainingString(const platform::TextScanner& scanner);
// The code unit at the scan location; 0 at the end.
char16_t statCurrentCharacter(const platform::TextScanner& scanner);
// The code unit at the scan location, and moves past it; 0 (and no move) at the end.
char16_t statScanCharacter(platform::TextScanner& scanner);
// Moves past the code unit at the scan location only when it is `c`.
bool statScanCharacter(platform::TextScanner& scanner, char16_t c);
// Moves the scan location back by `count` units; throws std::runtime_error
// "Backtracked too far." when that would go before the start (nothing moves).
void statBacktrack(platform::TextScanner& scanner, size_t count);
// False when the comment does not start at the scan location; otherwise the
// text between the markers. Throws std::runtime_error for a comment that is
// not terminated, nested or badly ended.
bool statScanCStyleComment(platform::TextScanner& scanner, std::string* out = nullptr);
// The text up to the next line break, then the line breaks are skipped.
bool statScanCPlusPlusStyleComment(platform::TextScanner& scanner, std::string* out = nullptr);
