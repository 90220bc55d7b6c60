#pragma once

// The credential store: generic-password items, each identified by a
// (service, account) pair and carrying a label and secret bytes. Passwords,
// tokens and session ids live here, never in the user defaults.
//
// CredentialStore::shared() keeps every item in one file,
// "Library/Credentials/credentials.dat" under the application home, mode 0600
// in a folder of mode 0700; the secrets are protected by those modes alone.
// That folder is made and opened as the home's folders are (paths.h): never
// through a link, and only when it is a folder of this user; a store whose
// folder is refused answers kCredentialIOError to every change.
// Each change is written through at once, atomically; when the write fails
// the change is undone and kCredentialIOError returned, so memory and file
// never disagree. A damaged file gives an empty store and one log line, and
// is kept aside as "credentials.dat.corrupt".
//
// Operations return the platform's status codes. Every call is thread-safe.
// Nothing here logs a secret.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

constexpr int32_t kCredentialSuccess = 0;
constexpr int32_t kCredentialItemNotFound = -25300;
constexpr int32_t kCredentialDuplicateItem = -25299;
constexpr int32_t kCredentialIOError = -36;  // the store's file could not be written

struct CredentialItem {
    std::string service;
    std::string account;
    std::string label;
    Bytes data;
};

// Selects items: service and account always, the label too when given.
struct CredentialQuery {
    std::string service;
    std::string account;
    std::optional<std::string> label;
};

enum class CredentialOperation { FindAttributes, FindData, Add, Update, Delete };

class CredentialStore {
public:
    // A store kept in the file at `path` (its folder is created, mode 0700;
    // a link there is not followed to make another folder private).
    explicit CredentialStore(std::string path);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The application's store, in the current application home.
    static CredentialStore& shared();
    // Forgets what shared() read and every injected failure; its next use
    // reads the file of the current home again.
    static void resetShared();

    // Adds a new item; kCredentialDuplicateItem when (service, account) exists.
    int32_t add(const CredentialItem& item);
    // The matching item's service, account and label, and its data when
    // `withData` is set; kCredentialItemNotFound when none matches.
    int32_t find(const CredentialQuery& query, CredentialItem* result, bool withData = true) const;
    // Replaces the data of the matching item.
    int32_t update(const CredentialQuery& query, const Bytes& data);
    int32_t remove(const CredentialQuery& query);

    // For tests: every later `operation` answers `status` and changes nothing,
    // until cleared.
    void injectFailure(CredentialOperation operation, int32_t status);
    void clearInjectedFailures();

    const std::string& path() const;

private:
    CredentialStore();  // the shared store: the path follows the home
    void loadLocked() const;
    // Writes the items; on failure restores `previous` and returns kCredentialIOError.
    int32_t saveLocked(std::vector<CredentialItem> previous);
    std::optional<int32_t> injectedLocked(CredentialOperation operation) const;
    std::vector<CredentialItem>::iterator matchLocked(const CredentialQuery& query) const;

    mutable std::mutex mutex_;
    mutable std::string path_;
    bool followsHome_ = false;
    mutable bool loaded_ = false;
    mutable std::vector<CredentialItem> items_;
    std::map<CredentialOperation, int32_t> failures_;
};

}  // namespace platform
