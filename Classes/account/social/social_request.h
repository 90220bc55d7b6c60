#pragma once
// What the two sign-in clients' requests have in common: one exchange over
// the platform's URL connection whose reply bytes are gathered and handed on
// once, the multipart body around a list of parts, the error text of a
// service's own error domain, the parameters of a redirect address, and the
// reading of a reply into a result or an error for the request's delegate.
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"

namespace social {

// The parts (each its headers, an empty line and its content) between
// `boundary` delimiters; the body closes once, after its last part, so the
// receiver knows the last part is whole. No parts: the closing delimiter alone.
std::string multipartBody(const std::string& boundary, const std::vector<std::string>& parts);

// The opening line of a form-data part named `name`.
std::string formDataDisposition(const std::string& name);

// "The operation couldn’t be completed. (<domain> error <code>.)"
std::string operationErrorText(std::string_view domain, long code);

// The "name=value" pieces of `text` (split at "&"), values percent-decoded;
// pieces without "=" and values that do not decode are skipped. A name given
// twice keeps its first value when `firstWins`, else its last.
platform::Value parametersOf(std::string_view text, bool firstWins);

// One exchange at a time: connect() starts the request, the reply bytes are
// gathered, and the exchange ends once (exchangeDidFinish with the bytes, or
// exchangeDidFail); `Derived` is kept alive while it reports.
template <class Derived>
class Exchange : public platform::URLConnectionDelegate, public std::enable_shared_from_this<Derived> {
public:
    ~Exchange() override {
        CORVANE_ASSERT_MAIN_THREAD();
        if (connection_) connection_->cancel();
    }

    void didReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) final {
        reply_ = std::string();
        exchangeDidReceiveResponse(response);
    }
    void didReceiveData(platform::URLConnection&, const std::string& bytes) final {
        if (!reply_) reply_ = std::string();
        *reply_ += bytes;
    }
    void didFinishLoading(platform::URLConnection&) final {
        auto keep = this->shared_from_this();
        std::string data = reply_.value_or(std::string());
        endExchange();
        exchangeDidFinish(data);
    }
    void didFailWithError(platform::URLConnection&, const platform::NetError& error) final {
        auto keep = this->shared_from_this();
        endExchange();
        exchangeDidFail(error);
    }

protected:
    bool exchangeRunning() const { return connection_ != nullptr; }
    // Starts `request`, ending any exchange still running first.
    void startExchange(platform::URLRequest request) {
        CORVANE_ASSERT_MAIN_THREAD();
        endExchange();
        connection_ = platform::URLConnection::start(std::move(request), this->weak_from_this());
    }
    // Ends the exchange without a word to anyone.
    void endExchange() {
        reply_.reset();
        if (connection_) connection_->cancel();
        connection_.reset();
    }

    virtual void exchangeDidReceiveResponse(const platform::URLResponse&) {}
    virtual void exchangeDidFinish(const std::string& data) = 0;
    virtual void exchangeDidFail(const platform::NetError& error) = 0;

private:
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<std::string> reply_;
};

// An exchange whose reply its service's client reads. The delegate hears of
// the response, then of the raw reply and the result read from it (the raw
// bytes as data when the reading gives nothing), or of one error: the
// transport's (its domain, code and text) or the service's (from the reading).
// `Error` has the fields domain, code, description and userInfo; `Delegate`
// the calls requestDidReceiveResponse and requestDidFailWithError.
template <class Derived, class Error, class Delegate>
class ServiceExchange : public Exchange<Derived> {
public:
    std::shared_ptr<Delegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<Delegate> d) { delegate_ = std::move(d); }

protected:
    // The reply read into a result (nothing: the bytes are the result), or an error.
    virtual std::optional<platform::Value> readReply(const std::string& data, std::optional<Error>* error) const = 0;
    // The delegate's calls with the raw reply and with the result.
    virtual void reportRawReply(Delegate& delegate, const std::string& data) = 0;
    virtual void reportResult(Delegate& delegate, const platform::Value& result, const std::string& data) = 0;

    void failWithError(const Error& error) {
        if (auto d = delegate()) d->requestDidFailWithError(self(), error);
    }

    void exchangeDidReceiveResponse(const platform::URLResponse& response) final {
        if (auto d = delegate()) d->requestDidReceiveResponse(self(), response);
    }
    void exchangeDidFail(const platform::NetError& error) final {
        failWithError(Error{error.domain, error.code, error.description, platform::Value()});
    }
    void exchangeDidFinish(const std::string& data) final {
        if (auto d = delegate()) reportRawReply(*d, data);
        std::optional<Error> error;
        auto result = readReply(data, &error);
        if (error) {
            failWithError(*error);
            return;
        }
        if (auto d = delegate())
            reportResult(*d, result ? *result : platform::Value(platform::Bytes(data.begin(), data.end())), data);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    std::weak_ptr<Delegate> delegate_;
};

}  // namespace social
