#include "platform/net/pac_evaluator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <duktape.h>

#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

std::mutex gMutex;
PACResolver gResolver;
PACLimits gLimits;

// What one evaluation's heap may use, and how it ended.
struct Sandbox {
    TimePoint deadline{};
    std::size_t used = 0;
    std::size_t cap = 0;
    bool timedOut = false;
    bool outOfMemory = false;
    PACResolver resolve;
    std::string script;
    std::string url, host;
    std::string result;
};

// Each block carries its size in front, so the heap's total stays known.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// The executor checks the time between instructions; a script that spends its
// time in built-in functions is stopped at its next allocation instead.
bool outOfTime(Sandbox* sb) {
    if (!sb->timedOut && now() >= sb->deadline) sb->timedOut = true;
    return sb->timedOut;
}

void* sandboxAlloc(void* udata, duk_size_t size) {
    auto* sb = static_cast<Sandbox*>(udata);
    if (outOfTime(sb)) return nullptr;
    if (sb->used + size > sb->cap) {
        sb->outOfMemory = true;
        return nullptr;
    }
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!raw) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    sb->used += size;
    return raw + kHeader;
}

void sandboxFree(void* udata, void* ptr) {
    if (!ptr) return;
    auto* sb = static_cast<Sandbox*>(udata);
    auto* raw = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, raw, sizeof size);
    sb->used -= size;
    std::free(raw);
}

void* sandboxRealloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return sandboxAlloc(udata, size);
    if (size == 0) {
        sandboxFree(udata, ptr);
        return nullptr;
    }
    auto* sb = static_cast<Sandbox*>(udata);
    auto* raw = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t old;
    std::memcpy(&old, raw, sizeof old);
    if (outOfTime(sb)) return nullptr;
    if (sb->used - old + size > sb->cap) {
        sb->outOfMemory = true;
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(raw, size + kHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    sb->used = sb->used - old + size;
    return grown + kHeader;
}

// Reached only by an error outside every protected call, which this file never makes.
[[noreturn]] void sandboxFatal(void*, const char* message) {
    logError(std::string("proxy auto-configuration: fatal script engine error: ") + (message ? message : ""));
    std::abort();
}

Sandbox& sandboxOf(duk_context* ctx) {
    duk_memory_functions funcs;
    duk_get_memory_functions(ctx, &funcs);
    return *static_cast<Sandbox*>(funcs.udata);
}

std::optional<std::string> systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    return std::string(text);
}

std::optional<std::string> lookUp(duk_context* ctx, const char* host) {
    Sandbox& sb = sandboxOf(ctx);
    // An address is its own answer, without a lookup.
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) == 1) return std::string(host);
    return sb.resolve ? sb.resolve(host) : systemResolve(host);
}

duk_ret_t jsDnsResolve(duk_context* ctx) {
    auto ip = lookUp(ctx, duk_safe_to_string(ctx, 0));
    if (ip)
        duk_push_string(ctx, ip->c_str());
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t jsIsResolvable(duk_context* ctx) {
    duk_push_boolean(ctx, lookUp(ctx, duk_safe_to_string(ctx, 0)).has_value());
    return 1;
}

duk_ret_t jsMyIpAddress(duk_context* ctx) {
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
                !(i->ifa_flags & IFF_UP))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            found = text;
            break;
        }
        freeifaddrs(list);
    }
    duk_push_string(ctx, found.c_str());
    return 1;
}

// The helpers that need nothing from outside the script, in the script's own language.
constexpr const char* kHelpers = R"JS(
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.lastIndexOf(host + '.', 0) === 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(str, shexp) {
  var re = '^', s = String(shexp);
  for (var i = 0; i < s.length; i++) {
    var c = s.charAt(i);
    if (c === '*') re += '.*';
    else if (c === '?') re += '.';
    else if ('\\^$.|+()[]{}/'.indexOf(c) >= 0) re += '\\' + c;
    else re += c;
  }
  return new RegExp(re + '$').test(String(str));
}
function isInNet(host, pattern, mask) {
  function num(a) {
    var p = String(a).split('.'); if (p.length !== 4) return NaN;
    var n = 0;
    for (var i = 0; i < 4; i++) {
      if (!/^\d{1,3}$/.test(p[i])) return NaN;
      var v = parseInt(p[i], 10); if (v > 255) return NaN;
      n = n * 256 + v;
    }
    return n;
  }
  var ip = dnsResolve(host); if (ip === null) return false;
  var h = num(ip), p = num(pattern), m = num(mask);
  if (isNaN(h) || isNaN(p) || isNaN(m)) return false;
  return ((h & m) >>> 0) === ((p & m) >>> 0);
}
var __days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __args(a) {
  var list = Array.prototype.slice.call(a), gmt = false;
  if (list.length && String(list[list.length - 1]).toUpperCase() === 'GMT') { gmt = true; list.pop(); }
  return { list: list, now: new Date(), gmt: gmt };
}
function __inRange(v, lo, hi) { return lo <= hi ? (v >= lo && v <= hi) : (v >= lo || v <= hi); }
function weekdayRange() {
  var a = __args(arguments), d = a.gmt ? a.now.getUTCDay() : a.now.getDay();
  var lo = __days.indexOf(String(a.list[0]).toUpperCase());
  if (lo < 0) return false;
  if (a.list.length < 2) return d === lo;
  var hi = __days.indexOf(String(a.list[1]).toUpperCase());
  return hi >= 0 && __inRange(d, lo, hi);
}
function dateRange() {
  var a = __args(arguments), n = a.now;
  var now = { day: a.gmt ? n.getUTCDate() : n.getDate(), month: a.gmt ? n.getUTCMonth() : n.getMonth(),
              year: a.gmt ? n.getUTCFullYear() : n.getFullYear() };
  function parse(v) {
    var m = __months.indexOf(String(v).toUpperCase());
    if (m >= 0) return { month: m };
    var x = Number(v); if (isNaN(x)) return null;
    return x > 31 ? { year: x } : { day: x };
  }
  var parts = [];
  for (var i = 0; i < a.list.length; i++) { var p = parse(a.list[i]); if (!p) return false; parts.push(p); }
  if (parts.length === 0 || parts.length > 6) return false;
  function merge(list) { var o = {}; for (var i = 0; i < list.length; i++) for (var k in list[i]) o[k] = list[i][k]; return o; }
  var lo, hi;
  if (parts.length === 1) { lo = hi = parts[0]; }
  else if (parts.length % 2 === 0) { lo = merge(parts.slice(0, parts.length / 2)); hi = merge(parts.slice(parts.length / 2)); }
  else return false;
  function value(o, ref) {
    return (('year' in ref) ? o.year : 0) * 10000 + (('month' in ref) ? o.month : 0) * 100 + (('day' in ref) ? o.day : 0);
  }
  return __inRange(value(now, lo), value(lo, lo), value(hi, lo));
}
function timeRange() {
  var a = __args(arguments), n = a.now, l = a.list.map(Number);
  var s = (a.gmt ? n.getUTCHours() : n.getHours()) * 3600 + (a.gmt ? n.getUTCMinutes() : n.getMinutes()) * 60 +
          (a.gmt ? n.getUTCSeconds() : n.getSeconds());
  var lo, hi;
  if (l.length === 1) { lo = l[0] * 3600; hi = lo + 3599; }
  else if (l.length === 2) { lo = l[0] * 3600; hi = l[1] * 3600 - 1; }
  else if (l.length === 4) { lo = l[0] * 3600 + l[1] * 60; hi = l[2] * 3600 + l[3] * 60 - 1; }
  else if (l.length === 6) { lo = l[0] * 3600 + l[1] * 60 + l[2]; hi = l[3] * 3600 + l[4] * 60 + l[5]; }
  else return false;
  return __inRange(s, lo, hi);
}
)JS";

duk_ret_t runInSandbox(duk_context* ctx, void*) {
    Sandbox& sb = sandboxOf(ctx);
    duk_push_global_object(ctx);
    duk_del_prop_string(ctx, -1, "Duktape");  // the engine's own object: nothing a script needs
    duk_push_c_function(ctx, jsDnsResolve, 1);
    duk_put_prop_string(ctx, -2, "dnsResolve");
    duk_push_c_function(ctx, jsIsResolvable, 1);
    duk_put_prop_string(ctx, -2, "isResolvable");
    duk_push_c_function(ctx, jsMyIpAddress, 0);
    duk_put_prop_string(ctx, -2, "myIpAddress");
    duk_pop(ctx);

    duk_eval_string_noresult(ctx, kHelpers);
    duk_push_lstring(ctx, sb.script.data(), sb.script.size());
    duk_push_string(ctx, "proxy.pac");
    duk_compile(ctx, 0);
    duk_call(ctx, 0);
    duk_pop(ctx);

    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "the script has no FindProxyForURL function");
    duk_push_lstring(ctx, sb.url.data(), sb.url.size());
    duk_push_lstring(ctx, sb.host.data(), sb.host.size());
    duk_call(ctx, 2);
    if (!duk_is_string(ctx, -1)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "FindProxyForURL gave no text");
    duk_size_t len = 0;
    const char* text = duk_get_lstring(ctx, -1, &len);
    sb.result.assign(text, len);
    return 0;
}

}  // namespace

PACResolver setPACResolver(PACResolver resolver) {
    std::lock_guard lock(gMutex);
    std::swap(gResolver, resolver);
    return resolver;
}

PACLimits setPACLimits(PACLimits limits) {
    std::lock_guard lock(gMutex);
    std::swap(gLimits, limits);
    return limits;
}

PACLimits pacLimits() {
    std::lock_guard lock(gMutex);
    return gLimits;
}

PACOutcome evaluateProxyAutoConfiguration(const std::string& script, const URL& url) {
    PACOutcome out;
    Sandbox sb;
    PACLimits limits;
    {
        std::lock_guard lock(gMutex);
        limits = gLimits;
        sb.resolve = gResolver;
    }
    if (script.size() > limits.scriptBytes) {
        out.error = "the script is larger than " + std::to_string(limits.scriptBytes) + " bytes";
        return out;
    }
    sb.script = script;
    sb.cap = limits.heapBytes;
    sb.host = url.host();
    // A secure address's path and query are the user's business, not the script's.
    sb.url = asciiLowercase(url.scheme()) == "https"
                 ? "https://" + url.host() + (url.port() ? ":" + std::to_string(*url.port()) : "") + "/"
                 : url.absoluteString();
    sb.deadline = addSaturating(now(), fromSeconds(limits.seconds));
    duk_context* ctx = duk_create_heap(sandboxAlloc, sandboxRealloc, sandboxFree, &sb, sandboxFatal);
    if (!ctx) {
        out.error = "the script engine could not start";
        return out;
    }
    duk_int_t rc = duk_safe_call(ctx, runInSandbox, nullptr, 0, 1);
    if (rc != DUK_EXEC_SUCCESS) out.error = duk_safe_to_string(ctx, -1);
    duk_destroy_heap(ctx);
    out.timedOut = sb.timedOut;
    if (sb.timedOut) {
        out.error = "the script ran longer than its time";
        return out;
    }
    if (rc != DUK_EXEC_SUCCESS) {
        if (sb.outOfMemory) out.error = "the script used more memory than it may: " + out.error;
        return out;
    }
    out.proxies = parseProxyAutoConfigurationResult(sb.result);
    return out;
}

}  // namespace platform

extern "C" duk_bool_t corvane_pac_exec_timeout(void* udata) {
    auto* sb = static_cast<platform::Sandbox*>(udata);
    return sb && platform::outOfTime(sb) ? 1 : 0;
}
