#pragma once
// One HTTP exchange of the Lark sign-in client with the Lark API service over
// the platform's URL connection on the main run loop (180-second time-out,
// nothing cached). The parameters go out as a query (GET), a URL-encoded form
// or a multipart body (POST); the reply is parsed as JSON, and the service's
// error replies (an object whose "error_code" is not 200) and replies that are
// not JSON become errors of the domain "LarkSDKErrorDomain".
//
// A request ends with exactly one of requestDidFinishLoadingWithResult and
// requestDidFailWithError, or with disconnect (nothing reported). Main thread
// only; the delegate is not owned. Addresses and replies are never logged:
// they carry access tokens.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Classes/account/social/social_request.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"
#include "platform/ui/image.h"

inline constexpr const char* kLarkSDKErrorDomain = "LarkSDKErrorDomain";
inline constexpr const char* kLarkSDKErrorCodeKey = "LarkSDKErrorCodeKey";

// A failure of the transport (the connection's domain and code) or of the
// service ("LarkSDKErrorDomain": 100 with the reply object as user
// information, 101 with "LarkSDKErrorCodeKey").
struct LKError {
    std::string domain;
    long code = 0;
    std::string description;
    platform::Value userInfo;
};

// Pictures sent as files of a multipart body, by parameter name.
using LKImageParams = std::vector<std::pair<std::string, std::shared_ptr<const platform::Image>>>;

class LKRequest;

class LKRequestDelegate {
public:
    virtual ~LKRequestDelegate() = default;
    virtual void requestDidReceiveResponse(LKRequest&, const platform::URLResponse&) {}
    virtual void requestDidReceiveRawData(LKRequest&, const std::string& /*bytes*/) {}
    virtual void requestDidFailWithError(LKRequest&, const LKError&) {}
    // The parsed reply (a dictionary or an array), or the raw bytes as data
    // when the reply parsed to nothing.
    virtual void requestDidFinishLoadingWithResult(LKRequest&, const platform::Value&) {}
};

class LKRequest : public social::ServiceExchange<LKRequest, LKError, LKRequestDelegate> {
public:
    enum PostDataType : int32_t { kPostNone = 0, kPostForm = 1, kPostMultipart = 2 };
    static constexpr const char* kBoundary = "293iosfksdfkiowjksdf31jsiuwq003s02dsaffafass3qw";
    static constexpr double kTimeoutSeconds = 180;

    // `params`: a dictionary of texts (and, for multipart bodies, numbers and
    // data); `headerFields`: a dictionary of header names to texts, or null.
    static std::shared_ptr<LKRequest> requestWithURL(std::string url, std::string httpMethod, platform::Value params,
                                                     int32_t postDataType, platform::Value headerFields,
                                                     std::weak_ptr<LKRequestDelegate> delegate,
                                                     LKImageParams images = {});
    // The same with "access_token" added to a copy of the parameters.
    static std::shared_ptr<LKRequest> requestWithAccessToken(const std::string& accessToken, std::string url,
                                                             std::string httpMethod, const platform::Value& params,
                                                             int32_t postDataType, platform::Value headerFields,
                                                             std::weak_ptr<LKRequestDelegate> delegate,
                                                             LKImageParams images = {});
    // With "GET": the address, "?" (or "&" when it has a query already) and
    // the text parameters; other methods: the address unchanged.
    static std::string serializeURL(const std::string& url, const platform::Value& params,
                                    const std::string& httpMethod);
    // The text entries as key=value pairs joined with "&"; values URL-encoded,
    // keys as they are; other entries left out.
    static std::string stringFromDictionary(const platform::Value& params);
    static void appendUTF8Body(std::string& body, const std::string& text) { body += text; }

    std::string postBody() const;
    void connect();
    void disconnect();

    // The parsed reply; an error comes out through `error`.
    static std::optional<platform::Value> parseJSONData(const std::string& data, std::optional<LKError>* error);
    static LKError errorWithCode(long code, platform::Value userInfo);

    const std::string& url() const { return url_; }
    const std::string& httpMethod() const { return httpMethod_; }
    const platform::Value& params() const { return params_; }
    int32_t postDataType() const { return postDataType_; }
    const platform::Value& httpHeaderFields() const { return headerFields_; }
    const LKImageParams& images() const { return images_; }
    bool isConnected() const { return exchangeRunning(); }
    // The platform request connect() starts (for tests of the wire form).
    platform::URLRequest platformRequest() const;

protected:
    std::optional<platform::Value> readReply(const std::string& data, std::optional<LKError>* error) const override {
        return parseJSONData(data, error);
    }
    void reportRawReply(LKRequestDelegate& d, const std::string& data) override {
        d.requestDidReceiveRawData(*this, data);
    }
    void reportResult(LKRequestDelegate& d, const platform::Value& result, const std::string&) override {
        d.requestDidFinishLoadingWithResult(*this, result);
    }

private:
    std::string url_, httpMethod_;
    platform::Value params_;
    int32_t postDataType_ = kPostNone;
    platform::Value headerFields_;
    LKImageParams images_;
};
