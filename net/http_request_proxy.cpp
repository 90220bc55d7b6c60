// Proxies and proxy auto-configuration: which proxy a request uses, read
// from its own fields, the system settings, or a script fetched from a file
// or over HTTP and run in the sandbox.
#include <optional>
#include <string>
#include <system_error>

#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/text.h"
#include "platform/net/pac_evaluator.h"
#include "platform/net/proxy_settings.h"

using platform::MutexLock;

namespace {

constexpr int kPACRequestPriority = 4;
// A script running in its sandbox is looked at this often.
constexpr auto kPACStepInterval = std::chrono::milliseconds(5);

platform::NetErrorPtr proxyInformationError() {
    return netRequestError(NetInternalErrorWhileBuildingRequestType,
                           "Unable to obtain information on proxy servers needed for request");
}

std::string typeName(platform::ProxyEntry::Type t) {
    switch (t) {
        case platform::ProxyEntry::Type::SOCKS: return "SOCKS";
        case platform::ProxyEntry::Type::HTTPS: return "HTTPS";
        default: return "HTTP";
    }
}

NetHTTPRequestPtr makeScriptRequest(const platform::URL& pac, double timeOutSeconds) {
    auto script = NetHTTPRequest::requestWithURL(pac);
    script->setIsPACFileRequest(true);
    script->setTimeOutSeconds(timeOutSeconds);
    script->setMaxResponseBodySize(platform::pacLimits().scriptBytes);
    script->setUseCookiePersistence(false);
    script->setDownloadCache(std::weak_ptr<NetCacheDelegate>());
    return script;
}

// A script that failed, ran out of time or named no proxy leaves the request direct.
void useOutcome(NetHTTPRequest::Options& options, const platform::PACOutcome& outcome) {
    if (!outcome.proxies || outcome.proxies->empty()) return;
    const auto& first = outcome.proxies->front();
    if (first.type == platform::ProxyEntry::Type::None) return;
    options.proxyHost = first.host;
    options.proxyPort = first.port;
    options.proxyType = typeName(first.type);
}

// The last reason a script file could not be read, said once: every request
// reads the script again, and each would repeat the same line. Cleared when a
// script is read, so the next failure is said again.
platform::Mutex gScriptProblemMutex;
platform::NoDestructor<std::string> gScriptProblemSaid GUARDED_BY(gScriptProblemMutex);

// The script a file: address names, or nothing, with one log line saying why
// (the request then goes without a proxy).
std::optional<NetBytes> readScriptFile(const std::string& path) {
    const std::uint64_t cap = platform::pacLimits().scriptBytes;
    std::error_code error;
    std::optional<std::string> text = platform::readFile(path, &error, cap);
    if (!text) {
        const std::string line = "proxy auto-configuration: cannot read the script " + platform::escapedControls(path) +
                                 ": " + platform::readFileProblem(path, error, cap);
        {
            MutexLock lock(gScriptProblemMutex);
            if (*gScriptProblemSaid == line) return std::nullopt;
            *gScriptProblemSaid = line;
        }
        platform::logWarning(line);
        return std::nullopt;
    }
    {
        MutexLock lock(gScriptProblemMutex);
        gScriptProblemSaid->clear();
    }
    return NetBytes(text->begin(), text->end());
}

}  // namespace

// A script being run in its sandbox; the timer looks at it on the request's
// own loop.
struct NetHTTPRequest::PACScriptRun {
    std::shared_ptr<platform::PACEvaluation> evaluation;
    std::shared_ptr<platform::Timer> timer;
    ~PACScriptRun() {
        if (timer) timer->invalidate();
    }
};

void NetHTTPRequest::runEndedHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(endedHookMutex_);
        hook = std::move(endedHook_);
        endedHook_ = nullptr;
    }
    if (hook) hook();
}

bool NetHTTPRequest::configureProxies() {
    if (options_.isPACFileRequest || proxyChosen_ || !options_.proxyHost.empty() || options_.proxyPort != 0)
        return true;
    if (!options_.PACurl) {
        auto target = url();
        auto proxies = platform::copyProxiesForURL(*target, platform::copySystemProxySettings());
        if (!proxies) {
            fail(proxyInformationError());
            return false;
        }
        if (!proxies->empty() && proxies->front().type == platform::ProxyEntry::Type::AutoConfigurationURL) {
            options_.PACurl = platform::URL::parse(proxies->front().autoConfigurationURL);
        } else {
            proxyChosen_ = true;
            if (!proxies->empty() && proxies->front().type != platform::ProxyEntry::Type::None) {
                options_.proxyHost = proxies->front().host;
                options_.proxyPort = proxies->front().port;
                options_.proxyType = typeName(proxies->front().type);
            }
            return true;
        }
        if (!options_.PACurl) {  // a script address that is no address: no proxy
            proxyChosen_ = true;
            return true;
        }
    }
    fetchPACFile();
    return false;
}

void NetHTTPRequest::startWithProxyChosen() {
    proxyChosen_ = true;
    if (cancelled_ || error()) return;
    applySessionCredentialsBeforeSending();
    startRequest();
}

void NetHTTPRequest::fetchPACFile() {
    const platform::URL& pac = *options_.PACurl;
    std::string scheme = platform::asciiLowercase(pac.scheme());
    if (pac.isFileURL()) {
        // Read once this turn of the loop has let go of the request's lock
        // (a read is I/O): at once, whole and bounded, as every file a
        // setting names; a FIFO or a device is refused, never waited for.
        std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
        auto read = [weak, path = pac.path()] {
            auto self = weak.lock();
            if (!self) return;
            std::optional<NetBytes> script = readScriptFile(path);
            MutexLock lock(self->requestLock_);
            if (self->cancelled_ || self->error()) return;
            if (script) {
                self->runPACScript(*script);
                if (self->PACScriptRun_) return;  // the script runs; its end starts the request
            }
            self->startWithProxyChosen();
        };
        if (auto loop = requestLoop_.lock()) {
            loop->perform(std::move(read), {runLoopMode_});
        } else {
            startWithProxyChosen();
        }
        return;
    }
    if (scheme != "http" && scheme != "https") {
        startWithProxyChosen();
        return;
    }
    if (isSynchronous_) {
        if (auto loop = requestLoop_.lock()) {
            // Downloaded synchronously on this request's own thread, once this
            // turn of its loop has let go of the request's lock: a cancel that
            // arrives while the script request runs this thread's loop takes
            // that lock and cancels both.
            std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
            loop->perform(
                [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    NetHTTPRequestPtr script;
                    {
                        MutexLock lock(self->requestLock_);
                        if (self->cancelled_ || self->error() || !self->options_.PACurl) return;
                        script = makeScriptRequest(*self->options_.PACurl, self->options_.timeOutSeconds);
                        self->PACFileRequest_ = script;
                    }
                    script->startSynchronous();
                    MutexLock lock(self->requestLock_);
                    if (self->PACFileRequest_ != script) return;  // cancelled meanwhile
                    self->PACFileRequest_.reset();
                    if (self->cancelled_ || self->error()) return;
                    if (!script->error() && script->responseStatusCode() / 100 == 2) {
                        if (auto data = script->responseData()) {
                            self->runPACScript(*data);
                            if (self->PACScriptRun_) return;  // the script runs; its end starts the request
                        }
                    }
                    self->startWithProxyChosen();
                },
                {runLoopMode_});
            return;
        }
    }
    auto script = makeScriptRequest(pac, options_.timeOutSeconds);
    netSetQueuePriority(script, kPACRequestPriority);
    PACFileRequest_ = script;
    // The script request ends on the network thread; this request goes on on
    // its own thread (and loop mode), whichever way the script request ended.
    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    std::weak_ptr<platform::RunLoop> loop = requestLoop_;
    std::string mode = runLoopMode_;
    std::weak_ptr<NetHTTPRequest> weakScript = script;
    {
        std::lock_guard lock(script->endedHookMutex_);
        script->endedHook_ = [weak, loop, mode, weakScript] {
            changeSharedQueueLimit(-1);
            auto self = weak.lock();
            auto target = loop.lock();
            if (!self || !target) return;
            target->perform(
                [weak, weakScript] {
                    auto s = weak.lock();
                    auto sc = weakScript.lock();
                    if (s && sc) s->finishedDownloadingPACFile(sc);
                },
                {mode});
        };
    }
    changeSharedQueueLimit(+1);
    script->startAsynchronous();
}

void NetHTTPRequest::stepPACScript() {
    auto keep = shared_from_this();
    MutexLock lock(requestLock_);
    auto run = PACScriptRun_;
    if (!run || cancelled_ || error()) return;
    if (!run->evaluation->step(std::chrono::milliseconds(0))) return;
    PACScriptRun_.reset();
    useOutcome(options_, run->evaluation->outcome());
    startWithProxyChosen();
}

void NetHTTPRequest::finishedDownloadingPACFile(const NetHTTPRequestPtr& script) {
    auto keep = shared_from_this();
    MutexLock lock(requestLock_);
    if (PACFileRequest_ != script) return;
    PACFileRequest_.reset();
    if (cancelled_ || error()) return;
    if (!script->error()) {
        if (auto data = script->responseData(); data && script->responseStatusCode() / 100 == 2) {
            runPACScript(*data);
            if (PACScriptRun_) return;  // the script runs; its end starts the request
        }
    }
    startWithProxyChosen();
}

// Starts the script in its sandbox; while it runs, the request's loop serves
// its other work and a timer looks for the outcome. Nothing is left running
// when there is nothing to wait for.
void NetHTTPRequest::runPACScript(const NetBytes& bytes) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto text = platform::isValidUtf8(raw) ? std::optional<std::string>(std::string(raw))
                                           : platform::decode(raw, platform::Encoding::Latin1);
    auto target = url();
    if (!text || !target) return;
    std::shared_ptr<platform::PACEvaluation> evaluation = platform::PACEvaluation::start(*text, *target);
    auto loop = requestLoop_.lock();
    if (!loop) {
        while (!evaluation->step(std::chrono::milliseconds(50))) {}
    }
    if (evaluation->done()) {
        useOutcome(options_, evaluation->outcome());
        return;
    }
    auto running = std::make_shared<PACScriptRun>();
    running->evaluation = evaluation;
    std::weak_ptr<NetHTTPRequest> weak = weak_from_this();
    running->timer = platform::Timer::create(kPACStepInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->stepPACScript();
    });
    PACScriptRun_ = running;
    loop->addTimer(running->timer, {runLoopMode_});
}

void NetHTTPRequest::cancelPACFetch() {
    PACScriptRun_.reset();  // a running script's sandbox ends with it
    if (auto script = std::move(PACFileRequest_)) {
        PACFileRequest_.reset();
        // Its end lowers the shared queue's limit again, however it ends.
        script->clearDelegatesAndCancel();
    }
}
