#pragma once
// Runs a proxy auto-configuration script for one URL, in a sandbox.
//
// Each evaluation gets a fresh script heap that holds only the language's
// own built-ins and the standard helpers (isPlainHostName, dnsDomainIs,
// localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress,
// dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange): nothing
// reads files, opens connections or reaches the rest of the program, apart
// from the name lookups of the DNS helpers. The heap is capped in bytes and
// the run in time (through the clock seam); past either the evaluation fails
// and the caller uses no proxy.
//
// Any thread; evaluations do not share state.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/net/proxy_settings.h"

namespace platform {

struct PACLimits {
    double seconds = 2.0;
    std::size_t heapBytes = 16 * 1024 * 1024;
    std::size_t scriptBytes = 1024 * 1024;  // a longer script is not run
};

// Host names to IPv4 addresses for the DNS helpers; nothing when a name does
// not resolve. Replaceable so tests answer without the network.
using PACResolver = std::function<std::optional<std::string>(const std::string& host)>;
PACResolver setPACResolver(PACResolver resolver);  // empty: the system's resolver; returns the previous
PACLimits setPACLimits(PACLimits limits);          // returns the previous
PACLimits pacLimits();

struct PACOutcome {
    std::optional<std::vector<ProxyEntry>> proxies;  // nothing: the evaluation failed
    std::string error;                               // why, when it failed
    bool timedOut = false;
};

// Calls FindProxyForURL(url, host) of the UTF-8 script. An https URL is
// handed to the script without its path and query.
PACOutcome evaluateProxyAutoConfiguration(const std::string& script, const URL& url);

}  // namespace platform
