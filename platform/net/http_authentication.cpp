/*
 * Reads the authentication challenge of an HTTP reply and adds matching credentials to a request,
 * for a server or a proxy. Header text is split into Challenge records, pick chooses one, and
 * readChallenge copies what it needs into the HTTPAuthentication object. apply then answers from
 * that state, and updateFromResponse takes the next challenge to decide whether the answer was
 * refused. The applied_ flag and the nonce count link these calls, so one object should follow one
 * exchange through its rounds.
 */
#include "platform/net/http_authentication.h"

#include <cstdio>
#include <map>
#include <vector>

#include "platform/crypto/md5.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

namespace platform {

namespace {

struct Challenge {
    std::string scheme;                         // lower case
    std::map<std::string, std::string> params;  // names in lower case
};

bool isTokenChar(char c) {
    return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?={} \t").find(c) == std::string_view::npos;
}

void skipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

std::string readToken(std::string_view s, std::size_t& i) {
    std::size_t b = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    return std::string(s.substr(b, i - b));
}

// A quoted string with its backslash escapes, or a token.
std::string readValue(std::string_view s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"') return readToken(s, i);
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // string. One at the very end of the text is kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    // Steps over the closing quote, which may be absent when the text breaks off.
    if (i < s.size()) ++i;
    return out;
}

// Every challenge of one header value: "Digest realm=x, nonce=y, Basic realm=z".
void parseChallenges(std::string_view s, std::vector<Challenge>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
        std::string scheme = readToken(s, i);
        if (scheme.empty()) {
            if (i < s.size()) ++i;  // a stray character: skip it
            continue;
        }
        Challenge c{asciiLowercase(scheme), {}};
        while (true) {
            // Kept so that the outer loop is sure to move on: with no name found, i ends at least
            // one past this point.
            std::size_t save = i;
            skipSpace(s, i);
            while (i < s.size() && s[i] == ',') {
                ++i;
                skipSpace(s, i);
            }
            std::size_t nameAt = i;
            std::string name = readToken(s, i);
            skipSpace(s, i);
            if (name.empty() || i >= s.size() || s[i] != '=') {
                // Not a parameter: the next challenge (or a token68) starts here.
                i = name.empty() ? std::max(i, save + 1) : nameAt;
                if (!name.empty()) {
                    // A token68 such as "Negotiate abc==" belongs to this challenge.
                    std::size_t j = i + name.size();
                    while (j < s.size() && s[j] == '=') ++j;
                    // In "Digest nonce=y, Basic realm=z", "Basic" is followed by 'r' rather than
                    // '=' or a comma, so i stays at its start and the outer loop reads it as the
                    // next scheme. A bare word before a comma or the end is consumed here instead.
                    if (j < s.size() && s[j] != ',') break;
                    i = j;
                }
                break;
            }
            ++i;
            skipSpace(s, i);
            c.params[asciiLowercase(name)] = readValue(s, i);
        }
        out.push_back(std::move(c));
    }
}

std::vector<Challenge> challengesOf(const HTTPResponseMessage& response, bool proxy) {
    std::vector<Challenge> out;
    const char* name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    for (const auto& [k, v] : response.headerFields())
        if (equalsIgnoringAsciiCase(k, name)) parseChallenges(v, out);
    return out;
}

// Tells whether apply could answer this challenge: it hashes with MD5 only and knows only the
// "auth" quality of protection. A missing algorithm or qop is fine, a missing nonce is not.
bool digestUsable(const Challenge& c) {
    auto alg = c.params.find("algorithm");
    if (alg != c.params.end()) {
        std::string a = asciiLowercase(alg->second);
        if (a != "md5" && a != "md5-sess") return false;
    }
    if (!c.params.count("nonce")) return false;
    auto qop = c.params.find("qop");
    if (qop == c.params.end()) return true;
    // A list such as "auth,auth-int": "auth" must be in it.
    std::string list = asciiLowercase(qop->second);
    std::size_t i = 0;
    // For "auth-int, auth" the pieces are "auth-int" and " auth"; the second matches once trimmed.
    // Comparing whole pieces keeps "auth-int" alone from passing as "auth".
    while (i <= list.size()) {
        std::size_t e = list.find(',', i);
        if (e == std::string::npos) e = list.size();
        if (trim(list.substr(i, e - i), CharacterSet::Whitespace) == "auth") return true;
        i = e + 1;
    }
    return false;
}

// Preference is Digest, then NTLM, then Basic, whatever order the server listed them in. The
// result points into the vector, which must outlive it unchanged.
const Challenge* pick(const std::vector<Challenge>& all) {
    for (const auto& c : all)
        if (c.scheme == "digest" && digestUsable(c)) return &c;
    for (const auto& c : all)
        if (c.scheme == "ntlm") return &c;
    for (const auto& c : all)
        if (c.scheme == "basic") return &c;
    return nullptr;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

NetErrorPtr invalid(long code, const char* text) { return NetError::make(kHTTPStreamErrorDomain, code, text); }

}  // namespace

// "SHOP\ann" gives "SHOP" and "ann". No backslash, or more than one, gives nothing; an empty part
// on either side is allowed.
std::optional<std::pair<std::string, std::string>> splitAccountDomain(std::string_view username) {
    auto first = username.find('\\');
    if (first == std::string_view::npos || username.find('\\', first + 1) != std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(username.substr(0, first)), std::string(username.substr(first + 1)));
}

std::shared_ptr<HTTPAuthentication> HTTPAuthentication::fromResponse(const HTTPResponseMessage& response, bool proxy) {
    auto a = std::shared_ptr<HTTPAuthentication>(new HTTPAuthentication);
    // Set before reading, because it decides which header the challenge is looked for in.
    a->proxy_ = proxy;
    if (!a->readChallenge(response)) return nullptr;
    return a;
}

bool HTTPAuthentication::readChallenge(const HTTPResponseMessage& response) {
    auto all = challengesOf(response, proxy_);
    const Challenge* c = pick(all);
    // Returning here leaves the state of the earlier challenge untouched.
    if (!c) return false;
    std::string method = c->scheme == "digest" ? "Digest" : c->scheme == "ntlm" ? "NTLM" : "Basic";
    if (method != method_) {
        // Another scheme: what was applied under the old one says nothing about it.
        applied_ = false;
        nonce_.clear();
        nonceCount_ = 0;
    }
    method_ = method;
    auto param = [&](const char* n) -> std::optional<std::string> {
        auto it = c->params.find(n);
        if (it == c->params.end()) return std::nullopt;
        return it->second;
    };
    realm_ = method_ == "NTLM" ? std::nullopt : param("realm");
    if (method_ == "Digest") {
        // Safe to dereference only because digestUsable turned away challenges without a nonce.
        std::string nonce = *param("nonce");
        // The count belongs to one nonce: a new nonce starts again at 1, a repeated one carries
        // on.
        if (nonce != nonce_) nonceCount_ = 0;
        nonce_ = nonce;
        hasOpaque_ = param("opaque").has_value();
        opaque_ = param("opaque").value_or("");
        algorithm_ = param("algorithm").value_or("");
        // Presence is enough here, as digestUsable has already found "auth" in the list.
        qopAuth_ = param("qop").has_value();
        stale_ = asciiLowercase(param("stale").value_or("")) == "true";
    }
    return true;
}

// Call this with the reply to a request that apply worked on. Suppose a Digest answer meets a
// challenge marked stale: the object stays usable and the next apply uses the new nonce. If that
// answer is challenged again without the mark, the credentials count as refused.
void HTTPAuthentication::updateFromResponse(const HTTPResponseMessage& response) {
    if (!isValid()) return;
    if (!readChallenge(response)) {
        invalidReason_ = invalid(kHTTPAuthenticationChallengeChanged, "The challenge changed");
        return;
    }
    bool wasApplied = applied_;  // read after the challenge: another scheme starts afresh
    // NTLM asks again as part of its exchange; how often it may is the request's to count.
    if (method_ == "NTLM") return;
    // Asked again after the answer went out: the answer was refused, unless
    // a Digest server only wants the same credentials with a fresh nonce.
    if (wasApplied && !(method_ == "Digest" && stale_))
        invalidReason_ = invalid(kHTTPAuthenticationBadPassword, "The credentials were refused");
}

// Gives false, with applied_ unchanged, when the object is no longer valid, the credentials or URL
// cannot be used, or the message does not accept them. Setting applied_ only after success
// matters, because updateFromResponse takes it to mean that an answer went out.
bool HTTPAuthentication::apply(HTTPRequestMessage& message, const HTTPCredentials& credentials) {
    if (!isValid()) return false;
    const char* header = proxy_ ? "Proxy-Authorization" : "Authorization";
    if (method_ == "NTLM") {
        HTTPRequestMessage::ConnectionCredentials c{"NTLM", credentials.username, credentials.password,
                                                    credentials.accountDomain};
        if (!message.setConnectionCredentials(proxy_, std::move(c))) return false;
        applied_ = true;
        return true;
    }
    std::string value;
    if (method_ == "Basic") {
        // A colon in the user name would move the split between name and password.
        if (credentials.username.find(':') != std::string::npos) return false;
        value = "Basic " + base64Encode(credentials.username + ":" + credentials.password);
    } else {
        const HTTPURLParts& parts = message.urlParts();
        auto url = URL::parse(message.url());
        if (parts.scheme.empty() || !url) return false;
        std::string uri = url->requestTarget();
        if (proxy_) {
            // For https the target is host and port, with 443 filled in when the port is 0, as in
            // "shop.example:443"; otherwise it is the full URL.
            uri = parts.scheme == "https" ? parts.host + ":" + std::to_string(parts.port ? parts.port : 443)
                                          : message.url();
        }
        std::string realm = realm_.value_or("");
        std::string cnonce = asciiLowercase(newUUIDString());
        std::erase(cnonce, '-');
        char nc[16];
        // Eight hex digits, so the first use of a nonce sends "00000001" and the second
        // "00000002".
        std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
        std::string ha1 = md5Hex(credentials.username + ":" + realm + ":" + credentials.password);
        if (asciiLowercase(algorithm_) == "md5-sess") ha1 = md5Hex(ha1 + ":" + nonce_ + ":" + cnonce);
        std::string ha2 = md5Hex(message.method() + ":" + uri);
        // With qop the hash also covers the count and the client nonce; without it the older,
        // shorter form is used.
        std::string response = qopAuth_ ? md5Hex(ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                        : md5Hex(ha1 + ":" + nonce_ + ":" + ha2);
        // The uri sent must be the very string hashed into ha2, or the server computes another
        // response.
        value = "Digest username=" + quoted(credentials.username) + ", realm=" + quoted(realm) +
                ", nonce=" + quoted(nonce_) + ", uri=" + quoted(uri) + ", response=\"" + response + "\"";
        // Sent back in the server's own spelling, and left out if the challenge named none.
        if (!algorithm_.empty()) value += ", algorithm=" + algorithm_;
        if (hasOpaque_) value += ", opaque=" + quoted(opaque_);
        // These are the same nc and cnonce that went into the hash; the server needs both to
        // repeat the calculation.
        if (qopAuth_) value += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    }
    if (!message.setHeader(header, value)) return false;
    applied_ = true;
    return true;
}

}  // namespace platform
