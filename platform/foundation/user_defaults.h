#pragma once

// The user defaults: a small persistent dictionary of Values (login state,
// first-run flags, cached server replies, ...).
//
// UserDefaults::standard() is kept in "Library/Preferences/user_defaults.dat"
// under the application home, read at first use. Changes stay in memory until
// synchronize() writes the whole dictionary atomically (temporary file, fsync,
// rename) with mode 0600, in the typed format of value_file.h, so every kind
// of Value reads back exactly and in the same key order.
//
// A truncated or corrupt file gives empty defaults and one log line; the bad
// file is renamed aside ("<file>.corrupt", "<file>.corrupt-2", ...) so that it
// is neither lost nor overwritten.
//
// Every call is thread-safe. Values are copied deeply on the way in and out,
// so a container read from here never shares storage with the stored one.
// Passwords and tokens do not belong here (credential_store.h).

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

class UserDefaults {
public:
    // Defaults kept in the file at `path` (its folder must exist).
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's defaults, in the current application home.
    static UserDefaults& standard();
    // Forgets what standard() read; its next use reads the file of the current
    // home again, as a new process would. Unsynchronised changes are dropped.
    static void resetStandard();

    // The stored value, or null when the key is missing.
    Value objectForKey(std::string_view key) const;
    // Storing null removes the key, as removeObjectForKey does.
    void setObject(const Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // A string as it is, a number as its text; "" for anything else or a missing key.
    std::string stringForKey(std::string_view key) const;
    // Numbers, booleans and numeric texts as Value's tolerant readers read them; 0 / false otherwise.
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    // The stored array / dictionary, or null when the key holds something else.
    Value arrayForKey(std::string_view key) const;
    Value dictionaryForKey(std::string_view key) const;

    void setInteger(int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setBool(bool value, std::string_view key);

    // A copy of every entry, in insertion order.
    Value dictionaryRepresentation() const;

    // Writes the defaults to their file when they changed since the last write.
    // False (and a log line) when the write failed; the changes stay pending.
    bool synchronize();

    const std::string& path() const;

private:
    UserDefaults();  // the standard defaults: the path follows the home
    void loadLocked() const;
    void markChangedLocked();

    mutable std::mutex mutex_;
    std::mutex writeMutex_;  // orders whole writes, so an older snapshot never lands last
    mutable std::string path_;
    bool followsHome_ = false;
    mutable bool loaded_ = false;
    mutable Value values_;
    uint64_t generation_ = 0;
    uint64_t savedGeneration_ = 0;
};

}  // namespace platform
