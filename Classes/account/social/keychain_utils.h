#pragma once
// Short secret texts kept as generic-password items of the credential store
// (the application's credential file: mode 0600, every change written
// atomically), one item per pair of a service name and a user (account)
// name, its label the service name and its value the text's UTF-8 bytes.
//
// Every operation answers whether it succeeded: a store or delete whose
// status is not 0 answers false (or nothing) whether or not the caller asked
// for the error. An error is written only when `error` is given; it is set to
// nothing first once the arguments are complete. An empty text counts as a
// missing argument (-2000). Main thread only.
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kKeychainUtilsErrorDomain = "KeychainUtilsErrorDomain";
inline constexpr int32_t kKeychainMissingArgument = -2000;
inline constexpr int32_t kKeychainUnreadableItem = -1999;

struct KeychainError {
    std::string domain = kKeychainUtilsErrorDomain;
    int32_t code = 0;
};

class KeychainUtils {
public:
    // The stored text; nothing for a missing item (no error) or a failure.
    static std::optional<std::string> getPasswordForUsername(const std::string& username,
                                                             const std::string& serviceName,
                                                             std::optional<KeychainError>* error = nullptr);
    // Adds the item, or updates it when `updateExisting` is set; an item that
    // already holds the value, or any existing item without the flag, is left
    // as it is (true). An item whose value cannot be read is replaced.
    static bool storeUsername(const std::string& username, const std::string& password, const std::string& serviceName,
                              bool updateExisting, std::optional<KeychainError>* error = nullptr);
    // Deleting an item that does not exist fails (-25300).
    static bool deleteItemForUsername(const std::string& username, const std::string& serviceName,
                                      std::optional<KeychainError>* error = nullptr);
};
