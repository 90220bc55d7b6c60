#include "platform/net/http_read_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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

NetErrorPtr mapCurlError(CURLcode code, long osErrno, const char* detail) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetError::make(kStreamErrorDomain, kStreamCannotFindHost, text);
    case CURLE_COULDNT_CONNECT:
      return NetError::make(kStreamErrorDomain, kStreamCannotConnect, text);
    case CURLE_OPERATION_TIMEDOUT:
      return NetError::make(kStreamErrorDomain, kStreamTimedOut, text);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return NetError::make(kStreamErrorDomain, kStreamUnsupportedURL, text);
    case CURLE_PEER_FAILED_VERIFICATION:
      return NetError::make(kTLSErrorDomain, kTLSUntrustedCertificate, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return NetError::make(kTLSErrorDomain, kTLSProtocolFailure, text);
    case CURLE_SEND_ERROR:
      if (osErrno == EPIPE || osErrno == ECONNRESET) return NetError::make(kPosixErrorDomain, kPosixBrokenPipe, text);
      if (osErrno == ENOTCONN) return NetError::make(kPosixErrorDomain, kPosixNotConnected, text);
      return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
      return NetError::make(kStreamErrorDomain, kStreamConnectionLost, text);
    case CURLE_READ_ERROR:
      return NetError::make(kPosixErrorDomain, osErrno ? osErrno : EIO, "the request body could not be read");
    default:
      return NetError::make(kStreamErrorDomain, -1, text);
  }
}

// What the transfer thread and the stream's owner share.
struct TransferState {
  std::mutex mutex;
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
  CURLM* multi = nullptr;  // for waking the transfer thread; cleared before the handle goes
  std::shared_ptr<RunLoopSource> source;
  std::shared_ptr<InputStream> body;
  bool bodyFailed = false;

  std::size_t available() const { return buffer.size() - bufferOffset; }
  void signal() {
    if (source) source->signal();
  }
  void wake() {
    if (multi) curl_multi_wakeup(multi);
  }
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
    auto conn = (persistent_ && hasTag_) ? ConnectionCache::shared().take(tag_) : std::make_shared<CurlConnection>();
    if (!conn->easy || !conn->multi) return false;
    {
      std::lock_guard lock(state_->mutex);
      state_->multi = conn->multi;
    }
    configure(conn->easy);
    worker_ = startThread("http-transfer", [st = state_, conn = std::move(conn),
                                            persistent = persistent_ && hasTag_, tag = tag_]() mutable {
      run(st, std::move(conn), persistent, tag);
    });
    return true;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    client_ = nullptr;
    {
      std::lock_guard lock(state_->mutex);
      state_->aborting = !(state_->ended || state_->failed);
      state_->wake();
    }
    if (worker_.joinable()) worker_.join();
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
      state_->wake();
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
    // The transfer thread has nothing left to do once the last event is out.
    if (event != kStreamEventHasBytesAvailable && worker_.joinable()) worker_.join();
    if (mask_ & event) {
      Client client = client_;
      client(event);
    }
    if (closed_) return;
    std::lock_guard lock(state_->mutex);
    if (pendingEvent()) state_->signal();
  }

  void configure(CURL* e) {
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
    if (!ssl_.clientCertificates.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, ssl_.clientCertificates.front().c_str());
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
      curl_easy_setopt(e, CURLOPT_READFUNCTION, onUpload);
      curl_easy_setopt(e, CURLOPT_READDATA, state_.get());
      curl_off_t size = -1;
      if (auto cl = message_->header("Content-Length")) size = static_cast<curl_off_t>(std::strtoull(cl->c_str(), nullptr, 10));
      else if (auto len = state_->body->length()) size = static_cast<curl_off_t>(*len);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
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
      if (!message_->header(name)) headerList_ = curl_slist_append(headerList_, (std::string(name) + ":").c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
  }

  static void run(const std::shared_ptr<TransferState>& st, std::shared_ptr<CurlConnection> conn, bool persistent,
                  long tag) {
    CURL* e = conn->easy;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_multi_add_handle(conn->multi, e);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (true) {
      int running = 0;
      curl_multi_perform(conn->multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      bool unpause = false;
      {
        std::lock_guard lock(st->mutex);
        if (st->aborting) break;
        if (st->wantUnpause) {
          st->wantUnpause = false;
          st->paused = false;
          unpause = true;
        }
      }
      if (unpause) {
        curl_easy_pause(e, CURLPAUSE_CONT);
        continue;
      }
      curl_multi_poll(conn->multi, nullptr, 0, 1000, nullptr);
    }
    long osErrno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
    curl_multi_remove_handle(conn->multi, e);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    bool aborted;
    bool bodyFailed;
    {
      std::lock_guard lock(st->mutex);
      st->multi = nullptr;
      aborted = st->aborting;
      bodyFailed = st->bodyFailed;
    }
    bool ok = done && result == CURLE_OK && !aborted;
    if (ok && persistent) ConnectionCache::shared().give(tag, std::move(conn));
    conn.reset();  // a failed or unshared connection is closed here

    std::lock_guard lock(st->mutex);
    if (aborted) return;
    if (ok) {
      st->ended = true;
    } else {
      st->failed = true;
      st->error = bodyFailed && st->body && st->body->error()
                      ? st->body->error()
                      : mapCurlError(done ? result : CURLE_RECV_ERROR, osErrno, errorText);
    }
    st->signal();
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
  ThreadHandle worker_;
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
