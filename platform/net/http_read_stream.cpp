// The curl-backed stream: one request message and its reply, with events
// delivered through a run-loop source on the loop it is scheduled on.
#include "platform/net/http_read_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/text.h"
#include "platform/net/connection_cache.h"
#include "platform/net/network_runtime.h"
#include "platform/net/transfer_engine.h"

namespace platform {

namespace {

constexpr curl_off_t kBodyInAdvanceLimit = 64 * 1024;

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
    void setDrivenInPlace(bool on) override { inPlace_ = on; }
    void setConnectionTag(long tag) override {
        tag_ = tag;
        hasTag_ = true;
    }

    bool setClient(unsigned events, Client client) override {
        std::lock_guard lock(clientMutex_);
        mask_ = events;
        client_ = std::move(client);
        return true;
    }

    void schedule(RunLoop& loop, const std::string& mode) override {
        ensureSource();
        loop.addSource(source_, mode);
        bool pending;
        {
            std::lock_guard lock(state_->mutex);
            pending = pendingEvent();
        }
        if (pending) source_->signal();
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
            {
                std::lock_guard lock(state_->mutex);
                state_->failed = true;
                state_->error = state_->body->error()
                                    ? state_->body->error()
                                    : NetError::make(kPosixErrorDomain, EIO, "the request body could not be read");
            }
            source_->signal();
            return true;
        }
        if (inPlace_) {
            running_ = true;
            auto mine = InPlaceTransfers::forCurrentThread();
            engine_ = mine->engine();
            mine->install();
            engine_->startNow(std::move(t));
            return true;
        }
        // Set before the transfer is handed over: its events may be read on
        // another thread's loop at once.
        engine_ = NetworkRuntime::shared().engine();
        if (!NetworkRuntime::shared().addTransfer(std::move(t))) {
            // No thread could be started to drive it: it was dropped before
            // it went out, and the stream fails with nothing to wait for.
            std::lock_guard lock(state_->mutex);
            state_->failed = true;
            state_->error = transferThreadRefusedError();
            return false;
        }
        running_ = true;
        return true;
    }

    void close() override {
        if (closed_.exchange(true)) return;
        {
            std::lock_guard lock(clientMutex_);
            client_ = nullptr;
        }
        bool bodyReleased = true;
        if (running_) {
            std::unique_lock lock(state_->mutex);
            state_->aborting = !(state_->ended || state_->failed || state_->released);
            if (state_->aborting) {
                if (inPlace_ && engine_->drivenByCurrentThread()) {
                    // Our own thread drives the transfer: it ends here and now.
                    lock.unlock();
                    engine_->abortNow(state_.get());
                } else if (inPlace_) {
                    // Another thread drives it and may not run its loop again soon: the
                    // transfer keeps what it uses and ends at that thread's next turn.
                    engine_->wake();
                    bodyReleased = false;
                } else {
                    // The engine uses our buffers and body until it lets go.
                    engine_->wake();
                    state_->releasedCv.wait(lock, [&] { return state_->released; });
                }
            }
        }
        if (source_) source_->invalidate();
        if (state_->body && bodyReleased) state_->body->close();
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
        if (state_->paused && state_->available() < kTransferBufferLimit / 2) {
            state_->wantUnpause = true;
            engine_->wake();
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
        // The owner may close the stream from another thread while its events
        // are dispatched on the loop that drives it.
        Client client;
        unsigned mask;
        {
            std::lock_guard lock(clientMutex_);
            client = client_;
            mask = mask_;
        }
        if (closed_ || !client) return;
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
        if (mask & event) client(event);
        if (closed_) return;
        bool pending;
        {
            std::lock_guard lock(state_->mutex);
            pending = pendingEvent();
        }
        if (pending) source_->signal();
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
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, transferWriteBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, state_.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, transferWriteHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, state_.get());
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, ssl_.validatesCertificateChain ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, ssl_.validatesCertificateChain ? 2L : 0L);
        if (ssl_.identity) {
            // The identity's certificate and key go to the TLS library as they are, never through a file.
            curl_blob cert{const_cast<char*>(ssl_.identity->certificatePEM().data()),
                           ssl_.identity->certificatePEM().size(), CURL_BLOB_COPY};
            curl_blob key{const_cast<char*>(ssl_.identity->privateKeyPEM().data()),
                          ssl_.identity->privateKeyPEM().size(), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
            curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
            curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
            curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
        } else if (!ssl_.clientCertificates.empty()) {
            curl_easy_setopt(e, CURLOPT_SSLCERT, ssl_.clientCertificates.front().c_str());
        }
        // NTLM: the library runs the three messages on this connection itself.
        bool ntlm = false, ntlmProxy = false;
        if (const auto& c = message_->connectionCredentials(false); c && c->scheme == "NTLM") {
            ntlm = true;
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_NTLM);
            std::string user = c->domain.empty() ? c->username : c->domain + "\\" + c->username;
            curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, c->password.c_str());
        }
        if (const auto& c = message_->connectionCredentials(true); c && c->scheme == "NTLM") {
            ntlmProxy = true;
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_NTLM);
            std::string user = c->domain.empty() ? c->username : c->domain + "\\" + c->username;
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, c->password.c_str());
        }
        // The exchange needs its connection kept between its messages.
        if (ntlm || ntlmProxy) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 0L);
        {
            std::lock_guard lock(state_->mutex);
            state_->ntlm = ntlm;
            state_->ntlmProxy = ntlmProxy;
        }
        // No proxy unless one is set: the environment's proxy variables are
        // read by the request layer, which decides.
        std::string proxy;
        bool viaProxy = proxy_.type != ProxySettings::Type::None && !proxy_.host.empty() && proxy_.port != 0;
        bool socks = proxy_.type == ProxySettings::Type::SOCKS;
        if (viaProxy) proxy = (socks ? "socks5://" : "http://") + proxy_.host + ":" + std::to_string(proxy_.port);
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        bool https = message_->urlParts().scheme == "https";
        // Proxy credentials go to the proxy alone: in the CONNECT of a tunnel,
        // in the request itself when the proxy forwards it, and nowhere else.
        bool tunnel = viaProxy && !socks && https;
        bool proxyHeadersInRequest = viaProxy && !socks && !https;
        curl_easy_setopt(e, CURLOPT_HEADEROPT, tunnel ? CURLHEADER_SEPARATE : CURLHEADER_UNIFIED);
        {
            std::lock_guard lock(state_->mutex);
            state_->tunnelling = tunnel;
        }
        if (tunnel) {
            if (auto pa = message_->header("Proxy-Authorization"))
                state_->proxyHeaderList =
                    curl_slist_append(state_->proxyHeaderList, ("Proxy-Authorization: " + *pa).c_str());
            curl_easy_setopt(e, CURLOPT_PROXYHEADER, state_->proxyHeaderList);
        }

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
                curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transferProgress);
                curl_easy_setopt(e, CURLOPT_XFERINFODATA, state_.get());
            } else {
                curl_easy_setopt(e, CURLOPT_READFUNCTION, transferReadBody);
                curl_easy_setopt(e, CURLOPT_READDATA, state_.get());
            }
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // The message's headers exactly; the library's own defaults only where the message has none.
        for (const auto& [k, v] : message_->headers()) {
            if (!proxyHeadersInRequest && equalsIgnoringAsciiCase(k, "Proxy-Authorization")) continue;
            // While NTLM negotiates, the body waits: the library sizes each message itself.
            if ((ntlm || ntlmProxy) && equalsIgnoringAsciiCase(k, "Content-Length")) continue;
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            state_->headerList = curl_slist_append(state_->headerList, line.c_str());
        }
        for (const char* name : {"Accept", "Expect", "Content-Type"}) {
            if (!message_->header(name))
                state_->headerList = curl_slist_append(state_->headerList, (std::string(name) + ":").c_str());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, state_->headerList);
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
    std::mutex clientMutex_;  // taken alone, never while the client runs
    Client client_;           // guarded by clientMutex_
    bool opened_ = false;
    std::atomic<bool> closed_{false};
    bool errorDelivered_ = false;
    bool endDelivered_ = false;
    bool running_ = false;  // handed to the engine
    bool inPlace_ = false;
    std::shared_ptr<TransferEngine> engine_;
};

std::mutex gFactoryMutex;
NoDestructor<HTTPReadStreamFactory> gFactory;  // read by every thread that opens a stream

}  // namespace

std::shared_ptr<HTTPReadStream> createHTTPReadStream(std::shared_ptr<const HTTPRequestMessage> message,
                                                     std::shared_ptr<InputStream> body) {
    if (!message) return nullptr;
    HTTPReadStreamFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        factory = *gFactory;
    }
    if (factory) return factory(std::move(message), std::move(body));
    return std::make_shared<CurlReadStream>(std::move(message), std::move(body));
}

HTTPReadStreamFactory setHTTPReadStreamFactory(HTTPReadStreamFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    std::swap(*gFactory, factory);
    return factory;
}

}  // namespace platform
