/*
 * Parses Set-Cookie headers into cookies, keeps them in one mutex-guarded list and picks those
 * that fit a request URL. cookiesFromHeaders only parses; its result has to be passed to
 * setCookies to be remembered, and cookiesForURL then filters by expiry, scheme, domain and path.
 * Hosts are lowered before matching, and the same domainMatches rule decides both whether a reply
 * may name a domain and whether a request gets the cookie.
 */
#include "platform/net/cookie_store.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <mutex>

#include "platform/foundation/clock.h"

namespace platform {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

bool isIPAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatches(const std::string& host, const HTTPCookie& c) {
    if (host == c.domain) return true;
    if (c.hostOnly || isIPAddress(host)) return false;
    return host.size() > c.domain.size() &&
           host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
           host[host.size() - c.domain.size() - 1] == '.';
}

// Cookie path "/docs" covers "/docs/a" but not "/docsold". Once the prefix test passes and the two
// differ, the request path is the longer one, so the index below stays in range.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string requestPath(const URL& url) {
    std::string p = url.encodedPath();
    return p.empty() || p[0] != '/' ? "/" : p;
}

// The directory of the request path, as a cookie without a Path gets it.
std::string defaultPath(const URL& url) {
    std::string p = requestPath(url);
    auto slash = p.rfind('/');
    // "/shop/cart" gives "/shop", while "/cart" gives "/" rather than an empty path.
    return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

Date wallDate() { return Date(std::chrono::duration<double>(platform::wallNow().time_since_epoch()).count()); }

// Gives nothing when the first part has no '=', the name is empty or the domain is foreign to the
// host. Unknown attributes are skipped, and of a repeated one the last usable value counts.
std::optional<HTTPCookie> parseSetCookie(std::string_view text, const URL& url, Date now) {
    std::string host = lower(url.host());
    auto semi = text.find(';');
    std::string_view pair = text.substr(0, semi);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    HTTPCookie c;
    c.name = trim(pair.substr(0, eq));
    c.value = trim(pair.substr(eq + 1));
    if (c.name.empty()) return std::nullopt;
    c.domain = host;
    c.path = defaultPath(url);
    std::optional<double> maxAge;
    while (semi != std::string_view::npos) {
        text = text.substr(semi + 1);
        semi = text.find(';');
        std::string_view attr = text.substr(0, semi);
        auto aeq = attr.find('=');
        std::string key = lower(trim(attr.substr(0, aeq)));
        std::string val = aeq == std::string_view::npos ? "" : trim(attr.substr(aeq + 1));
        if (key == "domain" && !val.empty()) {
            std::string d = lower(val[0] == '.' ? val.substr(1) : val);
            HTTPCookie probe;
            probe.domain = d;
            probe.hostOnly = false;
            if (!domainMatches(host, probe)) return std::nullopt;  // a host may not set cookies for others
            c.domain = d;
            c.hostOnly = false;
        } else if (key == "path" && !val.empty() && val[0] == '/') {
            c.path = val;
        } else if (key == "expires") {
            if (auto d = parseRFC1123(val))
                c.expires = *d;
            else if (auto d2 = parseDate(val, "EEE, dd-MMM-yyyy HH:mm:ss z"))
                c.expires = *d2;
        } else if (key == "max-age") {
            char* end = nullptr;
            double secs = std::strtod(val.c_str(), &end);
            // The whole value has to be a number: "60" is taken, "60x" is ignored.
            if (!val.empty() && end && *end == '\0') maxAge = secs;
        } else if (key == "secure") {
            c.secure = true;
        } else if (key == "httponly") {
            c.httpOnly = true;
        }
    }
    // Applied after the loop so that Max-Age beats Expires in whichever order they came. Zero or
    // less becomes one second ago, which makes setCookies drop the slot.
    if (maxAge) c.expires = now.addingTimeInterval(*maxAge <= 0 ? -1 : *maxAge);
    return c;
}

}  // namespace

// Never deleted, so code running during process exit can still use it.
HTTPCookieStorage& HTTPCookieStorage::shared() {
    static HTTPCookieStorage* storage = new HTTPCookieStorage;
    return *storage;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesFromHeaders(const HTTPHeaderFields& headers, const URL& url) {
    std::vector<HTTPCookie> out;
    if (url.host().empty()) return out;
    Date now = wallDate();
    for (const auto& [name, value] : headers) {
        if (lower(name) != "set-cookie") continue;
        // Cookies already expired are returned too, as they are how a server asks for a removal.
        if (auto c = parseSetCookie(value, url, now)) out.push_back(*c);
    }
    return out;
}

void HTTPCookieStorage::setCookies(const std::vector<HTTPCookie>& cookies) {
    Date now = wallDate();
    // Held for the whole batch, so a reader sees either none or all of its changes.
    std::lock_guard lock(mutex_);
    for (const auto& c : cookies) {
        auto it =
            std::find_if(cookies_.begin(), cookies_.end(), [&](const Stored& s) { return s.cookie.sameIdentity(c); });
        bool expired = c.expires && *c.expires <= now;
        if (it != cookies_.end()) {
            if (expired)
                cookies_.erase(it);
            else
                it->cookie = c;  // a replacement keeps the slot's age
        } else if (!expired) {
            cookies_.push_back({c, nextOrder_++});
        }
    }
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) const {
    std::string host = lower(url.host());
    std::string path = requestPath(url);
    bool https = lower(url.scheme()) == "https";
    Date now = wallDate();
    // Copies are collected, so sorting and handing out need no lock.
    std::vector<Stored> picked;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : cookies_) {
            const HTTPCookie& c = s.cookie;
            if (c.expires && *c.expires <= now) continue;
            if (c.secure && !https) continue;
            if (!domainMatches(host, c) || !pathMatches(path, c.path)) continue;
            picked.push_back(s);
        }
    }
    std::stable_sort(picked.begin(), picked.end(), [](const Stored& a, const Stored& b) {
        if (a.cookie.path.size() != b.cookie.path.size()) return a.cookie.path.size() > b.cookie.path.size();
        return a.order < b.order;
    });
    std::vector<HTTPCookie> out;
    for (auto& s : picked) out.push_back(std::move(s.cookie));
    return out;
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    // Value, flags and expiry play no part in the match.
    std::erase_if(cookies_, [&](const Stored& s) { return s.cookie.sameIdentity(cookie); });
}

// Includes expired cookies that are still stored, since cookiesForURL passes over them without
// erasing them.
std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    std::lock_guard lock(mutex_);
    std::vector<HTTPCookie> out;
    for (const auto& s : cookies_) out.push_back(s.cookie);
    return out;
}

void HTTPCookieStorage::removeAll() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

}  // namespace platform
