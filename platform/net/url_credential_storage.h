#pragma once
// Credentials kept by protection space: a server (host, port, protocol,
// realm) or an HTTP proxy (host, port, realm).
//
// Session credentials live in memory for the life of the process; permanent
// ones go to the credential store (its file is mode 0600), one item per space,
// and are never written anywhere else. Every call is thread-safe.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_authentication.h"

namespace platform {

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocol;  // "http" or "https"; empty for a proxy
    std::string realm;
    std::string authenticationMethod;  // informative only: not part of the key
    bool isProxy = false;

    static URLProtectionSpace server(std::string host, int port, std::string protocol, std::string realm);
    static URLProtectionSpace proxy(std::string host, int port, std::string realm);
    // What identifies the space (host in lower case).
    std::string key() const;
};

enum class URLCredentialPersistence { None, ForSession, Permanent };

class URLCredentialStorage {
public:
    static URLCredentialStorage& shared();

    void setDefaultCredential(const HTTPCredentials& credentials, const URLProtectionSpace& space,
                              URLCredentialPersistence persistence);
    std::optional<HTTPCredentials> defaultCredential(const URLProtectionSpace& space);
    void removeDefaultCredential(const URLProtectionSpace& space);
    // Forgets the session credentials (the permanent ones stay in the store).
    void clearSession();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, HTTPCredentials>> session_;
};

}  // namespace platform
