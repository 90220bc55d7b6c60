/*
 * Keeps one password per user name and service in the platform's credential store. Results come
 * back as a value plus an optional error. Storing reads the old item first, and what it finds
 * decides between adding, updating and leaving the item alone.
 */
#include "Classes/account/social/keychain_utils.h"

#include "platform/foundation/credential_store.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"

namespace {

void fail(std::optional<KeychainError>* error, int32_t code) {
    if (error) *error = KeychainError{kKeychainUtilsErrorDomain, code};
}

}  // namespace

// An item that does not exist gives nullopt with the error cleared, while a failure gives nullopt
// with the error set. A caller that must tell them apart has to pass `error`.
std::optional<std::string> KeychainUtils::getPasswordForUsername(const std::string& username,
                                                                 const std::string& serviceName,
                                                                 std::optional<KeychainError>* error) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (username.empty() || serviceName.empty()) {
        fail(error, kKeychainMissingArgument);
        return std::nullopt;
    }
    if (error) error->reset();
    auto& store = platform::CredentialStore::shared();
    const platform::CredentialQuery query{serviceName, username, std::nullopt};
    platform::CredentialItem item;
    // This first lookup serves only for its status; the data is taken from the second one.
    int32_t status = store.find(query, &item, false);
    if (status == platform::kCredentialItemNotFound) return std::nullopt;
    if (status != platform::kCredentialSuccess) {
        fail(error, status);
        return std::nullopt;
    }
    status = store.find(query, &item, true);
    if (status != platform::kCredentialSuccess) {
        // The item was found a moment ago, so not found here means its data could not be had. The
        // special code lets storeUsername replace it.
        fail(error, status == platform::kCredentialItemNotFound ? kKeychainUnreadableItem : status);
        return std::nullopt;
    }
    std::string text(item.data.begin(), item.data.end());
    // Bytes that are no text cannot be handed out as one: the item counts as unreadable.
    if (!platform::isValidUtf8(text)) {
        fail(error, kKeychainUnreadableItem);
        return std::nullopt;
    }
    return text;
}

bool KeychainUtils::storeUsername(const std::string& username, const std::string& password,
                                  const std::string& serviceName, bool updateExisting,
                                  std::optional<KeychainError>* error) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (username.empty() || password.empty() || serviceName.empty()) {
        fail(error, kKeychainMissingArgument);
        return false;
    }
    if (error) error->reset();
    std::optional<KeychainError> readError;
    std::optional<std::string> existing = getPasswordForUsername(username, serviceName, &readError);
    // An unreadable item is deleted, and as `existing` is empty the password is then added afresh.
    // If the deletion fails, its error ends the call below.
    if (readError && readError->code == kKeychainUnreadableItem) {
        readError.reset();
        deleteItemForUsername(username, serviceName, &readError);
    }
    if (readError) {
        if (error) *error = readError;
        return false;
    }
    auto& store = platform::CredentialStore::shared();
    const platform::Bytes value(password.begin(), password.end());
    int32_t status;
    if (existing) {
        // True does not imply a write: with updateExisting false, a different stored password is
        // kept.
        if (*existing == password || !updateExisting) return true;
        status = store.update({serviceName, username, serviceName}, value);
    } else {
        status = store.add({serviceName, username, serviceName, value});
    }
    if (status != platform::kCredentialSuccess) {
        fail(error, status);
        return false;
    }
    return true;
}

// Every status but success is a failure here, including not found, which getPasswordForUsername
// does not treat as an error.
bool KeychainUtils::deleteItemForUsername(const std::string& username, const std::string& serviceName,
                                          std::optional<KeychainError>* error) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (username.empty() || serviceName.empty()) {
        fail(error, kKeychainMissingArgument);
        return false;
    }
    if (error) error->reset();
    int32_t status = platform::CredentialStore::shared().remove({serviceName, username, std::nullopt});
    if (status != platform::kCredentialSuccess) {
        fail(error, status);
        return false;
    }
    return true;
}
