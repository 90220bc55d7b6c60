/*
 * Adds small reading steps to platform::TextScanner, whose scan location is the only state they
 * share: a match moves it forward, and statBacktrack moves it back. The two comment functions
 * build on the scanner's own string and set scans.
 */
#include "analytics/stat_text_scanner.h"

#include <stdexcept>

#include "analytics/stat_json_scanner.h"

std::string statRemainingString(const platform::TextScanner& scanner) {
    return scanner.substringFromIndex(scanner.scanLocation());
}

char16_t statCurrentCharacter(const platform::TextScanner& scanner) {
    return scanner.characterAtIndex(scanner.scanLocation());
}

char16_t statScanCharacter(platform::TextScanner& scanner) {
    if (scanner.isAtEnd()) return 0;
    char16_t c = statCurrentCharacter(scanner);
    scanner.setScanLocation(scanner.scanLocation() + 1);
    return c;
}

// The end test comes first, so a c of 0 cannot match at the end and push the location past it.
bool statScanCharacter(platform::TextScanner& scanner, char16_t c) {
    if (scanner.isAtEnd() || statCurrentCharacter(scanner) != c) return false;
    scanner.setScanLocation(scanner.scanLocation() + 1);
    return true;
}

void statBacktrack(platform::TextScanner& scanner, size_t count) {
    // Tested before subtracting because size_t would wrap: at location 2, a count of 3 would give
    // a huge location.
    if (count > scanner.scanLocation()) throw std::runtime_error("Backtracked too far.");
    scanner.setScanLocation(scanner.scanLocation() - count);
}

bool statScanCStyleComment(platform::TextScanner& scanner, std::string* out) {
    if (!scanner.scanString("/*")) return false;
    std::string text;
    size_t start = scanner.scanLocation();
    scanner.scanUpToString("*/", &text);
    if (scanner.isAtEnd()) {
        scanner.setScanLocation(start);
        throw std::runtime_error("Started to scan a C style comment but it wasn't terminated.");
    }
    // The scan stopped at the first end mark, so a second opening mark before it is still inside
    // text.
    if (text.find("/*") != std::string::npos) throw std::runtime_error("C style comments should not be nested.");
    if (!scanner.scanString("*/")) throw std::runtime_error("C style comment did not end correctly.");
    if (out) *out = text;
    return true;
}

bool statScanCPlusPlusStyleComment(platform::TextScanner& scanner, std::string* out) {
    if (!scanner.scanString("//")) return false;
    std::string text;
    scanner.scanUpToCharactersFromSet(statLinebreaksCharacterSet(), &text);
    // Takes the whole run of line breaks, blank lines included. A comment that ends with the text
    // has none to take and still succeeds.
    scanner.scanCharactersFromSet(statLinebreaksCharacterSet());
    if (out) *out = text;
    return true;
}
