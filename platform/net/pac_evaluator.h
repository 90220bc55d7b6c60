#pragma once
// Runs a proxy auto-configuration script for one URL, in a sandbox.
//
// Each evaluation runs in a child process of its own (this program started
// again in its sandbox role), with a fresh script heap that holds only the
// language's own built-ins and the standard helpers (isPlainHostName,
// dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve,
// myIpAddress, dnsDomainLevels, shExpMatch, weekdayRange, dateRange,
// timeRange): nothing reads files, opens connections or reaches the rest of
// the program. The child asks this process for the name lookups of the DNS
// helpers, so they go through the resolver below; they run on lookup threads
// of this module (a few, shared by every evaluation), never on the thread
// that steps the evaluation, and their time counts against the script's.
// The lookup threads are a process owner (platform/foundation/process_owners.h),
// never joined at exit: their stop ends the idle ones and leaves a lookup
// whose resolver never answers behind, so neither a stop nor the end of the
// process waits for one; a lookup no thread had started by then fails its
// evaluation at once. A lookup handed over during a stop is answered by a
// thread started again for it, or fails at once; so does one whose thread the
// system refuses, whenever that is (nobody waits out the script's time for a
// lookup no thread will run).
// The heap is capped in bytes
// and the child in processor time; the run is capped in time (through the
// clock seam) from outside: a child still running at its deadline is killed,
// whatever it is doing (a regular expression that backtracks for ever
// included), and the evaluation fails. shExpMatch matches in time linear in
// the text for patterns up to 64 characters (never by backtracking).
// A failed evaluation leaves the caller without a proxy.
//
// Any thread; evaluations share nothing but the lookup threads.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/url.h"
#include "platform/net/proxy_settings.h"

namespace platform {

struct PACLookup;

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
// Tests: called on a lookup thread once it has taken a lookup from the queue,
// before it starts the lookup (empty: nothing); returns the previous.
std::function<void()> setPACLookupTakenHookForTesting(std::function<void()> hook);
// Tests: called by the lookup threads' stop once it has dropped their queue,
// before it ends the threads (empty: nothing); returns the previous.
std::function<void()> setPACLookupStopHookForTesting(std::function<void()> hook);
// Tests: the lookup threads started so far, and the lookups queued for them.
struct PACLookupThreadsForTesting {
    unsigned long starts = 0;
    std::size_t queued = 0;
};
PACLookupThreadsForTesting pacLookupThreadsForTesting();

struct PACOutcome {
    std::optional<std::vector<ProxyEntry>> proxies;  // nothing: the evaluation failed
    std::string error;                               // why, when it failed
    bool timedOut = false;
};

// Calls FindProxyForURL(url, host) of the UTF-8 script. An https URL is
// handed to the script without its path and query. Waits for the outcome.
PACOutcome evaluateProxyAutoConfiguration(const std::string& script, const URL& url);

// Whether `text` matches the shell pattern ('*' any run of characters, '?'
// one character, everything else itself); nothing when the deadline passes
// first. What shExpMatch answers scripts.
std::optional<bool> shellPatternMatches(std::string_view text, std::string_view pattern,
                                        TimePoint deadline = kDistantFuture);

// An evaluation that does not wait: the caller steps the evaluation (from one thread
// at a time) until it is done. Destroying it ends a child still running.
class PACEvaluation {
public:
    static std::unique_ptr<PACEvaluation> start(const std::string& script, const URL& url);
    ~PACEvaluation();
    PACEvaluation(const PACEvaluation&) = delete;
    PACEvaluation& operator=(const PACEvaluation&) = delete;

    // Serves the child (hands its name questions to the lookup threads and
    // their answers back, takes its answer) for at most `wait`, never waiting
    // for a lookup; true once the outcome is known.
    bool step(std::chrono::milliseconds wait);
    bool done() const { return done_; }
    const PACOutcome& outcome() const { return outcome_; }

private:
    PACEvaluation() = default;
    void finish(PACOutcome outcome);
    bool serveMessages();
    void sendPending();
    void answerLookup();
    void endChild();

    pid_t child_ = -1;
    int fd_ = -1;
    std::string toSend_;  // to the child, not yet taken by it
    std::string received_;
    TimePoint deadline_{};
    Duration runTime_{};
    bool running_ = false;  // the child has its job: the script's time runs
    PACResolver resolve_;
    std::shared_ptr<PACLookup> lookup_;  // the child's question being looked up
    bool done_ = false;
    PACOutcome outcome_;
};

}  // namespace platform
