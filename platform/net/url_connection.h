#pragma once
// The asynchronous URL connection: one HTTP exchange run on the run loop of
// the thread that starts it (the main loop for the sign-in clients), reported
// to a delegate there. It is not the request layer: no cookies, no cache, no
// authentication, no retries; it follows redirects itself, offering each to
// the delegate first, and ends with a time-out error when the exchange takes
// longer than the request's time-out.
//
// The owner keeps the connection: dropping the last reference cancels it, and
// no callback follows. The delegate is not owned. Callbacks, in order:
// willSendRequest for each redirect, didReceiveResponse once, didReceiveData
// as bytes arrive, then exactly one of didFinishLoading or didFailWithError.
// A redirect the delegate refuses ends the exchange without a further
// callback (the delegate knows what it refused). A reply body is bounded
// (kMaxBodyBytes); a larger one fails.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/net/net_error.h"

namespace platform {

class HTTPReadStream;

struct URLRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutInterval = 60;  // seconds
};

struct URLResponse {
    std::string url;
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // First header of that name (any case).
    std::optional<std::string> header(const std::string& name) const;
};

// Domain and codes of the connection's own errors.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr long kURLErrorTimedOut = -1001;
inline constexpr long kURLErrorUnsupportedURL = -1002;
inline constexpr long kURLErrorTooManyRedirects = -1007;
inline constexpr long kURLErrorDataLengthExceedsMaximum = -1103;

class URLConnection;

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    // The exchange is about to follow a redirect to `url`; true lets it.
    virtual bool willSendRequest(URLConnection&, const std::string& /*url*/, const URLResponse& /*redirect*/) {
        return true;
    }
    virtual void didReceiveResponse(URLConnection&, const URLResponse&) {}
    virtual void didReceiveData(URLConnection&, const std::string& /*bytes*/) {}
    virtual void didFinishLoading(URLConnection&) {}
    virtual void didFailWithError(URLConnection&, const NetError&) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    static constexpr std::size_t kMaxBodyBytes = 16u << 20;
    static constexpr int kMaxRedirects = 10;

    // Starts at once on the calling thread's run loop; every callback arrives
    // there, never inside this call.
    static std::shared_ptr<URLConnection> start(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Ends the exchange; no callback follows.
    void cancel();
    bool isRunning() const { return running_; }
    const URLRequest& originalRequest() const { return original_; }
    // The address being fetched (after the redirects followed so far).
    const std::string& currentURL() const { return current_.url; }

private:
    struct Passkey {};

public:
    URLConnection(Passkey, URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate);

private:
    void open();
    void onEvent(unsigned event);
    bool deliverHead();
    void readBody();
    void fail(NetErrorPtr error);
    void finish();
    void closeStream();

    URLRequest original_, current_;
    std::weak_ptr<URLConnectionDelegate> delegate_;
    RunLoop* loop_ = nullptr;
    std::shared_ptr<HTTPReadStream> stream_;
    std::shared_ptr<Timer> timer_;
    bool running_ = false;
    bool headDelivered_ = false;
    int redirects_ = 0;
    std::size_t received_ = 0;
};

}  // namespace platform
