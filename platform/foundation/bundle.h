#pragma once

// The application bundle: the read-only resources folder with the string
// table, the info values, images, layouts and web pages.
//
// The folder is $CORVANE_BUNDLE when set; otherwise the first "resources"
// folder holding "Localizable.strings" found walking up from the running
// program's folder, then $CORVANE_SOURCE_DIR/resources, then "resources" in
// the working folder.
//
// The default string table is "Localizable.strings" in that folder. An overlay
// table (another .strings file, from $CORVANE_STRINGS_OVERLAY or
// setStringsOverlay, with more tables laid over it by addStringsOverlay)
// takes precedence entry by entry; tests and local runs point the server
// addresses at local fakes that way. Each table is judged on its own: at most
// 16 MiB of file, UTF-8 or UTF-16 with a byte order mark. The info values
// (CFBundleVersion, CFBundleShortVersionString, CFBundleIdentifier,
// CFBundleDisplayName, CFBundleName) come from "Info.strings" in the same
// format. Tables are read at first use; a table that cannot be read or parsed
// is logged once and counts as empty.
//
// Bundle::main() is the application's bundle; every call is thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/strings_table.h"

namespace platform {

class Bundle {
public:
    // A bundle over the resources folder `folder`.
    explicit Bundle(std::string folder);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    static Bundle& main();
    // Forgets the main bundle's folder, tables and overlay; the next use finds
    // them again from the environment.
    static void resetMain();

    std::string resourcePath() const;

    // The overlay's entry, else the default table's, else `defaultValue`, and
    // when that is empty, the key itself.
    std::string localizedString(std::string_view key, std::string_view defaultValue = {}) const;

    // An info value ("CFBundleVersion", ...), or nothing when the info file has none.
    std::optional<std::string> infoValue(std::string_view key) const;

    // The path of "<name>.<extension>" (just `name` when the extension is
    // empty) in the resources folder or its `subdirectory`; "" when there is
    // no such file or the name would lead out of the folder.
    std::string pathForResource(std::string_view name, std::string_view extension,
                                std::string_view subdirectory = {}) const;
    // The bytes of that file, or nothing.
    std::optional<std::string> resourceBytes(std::string_view name, std::string_view extension,
                                             std::string_view subdirectory = {}) const;

    // Reads `path` as the overlay table, replacing any overlay before it. False
    // (with `error` set) when it cannot be read or parsed; the previous overlay
    // then stays.
    bool setStringsOverlay(const std::string& path, std::string* error = nullptr);
    // Reads `path` and lays its entries over the overlay so far (the
    // environment's is replaced, as by setStringsOverlay): a key it names takes
    // its value, the others keep theirs. False (with `error` set) when it cannot
    // be read or parsed; the overlay then stays as it was.
    bool addStringsOverlay(const std::string& path, std::string* error = nullptr);
    void clearStringsOverlay();

private:
    Bundle();  // the main bundle: the folder is found at first use
    void locateLocked() const;
    void loadTablesLocked() const;

    mutable std::mutex mutex_;
    bool isMain_ = false;
    mutable std::string folder_;
    mutable bool located_ = false;
    mutable bool tablesLoaded_ = false;
    mutable StringTable strings_;
    mutable StringTable info_;
    mutable std::optional<StringTable> overlay_;
    mutable bool overlayFromEnvironmentChecked_ = false;
    bool overlayIsExplicit_ = false;  // set or added, not the environment's
};

}  // namespace platform
