#include "platform/net/http_read_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <curl/curl.h>

#include "platform/foundation/thread.h"

namespace platform {

namespace {

// ---- one kept-open connection: a transfer handle and the multi handle whose cache holds its socket ----

struct CurlConnection {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    CurlConnection() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        easy = curl_easy_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~CurlConnection() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

class ConnectionCache {
public:
    static ConnectionCache& shared() {
        static ConnectionCache* cache = new ConnectionCache;  // lives as long as any stream may finish
        return *cache;
    }
    std::shared_ptr<CurlConnection> take(long tag) {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(tag);
        if (it == idle_.end()) return std::make_shared<CurlConnection>();
        auto c = std::move(it->second);
        idle_.erase(it);
        return c;
    }
    void give(long tag, std::shared_ptr<CurlConnection> c) {
        std::shared_ptr<CurlConnection> old;
        std::lock_guard lock(mutex_);
        auto& slot = idle_[tag];
        old = std::move(slot);
        slot = std::move(c);
    }
    void close(long tag) {
        std::shared_ptr<CurlConnection> gone;
        std::lock_guard lock(mutex_);
        auto it = idle_.find(tag);
        if (it == idle_.end()) return;
        gone = std::move(it->second);
        idle_.erase(it);
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    std::mutex mutex_;
    std::map<long, std::shared_ptr<CurlConnection>> idle_;
};

constexpr std::size_t kBufferLimit = 512 * 1024;
constexpr curl_off_t kBodyInAdvanceLimit = 64 * 1024;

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
            if (osErrno == EPIPE || osErrno == ECONNRESET)
                return NetError::make(kPosixErrorDomain, kPosixBrokenPipe, text);
            if (osErrno == ENOTCONN) return NetError::make(kPosixErrorDomain, kPosixNotConnected, text);
            return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND: return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
        case CURLE_READ_ERROR:
            return NetError::make(kPosixErrorDomain, osErrno ? osErrno : EIO, "the request body could not be read");
        default: return NetError::make(kStreamErrorDomain, -1, text);
    }
}

// What the transfer thread and the stream's owner share.
struct TransferState {
    std::mutex mutex;
    std::condition_variable releasedCv;
    std::vector<std::uint8_t> buffer;
    std::size_t bufferOffset = 0;
    std::shared_ptr<HTTPResponseMessage> response;
    bool ended = false;
    bool failed = false;
    NetErrorPtr error;
    std::uint64_t bytesWritten = 0;
    bool paused = false;
    bool wantUnpause = false;
    bool aborting = false;
    bool released = false;  // the transfer thread has let go of the transfer for good
    std::shared_ptr<RunLoopSource> source;
    std::shared_ptr<InputStream> body;
    bool bodyFailed = false;
    std::optional<std::uint64_t> bodyInAdvance;  // a small body read before the start, sent with the head

    std::size_t available() const { return buffer.size() - bufferOffset; }
    void signal() {
        if (source) source->signal();
    }
};

// One transfer as the transfer thread drives it.
struct Transfer {
    std::shared_ptr<TransferState> st;
    std::shared_ptr<CurlConnection> conn;
    bool persistent = false;
    long tag = 0;
    char errorText[CURL_ERROR_SIZE] = {};
    std::optional<std::chrono::steady_clock::time_point> deadline;  // curl's timer
};

// Every transfer of the process runs on one long-lived thread, which waits
// on the sockets of all of them at once (curl's socket interface). Starting a
// request therefore costs a hand-over through a queue and an eventfd, not a
// new thread. Each connection tag keeps its own multi handle, whose cache
// holds exactly that connection's socket; the thread installs its socket and
// timer callbacks on a multi handle only while a transfer runs on it, so an
// idle connection can be closed from any thread without touching the loop.
class TransferEngine {
public:
    static TransferEngine& shared() {
        static TransferEngine* engine = new TransferEngine;  // process-wide, like the connections it drives
        return *engine;
    }

    void add(std::unique_ptr<Transfer> t) {
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(t));
        }
        wake();
    }

    void wake() {
        std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {}
    }

private:
    using Clock = std::chrono::steady_clock;

    TransferEngine() {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        std::thread([this] {
            setCurrentThreadName("http-transfers");
            loop();
        }).detach();
    }

    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto& sockets = shared().sockets_;
        if (what == CURL_POLL_REMOVE)
            sockets.erase(s);
        else
            sockets[s] = {static_cast<Transfer*>(userp), what};
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        if (ms < 0)
            t->deadline.reset();
        else
            t->deadline = Clock::now() + std::chrono::milliseconds(ms);
        return 0;
    }

    void start(std::unique_ptr<Transfer> t) {
        CURLM* m = t->conn->multi;
        curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, t.get());
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, t.get());
        curl_easy_setopt(t->conn->easy, CURLOPT_ERRORBUFFER, t->errorText);
        curl_multi_add_handle(m, t->conn->easy);
        active_.push_back(std::move(t));
    }

    void act(Transfer& t, curl_socket_t s, int flags) {
        int running = 0;
        curl_multi_socket_action(t.conn->multi, s, flags, &running);
    }

    // Ends a transfer: the connection goes back to its tag's cache when the
    // reply ended cleanly, and the stream hears the outcome last of all.
    void finish(Transfer& t, bool done, CURLcode result) {
        CURLM* m = t.conn->multi;
        CURL* e = t.conn->easy;
        long osErrno = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
        curl_multi_remove_handle(m, e);
        curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, nullptr);
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, nullptr);
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
        std::erase_if(sockets_, [&](const auto& entry) { return entry.second.first == &t; });
        auto& st = *t.st;
        bool aborted;
        bool bodyFailed;
        {
            std::lock_guard lock(st.mutex);
            aborted = st.aborting;
            bodyFailed = st.bodyFailed;
        }
        bool ok = done && result == CURLE_OK && !aborted;
        if (ok && t.persistent) ConnectionCache::shared().give(t.tag, std::move(t.conn));
        t.conn.reset();  // a failed or unshared connection is closed here

        std::lock_guard lock(st.mutex);
        st.released = true;
        st.releasedCv.notify_all();
        if (aborted) return;
        if (ok) {
            if (st.bodyInAdvance) st.bytesWritten = *st.bodyInAdvance;  // a reply came, so all of it went out
            st.ended = true;
        } else {
            st.failed = true;
            st.error = bodyFailed && st.body && st.body->error()
                           ? st.body->error()
                           : mapCurlError(done ? result : CURLE_RECV_ERROR, osErrno, t.errorText);
        }
        st.signal();
    }

    void collectDone() {
        for (auto it = active_.begin(); it != active_.end();) {
            Transfer& t = **it;
            bool done = false;
            CURLcode result = CURLE_OK;
            int queued = 0;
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
    void serveRequests() {
        for (auto it = active_.begin(); it != active_.end();) {
            Transfer& t = **it;
            bool abort;
            bool unpause = false;
            {
                std::lock_guard lock(t.st->mutex);
                abort = t.st->aborting;
                if (!abort && t.st->wantUnpause) {
                    t.st->wantUnpause = false;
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

    void loop() {
        std::vector<pollfd> fds;
        while (true) {
            std::vector<std::unique_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex_);
                fresh.swap(incoming_);
            }
            for (auto& t : fresh) start(std::move(t));
            serveRequests();

            auto now = Clock::now();
            for (auto& t : active_) {
                if (t->deadline && *t->deadline <= now) {
                    t->deadline.reset();
                    act(*t, CURL_SOCKET_TIMEOUT, 0);
                }
            }
            collectDone();

            int timeout = -1;
            now = Clock::now();
            for (auto& t : active_) {
                if (!t->deadline) continue;
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(*t->deadline - now).count();
                int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            fds.clear();
            fds.push_back({wakeFd_, POLLIN, 0});
            for (const auto& [s, entry] : sockets_) {
                short events = 0;
                if (entry.second & CURL_POLL_IN) events |= POLLIN;
                if (entry.second & CURL_POLL_OUT) events |= POLLOUT;
                fds.push_back({s, events, 0});
            }
            int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready <= 0) continue;
            if (fds[0].revents) {
                std::uint64_t count;
                while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {}
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                // An earlier action may have ended this socket's transfer.
                auto it = sockets_.find(fds[i].fd);
                if (it == sockets_.end()) continue;
                int flags = 0;
                if (fds[i].revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
                if (fds[i].revents & POLLOUT) flags |= CURL_CSELECT_OUT;
                if (fds[i].revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
                act(*it->second.first, fds[i].fd, flags);
            }
            collectDone();
        }
    }

    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    // The transfer thread's own.
    std::vector<std::unique_ptr<Transfer>> active_;
    std::map<curl_socket_t, std::pair<Transfer*, int>> sockets_;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    std::lock_guard lock(st->mutex);
    if (st->aborting) return 0;
    if (st->available() >= kBufferLimit) {
        st->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (st->bufferOffset > 0 && st->bufferOffset == st->buffer.size()) {
        st->buffer.clear();
        st->bufferOffset = 0;
    }
    st->buffer.insert(st->buffer.end(), data, data + size * count);
    st->signal();
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    std::string_view line(data, size * count);
    std::lock_guard lock(st->mutex);
    if (line.rfind("HTTP/", 0) == 0) {
        st->response = std::make_shared<HTTPResponseMessage>();
        st->response->setStatusLine(line);
    } else if (st->response) {
        if (line == "\r\n" || line == "\n") {
            int s = st->response->statusCode();
            if (s >= 200 || s == 101) st->response->setHeaderComplete(true);
        } else {
            st->response->addHeaderLine(line);
        }
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* st = static_cast<TransferState*>(user);
    std::lock_guard lock(st->mutex);
    st->bytesWritten = std::max(st->bytesWritten, static_cast<std::uint64_t>(sent));
    return 0;
}

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* st = static_cast<TransferState*>(user);
    {
        std::lock_guard lock(st->mutex);
        if (st->aborting) return CURL_READFUNC_ABORT;
    }
    long n = st->body->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    std::lock_guard lock(st->mutex);
    if (n < 0) {
        st->bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }
    st->bytesWritten += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
}

class CurlReadStream final : public HTTPReadStream, public std::enable_shared_from_this<CurlReadStream> {
public:
    CurlReadStream(std::shared_ptr<const HTTPRequestMessage> message, std::shared_ptr<InputStream> body)
        : message_(std::move(message)), state_(std::make_shared<TransferState>()) {
        state_->body = std::move(body);
    }
    ~CurlReadStream() override { close(); }

    void setSSLSettings(const SSLSettings& s) override { ssl_ = s; }
    void setProxy(const ProxySettings& p) override { proxy_ = p; }
    void setAttemptPersistentConnection(bool on) override { persistent_ = on; }
    void setConnectionTag(long tag) override {
        tag_ = tag;
        hasTag_ = true;
    }

    bool setClient(unsigned events, Client client) override {
        mask_ = events;
        client_ = std::move(client);
        return true;
    }

    void schedule(RunLoop& loop, const std::string& mode) override {
        ensureSource();
        loop.addSource(source_, mode);
        std::lock_guard lock(state_->mutex);
        if (pendingEvent()) state_->signal();
    }

    void unschedule(RunLoop& loop, const std::string& mode) override {
        if (source_) loop.removeSource(source_, mode);
    }

    bool open() override {
        if (opened_ || closed_) return false;
        opened_ = true;
        ensureSource();
        if (state_->body && !state_->body->open()) return false;
        auto t = std::make_unique<Transfer>();
        t->persistent = persistent_ && hasTag_;
        t->tag = tag_;
        t->conn = t->persistent ? ConnectionCache::shared().take(tag_) : std::make_shared<CurlConnection>();
        if (!t->conn->easy || !t->conn->multi) return false;
        t->st = state_;
        if (!configure(t->conn->easy)) {
            // The body could not be read: the stream ends in that error without a transfer.
            std::lock_guard lock(state_->mutex);
            state_->failed = true;
            state_->error = state_->body->error()
                                ? state_->body->error()
                                : NetError::make(kPosixErrorDomain, EIO, "the request body could not be read");
            state_->signal();
            return true;
        }
        TransferEngine::shared().add(std::move(t));
        running_ = true;
        return true;
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        client_ = nullptr;
        if (running_) {
            // The transfer thread uses our buffers and header list until it lets go.
            std::unique_lock lock(state_->mutex);
            state_->aborting = !(state_->ended || state_->failed);
            if (state_->aborting) TransferEngine::shared().wake();
            state_->releasedCv.wait(lock, [&] { return state_->released; });
        }
        if (source_) source_->invalidate();
        if (headerList_) curl_slist_free_all(headerList_);
        headerList_ = nullptr;
        if (state_->body) state_->body->close();
    }

    long read(std::uint8_t* buffer, std::size_t maxLength) override {
        std::lock_guard lock(state_->mutex);
        if (state_->available() == 0) return state_->failed ? -1 : 0;
        std::size_t n = std::min(maxLength, state_->available());
        std::memcpy(buffer, state_->buffer.data() + state_->bufferOffset, n);
        state_->bufferOffset += n;
        if (state_->bufferOffset == state_->buffer.size()) {
            state_->buffer.clear();
            state_->bufferOffset = 0;
        }
        if (state_->paused && state_->available() < kBufferLimit / 2) {
            state_->wantUnpause = true;
            TransferEngine::shared().wake();
        }
        return static_cast<long>(n);
    }

    bool hasBytesAvailable() override {
        std::lock_guard lock(state_->mutex);
        return state_->available() > 0;
    }

    std::shared_ptr<const HTTPResponseMessage> responseHeader() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->response) return nullptr;
        return std::make_shared<const HTTPResponseMessage>(*state_->response);
    }

    NetErrorPtr error() override {
        std::lock_guard lock(state_->mutex);
        return state_->failed ? state_->error : nullptr;
    }

    std::uint64_t requestBytesWritten() override {
        std::lock_guard lock(state_->mutex);
        return state_->bytesWritten;
    }

private:
    void ensureSource() {
        if (source_) return;
        source_ = RunLoopSource::create([w = weak_from_this()] {
            if (auto self = w.lock()) self->dispatch();
        });
        std::lock_guard lock(state_->mutex);
        state_->source = source_;
    }

    // Caller holds the state lock.
    bool pendingEvent() const {
        return state_->available() > 0 || (state_->failed && !errorDelivered_) || (state_->ended && !endDelivered_);
    }

    void dispatch() {
        if (closed_ || !client_) return;
        HTTPStreamEvent event;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->available() > 0) {
                event = kStreamEventHasBytesAvailable;
            } else if (state_->failed && !errorDelivered_) {
                event = kStreamEventErrorOccurred;
                errorDelivered_ = true;
            } else if (state_->ended && !endDelivered_) {
                event = kStreamEventEndEncountered;
                endDelivered_ = true;
            } else {
                return;
            }
        }
        auto keep = shared_from_this();  // the client may drop its last reference to us
        if (mask_ & event) {
            Client client = client_;
            client(event);
        }
        if (closed_) return;
        std::lock_guard lock(state_->mutex);
        if (pendingEvent()) state_->signal();
    }

    // Reads a small body of known size whole. Sent with the request head in
    // one write, it spares the server a second wake-up for the body.
    std::optional<std::vector<std::uint8_t>> bodyInAdvance(std::uint64_t size, bool* failed) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
        std::size_t got = 0;
        while (got < bytes.size()) {
            long n = state_->body->read(bytes.data() + got, bytes.size() - got);
            if (n < 0) {
                *failed = true;
                return std::nullopt;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A body that is not the size announced would leave the server waiting or cut the next request.
        if (got != size) {
            *failed = true;
            return std::nullopt;
        }
        bytes.resize(got);
        return bytes;
    }

    bool configure(CURL* e) {
        curl_easy_reset(e);
        curl_easy_setopt(e, CURLOPT_URL, message_->url().c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                         message_->version() == kHTTPVersion1_0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, persistent_ ? 0L : 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, state_.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, state_.get());
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, ssl_.validatesCertificateChain ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, ssl_.validatesCertificateChain ? 2L : 0L);
        if (!ssl_.clientCertificates.empty())
            curl_easy_setopt(e, CURLOPT_SSLCERT, ssl_.clientCertificates.front().c_str());
        // No proxy unless one is set: the environment's proxy variables are not ours to follow.
        std::string proxy;
        if (proxy_.type != ProxySettings::Type::None && !proxy_.host.empty() && proxy_.port != 0) {
            const char* scheme = proxy_.type == ProxySettings::Type::SOCKS ? "socks5://" : "http://";
            proxy = scheme + proxy_.host + ":" + std::to_string(proxy_.port);
        }
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

        const std::string& method = message_->method();
        bool hasBody = state_->body != nullptr;
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (hasBody) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_off_t size = -1;
            if (auto cl = message_->header("Content-Length"))
                size = static_cast<curl_off_t>(std::strtoull(cl->c_str(), nullptr, 10));
            else if (auto len = state_->body->length())
                size = static_cast<curl_off_t>(*len);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
            if (size >= 0 && size <= kBodyInAdvanceLimit) {
                bool failed = false;
                auto bytes = bodyInAdvance(static_cast<std::uint64_t>(size), &failed);
                if (failed) return false;
                curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(bytes->data()));
                state_->bodyInAdvance = bytes->size();
                curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
                curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
                curl_easy_setopt(e, CURLOPT_XFERINFODATA, state_.get());
            } else {
                curl_easy_setopt(e, CURLOPT_READFUNCTION, onUpload);
                curl_easy_setopt(e, CURLOPT_READDATA, state_.get());
            }
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // The message's headers exactly; the library's own defaults only where the message has none.
        for (const auto& [k, v] : message_->headers()) {
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            headerList_ = curl_slist_append(headerList_, line.c_str());
        }
        for (const char* name : {"Accept", "Expect", "Content-Type"}) {
            if (!message_->header(name))
                headerList_ = curl_slist_append(headerList_, (std::string(name) + ":").c_str());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
        return true;
    }

    std::shared_ptr<const HTTPRequestMessage> message_;
    std::shared_ptr<TransferState> state_;
    std::shared_ptr<RunLoopSource> source_;
    SSLSettings ssl_;
    ProxySettings proxy_;
    bool persistent_ = false;
    bool hasTag_ = false;
    long tag_ = 0;
    unsigned mask_ = 0;
    Client client_;
    bool opened_ = false;
    bool closed_ = false;
    bool errorDelivered_ = false;
    bool endDelivered_ = false;
    curl_slist* headerList_ = nullptr;
    bool running_ = false;  // handed to the transfer thread
};

std::mutex gFactoryMutex;
HTTPReadStreamFactory gFactory;

}  // namespace

std::shared_ptr<HTTPReadStream> createHTTPReadStream(std::shared_ptr<const HTTPRequestMessage> message,
                                                     std::shared_ptr<InputStream> body) {
    if (!message) return nullptr;
    HTTPReadStreamFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        factory = gFactory;
    }
    if (factory) return factory(std::move(message), std::move(body));
    return std::make_shared<CurlReadStream>(std::move(message), std::move(body));
}

HTTPReadStreamFactory setHTTPReadStreamFactory(HTTPReadStreamFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    std::swap(gFactory, factory);
    return factory;
}

void closeHTTPConnection(long tag) { ConnectionCache::shared().close(tag); }

std::size_t idleHTTPConnectionCount() { return ConnectionCache::shared().size(); }

}  // namespace platform
