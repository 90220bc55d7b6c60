#pragma once
// The request layer of the Quill sign-in client. QuillRequest is one HTTP
// exchange with the Quill OpenAPI service over the platform's URL connection
// on the main run loop (180-second time-out, nothing cached): the parameters
// go out as a query (GET), a URL-encoded form (POST) or a multipart body (POST
// to an address containing "upload_pic"); the reply is parsed with the
// service's error conventions and reported to a QuillRequestDelegate.
// APIBase is one API call of QuillOAuth: it adds the four common parameters,
// runs a QuillRequest and hands its target an APIResponse.
//
// Main thread only. Delegates and targets are not owned. Access tokens never
// reach the log: logged addresses and replies have them redacted.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Classes/account/social/social_request.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"

inline constexpr const char* kQuillErrorDomain = "quillErrDomain";

// One failure: of the transport (the connection's domain and code) or of the
// service ("quillErrDomain", 10000 or the reply's "error_code").
struct QuillError {
    std::string domain;
    long code = 0;
    std::string description;  // what the user is shown
    platform::Value userInfo;
};

// The result of one API call.
struct APIResponse {
    int retCode = 0;  // 0 success, 1 failure
    int seq = 0;
    std::string errorMsg;
    platform::Value jsonResponse;
    std::string message;  // the reply's text, when a reply arrived
};

class QuillRequest;

namespace platform {
class Image;
}

// The picture parameters of a call, by name and in order: they travel as PNG
// files of a multipart upload and are left out of queries and forms.
using QuillImages = std::vector<std::pair<std::string, std::shared_ptr<const platform::Image>>>;

class QuillRequestDelegate {
public:
    virtual ~QuillRequestDelegate() = default;
    virtual void requestLoading(QuillRequest&) {}
    virtual void requestDidReceiveResponse(QuillRequest&, const platform::URLResponse&) {}
    virtual void requestDidFailWithError(QuillRequest&, const QuillError&) {}
    // `result` is the parsed reply, or the raw bytes as data when it did not parse.
    virtual void requestDidLoad(QuillRequest&, const platform::Value& /*result*/, const std::string& /*data*/) {}
    virtual void requestDidLoadRawResponse(QuillRequest&, const std::string& /*data*/) {}
};

class QuillRequest : public social::ServiceExchange<QuillRequest, QuillError, QuillRequestDelegate> {
public:
    static constexpr const char* kBoundary = "od2ER5ioefd682HE14eh2n82n9M7rEu2nH85XQY1";
    static constexpr double kTimeoutSeconds = 180;

    // `params` is a dictionary Value (shared: the request sees later changes
    // until connect). Values are texts; data values are files for uploads.
    static std::shared_ptr<QuillRequest> getRequestWithParams(platform::Value params, std::string httpMethod,
                                                              std::weak_ptr<QuillRequestDelegate> delegate,
                                                              std::string url, QuillImages images = {});
    static std::string serializeURL(const std::string& url, const platform::Value& params,
                                    const std::string& httpMethod = "GET");

    void connect();
    bool loading() const { return exchangeRunning(); }
    std::string generateOtherPostBody() const;
    std::string generatePostBody() const;
    // Parses a reply; an error comes out through `error`.
    static std::optional<platform::Value> parseJsonResponse(const std::string& data, std::optional<QuillError>* error);
    static QuillError formError(long code, platform::Value userInfo);

    const std::string& url() const { return url_; }
    const std::string& httpMethod() const { return httpMethod_; }
    const platform::Value& params() const { return params_; }
    const QuillImages& images() const { return images_; }

protected:
    std::optional<platform::Value> readReply(const std::string& data, std::optional<QuillError>* error) const override {
        return parseJsonResponse(data, error);
    }
    void reportRawReply(QuillRequestDelegate& d, const std::string& data) override {
        d.requestDidLoadRawResponse(*this, data);
    }
    void reportResult(QuillRequestDelegate& d, const platform::Value& result, const std::string& data) override {
        d.requestDidLoad(*this, result, data);
    }

private:
    std::string url_, httpMethod_;
    platform::Value params_;
    QuillImages images_;
};

class APIBase : public QuillRequestDelegate, public std::enable_shared_from_this<APIBase> {
public:
    using Selector = std::function<void(const APIResponse&)>;

    // Takes the next sequence number (process-wide, from 1000).
    APIBase(Selector selector, std::string httpMethod);
    std::shared_ptr<QuillRequest> openUrl(const std::string& url, const std::optional<std::string>& token,
                                          const std::optional<std::string>& openid, const std::string& appid,
                                          platform::Value params, QuillImages images = {});

    int seq() const { return seq_; }
    const std::string& httpMethod() const { return httpMethod_; }
    const Selector& selector() const { return selector_; }
    const std::shared_ptr<QuillRequest>& request() const { return request_; }

    void requestDidLoad(QuillRequest&, const platform::Value& result, const std::string& data) override;
    void requestDidFailWithError(QuillRequest&, const QuillError& error) override;
    void requestDidReceiveResponse(QuillRequest&, const platform::URLResponse&) override;

private:
    std::shared_ptr<QuillRequest> request_;
    std::string httpMethod_;
    Selector selector_;  // the target's response operation; it holds the target weakly
    int seq_;
};

// A target and selector pair; nothing in the application uses it.
struct QuillTargetSelector {
    std::weak_ptr<void> target;
    std::function<void()> selector;
    static QuillTargetSelector make(std::weak_ptr<void> target, std::function<void()> selector) {
        return {std::move(target), std::move(selector)};
    }
};

// The reply bytes as text: UTF-8 when valid, else read as GB18030.
std::string quillReplyText(const std::string& data);
// What the log may show of an address: the query and fragment are read as
// parameters, and the values of the user's secrets and identity
// ("access_token", "refresh_token", "openid", "nickname") are replaced.
std::string quillRedactURL(const std::string& url);
// What the log may show of a reply text: the reply is parsed (a bare object or
// one wrapped as "callback( ... );") and written back with the same members'
// values replaced at any depth; a text that does not parse shows only its length.
std::string quillRedactReply(const std::string& text);
