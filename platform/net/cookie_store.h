#pragma once
// The process's shared cookie store: cookies read from replies' Set-Cookie
// headers and handed back for later requests, by the usual rules (host-only
// and domain cookies, path prefix, Secure only over https, expiry on the wall
// clock). Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/url.h"
#include "platform/net/http_message.h"

namespace platform {

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading dot
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool httpOnly = false;
    std::optional<Date> expires;  // absent: lives for the session

    bool operator==(const HTTPCookie&) const = default;

    // The same cookie slot: name, domain and path.
    bool sameIdentity(const HTTPCookie& other) const {
        return name == other.name && domain == other.domain && path == other.path;
    }
};

class HTTPCookieStorage {
public:
    static HTTPCookieStorage& shared();

    // The cookies that a reply's headers set for the URL; malformed ones and
    // those naming a domain the URL's host is not part of are left out.
    static std::vector<HTTPCookie> cookiesFromHeaders(const HTTPHeaderFields& headers, const URL& url);

    // Stores cookies, replacing those of the same name, domain and path; an
    // expired cookie removes its slot.
    void setCookies(const std::vector<HTTPCookie>& cookies);
    // Cookies to send to the URL: longest path first, then oldest first.
    std::vector<HTTPCookie> cookiesForURL(const URL& url) const;
    void deleteCookie(const HTTPCookie& cookie);
    std::vector<HTTPCookie> cookies() const;
    void removeAll();

private:
    struct Stored {
        HTTPCookie cookie;
        unsigned long long order;
    };
    mutable std::mutex mutex_;
    std::vector<Stored> cookies_;
    unsigned long long nextOrder_ = 0;
};

}  // namespace platform
