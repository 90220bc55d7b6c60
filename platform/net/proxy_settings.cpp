/*
 * Chooses the proxies for a URL from the environment or a script address, and reads proxy
 * addresses and script answers into entries. copySystemProxySettings takes a snapshot, and
 * copyProxiesForURL decides from that snapshot alone, asking isExemptFromProxy before it reads a
 * fixed proxy's address. Fixed settings and script answers share parseProxyAddress, so both follow
 * the same host and port rules. The only state kept between calls is the script address override,
 * guarded by a mutex.
 */
#include "platform/net/proxy_settings.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

std::mutex gSettingMutex;
NoDestructor<std::optional<std::string>> gAutoConfigurationURL;  // read by the request thread

// An empty variable counts as unset, so an empty lower-case one still lets the upper-case one
// answer. A null upperName means there is no second form to try.
std::string env(const char* lowerName, const char* upperName) {
    if (const char* v = std::getenv(lowerName); v && *v) return v;
    if (upperName) {
        if (const char* v = std::getenv(upperName); v && *v) return v;
    }
    return "";
}

// "http://host:port/", "socks5://host:1080", "host:port", "host".
std::optional<ProxyEntry> parseProxyAddress(std::string text) {
    text = trim(text, CharacterSet::Whitespace);
    ProxyEntry e;
    e.type = ProxyEntry::Type::HTTP;
    int defaultPort = 80;
    if (auto at = text.find("://"); at != std::string::npos) {
        std::string scheme = asciiLowercase(text.substr(0, at));
        // Matches by prefix, so "socks4" and "socks5h" are taken too and all become SOCKS.
        if (scheme.rfind("socks", 0) == 0) {
            e.type = ProxyEntry::Type::SOCKS;
            defaultPort = 1080;
        } else if (scheme != "http") {
            return std::nullopt;
        }
        text = text.substr(at + 3);
    }
    // The path goes first, so an '@' inside it cannot be mistaken for the end of credentials.
    if (auto slash = text.find('/'); slash != std::string::npos) text = text.substr(0, slash);
    if (auto at = text.rfind('@'); at != std::string::npos)
        text = text.substr(at + 1);  // credentials are not read here
    std::string host = text;
    e.port = defaultPort;
    // A colon with a ']' after it belongs to an IPv6 address: "[::1]" keeps the default port,
    // while "[::1]:8080" splits at its last colon.
    if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(']', colon) == std::string::npos) {
        host = text.substr(0, colon);
        std::string port = text.substr(colon + 1);
        // Five digits at most keep atoi within int; 99999 passes here and is refused by the range
        // check below.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        e.port = std::atoi(port.c_str());
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || e.port <= 0 || e.port > 65535 || host.find_first_of(" \t\r\n\"'") != std::string::npos)
        return std::nullopt;
    e.host = host;
    return e;
}

}  // namespace

SystemProxySettings copySystemProxySettings() {
    SystemProxySettings s;
    s.httpProxy = env("http_proxy", nullptr);
    s.httpsProxy = env("https_proxy", "HTTPS_PROXY");
    s.allProxy = env("all_proxy", "ALL_PROXY");
    s.noProxy = env("no_proxy", "NO_PROXY");
    std::lock_guard lock(gSettingMutex);
    // Tests whether an override exists, not whether it has text, so an empty override still hides
    // the environment's address.
    s.autoConfigurationURL =
        *gAutoConfigurationURL ? **gAutoConfigurationURL : env("CORVANE_PROXY_AUTOCONFIG_URL", nullptr);
    return s;
}

// Seen by later calls of copySystemProxySettings; snapshots already taken keep their address.
void setProxyAutoConfigurationURL(std::optional<std::string> url) {
    std::lock_guard lock(gSettingMutex);
    *gAutoConfigurationURL = std::move(url);
}

bool isExemptFromProxy(std::string_view hostView, int port, std::string_view noProxy) {
    std::string host = asciiLowercase(hostView);
    // A fully qualified "shop.example." then matches the same items as "shop.example".
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::size_t i = 0;
    while (i <= noProxy.size()) {
        std::size_t e = noProxy.find(',', i);
        if (e == std::string_view::npos) e = noProxy.size();
        std::string item = asciiLowercase(trim(noProxy.substr(i, e - i), CharacterSet::Whitespace));
        i = e + 1;
        if (item.empty()) continue;
        if (item == "*") return true;
        std::optional<int> itemPort;
        // Only an item with a single colon is split, so a bare "::1" stays whole.
        if (auto colon = item.rfind(':');
            colon != std::string::npos && item.find(']', colon) == std::string::npos && item.find(':') == colon) {
            itemPort = std::atoi(item.c_str() + colon + 1);
            item = item.substr(0, colon);
        }
        if (itemPort && *itemPort != port) continue;
        if (item.front() == '.') item = item.substr(1);
        if (host == item) return true;
        if (host.size() > item.size() && host.compare(host.size() - item.size(), item.size(), item) == 0 &&
            host[host.size() - item.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::vector<ProxyEntry>> copyProxiesForURL(const URL& url, const SystemProxySettings& settings) {
    // Answers before the loopback and no_proxy tests, which therefore apply to fixed proxies only.
    if (!settings.autoConfigurationURL.empty()) {
        ProxyEntry e;
        e.type = ProxyEntry::Type::AutoConfigurationURL;
        e.autoConfigurationURL = settings.autoConfigurationURL;
        return std::vector<ProxyEntry>{e};
    }
    std::string scheme = asciiLowercase(url.scheme());
    // The scheme's default port stands in, so a no_proxy item "shop.example:443" covers an https
    // URL that names no port.
    int port = url.port().value_or(scheme == "https" ? 443 : 80);
    std::string chosen = scheme == "https" ? settings.httpsProxy : scheme == "http" ? settings.httpProxy : "";
    if (chosen.empty()) chosen = settings.allProxy;
    // Loopback's usual names never go through a proxy from the settings.
    std::string host = asciiLowercase(url.host());
    bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    if (chosen.empty() || loopback || isExemptFromProxy(url.host(), port, settings.noProxy))
        return std::vector<ProxyEntry>{ProxyEntry{}};
    auto e = parseProxyAddress(chosen);
    // Kept apart from a direct connection, so the caller can tell an unreadable setting from no
    // proxy.
    if (!e) return std::nullopt;
    // parseProxyAddress yields only HTTP or SOCKS; here HTTPS follows the URL's scheme, and a
    // SOCKS proxy keeps its type.
    if (e->type == ProxyEntry::Type::HTTP && scheme == "https") e->type = ProxyEntry::Type::HTTPS;
    return std::vector<ProxyEntry>{*e};
}

std::vector<ProxyEntry> parseProxyAutoConfigurationResult(std::string_view text) {
    std::vector<ProxyEntry> out;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t e = text.find(';', i);
        if (e == std::string_view::npos) e = text.size();
        std::string item = trim(text.substr(i, e - i), CharacterSet::Whitespace);
        i = e + 1;
        if (item.empty()) continue;
        auto space = item.find_first_of(" \t");
        // Without a space, substr takes the whole item, which is how a bare "DIRECT" is
        // recognised.
        std::string kind = asciiUppercase(item.substr(0, space));
        if (kind == "DIRECT") {
            out.push_back(ProxyEntry{});
            continue;
        }
        if (space == std::string::npos) continue;
        std::string address = trim(item.substr(space + 1), CharacterSet::Whitespace);
        if (address.find("://") != std::string::npos) continue;
        bool socks = kind == "SOCKS" || kind == "SOCKS4" || kind == "SOCKS5";
        // The added scheme picks the default port: "SOCKS b" gets 1080 and "PROXY a" gets 80.
        // Unknown kinds are read as http too, then dropped below.
        auto parsed = parseProxyAddress((socks ? "socks://" : "http://") + address);
        if (!parsed) continue;
        if (kind == "PROXY" || kind == "HTTP")
            parsed->type = ProxyEntry::Type::HTTP;
        else if (kind == "HTTPS")
            parsed->type = ProxyEntry::Type::HTTPS;
        else if (!socks)
            continue;
        out.push_back(*parsed);
    }
    // An answer with no readable item gives an empty list, whereas "DIRECT" gives one entry of
    // type None.
    return out;
}

// Looks only at the named setting, not at an override from setProxyAutoConfigurationURL.
std::string proxyAutoConfigurationSettingProblem() {
    const std::optional<std::string> value = setting("CORVANE_PROXY_AUTOCONFIG_URL");
    if (!value) return {};
    const std::optional<URL> url = URL::parse(*value);
    const std::string scheme = url ? asciiLowercase(url->scheme()) : std::string();
    const bool usable = url && url->isAbsolute() &&
                        ((scheme == "file" && !url->path().empty()) ||
                         ((scheme == "http" || scheme == "https") && !url->host().empty()));
    if (usable) return {};
    return "CORVANE_PROXY_AUTOCONFIG_URL " + quotedText(*value) + " is no file://, http:// or https:// address";
}

}  // namespace platform
