/*
 * Keeps one credential per protection space, in memory for the session or in the credential store
 * when permanent, both filed under the string from key(). A lookup tries the session list first
 * and then the store, whose bytes are written by encode() and read back by decodeCredentials().
 * mutex_ guards only the session list; calls to the store are made outside it.
 */
#include "platform/net/url_credential_storage.h"

#include "platform/foundation/credential_store.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

constexpr const char* kService = "URLCredentialStorage";

// Three fields, each as a 4-byte big-endian length and its bytes.
Bytes encode(const HTTPCredentials& c) {
    Bytes out;
    for (const std::string* f : {&c.username, &c.password, &c.accountDomain}) {
        auto n = static_cast<uint32_t>(f->size());
        // Most significant byte first: a length of 258 is pushed as 0, 0, 1, 2.
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
        out.insert(out.end(), f->begin(), f->end());
    }
    return out;
}

// Reads the fields in the order encode() writes them. Truncated data gives nullopt, and bytes
// after the third field are ignored.
std::optional<HTTPCredentials> decodeCredentials(const Bytes& data) {
    HTTPCredentials c;
    std::size_t i = 0;
    for (std::string* f : {&c.username, &c.password, &c.accountDomain}) {
        if (data.size() - i < 4) return std::nullopt;
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k) n = (n << 8) | data[i++];
        // Compares with the bytes remaining instead of adding n to i, so a huge length cannot wrap
        // around and pass.
        if (data.size() - i < n) return std::nullopt;
        f->assign(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
        i += n;
    }
    return c;
}

}  // namespace

URLProtectionSpace URLProtectionSpace::server(std::string host, int port, std::string protocol, std::string realm) {
    URLProtectionSpace s;
    s.host = std::move(host);
    s.port = port;
    // Lowered here because key() uses the protocol as it stands; the host is lowered in key().
    s.protocol = asciiLowercase(protocol);
    s.realm = std::move(realm);
    return s;
}

URLProtectionSpace URLProtectionSpace::proxy(std::string host, int port, std::string realm) {
    URLProtectionSpace s;
    s.host = std::move(host);
    s.port = port;
    s.realm = std::move(realm);
    s.isProxy = true;
    return s;
}

// A proxy with host "Cache", port 8080 and realm "Staff" gives "proxy ://cache:8080 Staff". The
// realm keeps its case, and the prefix keeps proxies and servers apart. Changing this format would
// orphan items already stored.
std::string URLProtectionSpace::key() const {
    return std::string(isProxy ? "proxy " : "server ") + protocol + "://" + asciiLowercase(host) + ":" +
           std::to_string(port) + " " + realm;
}

URLCredentialStorage& URLCredentialStorage::shared() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static auto* storage = new URLCredentialStorage;
    return *storage;
}

void URLCredentialStorage::setDefaultCredential(const HTTPCredentials& credentials, const URLProtectionSpace& space,
                                                URLCredentialPersistence persistence) {
    std::string key = space.key();
    if (persistence == URLCredentialPersistence::Permanent) {
        auto& store = CredentialStore::shared();
        CredentialQuery q{kService, key, std::nullopt};
        Bytes data = encode(credentials);
        // Updating first and adding only when nothing is found keeps one item per space.
        if (store.update(q, data) == kCredentialItemNotFound) store.add({kService, key, space.realm, data});
    }
    std::lock_guard lock(mutex_);
    // Runs for every persistence, because an old session entry would hide a newly stored one. With
    // None this is the only effect: a permanent item stays.
    std::erase_if(session_, [&](const auto& e) { return e.first == key; });
    if (persistence == URLCredentialPersistence::ForSession) session_.emplace_back(key, credentials);
}

std::optional<HTTPCredentials> URLCredentialStorage::defaultCredential(const URLProtectionSpace& space) {
    std::string key = space.key();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [k, c] : session_)
            if (k == key) return c;
    }
    CredentialItem item;
    // Any status other than success reads as no credential.
    if (CredentialStore::shared().find({kService, key, std::nullopt}, &item, true) != kCredentialSuccess)
        return std::nullopt;
    return decodeCredentials(item.data);
}

void URLCredentialStorage::removeDefaultCredential(const URLProtectionSpace& space) {
    std::string key = space.key();
    {
        std::lock_guard lock(mutex_);
        // Both places are cleared, or the stored item would reappear at the next lookup.
        std::erase_if(session_, [&](const auto& e) { return e.first == key; });
    }
    CredentialStore::shared().remove({kService, key, std::nullopt});
}

void URLCredentialStorage::clearSession() {
    std::lock_guard lock(mutex_);
    session_.clear();
}

}  // namespace platform
