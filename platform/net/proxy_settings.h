#pragma once
// The system's proxy settings and the proxies they give for a URL.
//
// Settings come from the environment ("http_proxy", "https_proxy",
// "all_proxy", "no_proxy"; the upper-case forms too, except HTTP_PROXY, which
// a CGI server fills from a client's "Proxy:" header) and from one setting of
// our own: the address of a proxy auto-configuration script, from
// CORVANE_PROXY_AUTOCONFIG_URL or setProxyAutoConfigurationURL(). With a
// script address, every URL's answer is that address (the request layer
// fetches and runs the script).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/url.h"

namespace platform {

struct ProxyEntry {
    enum class Type { None, HTTP, HTTPS, SOCKS, AutoConfigurationURL };
    Type type = Type::None;
    std::string host;
    int port = 0;
    std::string autoConfigurationURL;
    bool operator==(const ProxyEntry&) const = default;
};

struct SystemProxySettings {
    std::string httpProxy, httpsProxy, allProxy, noProxy;
    std::string autoConfigurationURL;
};

// What the environment and the setting say now.
SystemProxySettings copySystemProxySettings();
// Overrides the environment's script address (nullopt: back to the environment; "": none).
void setProxyAutoConfigurationURL(std::optional<std::string> url);
// Why CORVANE_PROXY_AUTOCONFIG_URL cannot be used, or nothing: set, it is a
// file:// address with a path or an http:// or https:// address with a host.
std::string proxyAutoConfigurationSettingProblem();

// The proxies to try for `url`, in order; an entry of type None means a
// direct connection (always for "localhost", 127.0.0.1 and ::1). Nothing when the settings cannot be read (a proxy
// address that is not host[:port]).
std::optional<std::vector<ProxyEntry>> copyProxiesForURL(const URL& url, const SystemProxySettings& settings);

// Whether "no_proxy" exempts the host (and port): "*", or a list of names
// (".shop.example" and "shop.example" both cover the name and its
// subdomains), addresses, each optionally with ":port".
bool isExemptFromProxy(std::string_view host, int port, std::string_view noProxy);

// A script's answer ("PROXY a:8080; SOCKS b:1080; DIRECT") as entries;
// unreadable items are skipped.
std::vector<ProxyEntry> parseProxyAutoConfigurationResult(std::string_view text);

}  // namespace platform
