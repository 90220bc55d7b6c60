/*
 * Carries one API call to the service and back. openUrl puts the common parameters in place,
 * builds a QuillRequest and connects it; connect turns method, parameters and pictures into an
 * address or a body and starts the exchange. The reply returns through readReply to
 * parseJsonResponse, which sorts it into a result, an error or neither, and the APIBase, as the
 * request's weakly held delegate, makes of that an APIResponse for its selector. Addresses and
 * replies pass through the redaction functions before they are logged.
 */
#include "Classes/account/social/quill_request.h"

#include <vector>

#include "net/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/ui/image.h"

namespace {

// Escapes a value so that a "&" or "=" inside it cannot be taken for a separator. The callers
// write keys as they stand, so a key must need no escaping.
std::string encodeValue(const platform::Value& v) { return platform::percentEncode(v.stringValue(), "-._~"); }

int gNextSeq = 1000;  // main thread only

}  // namespace

std::string quillReplyText(const std::string& data) {
    if (platform::isValidUtf8(data)) return data;
    return platform::decode(data, platform::Encoding::GB18030).value_or(std::string());
}

namespace {

// The names both redactions go by, matched exactly and with case. A further secret parameter or
// reply member has to be added here to stay out of the log.
bool isPrivateMember(std::string_view key) {
    return key == "access_token" || key == "refresh_token" || key == "openid" || key == "nickname";
}

std::string redactParameters(const std::string& part) {
    std::string out;
    size_t from = 0;
    while (from <= part.size()) {
        size_t amp = part.find('&', from);
        std::string piece = part.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        size_t eq = piece.find('=');
        // The name is decoded before the comparison, so "access%5Ftoken" is caught as well; the
        // output keeps the spelling it came in.
        std::string key = platform::percentDecode(piece.substr(0, eq)).value_or(std::string());
        // redact gets a constant instead of the real value, so nothing about the secret, not even
        // its length, can reach the result.
        if (eq != std::string::npos && isPrivateMember(key)) piece = piece.substr(0, eq + 1) + platform::redact("x");
        out += piece;
        if (amp == std::string::npos) break;
        out += '&';
        from = amp + 1;
    }
    return out;
}

// Builds a redacted copy by recursion. A private member is replaced whole, even when it holds a
// dictionary or an array, so nothing beneath it is visited.
platform::Value redactValue(const platform::Value& v) {
    if (v.isDictionary()) {
        auto out = platform::Value::dictionary();
        for (const auto& [key, member] : v.entries())
            out.set(key, isPrivateMember(key) ? platform::Value(platform::redact("x")) : redactValue(member));
        return out;
    }
    if (v.isArray()) {
        auto out = platform::Value::array();
        for (const auto& item : v.items()) out.append(redactValue(item));
        return out;
    }
    return v;
}

}  // namespace

std::string quillRedactURL(const std::string& url) {
    size_t query = url.find_first_of("?#");
    if (query == std::string::npos) return url;
    std::string out = url.substr(0, query + 1);
    std::string rest = url.substr(query + 1);
    // After a "?" the query and the fragment are redacted apart. In "h?a=1#openid=7" an undivided
    // rest would be one piece named "a", and the openid would pass through.
    if (url[query] == '?') {
        size_t hash = rest.find('#');
        out += redactParameters(rest.substr(0, hash));
        if (hash == std::string::npos) return out;
        out += '#';
        rest = rest.substr(hash + 1);
    }
    return out + redactParameters(rest);
}

std::string quillRedactReply(const std::string& text) {
    JsonCodec codec;
    auto parsed = codec.objectWithString(std::string_view(text));
    // A wrapped reply is unwrapped from the first "(" to the last ")", so parentheses inside the
    // JSON do not cut it short. In "callback({"a":1});" open is 8 and close 16, and the 7
    // characters between are parsed.
    if (!parsed && text.rfind("callback", 0) == 0) {
        size_t open = text.find('('), close = text.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            parsed = codec.objectWithString(std::string_view(text).substr(open + 1, close - open - 1));
    }
    if (!parsed) return "(a reply of " + std::to_string(text.size()) + " bytes that is not JSON)";
    auto written = JSONRepresentation(redactValue(*parsed));
    return written.value_or("(a reply that cannot be written back)");
}

// --- QuillRequest --------------------------------------------------------------

std::shared_ptr<QuillRequest> QuillRequest::getRequestWithParams(platform::Value params, std::string httpMethod,
                                                                 std::weak_ptr<QuillRequestDelegate> delegate,
                                                                 std::string url, QuillImages images) {
    auto r = std::make_shared<QuillRequest>();
    r->images_ = std::move(images);
    r->params_ = params.isDictionary() ? params : platform::Value::dictionary();
    r->httpMethod_ = std::move(httpMethod);
    r->setDelegate(std::move(delegate));
    r->url_ = std::move(url);
    return r;
}

std::string QuillRequest::serializeURL(const std::string& url, const platform::Value& params,
                                       const std::string& httpMethod) {
    std::string separator = url.find('?') != std::string::npos ? "&" : "?";
    std::string joined;
    for (const auto& [key, value] : params.entries()) {
        if (value.isData()) {
            if (httpMethod == "GET") platform::logInfo("can not use GET to upload a file");
            continue;
        }
        if (!joined.empty()) joined += "&";
        joined += key + "=" + encodeValue(value);
    }
    return url + separator + joined;
}

std::string QuillRequest::generateOtherPostBody() const {
    std::string body;
    for (const auto& [key, value] : params_.entries()) {
        if (!body.empty()) body += "&";
        body += key + "=" + encodeValue(value);
    }
    return body;
}

// Text parts first, then the files, each with its name; the body ends with
// the closing delimiter so the receiver knows the last part is whole.
std::string QuillRequest::generatePostBody() const {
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
        // The field's name doubles as its file name. The content is copied with an explicit
        // length, so zero bytes inside it do not end it early.
        parts.push_back(social::formDataDisposition(key) + "; filename=\"" + key +
                        "\"\r\nContent-Type: content/unknown\r\n\r\n" +
                        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    for (const auto& [key, image] : images_) {
        auto png = image ? platform::imagePNGRepresentation(*image) : std::nullopt;
        if (!png) {
            platform::logError("QuillRequest: the picture \"" + key + "\" cannot be written as PNG; it is left out");
            continue;
        }
        parts.push_back(social::formDataDisposition(key) + "; filename=\"" + key +
                        "\"\r\nContent-Type: image/png\r\n\r\n" +
                        std::string(reinterpret_cast<const char*>(png->data()), png->size()));
    }
    return social::multipartBody(kBoundary, parts);
}

// Builds the request from the fields and hands it to startExchange, which first drops an exchange
// still running without telling the delegate. requestLoading is called before the parameters are
// read.
void QuillRequest::connect() {
    if (auto d = delegate()) d->requestLoading(*this);
    platform::logInfo("QuillRequest method: " + httpMethod_);
    platform::URLRequest request;
    request.url = httpMethod_ == "GET" ? serializeURL(url_, params_, httpMethod_) : url_;
    if (httpMethod_ == "GET")
        for (size_t i = 0; i < images_.size(); ++i) platform::logInfo("can not use GET to upload a file");
    platform::logInfo("QuillRequest url: " + quillRedactURL(request.url));
    request.method = httpMethod_;
    request.timeoutInterval = kTimeoutSeconds;
    request.headers.emplace_back("User-Agent", "QuillConnect");
    if (httpMethod_ == "POST") {
        // The address decides the body. The boundary named in the header has to be the one
        // generatePostBody writes, so both take kBoundary.
        if (url_.find("upload_pic") != std::string::npos) {
            request.headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
            request.body = generatePostBody();
        } else {
            request.body = generateOtherPostBody();
        }
    }
    startExchange(std::move(request));
}

// The description is made from domain and code alone, for 10000 "The operation couldn’t be
// completed. (quillErrDomain error 10000.)"; what the service said stays in userInfo.
QuillError QuillRequest::formError(long code, platform::Value userInfo) {
    return QuillError{kQuillErrorDomain, code, social::operationErrorText(kQuillErrorDomain, code),
                      std::move(userInfo)};
}

// Has three outcomes: a value, nothing with `error` set, or nothing with `error` untouched, which
// exchangeDidFinish takes as an unparsed reply and passes on as raw bytes. `error` must not be
// null, as the failure branches write through it.
std::optional<platform::Value> QuillRequest::parseJsonResponse(const std::string& data,
                                                               std::optional<QuillError>* error) {
    if (!platform::isValidUtf8(data)) {
        auto gb = platform::decode(data, platform::Encoding::GB18030);
        platform::logInfo(quillRedactReply(gb.value_or(std::string())));
    }
    std::string text = quillReplyText(data);
    platform::logInfo(quillRedactReply(text));
    // The bare words are not JSON objects, so they are compared first. "true" becomes a non-empty
    // dictionary, which requestDidLoad needs to count it as a success.
    if (text == "true") return platform::Value::dictionary({{"result", "true"}});
    if (text == "false") {
        *error = formError(10000, platform::Value::dictionary({{"error_msg", "This operation can not be completed"}}));
        return std::nullopt;
    }
    JsonCodec codec;
    auto result = codec.objectWithString(std::string_view(text));
    if (!result || !result->isDictionary()) return result;
    // The order sets the code: a reply with both "error" and an "error_code" of 5 gives 10000, and
    // 5 is reported only when "error" is absent. The tests ask whether a member is there, not what
    // it holds.
    if (result->contains("error")) {
        *error = formError(10000, *result);
        return std::nullopt;
    }
    if (result->contains("error_code")) {
        *error = formError((*result)["error_code"].intValue(), *result);
        return std::nullopt;
    }
    if (result->contains("error_msg") || result->contains("error_reason")) {
        *error = formError(10000, *result);
        return std::nullopt;
    }
    return result;
}

// --- APIBase -------------------------------------------------------------------

APIBase::APIBase(Selector selector, std::string httpMethod)
    : httpMethod_(std::move(httpMethod)), selector_(std::move(selector)), seq_(gNextSeq++) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// The object must be owned by a shared_ptr, and its owner must keep it until the selector runs:
// the request holds its delegate weakly, and with the APIBase gone no answer is delivered.
std::shared_ptr<QuillRequest> APIBase::openUrl(const std::string& url, const std::optional<std::string>& token,
                                               const std::optional<std::string>& openid, const std::string& appid,
                                               platform::Value params, QuillImages images) {
    if (!params.isDictionary()) params = platform::Value::dictionary();
    params.set("format", "json");
    params.set("oauth_consumer_key", appid);
    // A missing token or openid also removes an entry the caller left in params, so the arguments
    // alone decide what is sent.
    if (token)
        params.set("access_token", *token);
    else
        params.remove("access_token");
    if (openid)
        params.set("openid", *openid);
    else
        params.remove("openid");
    request_ = QuillRequest::getRequestWithParams(params, httpMethod_, weak_from_this(), url, std::move(images));
    request_->connect();
    return request_;
}

void APIBase::requestDidReceiveResponse(QuillRequest&, const platform::URLResponse&) {
    platform::logInfo("APIBase request didReceiveResponse");
}

void APIBase::requestDidLoad(QuillRequest&, const platform::Value& result, const std::string& data) {
    platform::logInfo("APIBase request didLoad");
    APIResponse response;
    response.seq = seq_;
    response.message = quillReplyText(data);
    // An empty dictionary, an array or bytes that did not parse are reported with retCode 1
    // although the transport succeeded; message carries the reply text either way.
    if (result.isDictionary() && !result.empty()) {
        response.retCode = 0;
        response.jsonResponse = result;
    } else {
        if (result.isDictionary()) platform::logInfo("received didLoad error");
        response.retCode = 1;
        response.errorMsg = "服务器返回内容不正确";
    }
    // Keeps this object alive through the selector, which may let go of the last outside
    // reference.
    auto keep = shared_from_this();
    if (selector_) selector_(response);
}

void APIBase::requestDidFailWithError(QuillRequest&, const QuillError& error) {
    platform::logInfo("APIBase request didFailWithError");
    APIResponse response;
    response.retCode = 1;
    response.errorMsg = error.description;
    response.seq = seq_;
    auto keep = shared_from_this();
    if (selector_) selector_(response);
}
