/*
 * Drives HTTP transfers over curl's multi-socket interface with one poll() per pass and turns what
 * curl reports into the state each stream reads. A transfer enters through add() or startNow(),
 * and start() registers the engine's callbacks on the connection's multi handle, which feed
 * sockets_ and the transfer's deadline. Each runOnce() takes queued transfers, serves abort and
 * resume requests, fires due timers, polls, and lets collectDone() pass ended transfers to
 * finish(). The queue has its own lock, active_ and sockets_ belong to the driving thread, and
 * each TransferState is guarded by its own mutex. The callbacks at the end fill that state from
 * inside curl's calls, so curl must not be called with the state's mutex held where it may call
 * back.
 */
#include "platform/net/transfer_engine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <openssl/crypto.h>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Prefers the text curl left in the transfer's error buffer and falls back to curl's generic
// wording when that is null or empty.
NetErrorPtr mapCurlError(CURLcode code, long osErrno, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return NetError::make(kStreamErrorDomain, kStreamCannotFindHost, text);
        case CURLE_COULDNT_CONNECT: return NetError::make(kStreamErrorDomain, kStreamCannotConnect, text);
        case CURLE_OPERATION_TIMEDOUT: return NetError::make(kStreamErrorDomain, kStreamTimedOut, text);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return NetError::make(kStreamErrorDomain, kStreamUnsupportedURL, text);
        case CURLE_PEER_FAILED_VERIFICATION: return NetError::make(kTLSErrorDomain, kTLSUntrustedCertificate, text);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return NetError::make(kTLSErrorDomain, kTLSProtocolFailure, text);
        case CURLE_SEND_ERROR:
            // The same curl code is split by errno: EPIPE gives a broken pipe, ENOTCONN gives not
            // connected, and anything else, 0 included, counts as a lost connection.
            if (osErrno == EPIPE || osErrno == ECONNRESET)
                return NetError::make(kPosixErrorDomain, kPosixBrokenPipe, text);
            if (osErrno == ENOTCONN) return NetError::make(kPosixErrorDomain, kPosixNotConnected, text);
            return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND: return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
        case CURLE_READ_ERROR:
            // An errno of 0 would read as "no error", so EIO stands in for it.
            return NetError::make(kPosixErrorDomain, osErrno ? osErrno : EIO, "the request body could not be read");
        default: return NetError::make(kStreamErrorDomain, -1, text);
    }
}

// Signalled outside the state's lock: the source takes its loop's lock.
void signal(const std::shared_ptr<RunLoopSource>& source) {
    // A null source means there is nobody to tell: letGo leaves it null for an aborted transfer,
    // and transferWriteBody does so when unread bytes were already waiting.
    if (source) source->signal();
}

// The engine lets go of a transfer for good: unless its stream's owner has
// closed it, `outcome` (under the state's lock) says how it ended, and the
// stream hears of it last of all.
template <typename Outcome>
void letGo(TransferState& st, Outcome outcome) {
    // The source is copied under the lock and signalled after it. `released` is set even for an
    // aborted transfer, so a waiter on releasedCv wakes either way, while the outcome and the
    // signal are skipped. The caller must keep the state alive through the call, as finish and
    // failQueued do through the Transfer's own pointer.
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard lock(st.mutex);
        st.released = true;
        if (!st.aborting) {
            outcome();
            source = st.source;
        }
    }
    st.releasedCv.notify_all();
    signal(source);
}

}  // namespace

TransferEngine::TransferEngine() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

TransferEngine::~TransferEngine() {
    // Must come before the close below, and on a thread that may touch active_, since the held
    // transfers are ended here as the driving thread would end them.
    abandonAll(NetError::make(kStreamErrorDomain, kStreamConnectionLost, "the transfer was abandoned"));
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void releaseTransferThreadState() {
    // TLS keeps per-thread state (its error queue) that a thread which ends
    // must hand back itself.
    OPENSSL_thread_stop();
}

bool TransferEngine::add(std::unique_ptr<Transfer> t, const std::function<bool()>& handOver) {
    t->engine = this;
    std::unique_ptr<Transfer> refused;  // dropped without the lock
    {
        MutexLock lock(mutex_);
        incoming_.push_back(std::move(t));
        // Nobody else can push while the lock is held, so on a refusal the last entry is still the
        // one added above. A refused transfer does not go through letGo: its stream gets no
        // signal, and the false result is the caller's notice.
        if (!handOver()) {
            refused = std::move(incoming_.back());
            incoming_.pop_back();
        }
    }
    if (refused) return false;
    wake();
    return true;
}

// The eventfd keeps a counter, so a wake sent before poll() is not lost and several merge into
// one. Three wakes leave the counter at 3, one read sets it back to 0, and one pass follows. The
// write is retried only when interrupted; if the counter were full, the descriptor would already
// be readable.
void TransferEngine::wake() {
    std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void TransferEngine::failQueued(const NetErrorPtr& error, const std::function<bool()>& drop) {
    std::vector<std::unique_ptr<Transfer>> queued;
    {
        MutexLock lock(mutex_);
        // `drop` runs under the same lock as add's handOver, so no transfer can slip in between
        // dropping the jobs and taking the queue. When it answers false, the queue stays untouched
        // for the thread that will drive it.
        if (!drop()) return;
        queued.swap(incoming_);
    }
    // Never started, so no thread's sockets or timers know them: each goes
    // with its connection, as one whose hand-over was refused does.
    for (auto& t : queued) {
        // letGo runs without the queue's lock, and the connections close when `queued` goes out of
        // scope, after the streams have been signalled.
        TransferState& st = *t->st;
        letGo(st, [&] {
            st.failed = true;
            st.error = error;
        });
    }
}

// The lock covers incoming_ alone. active_ is the driving thread's own, so this belongs on that
// thread, as in InPlaceTransfers::wait.
bool TransferEngine::busy() {
    MutexLock lock(mutex_);
    return !incoming_.empty() || !active_.empty();
}

// curl calls this from within its own functions when its interest in a socket changes. The map
// entry pairs the socket with its transfer, so runOnce knows which multi handle to act on.
int TransferEngine::onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* t = static_cast<Transfer*>(userp);
    auto& sockets = t->engine->sockets_;
    if (what == CURL_POLL_REMOVE)
        sockets.erase(s);
    else
        sockets[s] = {t, what};
    return 0;
}

// curl keeps one timer per multi handle, and a negative value cancels it. A value of 0 makes the
// deadline due at once, but it is served by the next pass of runOnce, because curl must not be
// re-entered from its callback.
int TransferEngine::onTimer(CURLM*, long ms, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (ms < 0)
        t->deadline.reset();
    else
        t->deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    return 0;
}

// The callbacks are set before the handle is added, since adding it makes curl ask for a timer,
// and that timer gets the transfer going. The raw pointer given to curl stays valid when the
// unique_ptr moves into active_, as the Transfer itself does not move; finish must clear it before
// the Transfer is destroyed.
void TransferEngine::start(std::unique_ptr<Transfer> t) {
    CURLM* m = t->conn->multi;
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, t.get());
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, t.get());
    curl_easy_setopt(t->conn->easy, CURLOPT_ERRORBUFFER, t->errorText);
    curl_multi_add_handle(m, t->conn->easy);
    active_.push_back(std::move(t));
}

// Ends a transfer: the connection goes back to its tag's cache when the reply
// ended cleanly, and the stream hears the outcome last of all.
void TransferEngine::finish(Transfer& t, bool done, CURLcode result, const NetErrorPtr& forced) {
    CURLM* m = t.conn->multi;
    CURL* e = t.conn->easy;
    long osErrno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    // Removing the handle may still call onSocket and onTimer, so the callbacks are cleared after
    // it. Once they and the error buffer are cleared, a connection kept in the cache holds no
    // pointer to this Transfer.
    curl_multi_remove_handle(m, e);
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, nullptr);
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    // A connection kept open may leave its socket registered. Without this, runOnce would poll it
    // and follow a pointer to a destroyed Transfer.
    std::erase_if(sockets_, [&](const auto& entry) { return entry.second.first == &t; });
    auto& st = *t.st;
    bool aborted;
    bool bodyFailed;
    bool refusedTunnel;
    {
        std::lock_guard lock(st.mutex);
        // A snapshot for deciding about the connection. The owner may still abort after it, so
        // letGo tests the flag again before it writes an outcome.
        aborted = st.aborting;
        bodyFailed = st.bodyFailed;
        refusedTunnel = st.connectRefused && st.response;
    }
    bool ok = done && result == CURLE_OK && !aborted && !forced;
    // A proxy that refused the tunnel answered: its reply is the stream's end.
    bool answered = done && !aborted && !forced && refusedTunnel;
    // Done before letGo, so a stream that hears of the end can already find its connection in the
    // cache.
    if (ok && t.persistent && !refusedTunnel) ConnectionCache::shared().give(t.tag, std::move(t.conn));
    t.conn.reset();  // a failed or unshared connection is closed here

    letGo(st, [&] {
        if (answered) {
            st.ended = true;
        } else if (ok) {
            if (st.bodyInAdvance) st.bytesWritten = *st.bodyInAdvance;  // a reply came, so all of it went out
            st.ended = true;
        } else {
            // The most specific cause wins: the error forced by abandonAll, then the body stream's
            // own error, then curl's code. A transfer ended without a result from curl is mapped
            // as a receive error, which reads as a lost connection.
            st.failed = true;
            st.error = forced ? forced
                       : bodyFailed && st.body && st.body->error()
                           ? st.body->error()
                           : mapCurlError(done ? result : CURLE_RECV_ERROR, osErrno, t.errorText);
        }
    });
}

void TransferEngine::collectDone() {
    for (auto it = active_.begin(); it != active_.end();) {
        Transfer& t = **it;
        bool done = false;
        CURLcode result = CURLE_OK;
        int queued = 0;
        // Each multi handle runs one transfer, so a done message can only be about this one. The
        // result is copied out because the message does not outlive the handle's removal in
        // finish.
        while (CURLMsg* msg = curl_multi_info_read(t.conn->multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
        if (done) {
            finish(t, true, result);
            it = active_.erase(it);
        } else {
            ++it;
        }
    }
}

// Aborts and resumed reads, asked for by the streams' owners.
void TransferEngine::serveRequests() {
    // finish takes the state's mutex itself, so the flags are read in a short locked block and
    // acted on after it.
    for (auto it = active_.begin(); it != active_.end();) {
        Transfer& t = **it;
        bool abort;
        bool unpause = false;
        {
            std::lock_guard lock(t.st->mutex);
            abort = t.st->aborting;
            if (!abort && t.st->wantUnpause) {
                t.st->wantUnpause = false;
                // Cleared before curl is resumed: curl_easy_pause may deliver held data at once
                // through transferWriteBody, which takes this mutex and may set `paused` again.
                // Resuming under the lock would deadlock, and clearing afterwards would lose the
                // new pause.
                t.st->paused = false;
                unpause = true;
            }
        }
        if (abort) {
            finish(t, false, CURLE_OK);
            it = active_.erase(it);
            continue;
        }
        if (unpause) curl_easy_pause(t.conn->easy, CURLPAUSE_CONT);
        ++it;
    }
}

// Shortens `limit` to the nearest curl timer, where a negative limit means no limit. A timer due
// in 120.4 ms rounds up to 121, so poll() does not return just before it is due: a limit of 500
// gives 121, -1 gives 121, and 50 stays 50. Waits are capped at a minute, and an overdue timer
// gives 0.
int TransferEngine::nextTimeout(int limit) {
    int timeout = limit;
    auto now = SteadyClock::now();
    for (auto& t : active_) {
        if (!t->deadline) continue;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*t->deadline - now).count();
        int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    return timeout;
}

void TransferEngine::startNow(std::unique_ptr<Transfer> t) {
    t->engine = this;
    start(std::move(t));
    // The first pass fires the timer that adding the handle asked for. It also starts queued
    // transfers and serves the other active ones.
    runOnce(0);
}

void TransferEngine::startIncoming(const std::function<void()>& take) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
        MutexLock lock(mutex_);
        // `take` and the swap share one locked section, matching add, so the jobs taken and the
        // transfers taken belong together. Starting happens after the lock is released.
        if (take) take();
        fresh.swap(incoming_);
    }
    for (auto& t : fresh) start(std::move(t));
}

bool TransferEngine::runOnce(int timeoutMs, const std::function<void()>& take) {
    bind();
    startIncoming(take);
    serveRequests();

    auto now = SteadyClock::now();
    for (auto& t : active_) {
        if (t->deadline && *t->deadline <= now) {
            // Reset before the call, because curl may set its next timer through onTimer during
            // it, and a later reset would wipe that out.
            t->deadline.reset();
            int running = 0;
            curl_multi_socket_action(t->conn->multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
    }
    // Ended transfers are collected after the loop, since finishing them erases from active_.
    // Doing it before the poll set is built keeps their sockets out of it.
    collectDone();

    // Up to 16 sockets without allocating; a busier engine falls back to the heap.
    pollfd small[17];
    std::vector<pollfd> large;
    pollfd* fds = small;
    std::size_t count = 0;
    // One slot is for the wake descriptor: 16 sockets need 17 entries and fit, 17 sockets need 18
    // and go to the heap.
    if (sockets_.size() + 1 > std::size(small)) {
        large.resize(sockets_.size() + 1);
        fds = large.data();
    }
    fds[count++] = {wakeFd_, POLLIN, 0};
    for (const auto& [s, entry] : sockets_) {
        short events = 0;
        if (entry.second & CURL_POLL_IN) events |= POLLIN;
        if (entry.second & CURL_POLL_OUT) events |= POLLOUT;
        fds[count++] = {s, events, 0};
    }
    int ready = ::poll(fds, count, nextTimeout(timeoutMs));
    // A timeout or an interrupted poll ends the pass here. A curl timer that ran out meanwhile is
    // served at the start of the next runOnce, so the driving thread has to keep calling.
    if (ready <= 0) return false;
    if (fds[0].revents) {
        std::uint64_t n;
        // Reading resets the counter; otherwise poll() would return at once on each later pass.
        // What the wake was about, a new transfer or an abort, is picked up at the start of the
        // next pass.
        while (::read(wakeFd_, &n, sizeof n) < 0 && errno == EINTR) {}
    }
    for (std::size_t i = 1; i < count; ++i) {
        if (!fds[i].revents) continue;
        // An earlier action may have ended this socket's transfer.
        auto it = sockets_.find(fds[i].fd);
        if (it == sockets_.end()) continue;
        int flags = 0;
        // A hang-up counts as readable, so curl reads what is left and finds the end of the stream
        // itself.
        if (fds[i].revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
        if (fds[i].revents & POLLOUT) flags |= CURL_CSELECT_OUT;
        if (fds[i].revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(it->second.first->conn->multi, fds[i].fd, flags, &running);
    }
    collectDone();
    return true;
}

// `st` only identifies the transfer by address. A state the engine does not hold is ignored, so
// calling this after the transfer has ended does nothing.
void TransferEngine::abortNow(const TransferState* st) {
    {
        MutexLock lock(mutex_);
        for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
            if ((*it)->st.get() != st) continue;
            std::unique_ptr<Transfer> t = std::move(*it);
            incoming_.erase(it);
            start(std::move(t));  // added and removed at once: the connection is closed the usual way
            break;
        }
    }
    for (auto it = active_.begin(); it != active_.end(); ++it) {
        if ((*it)->st.get() != st) continue;
        finish(**it, false, CURLE_OK);
        active_.erase(it);
        return;
    }
}

void TransferEngine::abandonAll(const NetErrorPtr& error, const std::function<void()>& take) {
    // Queued transfers are started first so that they end through finish like the running ones.
    // finish leaves active_ alone, which is why the loop can walk it and clear it afterwards.
    startIncoming(take);
    for (auto& t : active_) finish(*t, false, CURLE_OK, error);
    active_.clear();
}

// ---- transfers driven in place ----

InPlaceTransfers::~InPlaceTransfers() {
    // Destroyed as its thread ends.
    releaseTransferThreadState();
}

std::shared_ptr<InPlaceTransfers> InPlaceTransfers::forCurrentThread() {
    CORVANE_THREAD_END_DESTRUCTOR(thread_local std::shared_ptr<InPlaceTransfers> mine);
    // Made as a shared object because install(), wait() and engine() call shared_from_this(). Its
    // constructor binds the engine to the calling thread.
    if (!mine) mine = std::make_shared<InPlaceTransfers>();
    return mine;
}

void InPlaceTransfers::install() {
    RunLoop& loop = RunLoop::current();
    if (loop.waiter().get() != this) loop.setWaiter(shared_from_this());
}

void InPlaceTransfers::wait(TimePoint deadline) {
    // Uninstalling the waiter below may drop a reference to this object while wait() is still
    // running in it.
    auto keep = shared_from_this();
    for (;;) {
        // With nothing left to drive, the loop waits on its own again.
        if (!engine_.busy()) {
            RunLoop& loop = RunLoop::current();
            if (loop.waiter().get() == this) loop.setWaiter(nullptr);
            return;
        }
        // The current clock is asked anew each pass: a clock swapped out
        // while this thread polled is not used after it.
        Clock& c = clock();
        // poll() measures real time, so a deadline can be turned into a timeout only on the real
        // clock. On any other clock, even a distant deadline is checked in steps of 1 ms.
        const bool real = &c == &RealClock::instance();
        const TimePoint now = c.now();
        int timeout;
        if (deadline <= now) {
            timeout = 0;
        } else if (!real) {
            timeout = 1;  // time moves by hand: look again soon
        } else if (deadline == kDistantFuture) {
            timeout = -1;
        } else {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            // A deadline 2.3 ms away waits 3 ms. The cap of 24 hours is 86,400,000 ms, which fits
            // an int; a longer wait returns early and relies on the run loop to wait again.
            timeout = static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
        }
        bool happened = engine_.runOnce(timeout);
        // On the real clock one pass is enough, as the run loop decides whether to wait again. On
        // a clock moved by hand the loop goes on until something happened or the deadline is
        // reached.
        if (real || happened || timeout == 0 || clock().now() >= deadline) return;
    }
}

// ---- curl's callbacks ----

size_t transferWriteBody(char* data, size_t size, size_t count, void* user) {
    // Returning fewer bytes than offered makes curl fail the transfer, which is how an abort stops
    // the reply.
    auto* st = static_cast<TransferState*>(user);
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard lock(st->mutex);
        if (st->aborting) return 0;
        if (st->interim) return size * count;  // the body of a challenge the connection answers itself
        // Checked before appending, so the buffer can pass the limit by one piece: with 524,287
        // bytes unread, a piece of 16,384 still goes in and makes 540,671. Once paused, nothing of
        // this piece is kept, because curl offers it again after serveRequests resumes the
        // transfer.
        if (st->available() >= kTransferBufferLimit) {
            st->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Once the reader has taken everything, the space is reused from the start; otherwise the
        // consumed bytes would pile up in front of the new ones.
        if (st->bufferOffset > 0 && st->bufferOffset == st->buffer.size()) {
            st->buffer.clear();
            st->bufferOffset = 0;
        }
        // The reader drains whatever is there on one signal: only the first piece of a run signals.
        if (st->available() == 0) source = st->source;
        st->buffer.insert(st->buffer.end(), data, data + size * count);
    }
    signal(source);
    return size * count;
}

namespace {

// An NTLM challenge with its token: the library goes on with the exchange.
bool answersItself(const HTTPResponseMessage& response, bool proxy) {
    // Looks for a token after the scheme: "NTLM abc" under a matching status counts, while a bare
    // "NTLM" or one followed only by spaces does not, and that reply then goes to the stream like
    // any other.
    if (response.statusCode() != (proxy ? 407 : 401)) return false;
    const char* name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    for (const auto& [k, v] : response.headerFields()) {
        if (!equalsIgnoringAsciiCase(k, name)) continue;
        std::string_view value(v);
        if (value.size() > 5 && equalsIgnoringAsciiCase(value.substr(0, 5), "NTLM ") &&
            value.find_first_not_of(' ', 5) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

// curl hands over one header line per call, the status line and the closing blank line included.
// While `tunnelling` is set, the lines belong to the proxy's answer to CONNECT; after an
// acceptance the next status line starts the server's reply.
size_t transferWriteHeader(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    std::string_view line(data, size * count);
    std::lock_guard lock(st->mutex);
    if (st->tunnelling) {
        if (line.rfind("HTTP/", 0) == 0) {
            st->connectResponse = std::make_shared<HTTPResponseMessage>();
            st->connectResponse->setStatusLine(line);
        } else if (st->connectResponse && (line == "\r\n" || line == "\n")) {
            if (st->ntlmProxy && answersItself(*st->connectResponse, true)) {
                // `tunnelling` stays set, so the proxy's next answer is again read as a reply to
                // CONNECT.
                st->connectResponse.reset();  // the proxy's NTLM challenge: the library answers it
                return size * count;
            }
            st->tunnelling = false;
            int s = st->connectResponse->statusCode();
            // Any status outside 200 to 299, such as 407, becomes the stream's reply. finish then
            // reports a normal end even if curl calls the transfer failed, and does not cache the
            // connection.
            if (s < 200 || s > 299) {
                st->connectResponse->setHeaderComplete(true);
                st->response = std::move(st->connectResponse);
                st->connectRefused = true;
            }
            st->connectResponse.reset();
        } else if (st->connectResponse) {
            st->connectResponse->addHeaderLine(line);
        }
        return size * count;
    }
    if (st->connectRefused) return size * count;  // nothing after a refused tunnel is ours
    if (line.rfind("HTTP/", 0) == 0) {
        // Each status line starts afresh, so the last reply wins: a 100 is replaced by the 200
        // after it. Clearing `interim` lets the body of the new reply through again.
        st->response = std::make_shared<HTTPResponseMessage>();
        st->response->setStatusLine(line);
        st->interim = false;
    } else if (st->response) {
        if (line == "\r\n" || line == "\n") {
            int s = st->response->statusCode();
            // An informational reply such as 100 is not marked complete, since another follows.
            // 101 is the exception: no further HTTP reply comes after it.
            if ((st->ntlm && answersItself(*st->response, false)) ||
                (st->ntlmProxy && answersItself(*st->response, true)))
                st->interim = true;
            else if (s >= 200 || s == 101)
                st->response->setHeaderComplete(true);
        } else {
            st->response->addHeaderLine(line);
        }
    }
    return size * count;
}

int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* st = static_cast<TransferState*>(user);
    std::lock_guard lock(st->mutex);
    // Taking the maximum keeps the count from falling when transferReadBody has counted bytes that
    // curl has not sent yet: 8192 handed over and 4096 sent stays 8192. Returning 0 lets the
    // transfer go on.
    st->bytesWritten = std::max(st->bytesWritten, static_cast<std::uint64_t>(sent));
    return 0;
}

size_t transferReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    {
        std::lock_guard lock(st->mutex);
        if (st->aborting) return CURL_READFUNC_ABORT;
    }
    // Read without the state's mutex, so the stream's owner can use the state or ask for an abort
    // meanwhile. `body` is not checked for null, so this callback may only be set on a transfer
    // that has one.
    long n = st->body->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    std::lock_guard lock(st->mutex);
    if (n < 0) {
        // Lets finish report the body stream's own error instead of curl's code for an aborted
        // callback.
        st->bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }
    // Counts bytes handed to curl, which may be ahead of what has gone out. A read of 0 tells curl
    // that the body has ended.
    st->bytesWritten += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
}

}  // namespace platform
