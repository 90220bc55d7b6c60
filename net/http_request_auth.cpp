// Authentication and credentials: answering a server's 401 or a proxy's 407,
// the session credential stores, the saved credentials by protection space,
// asking the delegate and presenting the dialog.
//
// Locks: a request's own lock, then the process-wide question lock (one
// request at a time looks up, applies or asks for credentials), then the
// session lock. Neither of the two is ever held while calling out.
#include <mutex>

#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread.h"
#include "platform/net/url_credential_storage.h"
#include "platform/foundation/no_destructor.h"

using platform::HTTPCredentials;
using platform::HTTPCredentialsPtr;
using platform::MutexLock;

namespace {

// Not recursive, and taken with the request's own lock already held. Code that runs under it may
// go on to take gSessionMutex, but must not come back to applySessionCredentialsBeforeSending or
// to attemptToApplyCredentialsAndResume.
std::mutex gQuestionMutex;  // the delegate-authentication lock
// findSessionCredentials takes resultMutex_ while it holds this one, so the store and remove
// functions must not be called with resultMutex_ held: the opposite order could deadlock.
std::mutex gSessionMutex;   // guards both session stores
// Never destroyed: requests on other threads read them while the process exits.
platform::NoDestructor<std::vector<NetHTTPRequest::SessionCredentials>> gServerStore;
platform::NoDestructor<std::vector<NetHTTPRequest::SessionCredentials>> gProxyStore;
std::vector<NetHTTPRequest::SessionCredentials>& gServerEntries = *gServerStore;
std::vector<NetHTTPRequest::SessionCredentials>& gProxyEntries = *gProxyStore;
std::mutex gPresenterMutex;
platform::NoDestructor<NetHTTPRequest::DialogPresenter> gPresenterStore;
NetHTTPRequest::DialogPresenter& gPresenter = *gPresenterStore;

std::string lowerScheme(const platform::URL& u) { return platform::asciiLowercase(u.scheme()); }

// An explicit port wins; without one https gives 443 and any other scheme 80. The saved
// credentials are keyed with this, so an https URL that names no port and one that names 443 share
// an entry.
int defaultPort(const platform::URL& u) {
    if (u.port()) return *u.port();
    return lowerScheme(u) == "https" ? 443 : 80;
}

// Entries are told apart by the credentials object, not by user name or URL. Storing the same
// object again replaces its old entry and moves it to the end, while an equal user and password in
// another object makes a second entry. Lookups run from the front, so of two matching entries the
// older is found.
void storeEntry(std::vector<NetHTTPRequest::SessionCredentials>& list, NetHTTPRequest::SessionCredentials entry) {
    std::lock_guard lock(gSessionMutex);
    std::erase_if(list, [&](const auto& e) { return e.credentials == entry.credentials; });
    list.push_back(std::move(entry));
}

// Erasing the first match is enough, since storeEntry keeps at most one entry for a credentials
// object. Null is ignored.
void removeEntry(std::vector<NetHTTPRequest::SessionCredentials>& list, const HTTPCredentialsPtr& c) {
    if (!c) return;
    std::lock_guard lock(gSessionMutex);
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.credentials == c; });
    if (it != list.end()) list.erase(it);
}

// The domain field, or else a user name written DOMAIN\user; otherwise none.
void applyAccountDomain(HTTPCredentials& c, const std::string& domain) {
    if (!domain.empty()) {
        // The user name is left whole here, even if it contains a backslash: only with an empty
        // domain is CORP\ann split into the domain CORP and the user ann.
        c.accountDomain = domain;
    } else if (auto split = platform::splitAccountDomain(c.username)) {
        c.accountDomain = split->first;
        c.username = split->second;
    }
}

platform::NetErrorPtr applyError(bool proxy) {
    return netRequestError(
        NetInternalErrorWhileApplyingCredentialsType,
        proxy ? "Failed to apply proxy credentials to request" : "Failed to apply credentials to request");
}

}  // namespace

// Empties the server store only; proxy entries stay. Requests that already hold a copied entry go
// on using it.
void netClearSessionCredentials() {
    std::lock_guard lock(gSessionMutex);
    gServerEntries.clear();
}

// ---- fields other threads read ----

std::optional<std::string> NetHTTPRequest::authenticationRealm() const {
    // The result is copied out before the lock is released, so a caller keeps its value while a
    // later challenge rewrites authInfo_. The accessors below work the same way.
    MutexLock lock(resultMutex_);
    return authInfo_.realm;
}
std::string NetHTTPRequest::proxyAuthenticationScheme() const {
    MutexLock lock(resultMutex_);
    return authInfo_.proxyScheme;
}
std::optional<std::string> NetHTTPRequest::proxyAuthenticationRealm() const {
    MutexLock lock(resultMutex_);
    return authInfo_.proxyRealm;
}
HTTPCredentialsPtr NetHTTPRequest::requestCredentials() const {
    MutexLock lock(resultMutex_);
    return authInfo_.credentials;
}
HTTPCredentialsPtr NetHTTPRequest::proxyCredentials() const {
    MutexLock lock(resultMutex_);
    return authInfo_.proxyCredentials;
}

void NetHTTPRequest::addBasicAuthenticationHeaderWithUsername(const std::string& username,
                                                              const std::string& password) {
    // The pair is joined with a colon and encoded, so ann and s3 become "Basic YW5uOnMz". A user
    // name containing a colon cannot be told apart by the receiver, which splits at the first one.
    // Neither the session stores nor the saved credentials are touched.
    addRequestHeader("Authorization", "Basic " + platform::base64Encode(username + ":" + password));
}

// ---- class-wide stores ----

std::vector<NetHTTPRequest::SessionCredentials> NetHTTPRequest::sessionCredentialsStore() {
    // A snapshot: later stores and removals do not show in it. Its entries still point at the same
    // credentials objects, which is what lets a caller hand one back to the remove function.
    std::lock_guard lock(gSessionMutex);
    return gServerEntries;
}
std::vector<NetHTTPRequest::SessionCredentials> NetHTTPRequest::sessionProxyCredentialsStore() {
    std::lock_guard lock(gSessionMutex);
    return gProxyEntries;
}
void NetHTTPRequest::storeAuthenticationCredentialsInSessionStore(SessionCredentials entry) {
    storeEntry(gServerEntries, std::move(entry));
}
void NetHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(SessionCredentials entry) {
    storeEntry(gProxyEntries, std::move(entry));
}
void NetHTTPRequest::removeAuthenticationCredentialsFromSessionStore(const HTTPCredentialsPtr& c) {
    removeEntry(gServerEntries, c);
}
void NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(const HTTPCredentialsPtr& c) {
    removeEntry(gProxyEntries, c);
}

void NetHTTPRequest::saveCredentials(const HTTPCredentials& c, const std::string& host, int port,
                                     const std::string& protocol, const std::string& realm) {
    // Found again only under the same host, port, protocol and realm, so savedCredentialsForHost
    // and removeCredentialsForHost must be given values formed in the same way. applyCredentials
    // and findCredentials both use defaultPort and lowerScheme for that.
    platform::URLCredentialStorage::shared().setDefaultCredential(
        c, platform::URLProtectionSpace::server(host, port, protocol, realm),
        platform::URLCredentialPersistence::Permanent);
}
void NetHTTPRequest::saveCredentialsForProxy(const HTTPCredentials& c, const std::string& host, int port,
                                             const std::string& realm) {
    platform::URLCredentialStorage::shared().setDefaultCredential(
        c, platform::URLProtectionSpace::proxy(host, port, realm), platform::URLCredentialPersistence::Permanent);
}
std::optional<HTTPCredentials> NetHTTPRequest::savedCredentialsForHost(const std::string& host, int port,
                                                                       const std::string& protocol,
                                                                       const std::string& realm) {
    return platform::URLCredentialStorage::shared().defaultCredential(
        platform::URLProtectionSpace::server(host, port, protocol, realm));
}
std::optional<HTTPCredentials> NetHTTPRequest::savedCredentialsForProxy(const std::string& host, int port,
                                                                        const std::string& realm) {
    return platform::URLCredentialStorage::shared().defaultCredential(
        platform::URLProtectionSpace::proxy(host, port, realm));
}
void NetHTTPRequest::removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                              const std::string& realm) {
    platform::URLCredentialStorage::shared().removeDefaultCredential(
        platform::URLProtectionSpace::server(host, port, protocol, realm));
}
void NetHTTPRequest::removeCredentialsForProxy(const std::string& host, int port, const std::string& realm) {
    platform::URLCredentialStorage::shared().removeDefaultCredential(
        platform::URLProtectionSpace::proxy(host, port, realm));
}

void NetHTTPRequest::setAuthenticationDialogPresenter(DialogPresenter presenter) {
    // askForCredentials copies the presenter under this lock, so a replacement does not change a
    // question already posted. An empty presenter means no dialog is shown.
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

// ---- finding credentials ----

// Called on the request's thread with its lock held (the challenge flow).
std::optional<HTTPCredentials> NetHTTPRequest::findCredentials() const NO_THREAD_SAFETY_ANALYSIS {
    auto target = url();
    HTTPCredentials c;
    bool found = false;
    // The first complete pair wins and halves are not mixed: a URL with the user ann but no
    // password is passed over, and the fields' bob with his password are taken instead. The order
    // of the calls below is therefore the order of preference: URL, main request, this request,
    // saved credentials.
    auto take = [&](const std::string& user, const std::string& pass) {
        if (found || user.empty() || pass.empty()) return;
        c.username = user;
        c.password = pass;
        found = true;
    };
    if (target) take(target->user().value_or(""), target->password().value_or(""));
    // The fields were given for one origin: after a redirect elsewhere they answer nobody there.
    bool fieldsFit = target && (!credentialsOrigin_ || netOriginKey(*target) == netOriginKey(*credentialsOrigin_));
    if (fieldsFit) {
        // The main request's fields were meant for its own URL, so they count here only if that
        // URL has the same origin as this one.
        if (auto m = mainRequest(); m && m->url() && netOriginKey(*m->url()) == netOriginKey(*target))
            take(m->options_.username, m->options_.password);
        take(options_.username, options_.password);
    }
    std::string realm;
    bool needsDomain = false;
    {
        // Copied out in a short scope, so that resultMutex_ is not held while the credential
        // storage is searched.
        MutexLock lock(resultMutex_);
        realm = authInfo_.realm.value_or("");
        needsDomain = authInfo_.needsAccountDomain;
    }
    if (!found && options_.useKeychainPersistence && target) {
        if (auto saved = savedCredentialsForHost(target->host(), defaultPort(*target), lowerScheme(*target), realm))
            take(saved->username, saved->password);
    }
    if (!found) return std::nullopt;
    // Only a scheme that wants an account domain has the user name split; for the others CORP\ann
    // is sent as it stands.
    if (needsDomain) applyAccountDomain(c, options_.domain);
    return c;
}

std::optional<HTTPCredentials> NetHTTPRequest::findProxyCredentials() const {
    HTTPCredentials c;
    bool found = false;
    auto take = [&](const std::string& user, const std::string& pass) {
        if (found || user.empty() || pass.empty()) return;
        c.username = user;
        c.password = pass;
        found = true;
    };
    // Unlike the server's fields these need no origin check: they belong to the proxy, whatever
    // server the URL names.
    if (auto m = mainRequest()) take(m->options_.proxyUsername, m->options_.proxyPassword);
    take(options_.proxyUsername, options_.proxyPassword);
    std::string realm;
    bool needsDomain = false;
    {
        MutexLock lock(resultMutex_);
        realm = authInfo_.proxyRealm.value_or("");
        needsDomain = authInfo_.proxyNeedsAccountDomain;
    }
    // Without a proxy host there is no protection space to look under.
    if (!found && !options_.proxyHost.empty()) {
        if (auto saved = savedCredentialsForProxy(options_.proxyHost, options_.proxyPort, realm))
            take(saved->username, saved->password);
    }
    if (!found) return std::nullopt;
    if (needsDomain) applyAccountDomain(c, options_.proxyDomain);
    return c;
}

// Returns a copy, so the entry stays usable after the session lock is released, even if another
// request removes it from the store meanwhile.
std::optional<NetHTTPRequest::SessionCredentials> NetHTTPRequest::findSessionCredentials(bool proxy) const {
    std::lock_guard lock(gSessionMutex);
    if (proxy) {
        // Host and port alone decide for a proxy; the realm is not compared.
        for (const auto& e : gProxyEntries)
            if (e.host == options_.proxyHost && e.port == options_.proxyPort) return e;
        return std::nullopt;
    }
    auto target = url();
    if (!target) return std::nullopt;
    std::optional<std::string> realm;
    bool haveResponse = haveResponseHeaders();
    {
        MutexLock r(resultMutex_);
        realm = authInfo_.realm;
    }
    // Before a reply has come its realm is unknown, so any entry fits. Afterwards an entry stored
    // for realm A is passed over when the reply names B or names none, while an entry without a
    // realm fits every reply.
    auto realmFits = [&](const SessionCredentials& e) {
        return !haveResponse || !e.authenticationRealm || e.authenticationRealm == realm;
    };
    // The exact URL is searched for through the whole list first, so that an entry for this very
    // resource beats an earlier one for the same host.
    for (const auto& e : gServerEntries)
        if (e.url && *e.url == *target && realmFits(e)) return e;
    for (const auto& e : gServerEntries) {
        if (!e.url || !realmFits(e)) continue;
        // The path plays no part: an entry stored for /a also answers for /b on the same host,
        // port and scheme, but one stored for http does not answer for https. Host and scheme are
        // compared without regard to case.
        if (platform::asciiLowercase(e.url->host()) == platform::asciiLowercase(target->host()) &&
            e.url->port() == target->port() && lowerScheme(*e.url) == lowerScheme(*target))
            return e;
    }
    return std::nullopt;
}

// ---- before sending ----

void NetHTTPRequest::applySessionCredentialsBeforeSending() {
    if (!options_.useSessionPersistence || !request_) return;
    auto target = url();
    // Waits while another request is looking up or applying credentials, and can then find the
    // entry that one has just stored.
    std::lock_guard question(gQuestionMutex);
    // A proxy that asked before gets its credentials again at once.
    if (!options_.proxyHost.empty()) {
        // An entry without an authentication object is no use yet: there is no earlier challenge
        // from which to form an answer.
        if (auto e = findSessionCredentials(true); e && e->authentication) {
            // A copy, because updateFromResponse may change this request's object later and the
            // stored one is shared with other requests.
            proxyAuthentication_ = std::make_shared<platform::HTTPAuthentication>(*e->authentication);
            // On failure the object is dropped, so that a later challenge builds a new one from
            // the reply's headers. Even this unasked attempt raises the retry count in
            // applyCredentials.
            if (!applyCredentials(e->credentials, true)) proxyAuthentication_.reset();
        }
    }
    // A server's: Digest answers carry no password; Basic ones are the
    // password itself and go out unasked only over https.
    if (auto e = findSessionCredentials(false); e && e->authentication && target) {
        if (e->authentication->method() == "Digest" || lowerScheme(*target) == "https") {
            requestAuthentication_ = std::make_shared<platform::HTTPAuthentication>(*e->authentication);
            options_.authenticationScheme = e->authentication->method();
            if (!applyCredentials(e->credentials, false)) requestAuthentication_.reset();
        }
    }
}

// ---- the challenge ----

void NetHTTPRequest::handleAuthenticationChallenge() {
    // Holds the request alive until the work below is done. Declared before the lock, so it is
    // released after it: the mutex is part of the request and must outlive its own unlocking.
    auto keep = shared_from_this();
    MutexLock lock(requestLock_);
    if (authenticationNeeded_ == 0) return;
    // 2 stands for the proxy's challenge, 1 for the server's, and 0, handled above, for none.
    attemptToApplyCredentialsAndResume(authenticationNeeded_ == 2);
}

void NetHTTPRequest::failAuthentication() {
    // Cleared first, so that an answer arriving late finds nothing waiting:
    // retryUsingSuppliedCredentials and cancelAuthentication then do nothing.
    awaitingCredentials_ = false;
    destroyReadStream();
    fail(netSharedError(NetAuthenticationErrorType));
}

void NetHTTPRequest::resumeWithCredentials() {
    destroyReadStream();
    // A false here ends the resume: the old stream is already gone and no new send is started.
    if (!refreshRangeHeader(true)) return;
    removeUploadProgressSoFar();
    startRequest();
}

bool NetHTTPRequest::applyCredentials(const HTTPCredentialsPtr& c, bool proxy) {
    auto& retries = proxy ? proxyAuthenticationRetryCount_ : authenticationRetryCount_;
    // Counted before anything can fail, so that failed attempts also use up the limit checked in
    // attemptToApplyCredentialsAndResume. Proxy and server are counted apart.
    ++retries;
    auto& auth = proxy ? proxyAuthentication_ : requestAuthentication_;
    if (!c || !auth || !request_) return false;
    // Credentials that cannot be applied are taken out of the session store, so that other
    // requests do not pick them up. The saved credentials are left alone.
    if (!auth->apply(*request_, *c)) {
        if (proxy)
            removeProxyAuthenticationCredentialsFromSessionStore(c);
        else
            removeAuthenticationCredentialsFromSessionStore(c);
        return false;
    }
    auto target = url();
    std::string realm = auth->realm().value_or("");
    if (options_.useKeychainPersistence) {
        if (proxy)
            saveCredentialsForProxy(*c, options_.proxyHost, options_.proxyPort, realm);
        else if (target)
            saveCredentials(*c, target->host(), defaultPort(*target), lowerScheme(*target), realm);
    }
    if (options_.useSessionPersistence) {
        SessionCredentials e;
        // The store gets its own copy, so this request's later changes to auth do not reach
        // requests that find the entry.
        e.authentication = std::make_shared<platform::HTTPAuthentication>(*auth);
        e.credentials = c;
        e.authenticationScheme = auth->method();
        if (proxy) {
            e.host = options_.proxyHost;
            e.port = options_.proxyPort;
            storeProxyAuthenticationCredentialsInSessionStore(std::move(e));
        } else {
            // URL and realm are what findSessionCredentials compares for a server. A proxy's entry
            // carries host and port instead.
            e.url = target;
            e.authenticationRealm = auth->realm();
            storeAuthenticationCredentialsInSessionStore(std::move(e));
        }
    }
    // Taken only after the stores are done, since the session lock comes before this one. The
    // credentials recorded here tell the next challenge that they have already been sent.
    MutexLock r(resultMutex_);
    (proxy ? authInfo_.proxyCredentials : authInfo_.credentials) = c;
    return true;
}

// True means the request has been started again and the caller must return at once; false leaves
// the caller to try other credentials.
bool NetHTTPRequest::resumeWithSessionCredentials(bool proxy) {
    if (!options_.useSessionPersistence) return false;
    auto entry = findSessionCredentials(proxy);
    if (!entry) return false;
    auto& auth = proxy ? proxyAuthentication_ : requestAuthentication_;
    if (!auth) {
        // The refused object is gone: answer the reply's own challenge afresh.
        auto head = readStream_ ? readStream_->responseHeader() : nullptr;
        // Needed only after a refusal, when auth has been reset but the stream still stands. The
        // other caller has destroyed the stream by then, but still holds its auth object.
        if (head) auth = platform::HTTPAuthentication::fromResponse(*head, proxy);
    }
    if (!auth || !applyCredentials(entry->credentials, proxy)) return false;
    resumeWithCredentials();
    return true;
}

// Runs with the request's lock held, both for a fresh challenge and for a supplied answer. It
// brings the authentication object up to date, then takes one of three ways: refused credentials
// are dropped and others sought, credentials already applied are sent again, or a first set is
// looked for. Each way ends in a restart, a posted question or a failure.
void NetHTTPRequest::attemptToApplyCredentialsAndResume(bool proxy) {
    if (error() || cancelled_) return;
    awaitingCredentials_ = false;
    auto& auth = proxy ? proxyAuthentication_ : requestAuthentication_;
    auto& retries = proxy ? proxyAuthenticationRetryCount_ : authenticationRetryCount_;
    // Credentials refused again and again end here rather than going round for ever.
    if (retries >= kMaxAuthenticationAttempts) {
        failAuthentication();
        return;
    }
    auto head = readStream_ ? readStream_->responseHeader() : nullptr;
    if (!auth) {
        if (head) auth = platform::HTTPAuthentication::fromResponse(*head, proxy);
        if (!auth) {
            destroyReadStream();
            fail(netRequestError(NetInternalErrorWhileApplyingCredentialsType,
                                 "Failed to get authentication object from response headers"));
            return;
        }
    } else if (head) {
        // After a question has been answered the stream may be gone already; the object then keeps
        // the challenge it read before.
        auth->updateFromResponse(*head);
    }
    {
        MutexLock r(resultMutex_);
        // A scheme that works with account domains is recorded without a realm, so
        // authenticationRealm() gives none and the saved credentials are looked up under an empty
        // one.
        auto realm = auth->requiresAccountDomain() ? std::nullopt : auth->realm();
        if (proxy) {
            authInfo_.proxyScheme = auth->method();
            authInfo_.proxyRealm = realm;
            authInfo_.proxyNeedsAccountDomain = auth->requiresAccountDomain();
        } else {
            authInfo_.realm = realm;
            authInfo_.needsAccountDomain = auth->requiresAccountDomain();
        }
    }
    if (!proxy) options_.authenticationScheme = auth->method();

    if (!auth->isValid()) {
        // Fetched before the reset, which drops the object it comes from. The reset makes the next
        // pass build a new object instead of meeting the invalid one again.
        auto why = auth->invalidReason();
        auth.reset();
        // Only a bad user name or password is worth another try with other credentials. Any other
        // reason, or none given, ends the request.
        bool refused = why && why->domain == platform::kHTTPStreamErrorDomain &&
                       (why->code == platform::kHTTPAuthenticationBadUserName ||
                        why->code == platform::kHTTPAuthenticationBadPassword);
        if (!refused) {
            failAuthentication();
            return;
        }
        std::lock_guard question(gQuestionMutex);
        HTTPCredentialsPtr used;
        {
            MutexLock r(resultMutex_);
            auto& slot = proxy ? authInfo_.proxyCredentials : authInfo_.credentials;
            // Emptied so that the next pass does not take the refused credentials for ones still
            // in use and send them again.
            used = std::move(slot);
            slot.reset();
        }
        if (proxy)
            removeProxyAuthenticationCredentialsFromSessionStore(used);
        else
            removeAuthenticationCredentialsFromSessionStore(used);
        // The request may have been cancelled or failed while it waited for the question lock.
        if (error() || cancelled_) return;
        // Another request may have stored newer credentials in the meantime; those are tried
        // before anyone is asked.
        if (resumeWithSessionCredentials(proxy)) return;
        hasLastActivityTime_ = false;
        if (askForCredentials(proxy)) return;
        failAuthentication();
        return;
    }

    destroyReadStream();
    HTTPCredentialsPtr applied = proxy ? proxyCredentials() : requestCredentials();
    if (applied) {
        // NTLM asks again within its own exchange: its credentials go out a
        // second time, and a question after that means they were refused.
        bool ntlm = auth->method() == "NTLM";
        // For NTLM the first send makes retries 1, so the next challenge passes this test and the
        // second send makes it 2. A third challenge stops here and fails as refused, if the
        // general limit has not ended it sooner.
        if (!(ntlm && retries > 1) && applyCredentials(applied, proxy)) {
            resumeWithCredentials();
        } else if (ntlm && retries == 2) {
            // retries is a reference, so this also catches an NTLM second send that fails to
            // apply: applyCredentials has just raised it from 1 to 2. Other schemes report the
            // failure to apply instead.
            failAuthentication();
        } else {
            fail(applyError(proxy));
        }
        return;
    }
    // A scheme that takes no user name and password cannot be helped by the lookups or the
    // question below.
    if (!auth->requiresUsernameAndPassword()) {
        failAuthentication();
        return;
    }
    std::lock_guard question(gQuestionMutex);
    if (error() || cancelled_) return;
    // Session credentials come first, then the fields and saved credentials, and a person or
    // delegate is asked only when all of these have nothing.
    if (resumeWithSessionCredentials(proxy)) return;
    auto found = proxy ? findProxyCredentials() : findCredentials();
    if (!found) {
        if (askForCredentials(proxy)) return;
        failAuthentication();
        return;
    }
    if (!applyCredentials(std::make_shared<const HTTPCredentials>(*found), proxy)) {
        fail(applyError(proxy));
        return;
    }
    resumeWithCredentials();
}

// ---- asking ----

bool NetHTTPRequest::askForCredentials(bool proxy) {
    auto d = delegate();
    // The queue counts only when there is no delegate: a delegate that does not answer challenges
    // hides a queue that would. The block is considered in either case.
    auto q = d ? nullptr : queue();
    bool asks = (d && (proxy ? d->respondsToProxyAuthenticationNeeded() : d->respondsToAuthenticationNeeded())) ||
                (q && (proxy ? q->respondsToProxyAuthenticationNeeded() : q->respondsToAuthenticationNeeded())) ||
                block(proxy ? &Blocks::proxyAuthenticationNeeded : &Blocks::authenticationNeeded);
    DialogPresenter presenter;
    // A synchronous request on the main thread holds the loop the dialog
    // would need: it cannot wait for a person's answer.
    bool canWaitForDialog = !(isSynchronous_ && platform::isMainThread());
    if (!asks && canWaitForDialog &&
        (proxy ? options_.shouldPresentProxyAuthenticationDialog : options_.shouldPresentAuthenticationDialog)) {
        std::lock_guard lock(gPresenterMutex);
        presenter = gPresenter;
    }
    // Nobody can answer. The callers turn this false into an authentication failure.
    if (!asks && !presenter) return false;
    // The request waits, neither complete nor timing out, until it is answered.
    awaitingCredentials_ = true;
    complete_ = false;
    hasLastActivityTime_ = false;
    // Always a later turn of the main loop, never inline: the answer comes back
    // through this request's lock, which the caller holds.
    std::function<void()> ask;
    if (asks) {
        // The captured pointer keeps the request alive until the question has been put. Who
        // answers is not captured but looked up again at that time.
        ask = [self = shared_from_this(), proxy] { self->askDelegateForCredentials(proxy); };
    } else {
        ask = [self = shared_from_this(), presenter] { presenter(self); };
    }
    // Posted for both the common modes and the request's own, so that the question still gets its
    // turn while the main loop runs in the latter.
    platform::RunLoop::main().perform(
        std::move(ask), {std::string(platform::kCommonRunLoopModes), std::string(NetHTTPRequestRunLoopMode)});
    return true;
}

// Looks for the one to ask in the same order as askForCredentials, since delegate, queue or block
// may have changed before this turn came. It takes no lock here, so the one asked may call
// retryUsingSuppliedCredentials or cancelAuthentication directly.
void NetHTTPRequest::askDelegateForCredentials(bool proxy) {
    auto self = shared_from_this();
    if (auto d = delegate();
        d && (proxy ? d->respondsToProxyAuthenticationNeeded() : d->respondsToAuthenticationNeeded())) {
        proxy ? d->proxyAuthenticationNeededForRequest(self) : d->authenticationNeededForRequest(self);
        return;
    }
    if (auto q = delegate() ? nullptr : queue();
        q && (proxy ? q->respondsToProxyAuthenticationNeeded() : q->respondsToAuthenticationNeeded())) {
        proxy ? q->proxyAuthenticationNeededForRequest(self) : q->authenticationNeededForRequest(self);
        return;
    }
    if (BasicBlock b = block(proxy ? &Blocks::proxyAuthenticationNeeded : &Blocks::authenticationNeeded)) {
        b();
        return;
    }
    // Whoever was to answer has gone: nobody will.
    cancelAuthentication();
}

void NetHTTPRequest::retryUsingSuppliedCredentials() {
    performOnRequestThread([self = shared_from_this()] {
        MutexLock lock(self->requestLock_);
        // The exchange lets one answer through for each question: a second retry, or a cancel
        // after a retry, finds false and does nothing.
        if (!self->awaitingCredentials_.exchange(false) || self->cancelled_ || self->error()) return;
        // The answer to a server's question is given for that server.
        if (self->authenticationNeeded_ == 1)
            if (auto target = self->url()) self->credentialsOrigin_ = target;
        // With no request_ there is nothing to put credentials on, so the request goes through its
        // main path from the start.
        if (self->request_) {
            self->attemptToApplyCredentialsAndResume(self->authenticationNeeded_ == 2);
        } else {
            self->mainLocked();
        }
    });
}

void NetHTTPRequest::cancelAuthentication() {
    performOnRequestThread([self = shared_from_this()] {
        MutexLock lock(self->requestLock_);
        if (!self->awaitingCredentials_.exchange(false) || self->cancelled_ || self->error()) return;
        // Declining to answer ends in the authentication error, not in the one for a cancelled
        // request.
        self->failAuthentication();
    });
}
