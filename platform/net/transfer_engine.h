#pragma once
// The stream layer's transfer engine (private to platform/net): it drives
// transfers over curl's socket interface, waiting on the sockets of all of
// them at once.
//
// One thread drives an engine: the transfer thread of the network runtime
// (which loops in runOnce() until it is stopped), or a thread that serves its
// own synchronous transfers in place while its run loop waits. add(), wake()
// and a stream's abort request may come from any thread.
//
// Each connection tag keeps its own multi handle, whose cache holds exactly
// that connection's socket; the engine installs its socket and timer callbacks
// on a multi handle only while a transfer runs on it, so an idle connection can
// be closed from any thread without touching the engine.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/net/connection_cache.h"
#include "platform/net/http_message.h"
#include "platform/net/input_stream.h"
#include "platform/net/net_error.h"

namespace platform {

// Reply bytes a transfer buffers before it pauses until its reader catches up.
inline constexpr std::size_t kTransferBufferLimit = 512 * 1024;

// What a transfer and its stream's owner share. Every member is guarded by
// `mutex` (a plain std::mutex, for the condition variable).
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
    bool released = false;  // the engine has let go of the transfer for good
    std::shared_ptr<RunLoopSource> source;
    std::shared_ptr<InputStream> body;
    bool bodyFailed = false;
    std::optional<std::uint64_t> bodyInAdvance;  // a small body read before the start, sent with the head
    curl_slist* headerList = nullptr;            // freed with the state, after the transfer let go
    curl_slist* proxyHeaderList = nullptr;       // sent to a proxy only, with CONNECT
    // Through a proxy's tunnel: the proxy's own reply to CONNECT comes first.
    // A refusal (a 407, say) becomes the stream's reply; an acceptance is dropped.
    bool tunnelling = false;
    std::shared_ptr<HTTPResponseMessage> connectResponse;
    bool connectRefused = false;
    // The connection answers NTLM itself (server, proxy): a challenge it goes
    // on to answer is no reply of ours, and its body is dropped.
    bool ntlm = false, ntlmProxy = false;
    bool interim = false;

    ~TransferState() {
        if (headerList) curl_slist_free_all(headerList);
        if (proxyHeaderList) curl_slist_free_all(proxyHeaderList);
    }
    std::size_t available() const { return buffer.size() - bufferOffset; }
};

class TransferEngine;

// One transfer as its engine drives it.
struct Transfer {
    std::shared_ptr<TransferState> st;
    std::shared_ptr<CurlConnection> conn;
    TransferEngine* engine = nullptr;
    bool persistent = false;
    long tag = 0;
    char errorText[CURL_ERROR_SIZE] = {};
    std::optional<std::chrono::steady_clock::time_point> deadline;  // curl's timer
};

class TransferEngine {
public:
    TransferEngine();
    // Ends every transfer still held; their streams hear a connection loss.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Any thread: queues the transfer and calls `handOver` (the driving
    // thread's owner hands it over as a job) under the queue's lock, where
    // the driving thread's `take` below runs too, so the owner's job and the
    // queue stay in step. When handOver answers false the transfer is taken
    // back and dropped, and add answers false.
    bool add(std::unique_ptr<Transfer> t, const std::function<bool()>& handOver) EXCLUDES(mutex_);
    void wake();

    // The driving thread: takes new transfers (after calling `take`, when
    // given, under the queue's lock) and abort requests, waits at most
    // timeoutMs (-1: until a socket, a timer of curl's or wake() calls) and
    // serves what became ready. Returns whether anything did.
    bool runOnce(int timeoutMs, const std::function<void()>& take = {}) EXCLUDES(mutex_);
    // The driving thread: starts a transfer at once and serves it as far as
    // it goes without waiting (a request on a kept-open connection goes out).
    void startNow(std::unique_ptr<Transfer> t) EXCLUDES(mutex_);
    // The driving thread: ends the transfer of this state at once.
    void abortNow(const TransferState* st) EXCLUDES(mutex_);
    // The driving thread: ends every transfer, the queued ones taken as in
    // runOnce; their streams hear `error`.
    void abandonAll(const NetErrorPtr& error, const std::function<void()>& take = {}) EXCLUDES(mutex_);
    // Any thread, when no thread may drive the transfers queued so far (the
    // system refused the driving thread): calls `drop` under the queue's lock
    // (the owner drops the jobs that stood for them, and says whether it did:
    // a thread started since drives them, and they stay queued), and when it
    // dropped them takes them as a take does and lets go of each, its stream
    // failing with `error` at once. A transfer added after it stays queued
    // with the job handed over with it. It is platform::takeQueue
    // (worker_choice.h) split in two: the queue is the engine's, the thread
    // its owner's.
    void failQueued(const NetErrorPtr& error, const std::function<bool()>& drop) EXCLUDES(mutex_);
    // Whether transfers are running or waiting to start.
    bool busy() EXCLUDES(mutex_);

    // The thread that drives this engine (set by the first runOnce or bind()).
    void bind() { driver_ = std::this_thread::get_id(); }
    bool drivenByCurrentThread() const { return driver_ == std::this_thread::get_id(); }

private:
    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*);
    static int onTimer(CURLM*, long ms, void* userp);
    void start(std::unique_ptr<Transfer> t);
    // Starts the transfers added so far, taken after `take` (when given)
    // under the queue's lock.
    void startIncoming(const std::function<void()>& take) EXCLUDES(mutex_);
    void finish(Transfer& t, bool done, CURLcode result, const NetErrorPtr& forced = nullptr);
    void collectDone();
    void serveRequests();
    int nextTimeout(int limit);

    int wakeFd_ = -1;
    std::atomic<std::thread::id> driver_{};
    Mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_ GUARDED_BY(mutex_);
    // The driving thread's own.
    std::vector<std::unique_ptr<Transfer>> active_;
    std::map<curl_socket_t, std::pair<Transfer*, int>> sockets_;
};

// The engine of a thread that drives its own transfers: while any run, it
// waits in the place of that thread's run loop, so a synchronous request's
// reply is read on the thread that waits for it, without a hand-over.
class InPlaceTransfers final : public RunLoopWaiter, public std::enable_shared_from_this<InPlaceTransfers> {
public:
    // The calling thread's (made on first use, ended with the thread).
    static std::shared_ptr<InPlaceTransfers> forCurrentThread();
    InPlaceTransfers() { engine_.bind(); }
    ~InPlaceTransfers() override;
    // The engine, kept alive by this object.
    std::shared_ptr<TransferEngine> engine() { return std::shared_ptr<TransferEngine>(shared_from_this(), &engine_); }
    // Lets this object wait for the calling thread's run loop while transfers run.
    void install();

    void wait(TimePoint deadline) override;
    void wake() override { engine_.wake(); }

private:
    TransferEngine engine_;
};

// Hands back what the TLS library keeps for the calling thread (a thread
// that drove transfers calls it before it ends).
void releaseTransferThreadState();

// curl's callbacks of a transfer; `user` is its TransferState.
size_t transferWriteBody(char* data, size_t size, size_t count, void* user);
size_t transferWriteHeader(char* data, size_t size, size_t count, void* user);
int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);
size_t transferReadBody(char* buffer, size_t size, size_t count, void* user);

}  // namespace platform
