#include "platform/net/pac_evaluator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <duktape.h>

#include "platform/foundation/byte_coding.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/text.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/worker_choice.h"

extern char** environ;

namespace platform {

namespace {

std::mutex gMutex;
NoDestructor<PACResolver> gResolverStore;  // read by evaluations on any thread
PACResolver& gResolver = *gResolverStore;
PACLimits gLimits;
NoDestructor<std::function<void()>> gLookupTakenHook;  // guarded by gMutex; read by the lookup threads
NoDestructor<std::function<void()>> gLookupStopHook;   // guarded by gMutex; read by the lookup threads' stop

// Why a lookup no thread looked up failed its evaluation.
constexpr const char* kLookupDropped = "the script's name lookup was dropped: the lookup threads were stopped";
constexpr const char* kNoLookupThread = "no thread could be started for the script's name lookup";

// ---- the sandbox's messages ----
// Parent to child, once: the heap's cap, the time, the script, the URL, the
// host and this machine's address. Child to parent: name questions ('D' and
// a host, each answered by a flag and an address) and one answer ('R', a
// status and a text). Numbers are little-endian, texts are a 32-bit length
// and their bytes.

constexpr const char* kSandboxRole = "corvane-pac-sandbox";
constexpr const char* kSandboxVariable = "CORVANE_PAC_SANDBOX";
constexpr std::size_t kMaxHostLength = 1024;
// How long the child may take to start and read its job, before the script's
// own time begins (a loaded machine starts a process slowly).
constexpr double kSandboxStartSeconds = 30;
constexpr std::size_t kMaxAnswerLength = 1024 * 1024;
enum AnswerStatus : std::uint8_t { kAnswered = 0, kScriptFailed = 1, kOutOfMemory = 2, kOutOfTime = 3 };

void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void putText(std::string& out, std::string_view text) {
    appendLittleEndian32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}
std::uint64_t getLE(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
bool receiveAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
bool receiveU32(int fd, std::uint32_t& v) {
    char b[4];
    if (!receiveAll(fd, b, 4)) return false;
    v = static_cast<std::uint32_t>(getLE(std::string(b, 4), 0, 4));
    return true;
}
bool receiveText(int fd, std::string& text, std::size_t cap) {
    std::uint32_t n = 0;
    if (!receiveU32(fd, n) || n > cap) return false;
    text.resize(n);
    return receiveAll(fd, text.data(), n);
}

// ---- the child: the script engine ----

// What one evaluation's heap may use, and how it ended.
struct Sandbox {
    TimePoint deadline{};
    std::size_t used = 0;
    std::size_t cap = 0;
    bool timedOut = false;
    bool outOfMemory = false;
    int parent = -1;
    std::string script;
    std::string url, host, myAddress;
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
[[noreturn]] void sandboxFatal(void*, const char*) { _exit(3); }

Sandbox& sandboxOf(duk_context* ctx) {
    duk_memory_functions funcs;
    duk_get_memory_functions(ctx, &funcs);
    return *static_cast<Sandbox*>(funcs.udata);
}

// The parent looks names up (through its resolver); an address is its own answer.
std::optional<std::string> lookUp(duk_context* ctx, const char* host) {
    Sandbox& sb = sandboxOf(ctx);
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) == 1) return std::string(host);
    std::string_view name(host);
    if (name.size() > kMaxHostLength) return std::nullopt;
    std::string question = "D";
    putText(question, name);
    std::string address;
    char found = 0;
    if (!sendAll(sb.parent, question.data(), question.size()) || !receiveAll(sb.parent, &found, 1) ||
        !receiveText(sb.parent, address, 64))
        _exit(4);  // the parent has gone: nobody waits for the answer
    if (!found) return std::nullopt;
    return address;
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
    duk_push_string(ctx, sandboxOf(ctx).myAddress.c_str());
    return 1;
}

// The characters of a script string (the engine hands out UTF-8, with
// surrogates written one by one); bytes that are no character count alone.
std::vector<std::uint32_t> characters(const char* text, std::size_t size) {
    std::vector<std::uint32_t> out;
    out.reserve(size);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size;) {
        unsigned c = s[i];
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        if (extra == 0 || i + static_cast<std::size_t>(extra) >= size) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::uint32_t v = c & (0x3fu >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) {
                ok = false;
                break;
            }
            v = (v << 6) | (s[i + k] & 0x3f);
        }
        if (!ok) {
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(v);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

// The shell pattern as a set of states, one bit per pattern position, moved
// along the text one character at a time: time is the text's length times
// the pattern's length in 64-bit words, and nothing ever backtracks.
// Nothing when the deadline passes first.
std::optional<bool> shellPatternMatches(std::string_view text, std::string_view pattern, TimePoint deadline) {
    std::vector<std::uint32_t> str = characters(text.data(), text.size());
    std::vector<std::uint32_t> raw = characters(pattern.data(), pattern.size());
    std::vector<std::uint32_t> pat;
    for (auto c : raw)
        if (!(c == '*' && !pat.empty() && pat.back() == '*')) pat.push_back(c);  // "**" is "*"
    const std::size_t m = pat.size();
    const std::size_t words = m / 64 + 1;  // bits 0..m
    using Bits = std::vector<std::uint64_t>;
    auto set = [](Bits& b, std::size_t i) { b[i / 64] |= std::uint64_t(1) << (i % 64); };
    Bits star(words, 0), any(words, 0);
    std::unordered_map<std::uint32_t, Bits> literal;
    for (std::size_t i = 0; i < m; ++i) {
        if (pat[i] == '*')
            set(star, i);
        else if (pat[i] == '?')
            set(any, i);
        else
            literal.try_emplace(pat[i], words, 0);
    }
    for (std::size_t i = 0; i < m; ++i)
        if (pat[i] != '*' && pat[i] != '?') set(literal[pat[i]], i);
    for (auto& [c, bits] : literal)
        for (std::size_t w = 0; w < words; ++w) bits[w] |= any[w];
    // Adds the position after each star reached (a star may match nothing).
    auto close = [&](Bits& b) {
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t s = b[w] & star[w];
            std::uint64_t next = (s << 1) | carry;
            carry = s >> 63;
            b[w] |= next;
        }
    };
    Bits state(words, 0), next(words, 0);
    set(state, 0);
    close(state);
    std::size_t work = 0;
    for (std::uint32_t c : str) {
        auto it = literal.find(c);
        const Bits& moves = it == literal.end() ? any : it->second;
        std::uint64_t carry = 0;
        bool alive = false;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t step = state[w] & moves[w];
            next[w] = (step << 1) | carry | (state[w] & star[w]);
            carry = step >> 63;
        }
        close(next);
        for (std::size_t w = 0; w < words; ++w) alive |= next[w] != 0;
        state.swap(next);
        if (!alive) return false;
        work += words;
        if (work >= (1u << 16)) {
            work = 0;
            if (now() >= deadline) return std::nullopt;
        }
    }
    return (state[m / 64] >> (m % 64)) & 1;
}

namespace {

duk_ret_t jsShExpMatch(duk_context* ctx) {
    duk_size_t textSize = 0, patternSize = 0;
    const char* text = duk_safe_to_lstring(ctx, 0, &textSize);
    const char* pattern = duk_safe_to_lstring(ctx, 1, &patternSize);
    int result;  // no object of ours may be alive when the engine throws
    {
        auto m = shellPatternMatches(std::string_view(text, textSize), std::string_view(pattern, patternSize),
                                     sandboxOf(ctx).deadline);
        result = !m ? -1 : *m ? 1 : 0;
    }
    if (result < 0) {
        sandboxOf(ctx).timedOut = true;
        return duk_error(ctx, DUK_ERR_RANGE_ERROR, "out of time");
    }
    duk_push_boolean(ctx, result == 1);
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
    duk_push_c_function(ctx, jsShExpMatch, 2);
    duk_put_prop_string(ctx, -2, "shExpMatch");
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

// Processor time and memory the child may use besides the script's heap
// (which the allocator caps). The sanitizers' own bookkeeping reserves huge
// address ranges, so their builds keep the processor cap only.
void limitSandbox(double seconds, std::size_t heapBytes) {
    rlimit cpu{};
    cpu.rlim_cur = static_cast<rlim_t>(std::ceil(std::clamp(seconds, 0.0, 3600.0))) + 1;
    cpu.rlim_max = cpu.rlim_cur + 1;
    ::setrlimit(RLIMIT_CPU, &cpu);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)heapBytes;
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
    rlimit data{};
    data.rlim_cur = data.rlim_max = heapBytes * 4 + 256 * 1024 * 1024;
    ::setrlimit(RLIMIT_DATA, &data);
#else
    (void)heapBytes;
#endif
#else
    rlimit data{};
    data.rlim_cur = data.rlim_max = heapBytes * 4 + 256 * 1024 * 1024;
    ::setrlimit(RLIMIT_DATA, &data);
#endif
}

// The child's whole life: read the job, run it, answer.
int sandboxMain() {
    const int parent = 0;
    char fixed[16];
    if (!receiveAll(parent, fixed, sizeof fixed)) return 2;
    std::string f(fixed, sizeof fixed);
    Sandbox sb;
    sb.parent = parent;
    sb.cap = static_cast<std::size_t>(getLE(f, 0, 8));
    double seconds = static_cast<double>(getLE(f, 8, 8)) / 1000.0;
    limitSandbox(seconds, sb.cap);
    if (!receiveText(parent, sb.script, 64 * 1024 * 1024) || !receiveText(parent, sb.url, 1 << 20) ||
        !receiveText(parent, sb.host, 1 << 20) || !receiveText(parent, sb.myAddress, 64))
        return 2;
    sb.deadline = addSaturating(now(), fromSeconds(seconds));
    std::string started = "S";
    appendLittleEndian32(started, 0);
    if (!sendAll(parent, started.data(), started.size())) return 2;
    std::uint8_t status = kAnswered;
    std::string text;
    duk_context* ctx = duk_create_heap(sandboxAlloc, sandboxRealloc, sandboxFree, &sb, sandboxFatal);
    if (!ctx) {
        status = kScriptFailed;
        text = "the script engine could not start";
    } else {
        duk_int_t rc = duk_safe_call(ctx, runInSandbox, nullptr, 0, 1);
        if (rc != DUK_EXEC_SUCCESS) text = duk_safe_to_string(ctx, -1);
        duk_destroy_heap(ctx);
        if (sb.timedOut)
            status = kOutOfTime;
        else if (rc != DUK_EXEC_SUCCESS)
            status = sb.outOfMemory ? kOutOfMemory : kScriptFailed;
        else
            text = sb.result;
    }
    if (text.size() > kMaxAnswerLength) {
        status = kScriptFailed;
        text = "the script's answer is too long";
    }
    std::string answer = "R";
    answer += static_cast<char>(status);
    putText(answer, text);
    return sendAll(parent, answer.data(), answer.size()) ? 0 : 2;
}

// This program started again as a sandbox does the sandbox's work and
// nothing else: it ends here, before any other part of it starts.
[[gnu::constructor(101), gnu::used]] void enterSandboxRole(int argc, char** argv, char**) {
    if (argc < 1 || !argv || !argv[0] || std::strcmp(argv[0], kSandboxRole) != 0) return;
    const char* flag = std::getenv(kSandboxVariable);
    if (!flag || std::strcmp(flag, "1") != 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    _exit(sandboxMain());
}

// ---- the parent ----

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

std::string thisMachinesAddress() {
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
    return found;
}

}  // namespace

// One name lookup for an evaluation. The evaluation and the lookup thread
// share it; its descriptor (readable once the answer is in) closes with the
// last of them, so a lookup that ends after its evaluation never writes to a
// descriptor number reused since.
struct PACLookup {
    PACLookup(std::string name, PACResolver resolver)
        : host(std::move(name)), resolve(std::move(resolver)), wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PACLookup() {
        if (wake >= 0) ::close(wake);
    }
    PACLookup(const PACLookup&) = delete;
    PACLookup& operator=(const PACLookup&) = delete;

    struct Answer {
        std::optional<std::string> address;  // none: the name does not resolve
        std::string failure;                 // never looked up: why (empty when it was)
    };

    void run() {
        if (abandoned.load()) return;
        auto found = resolve ? resolve(host) : systemResolve(host);
        settle(Answer{std::move(found), {}});
    }
    // No thread will look it up (its threads' stop dropped it from their
    // queue, or the system refused the thread it waited for): its evaluation
    // fails at once rather than wait out its time for a lookup nobody runs.
    void drop(std::string why) { settle(Answer{std::nullopt, std::move(why)}); }
    // The answer once it is in; nothing before.
    std::optional<Answer> answer() {
        std::lock_guard lock(mutex);
        return answer_;
    }

    const std::string host;
    const PACResolver resolve;
    const int wake;
    std::atomic<bool> abandoned{false};  // its evaluation has ended: nobody waits for it

private:
    void settle(Answer answer) {
        {
            std::lock_guard lock(mutex);
            answer_ = std::move(answer);
        }
        const std::uint64_t one = 1;
        if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    }

    std::mutex mutex;  // guards answer_
    std::optional<Answer> answer_;
};

namespace {

// Name lookups may take as long as the resolver likes, so they run on
// threads of their own: never on the thread that steps an evaluation (the
// shared network thread, a request's lock held). A few threads serve every
// evaluation; one more starts while all of them are busy, up to the cap, and
// lookups beyond it wait their turn (their time counts against their
// scripts all the same). Each thread is a RestartableThread, which decides
// its starts and stops; a lookup is its wait on outside work.
//
// A process-wide owner (see platform/foundation/process_owners.h): never
// destroyed and never joined at exit. Its stop drops the queued lookups and
// fails them (their evaluations end at once, never waiting out their time
// for a lookup nobody runs), ends the idle threads and waits for them, and
// lets a thread inside a resolver go: it ends when the resolver returns,
// touching only the lookup it holds. A lookup a thread had taken but not
// started when its stop came goes back to the head of the queue, and that
// thread starts again for it once the stop has ended; a later stop that
// finds it still queued (the process-wide stop's next round, which that
// restart asks for) fails it like any other.
// The next lookup starts threads anew.
//
// A lookup always goes with a wake: to the worker chooseWorker names, or,
// while every worker is busy in a resolver, to one of those all the same.
// The first worker to finish takes it (each pass reads the queue); a stop
// that lets the woken worker go in its resolver starts that worker again for
// it (the wake was never taken), so a lookup handed over during a stop, after
// it dropped the queue, is answered by that thread, or failed by the stop's
// next round. A lookup whose thread the system refuses fails its evaluation
// at once: the submit's own wake hears it as its answer and takes the lookup
// back; a restart refused later (at a stop's end) fails every queued lookup
// through Options::refused, with the wakes that stood for them (takeQueue in
// worker_choice.h).
//
// Locking: `mutex_` guards the queue and the workers' idle marks; it is taken
// before a worker's lifecycle lock, never the other way. A lookup and its
// wake are handed over under it, a thread takes its wake and a lookup under
// it, and a stop (or a refused restart) drops the queue and the wakes under
// it. Stops and lookups run without it.
constexpr std::size_t kMaxLookupThreads = 4;

class LookupThreads {
public:
    static LookupThreads& shared() {
        static NoDestructor<LookupThreads> threads;
        return *threads;
    }

    LookupThreads() {
        for (Worker& worker : workers_) {
            // Through this: never destroyed (the shared crew is held in NoDestructor).
            worker.thread = std::make_unique<RestartableThread>(
                "pac-lookup", [this, &worker](RestartableThread::Run& run) { serve(worker, run); },
                RestartableThread::Options{.refused = [this] { failQueued(kNoLookupThread); }});
        }
    }

    // Queues the lookup for a thread. False when the system refused the
    // thread it was handed to and no thread took it meanwhile: it is no
    // longer queued.
    bool submit(const std::shared_ptr<PACLookup>& lookup) {
        std::call_once(registered_, [this] { registerProcessOwner("proxy-script lookups", [this] { stop(); }); });
        // The lookup and its wake go together: a thread takes both or
        // neither, and a stop that drops the queue drops the wake with it.
        std::lock_guard lock(mutex_);
        queue_.push_back(lookup);
        Worker* handed = chooseWorker(workers_);
        if (!handed) handed = &workers_.front();  // every worker is busy in a lookup
        if (handed->thread->wake()) return true;
        queue_.pop_back();
        return false;
    }

    // Fails the queued lookups and ends the threads: idle ones now, busy
    // ones let go in their resolver.
    void stop() {
        failQueued(kLookupDropped);
        std::function<void()> hook;
        {
            std::lock_guard lock(gMutex);
            hook = *gLookupStopHook;
        }
        if (hook) hook();
        for (Worker& w : workers_) w.thread->stop();
    }

    PACLookupThreadsForTesting stateForTesting() {
        PACLookupThreadsForTesting state;
        std::lock_guard lock(mutex_);
        state.queued = queue_.size();
        for (Worker& w : workers_) state.starts += w.thread->starts();
        return state;
    }

private:
    struct Worker {
        bool idle = false;  // guarded by the crew's mutex_: waits for a lookup, not yet handed one
        std::unique_ptr<RestartableThread> thread;
    };

    // Fails every queued lookup at once, with the wakes that stood for them
    // (takeQueue, worker_choice.h).
    void failQueued(const char* why) {
        std::deque<std::shared_ptr<PACLookup>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = takeQueue(queue_, workers_);
        }
        for (const auto& lookup : dropped) lookup->drop(why);
    }

    void serve(Worker& worker, RestartableThread::Run& run) {
        for (;;) {
            std::shared_ptr<PACLookup> lookup;
            {
                std::lock_guard lock(mutex_);
                // Stopping: it leaves with its wake untaken, so a lookup
                // handed over meanwhile starts the next thread.
                if (run.stopping()) {
                    worker.idle = false;
                    return;
                }
                // The wake is taken before the queue is read: a lookup queued
                // after this read wakes the thread again.
                run.takeWake();
                worker.idle = queue_.empty();
                if (!worker.idle) {
                    lookup = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (!lookup) {
                run.wait();
                continue;
            }
            std::function<void()> taken;
            {
                std::lock_guard lock(gMutex);
                taken = *gLookupTakenHook;
            }
            if (taken) taken();
            if (!run.enterOutsideWait()) {
                // A stop came after this thread took the lookup, and the wake
                // that handed it over: the lookup goes back to the head of the
                // queue and is handed over again, which starts the thread
                // again once its stop has ended.
                std::lock_guard lock(mutex_);
                queue_.push_front(std::move(lookup));
                worker.thread->wake();
                return;
            }
            lookup->run();
            lookup.reset();
            // Let go by a stop meanwhile: this is no longer the worker's thread.
            if (!run.leaveOutsideWait()) return;
        }
    }

    std::once_flag registered_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<PACLookup>> queue_;  // guarded by mutex_
    std::array<Worker, kMaxLookupThreads> workers_;
};

PACOutcome failed(std::string why, bool timedOut = false) {
    PACOutcome out;
    out.error = std::move(why);
    out.timedOut = timedOut;
    return out;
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

std::function<void()> setPACLookupTakenHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(gMutex);
    std::swap(*gLookupTakenHook, hook);
    return hook;
}

std::function<void()> setPACLookupStopHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(gMutex);
    std::swap(*gLookupStopHook, hook);
    return hook;
}

PACLookupThreadsForTesting pacLookupThreadsForTesting() { return LookupThreads::shared().stateForTesting(); }

PACLimits pacLimits() {
    std::lock_guard lock(gMutex);
    return gLimits;
}

std::unique_ptr<PACEvaluation> PACEvaluation::start(const std::string& script, const URL& url) {
    std::unique_ptr<PACEvaluation> e(new PACEvaluation);
    PACLimits limits;
    {
        std::lock_guard lock(gMutex);
        limits = gLimits;
        e->resolve_ = gResolver;
    }
    if (script.size() > limits.scriptBytes) {
        e->finish(failed("the script is larger than " + std::to_string(limits.scriptBytes) + " bytes"));
        return e;
    }
    // A secure address's path and query are the user's business, not the script's.
    std::string address = asciiLowercase(url.scheme()) == "https"
                              ? "https://" + url.host() + (url.port() ? ":" + std::to_string(*url.port()) : "") + "/"
                              : url.absoluteString();
    double seconds = std::isfinite(limits.seconds) ? std::clamp(limits.seconds, 0.0, 3600.0) : 3600.0;
    putU64(e->toSend_, limits.heapBytes);
    putU64(e->toSend_, static_cast<std::uint64_t>(seconds * 1000.0));
    putText(e->toSend_, script);
    putText(e->toSend_, address);
    putText(e->toSend_, url.host());
    putText(e->toSend_, thisMachinesAddress());

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        e->finish(failed("the script's sandbox could not be made"));
        return e;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    std::vector<std::string> env;
    for (char** v = environ; v && *v; ++v)
        if (std::strncmp(*v, "CORVANE_PAC_SANDBOX=", 20) != 0) env.emplace_back(*v);
    env.push_back(std::string(kSandboxVariable) + "=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string role = kSandboxRole;
    char* argv[] = {role.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        e->finish(failed(std::string("the script's sandbox could not start: ") + std::strerror(rc)));
        return e;
    }
    e->child_ = pid;
    e->fd_ = pair[0];
    ::fcntl(e->fd_, F_SETFL, ::fcntl(e->fd_, F_GETFL) | O_NONBLOCK);
    e->runTime_ = fromSeconds(seconds);
    e->deadline_ = addSaturating(now(), fromSeconds(kSandboxStartSeconds + seconds));
    return e;
}

PACEvaluation::~PACEvaluation() { endChild(); }

void PACEvaluation::endChild() {
    if (lookup_) {
        lookup_->abandoned = true;
        lookup_.reset();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {}
        child_ = -1;
    }
}

void PACEvaluation::finish(PACOutcome outcome) {
    outcome_ = std::move(outcome);
    done_ = true;
    endChild();
}

// Sends what is waiting to go to the child, as far as it takes it now.
void PACEvaluation::sendPending() {
    while (!toSend_.empty()) {
        ssize_t n = ::send(fd_, toSend_.data(), toSend_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // full for now (or gone: the read side sees it)
        toSend_.erase(0, static_cast<std::size_t>(n));
    }
}

// Hands the child the answer to its question once the lookup has it; a
// lookup its threads' stop dropped fails the evaluation.
void PACEvaluation::answerLookup() {
    if (!lookup_) return;
    auto answer = lookup_->answer();
    if (!answer) return;
    lookup_.reset();
    if (!answer->failure.empty()) {
        finish(failed(answer->failure));
        return;
    }
    toSend_ += answer->address ? '\1' : '\0';
    putText(toSend_, answer->address.value_or(""));
    sendPending();
}

// Takes every whole message received: a question starts its lookup, the
// answer ends the evaluation. True once the outcome is known.
bool PACEvaluation::serveMessages() {
    std::size_t at = 0;
    bool answered = false;
    while (at < received_.size() && !answered) {
        char kind = received_[at];
        if (received_.size() - at < 5 + (kind == 'R' ? 1 : 0)) break;
        std::size_t lengthAt = at + 1 + (kind == 'R' ? 1 : 0);
        std::size_t length = static_cast<std::size_t>(getLE(received_, lengthAt, 4));
        std::size_t cap = kind == 'D' ? kMaxHostLength : kind == 'S' ? 0 : kMaxAnswerLength;
        // The child asks one question at a time: it waits for each answer.
        if ((kind != 'D' && kind != 'R' && kind != 'S') || length > cap || (kind == 'D' && lookup_)) {
            finish(failed("the script's sandbox sent something it may not"));
            return true;
        }
        if (received_.size() - lengthAt - 4 < length) break;
        std::string text = received_.substr(lengthAt + 4, length);
        if (kind == 'S') {
            // The job is read: from now on the script's own time runs.
            running_ = true;
            deadline_ = addSaturating(now(), runTime_);
        } else if (kind == 'D') {
            lookup_ = std::make_shared<PACLookup>(std::move(text), resolve_);
            if (!LookupThreads::shared().submit(lookup_)) {
                finish(failed(kNoLookupThread));
                return true;
            }
        } else {
            auto status = static_cast<std::uint8_t>(received_[at + 1]);
            if (status == kAnswered) {
                PACOutcome out;
                out.proxies = parseProxyAutoConfigurationResult(text);
                finish(std::move(out));
            } else if (status == kOutOfTime) {
                finish(failed("the script ran longer than its time", true));
            } else if (status == kOutOfMemory) {
                finish(failed("the script used more memory than it may: " + text));
            } else {
                finish(failed(text));
            }
            answered = true;
        }
        at = lengthAt + 4 + length;
    }
    if (!answered) received_.erase(0, at);
    return answered;
}

bool PACEvaluation::step(std::chrono::milliseconds wait) {
    if (done_) return true;
    answerLookup();
    if (done_) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now());
    int timeout = static_cast<int>(std::clamp<long long>(std::min(wait, left).count(), 0, 60000));
    pollfd p[2] = {{fd_, static_cast<short>(POLLIN | (toSend_.empty() ? 0 : POLLOUT)), 0},
                   {lookup_ ? lookup_->wake : -1, POLLIN, 0}};
    int ready = ::poll(p, 2, timeout);
    if (ready > 0 && (p[1].revents & POLLIN)) answerLookup();
    if (done_) return true;
    if (ready > 0 && (p[0].revents & POLLOUT)) sendPending();
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[16384];
        while (true) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                if (received_.size() + static_cast<std::size_t>(n) > kMaxAnswerLength + 64) {
                    finish(failed("the script's sandbox sent something it may not"));
                    return true;
                }
                received_.append(buffer, static_cast<std::size_t>(n));
                if (serveMessages()) return true;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                finish(failed("the script's sandbox ended without an answer"));
                return true;
            }
            break;
        }
    }
    // A lookup still running counts against the script's time like the script itself.
    if (now() >= deadline_)
        finish(
            failed(running_ ? "the script ran longer than its time" : "the script's sandbox did not start", running_));
    return done_;
}

PACOutcome evaluateProxyAutoConfiguration(const std::string& script, const URL& url) {
    auto e = PACEvaluation::start(script, url);
    while (!e->step(std::chrono::milliseconds(50))) {}
    return e->outcome();
}

}  // namespace platform

extern "C" duk_bool_t corvane_pac_exec_timeout(void* udata) {
    auto* sb = static_cast<platform::Sandbox*>(udata);
    return sb && platform::outOfTime(sb) ? 1 : 0;
}
