#pragma once

// The application home and its standard folders.
//
// The home is $CORVANE_HOME when set and not empty, else
// ~/.local/share/corvane. It is read again at every call, so a test that
// points CORVANE_HOME elsewhere (tests/support TempHome) moves every folder.
// Each accessor creates its folder (with parents, mode 0700) when missing and
// logs a failure to do so; the path is returned either way.

#include <string>

namespace platform {

std::string homeDirectory();
std::string documentsDirectory();    // <home>/Documents
std::string libraryDirectory();      // <home>/Library
std::string preferencesDirectory();  // <home>/Library/Preferences
std::string cachesDirectory();       // <home>/Library/Caches
std::string temporaryDirectory();    // <home>/tmp

// Joins two path parts with exactly one "/" between them.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace platform
