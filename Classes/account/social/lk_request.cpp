/*
 * Builds the HTTP request of one API call from stored fields and turns the reply text into a value
 * or an error. The factories only normalise and store their input; nothing is sent until
 * connect(), which has platformRequest() put together address, body and headers and gives the
 * result to the exchange base class. The parameters go through serializeURL() for GET or
 * postBody() for POST, and both use stringFromDictionary() for the key=value form. The reply comes
 * back through readReply(), which calls parseJSONData().
 */
#include "Classes/account/social/lk_request.h"

#include "Classes/account/social/lk_encode.h"
#include "net/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"

namespace {

// Replaces the value of the first header whose name matches without regard to case, keeping the
// name as first spelled, and appends otherwise. So a caller's "content-type" overrides the
// "Content-Type" set by platformRequest() rather than going out beside it.
void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
               const std::string& value) {
    for (auto& [k, v] : headers) {
        if (platform::equalsIgnoringAsciiCase(k, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

}  // namespace

std::shared_ptr<LKRequest> LKRequest::requestWithURL(std::string url, std::string httpMethod, platform::Value params,
                                                     int32_t postDataType, platform::Value headerFields,
                                                     std::weak_ptr<LKRequestDelegate> delegate, LKImageParams images) {
    auto r = std::make_shared<LKRequest>();
    r->url_ = std::move(url);
    r->httpMethod_ = std::move(httpMethod);
    // Anything but a dictionary becomes an empty one, so postBody() can walk the entries without a
    // check of its own.
    r->params_ = params.isDictionary() ? std::move(params) : platform::Value::dictionary();
    r->postDataType_ = postDataType;
    r->headerFields_ = headerFields.isDictionary() ? std::move(headerFields) : platform::Value();
    r->setDelegate(std::move(delegate));
    r->images_ = std::move(images);
    return r;
}

std::shared_ptr<LKRequest> LKRequest::requestWithAccessToken(const std::string& accessToken, std::string url,
                                                             std::string httpMethod, const platform::Value& params,
                                                             int32_t postDataType, platform::Value headerFields,
                                                             std::weak_ptr<LKRequestDelegate> delegate,
                                                             LKImageParams images) {
    platform::Value withToken = params.isDictionary() ? params.copy() : platform::Value::dictionary();
    withToken.set("access_token", accessToken);
    return requestWithURL(std::move(url), std::move(httpMethod), std::move(withToken), postDataType,
                          std::move(headerFields), std::move(delegate), std::move(images));
}

std::string LKRequest::serializeURL(const std::string& url, const platform::Value& params,
                                    const std::string& httpMethod) {
    // The comparison is exact, so "get" counts as another method. With {"a": "b"}, "u" becomes
    // "u?a=b" and "u?k=1" becomes "u?k=1&a=b".
    if (httpMethod != "GET") return url;
    return url + (url.find('?') != std::string::npos ? "&" : "?") + stringFromDictionary(params);
}

std::string LKRequest::stringFromDictionary(const platform::Value& params) {
    std::string out;
    if (!params.isDictionary()) return out;
    for (const auto& [key, value] : params.entries()) {
        // Numbers and data are skipped, so a query or form needs its numbers passed as text;
        // postBody() does write numbers into a multipart body.
        if (!value.isString()) continue;
        if (!out.empty()) out += "&";
        out += key + "=" + lk::urlEncodedString(value.asString());
    }
    return out;
}

// Text parts first, then the files; the body closes once, after its last
// part, so that every part is delimited whatever the number of files.
std::string LKRequest::postBody() const {
    std::string body;
    if (postDataType_ == kPostForm) {
        appendUTF8Body(body, stringFromDictionary(params_));
        return body;
    }
    if (postDataType_ != kPostMultipart) return body;
    std::vector<std::string> parts;
    std::vector<std::pair<std::string, platform::Value>> files;
    for (const auto& [key, value] : params_.entries()) {
        if (value.isData()) {
            files.emplace_back(key, value);
            continue;
        }
        parts.push_back(social::formDataDisposition(key) + "\r\n\r\n" + value.stringValue());
    }
    for (const auto& [key, value] : files) {
        const auto& bytes = value.asData();
        parts.push_back(social::formDataDisposition(key) +
                        "\r\nContent-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                        std::string(bytes.begin(), bytes.end()));
    }
    for (const auto& [key, image] : images_) {
        std::string png;
        // A null picture, or one that cannot be encoded as PNG, still gets its part, with no bytes
        // after the part's headers.
        if (image) {
            if (auto bytes = platform::imagePNGRepresentation(*image)) png.assign(bytes->begin(), bytes->end());
        }
        parts.push_back(social::formDataDisposition(key) +
                        "; filename=\"file.png\"\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: "
                        "binary\r\n\r\n" +
                        png);
    }
    return social::multipartBody(kBoundary, parts);
}

platform::URLRequest LKRequest::platformRequest() const {
    platform::URLRequest request;
    request.url = serializeURL(url_, params_, httpMethod_);
    request.method = httpMethod_;
    request.timeoutInterval = kTimeoutSeconds;
    // Methods other than GET and POST carry no parameters: serializeURL() returns their address
    // unchanged and no body is set here.
    if (httpMethod_ == "POST") {
        if (postDataType_ == kPostMultipart)
            request.headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
        else if (postDataType_ == kPostForm)
            // What the phone's URL connection gives a POST body without a type
            // of its own; the stand-in connection adds none.
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = postBody();
    }
    if (headerFields_.isDictionary()) {
        for (const auto& [name, value] : headerFields_.entries()) setHeader(request.headers, name, value.stringValue());
    }
    return request;
}

void LKRequest::connect() { startExchange(platformRequest()); }

void LKRequest::disconnect() { endExchange(); }

LKError LKRequest::errorWithCode(long code, platform::Value userInfo) {
    return LKError{kLarkSDKErrorDomain, code, social::operationErrorText(kLarkSDKErrorDomain, code),
                   std::move(userInfo)};
}

// `error` must point to an object and is written only on failure, so the caller passes it in
// empty.
std::optional<platform::Value> LKRequest::parseJSONData(const std::string& data, std::optional<LKError>* error) {
    std::optional<platform::Value> result;
    platform::NetErrorPtr parseError;
    // Bytes that are not valid UTF-8 never reach the codec; they end in the same error 101 as a
    // parse error, with an empty result.
    if (platform::isValidUtf8(data)) {
        JsonCodec codec;
        result = codec.objectWithString(std::string_view(data), &parseError);
    }
    if (!platform::isValidUtf8(data) || parseError) {
        *error =
            errorWithCode(101, platform::Value::dictionary({{kLarkSDKErrorCodeKey, platform::formatText("%d", 200)}}));
        return result;
    }
    // The reply is returned even beside this error. An array, or an object without "error_code",
    // passes as a success; {"error_code": 21330} becomes error 100 with the whole object as its
    // user information.
    if (result && result->isDictionary() && result->contains("error_code") &&
        (*result)["error_code"].intValue() != 200) {
        *error = errorWithCode(100, *result);
    }
    return result;
}
