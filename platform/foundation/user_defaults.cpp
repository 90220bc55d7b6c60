/*
 * Keeps a dictionary of values in memory, reads it from its file at first use and writes it back
 * on request. Each accessor takes mutex_ and calls loadLocked before it touches values_. Changes
 * raise generation_, and synchronize compares that with savedGeneration_ to see whether a write is
 * due. Where both mutexes are needed, writeMutex_ is taken before mutex_; the opposite order could
 * deadlock.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_file.h"

namespace platform {
namespace {

// Given to both the reader and the encoder, so the two uses have to stay the same.
constexpr std::string_view kMagic = "CORVANE-USER-DEFAULTS";
constexpr const char* kFileName = "user_defaults.dat";

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

UserDefaults::UserDefaults() : followsHome_(true) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = new UserDefaults();  // never destroyed: used until the process ends
    return *defaults;
}

void UserDefaults::resetStandard() {
    UserDefaults& defaults = standard();
    // Waits for a running synchronize to end; otherwise that write could set savedGeneration_ to
    // an old number after the reset.
    std::lock_guard<std::mutex> writing(defaults.writeMutex_);
    std::lock_guard<std::mutex> lock(defaults.mutex_);
    defaults.loaded_ = false;
    defaults.values_ = Value();
    // loadLocked works the path out again from the current home, since followsHome_ is set for
    // this object.
    defaults.path_.clear();
    defaults.generation_ = 0;
    defaults.savedGeneration_ = 0;
}

// The caller must hold mutex_. It is const so that readers can trigger the load, which is why the
// fields it fills are mutable.
void UserDefaults::loadLocked() const {
    if (loaded_) return;
    // Set before the read, so a load that yields nothing is not tried again at each call; the
    // empty dictionary below then stands.
    loaded_ = true;
    values_ = Value::dictionary();
    if (followsHome_) path_ = joinPath(preferencesDirectory(), kFileName);

    std::optional<Value> stored = openValueStore(path_, kMagic, "user defaults", [](const Value& v) {
        return v.isDictionary() ? std::string() : std::string("not a dictionary");
    });
    if (!stored) return;
    values_ = std::move(*stored);
}

// A counter rather than a flag, so that a change made while a write is running is not lost. The
// caller must hold mutex_.
void UserDefaults::markChangedLocked() { ++generation_; }

const std::string& UserDefaults::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return path_;
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return values_[key].copy();
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
    if (value.isNull()) {
        // Called before mutex_ is taken: removeObjectForKey locks it itself, and a std::mutex must
        // not be locked twice by one thread.
        removeObjectForKey(key);
        return;
    }
    Value stored = value.copy();
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    values_.set(key, std::move(stored));
    // Counts as a change even if the new value equals the old one.
    markChangedLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    // Removing a missing key leaves generation_ alone and so causes no write.
    if (!values_.contains(key)) return;
    values_.remove(key);
    markChangedLocked();
}

std::string UserDefaults::stringForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    // This reference points into values_, so it is used only while the lock is held.
    const Value& value = values_[key];
    if (value.isString() || value.isNumber() || value.isBool()) return value.stringValue();
    return {};
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return values_[key].longLongValue();
}

double UserDefaults::doubleForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return values_[key].doubleValue();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return values_[key].boolValue();
}

Value UserDefaults::arrayForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    const Value& value = values_[key];
    return value.isArray() ? value.copy() : Value();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    const Value& value = values_[key];
    return value.isDictionary() ? value.copy() : Value();
}

void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(Value(value), key); }
void UserDefaults::setBool(bool value, std::string_view key) { setObject(Value(value), key); }

Value UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return values_.copy();
}

// Takes a snapshot under mutex_ and writes it with only writeMutex_ held, so readers and setters
// need not wait for the disk.
bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> writing(writeMutex_);
    std::string bytes;
    std::string path;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loadLocked();
        // Also true when nothing was ever changed, so no file is created just by calling this.
        if (generation_ == savedGeneration_) return true;
        bytes = encodeValueFile(values_, kMagic);
        path = path_;
        generation = generation_;
    }
    // The folder may have gone since the home was set up, or been replaced
    // by a link: it is made again, and nothing is written through one.
    std::string refused;
    if (followsHome_ && !homeFolder("Library/Preferences", &refused)) {
        logError("user defaults: cannot write " + path + ": " + refused);
        return false;
    }
    if (std::error_code error = writeFileAtomically(path, bytes, 0600)) {
        logError("user defaults: cannot write " + path + ": " + error.message());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the number of the snapshot, not the current one. If the snapshot was 5 and a setter
    // made it 6 meanwhile, 5 is stored and the next call writes again.
    savedGeneration_ = generation;
    return true;
}

}  // namespace platform
