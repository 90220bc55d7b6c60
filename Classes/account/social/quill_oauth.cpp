/*
 * Signs a user in in two steps and uses the result to make service calls. authorize opens the page
 * in the browser or the dialog; the token comes back through handleOpenURL or the dialog's
 * delegate call, both ending in quillDialogLogin, which stores it and sends the "me" request.
 * requestDidLoad then stores the open id and reports the login. Afterwards callAPI sends calls
 * only while both token and open id are usable, keeping each pending one in a map, whereas openUrl
 * serves free-form requests and adds whichever credentials are valid.
 */
#include "Classes/account/social/quill_oauth.h"

#include <cstdlib>

#include "Classes/account/social/social_request.h"
#include "net/json.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/foundation/url.h"
#include "platform/ui/application.h"

// The object has to be owned by a shared_ptr: the dialog, the "me" request and the API callbacks
// get it through weak_from_this, and shared_from_this throws std::bad_weak_ptr when no shared_ptr
// owns it.
std::shared_ptr<QuillOAuth> QuillOAuth::create(std::string appId, std::weak_ptr<QuillSessionDelegate> delegate) {
    return std::make_shared<QuillOAuth>(std::move(appId), std::move(delegate));
}

QuillOAuth::QuillOAuth(std::string appId, std::weak_ptr<QuillSessionDelegate> delegate)
    : sessionDelegate_(std::move(delegate)), appId_(std::move(appId)), redirectURI_(kDefaultRedirectURI) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// The dialog is shared and may outlive this object, so it is detached here.
QuillOAuth::~QuillOAuth() {
    CORVANE_ASSERT_MAIN_THREAD();
    apiRequests_.clear();
    if (loginDialog_) loginDialog_->setDelegate({});
}

std::string QuillOAuth::apiBaseURL() {
    std::string base = platform::Bundle::main().localizedString("QUILL_API_BASE", kDefaultAPIBase);
    // The empty test comes first because back() on an empty string is undefined. The closing slash
    // lets callers append a path such as "user/get_user_info" directly.
    if (base.empty() || base.back() != '/') base += "/";
    return base;
}

std::string QuillOAuth::getOwnBaseUrl() const { return "quill" + appId_ + "://" + redirectURI_; }

// A token without an expiry date counts as invalid, and so does one whose expiry equals the
// current time. Setting the access token alone is therefore not enough to enable callAPI.
bool QuillOAuth::isSessionValid() const {
    return accessToken_ && !accessToken_->empty() && expirationDate_ && *expirationDate_ > platform::now();
}

// --- Authorisation --------------------------------------------------------------

bool QuillOAuth::authorize(const std::vector<std::string>& permissions, bool inSafari) {
    return authorize(permissions, std::nullopt, inSafari);
}

// The result says only that the attempt was started; success or failure arrives later at the
// session delegate. The permissions are stored because handleOpenURL may start the authorisation
// again without them being passed in.
bool QuillOAuth::authorize(const std::vector<std::string>& permissions, const std::optional<std::string>& localAppId,
                           bool inSafari) {
    setLocalAppId(localAppId);
    setPermissions(permissions);
    authorizeWithQuillAppAuthInSafari(inSafari);
    return true;
}

void QuillOAuth::authorizeWithQuillAppAuthInSafari(bool inSafari) {
    auto params = platform::Value::dictionary();
    params.set("response_type", "token");
    params.set("client_id", appId_);
    params.set("type", "user_agent");
    params.set("redirect_uri", redirectURI_);
    params.set("display", "mobile");
    // strtof stops at the second dot, so a system version "9.3.5" is sent as "9.300000".
    params.set("status_os", platform::formatText("%f", static_cast<double>(std::strtof(
                                                           platform::Device::systemVersion().c_str(), nullptr))));
    params.set("status_machine", platform::Device::name());
    params.set("status_version", "v2.0");
    // Once setPermissions has been called the scope is sent, even as empty text for an empty list.
    // {"a", "b"} becomes "a,b".
    if (hasPermissions_) {
        std::string scope;
        for (const auto& p : permissions_) scope += (scope.empty() ? "" : ",") + p;
        params.set("scope", scope);
    }
    std::string page = oauthBaseURL() + "authorize";
    if (inSafari) {
        // The browser has to return to the application through its own URL scheme. The change is
        // made on a copy, so params keeps the redirect address the dialog watches for if the
        // browser cannot be opened.
        auto outside = params.copy();
        outside.set("redirect_uri", getOwnBaseUrl());
        if (platform::Application::shared().openURL(QuillRequest::serializeURL(page, outside))) return;
    }
    // An earlier dialog is cut off first, so that a late outcome from it is not taken for the new
    // attempt's.
    if (loginDialog_) loginDialog_->setDelegate({});
    loginDialog_ = QuillLoginView::create(page, params, weak_from_this());
    loginDialog_->show();
}

platform::Value QuillOAuth::parseURLParams(const std::string& text) { return social::parametersOf(text, false); }

// Returns whether the URL belongs to this client, not whether the sign-in worked: refusals and
// cancellations also give true. A URL shorter than the prefix simply does not match.
bool QuillOAuth::handleOpenURL(const std::string& url) {
    std::string own = getOwnBaseUrl();
    if (url.compare(0, own.size(), own) != 0) return false;
    auto parsed = platform::URL::parse(url);
    std::optional<std::string> part;
    // The fragment is preferred and the query is read only without one. A URL that does not parse
    // yields no parameters and ends below as a cancellation.
    if (parsed) part = parsed->fragment() ? parsed->fragment() : parsed->query();
    platform::Value params = parseURLParams(part.value_or(std::string()));
    std::string token = params["access_token"].stringValue();
    if (!token.empty()) {
        // Absence is kept apart from empty text. "3600" gives an expiry one hour from now, while a
        // missing value gets the default lifetime.
        std::optional<std::string> expiresIn;
        if (params.contains("expires_in")) expiresIn = params["expires_in"].stringValue();
        quillDialogLogin(token, quillTokenExpiry(expiresIn));
        return true;
    }
    std::string error = params["error"].stringValue();
    // These two errors start the authorisation again, in the browser or in the dialog, with the
    // stored permissions. The session delegate hears nothing until that new attempt ends.
    if (error == "service_disabled_use_browser") {
        authorizeWithQuillAppAuthInSafari(true);
        return true;
    }
    if (error == "service_disabled") {
        authorizeWithQuillAppAuthInSafari(false);
        return true;
    }
    // No error at all, or "access_denied" alone, counts as the user's cancel. "access_denied"
    // together with an error_code, or another error text, is reported as a failure.
    bool cancelled = !params.contains("error_code") && (!params.contains("error") || error == "access_denied");
    quillDialogNotLogin(cancelled);
    return true;
}

// --- Dialog outcomes and the "me" request ---------------------------------------

void QuillOAuth::quillDialogLogin(const std::string& token, std::optional<platform::TimePoint> expiration) {
    // The login is not reported yet, since the open id is still unknown; requestDidLoad does that.
    // The token is also passed explicitly, because openUrl adds it only when an expiry makes the
    // session valid.
    setAccessToken(token);
    setExpirationDate(expiration);
    auto params = platform::Value::dictionary({{"access_token", token}});
    requestWithGraphPath("me", params, weak_from_this());
}

void QuillOAuth::quillDialogNotLogin(bool cancelled) {
    if (auto d = sessionDelegate()) d->quillDidNotLogin(cancelled);
}

void QuillOAuth::quillDidNotNetWork() {
    if (auto d = sessionDelegate()) d->quillDidNotNetWork();
}

void QuillOAuth::requestDidReceiveResponse(QuillRequest&, const platform::URLResponse&) {
    platform::logInfo("received response");
}

// The reply may come wrapped as a script call, "callback( {...} );": the
// object is what stands between the first "(" and the last ")".
void QuillOAuth::requestDidLoad(QuillRequest&, const platform::Value&, const std::string& data) {
    // The session delegate may release the last outside reference during its callback, yet
    // openId() is still read afterwards.
    auto keep = shared_from_this();
    // A reply that is not valid UTF-8 becomes empty text and so takes the failure branch below.
    std::string text = platform::isValidUtf8(data) ? data : std::string();
    if (text.rfind("callback", 0) == 0) {
        size_t open = text.find('(');
        size_t close = text.rfind(')');
        // In "callback( {} );" the brackets stand at 8 and 13, so four characters from 9 are kept:
        // " {} ". Searching for the last ")" preserves one inside a value.
        text = open != std::string::npos && close != std::string::npos && close > open
                   ? text.substr(open + 1, close - open - 1)
                   : std::string();
    }
    auto json = JSONValue(std::string_view(text));
    // An object without an open id cannot sign anybody in: every later call
    // would be refused, so it counts as a failed authorisation.
    if (!json || !json->isDictionary() || json->empty() || !(*json)["openid"].isString() ||
        (*json)["openid"].asString().empty()) {
        platform::logInfo("received didLoad error");
        finishMe(false);
        quillDialogNotLogin(false);
        return;
    }
    // Stored before the delegate is told, so that quillDidLogin can make API calls straight away.
    setOpenId((*json)["openid"].asString());
    std::string clientId = (*json)["client_id"].stringValue();
    finishMe(true);
    if (auto d = sessionDelegate()) d->quillDidLogin();
    platform::logInfo("received didLoad success clientid=" + clientId + ", openid=" + platform::redact(openId()));
}

void QuillOAuth::requestDidFailWithError(QuillRequest&, const QuillError& error) {
    auto keep = shared_from_this();
    platform::logInfo("Failed to expire the session");
    finishMe(false);
    // The user is told either way: the service refused, or it could not be reached.
    if (error.domain == kQuillErrorDomain)
        quillDialogNotLogin(false);
    else
        quillDidNotNetWork();
}

// There is no dialog when the sign-in has only gone through the browser.
void QuillOAuth::finishMe(bool success) {
    if (loginDialog_) loginDialog_->dismissWithSuccess(success, true);
}

// --- General requests -----------------------------------------------------------

std::shared_ptr<QuillRequest> QuillOAuth::requestWithGraphPath(const std::string& path,
                                                               std::weak_ptr<QuillRequestDelegate> delegate) {
    return requestWithGraphPath(path, platform::Value::dictionary(), "GET", std::move(delegate));
}

std::shared_ptr<QuillRequest> QuillOAuth::requestWithGraphPath(const std::string& path, platform::Value params,
                                                               std::weak_ptr<QuillRequestDelegate> delegate) {
    return requestWithGraphPath(path, std::move(params), "GET", std::move(delegate));
}

std::shared_ptr<QuillRequest> QuillOAuth::requestWithGraphPath(const std::string& path, platform::Value params,
                                                               const std::string& httpMethod,
                                                               std::weak_ptr<QuillRequestDelegate> delegate) {
    // Graph paths hang below the OAuth base, so "me" becomes "oauth2.0/me" under the API base;
    // requestWithMethodName joins its name to the API base itself.
    return openUrl(oauthBaseURL() + path, std::move(params), httpMethod, std::move(delegate));
}

std::shared_ptr<QuillRequest> QuillOAuth::requestWithMethodName(const std::string& name, platform::Value params,
                                                                const std::string& httpMethod,
                                                                std::weak_ptr<QuillRequestDelegate> delegate) {
    return openUrl(apiBaseURL() + name, std::move(params), httpMethod, std::move(delegate));
}

// "method" supplies the path and is taken out of the parameters sent. Without it the result is
// null and the request delegate is not called, so callers must check.
std::shared_ptr<QuillRequest> QuillOAuth::requestWithParams(platform::Value params,
                                                            std::weak_ptr<QuillRequestDelegate> delegate) {
    if (!params.isDictionary() || !params.contains("method")) {
        platform::logInfo("API Method must be specified");
        return nullptr;
    }
    std::string name = params["method"].stringValue();
    params.remove("method");
    return requestWithMethodName(name, std::move(params), "GET", std::move(delegate));
}

std::shared_ptr<QuillRequest> QuillOAuth::openUrl(const std::string& url, platform::Value params,
                                                  const std::string& httpMethod,
                                                  std::weak_ptr<QuillRequestDelegate> delegate) {
    // The values set here replace the caller's entries of the same name. Missing credentials do
    // not stop the request, unlike in callAPI, because "me" has to go out before an open id
    // exists.
    if (!params.isDictionary()) params = platform::Value::dictionary();
    params.set("format", "json");
    params.set("oauth_consumer_key", appId_);
    if (isSessionValid()) params.set("access_token", *accessToken_);
    if (isOpenIdValid()) params.set("openid", *openId_);
    // Only the latest request is held here; the next call replaces it.
    request_ = QuillRequest::getRequestWithParams(params, httpMethod, std::move(delegate), url);
    request_->connect();
    return request_;
}

// --- API calls ------------------------------------------------------------------

bool QuillOAuth::callAPI(const std::string& path, const std::string& method, Response response, platform::Value params,
                         QuillImages images) {
    // False means nothing was sent and no response will follow. True means only that the call was
    // started.
    if (!isSessionValid() || !isOpenIdValid()) return false;
    // The map owns the call and the call owns this callback, so a strong reference here would form
    // a cycle and keep the object alive while a call is pending.
    std::weak_ptr<QuillOAuth> weak = weak_from_this();
    auto call = std::make_shared<APIBase>(
        [weak, response](const APIResponse& r) {
            auto self = weak.lock();
            if (!self) return;
            self->deleteAPIRequestBySeq(platform::formatText("%d", r.seq));
            // `response` is a pointer to a virtual member, so the delegate's own override runs. If
            // the delegate is gone, the result is dropped.
            if (auto d = self->sessionDelegate()) ((*d).*response)(r);
        },
        method);
    // Registered before sending, so a reply arriving during openUrl finds its entry to remove. The
    // key must be formatted exactly as in the callback.
    apiRequests_[platform::formatText("%d", call->seq())] = call;
    call->openUrl(apiBaseURL() + path, accessToken_, openId_, appId_, std::move(params), std::move(images));
    return true;
}

// Each of these wrappers ties a service path and HTTP method to the delegate method that receives
// the reply, so the three must be changed together. Calls that read use GET and calls that add or
// upload use POST.
bool QuillOAuth::getUserInfo() {
    return callAPI("user/get_user_info", "GET", &QuillSessionDelegate::getUserInfoResponse,
                   platform::Value::dictionary());
}
bool QuillOAuth::getListAlbum() {
    return callAPI("photo/list_album", "GET", &QuillSessionDelegate::getListAlbumResponse,
                   platform::Value::dictionary());
}
bool QuillOAuth::getListPhotoWithParams(platform::Value p) {
    return callAPI("photo/list_photo", "GET", &QuillSessionDelegate::getListPhotoResponse, std::move(p));
}
bool QuillOAuth::addShareWithParams(platform::Value p) {
    return callAPI("share/add_share", "POST", &QuillSessionDelegate::addShareResponse, std::move(p));
}
// The only wrapper that passes pictures; the others leave callAPI's image list empty.
bool QuillOAuth::uploadPicWithParams(platform::Value p, QuillImages images) {
    return callAPI("photo/upload_pic", "POST", &QuillSessionDelegate::uploadPicResponse, std::move(p),
                   std::move(images));
}
bool QuillOAuth::addAlbumWithParams(platform::Value p) {
    return callAPI("photo/add_album", "POST", &QuillSessionDelegate::addAlbumResponse, std::move(p));
}
bool QuillOAuth::addOneBlogWithParams(platform::Value p) {
    return callAPI("blog/add_one_blog", "POST", &QuillSessionDelegate::addOneBlogResponse, std::move(p));
}
bool QuillOAuth::checkPageFansWithParams(platform::Value p) {
    return callAPI("user/check_page_fans", "GET", &QuillSessionDelegate::checkPageFansResponse, std::move(p));
}
bool QuillOAuth::addTopicWithParams(platform::Value p) {
    return callAPI("mood/add_topic", "POST", &QuillSessionDelegate::addTopicResponse, std::move(p));
}
