#pragma once
// Authentication objects made from a challenge (a 401 reply's
// "WWW-Authenticate" or a 407 reply's "Proxy-Authenticate"), and credentials
// applied to a request message with them.
//
// Schemes done here: "Basic", "Digest" (algorithm MD5 or MD5-sess, quality
// of protection "auth" or none) and "NTLM". A challenge that offers only other
// schemes (Negotiate, Kerberos, Digest with another algorithm or with
// "auth-int" only, anything unknown) makes no object. When a reply offers
// several schemes, Digest is taken before NTLM, and NTLM before Basic.
//
// NTLM is answered by the connection (three messages on one connection, over
// the TLS library's primitives): applying it hands the credentials to the
// message for its transfer. It has no realm, needs an account domain, and a
// new NTLM challenge after an answer leaves it valid (the request layer
// counts its attempts).
//
// An object keeps its challenge's parameters. Once credentials were applied
// with it, a new challenge for the same scheme makes it invalid with the
// reason "bad password" (the server refused them), except a Digest challenge
// marked stale, which only renews the nonce. A challenge for another scheme
// turns the object into one for that scheme, as if nothing had been applied;
// a reply with no challenge it can answer makes it invalid for no credential
// reason.
//
// Not shared between threads while in use: the request that made it applies
// it on its own thread; the session store only hands it over.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"
#include "platform/net/net_error.h"

namespace platform {

// Error domain of the reasons an authentication object turned invalid.
inline constexpr const char* kHTTPStreamErrorDomain = "HTTPStreamErrorDomain";
inline constexpr long kHTTPAuthenticationBadUserName = -1000;
inline constexpr long kHTTPAuthenticationBadPassword = -1001;
inline constexpr long kHTTPAuthenticationChallengeChanged = -1002;

// One set of credentials. Held by shared pointer: the session stores find
// "the very same credentials" by identity.
struct HTTPCredentials {
    std::string username;
    std::string password;
    std::string accountDomain;  // only for schemes that need one
};
using HTTPCredentialsPtr = std::shared_ptr<const HTTPCredentials>;

// A user name written DOMAIN\user splits into its domain and user name when
// it has exactly one backslash; otherwise nothing.
std::optional<std::pair<std::string, std::string>> splitAccountDomain(std::string_view username);

class HTTPAuthentication {
public:
    // The object for the reply's challenge, or nothing when the reply has none
    // that this layer can answer. `proxy` reads "Proxy-Authenticate".
    static std::shared_ptr<HTTPAuthentication> fromResponse(const HTTPResponseMessage& response, bool proxy);

    // "Basic", "Digest" or "NTLM".
    const std::string& method() const { return method_; }
    const std::optional<std::string>& realm() const { return realm_; }
    bool isProxy() const { return proxy_; }
    bool requiresAccountDomain() const { return method_ == "NTLM"; }
    bool requiresUsernameAndPassword() const { return true; }

    // Valid, or else why not (a kHTTPStreamErrorDomain error).
    bool isValid() const { return invalidReason_ == nullptr; }
    const NetErrorPtr& invalidReason() const { return invalidReason_; }

    // Reads the next challenge after this object was used (see above).
    void updateFromResponse(const HTTPResponseMessage& response);

    // Sets "Authorization" ("Proxy-Authorization" for a proxy) on the message
    // (NTLM: the message's connection credentials).
    // False, and the message unchanged, for an invalid object, a user name or
    // password with a character a header cannot carry, or Basic text that is
    // not valid for the header.
    bool apply(HTTPRequestMessage& message, const HTTPCredentials& credentials);

private:
    bool readChallenge(const HTTPResponseMessage& response);

    bool proxy_ = false;
    std::string method_;
    std::optional<std::string> realm_;
    std::string nonce_, opaque_, algorithm_;
    bool hasOpaque_ = false;
    bool qopAuth_ = false;
    bool stale_ = false;
    unsigned nonceCount_ = 0;
    bool applied_ = false;
    NetErrorPtr invalidReason_;
};

}  // namespace platform
