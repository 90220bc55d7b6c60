/*
 * Signs a user in to the Lark service, keeps the resulting authorisation and sends API requests
 * with it. LKEngine creates an LKAuthorize for a login; that object gets a code from the web page,
 * or takes a user name and password, exchanges it for a token and reports back through its
 * delegate. The engine then holds user id, token and expiry in memory, mirrors them in the
 * credential store and reads them back when constructed. Delegates are passed as weak references,
 * so both classes must be owned by a shared_ptr, as their create() functions ensure. An object
 * being replaced loses its delegate first, which keeps a late answer from an old login or request
 * away from its successor.
 */
#include "Classes/account/social/lk_engine.h"

#include <chrono>
#include <cstdlib>

#include "Classes/account/social/keychain_utils.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"

namespace {

// The three items share one service name and make sense only together. Changing one of these names
// would leave logins that are already stored unreadable.
constexpr const char* kUserIDAccount = "LarkUserID";
constexpr const char* kAccessTokenAccount = "LarkAccessToken";
constexpr const char* kExpireTimeAccount = "LarkExpireTime";

// Wall-clock time, because the expiry is stored and compared again after a restart, where a clock
// counting from some start point would mean nothing.
double secondsSince1970() { return std::chrono::duration<double>(platform::wallNow().time_since_epoch()).count(); }

// A present "error_code" decides alone; "error" is looked at only without one. So "access_denied"
// beside a different error code is a failure the user hears about.
bool isUserRefusal(const platform::Value& params) {
    return params["error_code"].stringValue() == kLarkUserDeniedCode ||
           (!params.contains("error_code") && params["error"].stringValue() == "access_denied");
}

}  // namespace

// --- LKAuthorize ------------------------------------------------------------------

std::shared_ptr<LKAuthorize> LKAuthorize::create(std::string appKey, std::string appSecret) {
    return std::make_shared<LKAuthorize>(std::move(appKey), std::move(appSecret));
}

LKAuthorize::LKAuthorize(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {
    CORVANE_ASSERT_MAIN_THREAD();
}

// The request loses its delegate before it is disconnected, so nothing can call back into this
// object while it goes away.
LKAuthorize::~LKAuthorize() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request_) {
        request_->setDelegate({});
        request_->disconnect();
    }
    // A page left open by a login that was replaced would cover the screen for good.
    if (webView_) {
        webView_->setDelegate({});
        if (!webView_->isFinished()) webView_->hideAndCleanUp();
    }
}

// Opens the authorisation page for a code. The delegate and the redirect address are set before
// the load starts, so that the first navigation is already checked against them.
void LKAuthorize::startAuthorize() {
    auto params = platform::Value::dictionary();
    params.set("client_id", appKey_);
    params.set("response_type", "code");
    params.set("redirect_uri", redirectURI_);
    params.set("display", "mobile");
    std::string page = LKRequest::serializeURL(LKEngine::authorizeURL(), params, "GET");
    if (webView_) {
        webView_->setDelegate({});
        if (!webView_->isFinished()) webView_->hideAndCleanUp();
    }
    webView_ = LKAuthorizeWebView::create();
    webView_->setDelegate(weak_from_this());
    webView_->setRedirectURI(redirectURI_);
    webView_->loadRequestWithURL(page);
    webView_->show(true);
}

void LKAuthorize::startAuthorizeUsingUserID(const std::string& userID, const std::string& password) {
    requestAccessTokenWithUserID(userID, password);
}

void LKAuthorize::requestAccessTokenWithAuthorizeCode(const std::string& code) {
    auto params = platform::Value::dictionary();
    params.set("client_id", appKey_);
    params.set("client_secret", appSecret_);
    params.set("grant_type", "authorization_code");
    // OAuth 2.0 requires the same redirect address here as in the page request; both read
    // redirectURI_, so it must not change between the two steps.
    params.set("redirect_uri", redirectURI_);
    params.set("code", code);
    requestAccessToken(std::move(params));
}

// The password login goes straight to the token request. It opens no page, which is why
// closePage() has to cope with a null webView_.
void LKAuthorize::requestAccessTokenWithUserID(const std::string& userID, const std::string& password) {
    auto params = platform::Value::dictionary();
    params.set("client_id", appKey_);
    params.set("client_secret", appSecret_);
    params.set("grant_type", "password");
    params.set("redirect_uri", redirectURI_);
    params.set("username", userID);
    params.set("password", password);
    requestAccessToken(std::move(params));
}

// Both kinds of login end here, with one token request at a time: an earlier one is detached and
// dropped, and its answer is never delivered.
void LKAuthorize::requestAccessToken(platform::Value params) {
    if (request_) {
        request_->setDelegate({});
        request_->disconnect();
    }
    request_ = LKRequest::requestWithURL(LKEngine::accessTokenURL(), "POST", std::move(params), LKRequest::kPostForm,
                                         platform::Value(), weak_from_this());
    request_->connect();
}

void LKAuthorize::dismissModalViewController() {
    if (auto root = rootViewController()) root->dismissModalViewControllerAnimated(true);
}

void LKAuthorize::fail(const LKError& error) {
    if (auto d = delegate()) d->authorizeDidFailWithError(*this, error);
}

void LKAuthorize::authorizeWebViewDidReceiveAuthorizeCode(LKAuthorizeWebView& view, const std::string& code) {
    auto keep = shared_from_this();
    // A redirect may carry the refusal code in place of an authorisation code. It is treated as
    // the user's own refusal: the page closes and the delegate is not told.
    if (code == kLarkUserDeniedCode) {
        view.hide(true);
        return;
    }
    // The page stays, its indicator turning, until the token has come or
    // failed: the sign-in shows itself under way all along.
    view.showSignInUnderWay();
    requestAccessTokenWithAuthorizeCode(code);
}

void LKAuthorize::closePage() {
    // A page without a superview has been hidden already, by its close button for instance, and is
    // left alone.
    if (webView_ && webView_->superview()) webView_->hide(true);
}

// The user's own refusal needs no word; any other redirect without a code is
// a failed login the user is told of.
void LKAuthorize::authorizeWebViewDidNotAuthorize(LKAuthorizeWebView&, const platform::Value& params) {
    auto keep = shared_from_this();
    if (isUserRefusal(params)) return;
    fail(LKRequest::errorWithCode(100, params));
}

void LKAuthorize::authorizeWebViewDidFailLoad(LKAuthorizeWebView&, const platform::WebError& error) {
    auto keep = shared_from_this();
    // The web view's error is recast as an LKError with an empty value at the end, so the delegate
    // gets one error type for page and token failures alike.
    fail(LKError{error.domain, error.code, error.description, platform::Value()});
}

void LKAuthorize::requestDidFinishLoadingWithResult(LKRequest&, const platform::Value& result) {
    // The delegate may start another login or release this object during its callback; the
    // reference keeps it alive until the method returns. The other callbacks do the same.
    auto keep = shared_from_this();
    // The page goes first, so that it no longer covers whatever the delegate shows in response.
    closePage();
    // A token or user id that is empty signs nobody in.
    const std::string token = result.isDictionary() ? result["access_token"].stringValue() : std::string();
    const std::string uid = result.isDictionary() ? result["uid"].stringValue() : std::string();
    if (token.empty() || uid.empty()) {
        fail(LKRequest::errorWithCode(
            101, platform::Value::dictionary({{kLarkSDKErrorCodeKey, platform::formatText("%d", 203)}})));
        return;
    }
    // A missing or null "expires_in" stays unset, which the engine keeps as 0, an authorisation
    // with no known end.
    std::optional<int64_t> expiresIn;
    if (result.contains("expires_in") && !result["expires_in"].isNull())
        expiresIn = result["expires_in"].longLongValue();
    if (auto d = delegate()) d->authorizeDidSucceedWithAccessToken(*this, token, uid, expiresIn);
}

void LKAuthorize::requestDidFailWithError(LKRequest&, const LKError& error) {
    auto keep = shared_from_this();
    closePage();
    fail(error);
}

// --- LKEngine ---------------------------------------------------------------------

std::shared_ptr<LKEngine> LKEngine::create(std::string appKey, std::string appSecret) {
    return std::make_shared<LKEngine>(std::move(appKey), std::move(appSecret));
}

LKEngine::LKEngine(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A stored login is in force from construction on; no delegate call announces it.
    readAuthorizeDataFromKeychain();
}

LKEngine::~LKEngine() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (request_) {
        request_->setDelegate({});
        request_->disconnect();
    }
    if (authorize_) authorize_->setDelegate({});
}

std::string LKEngine::serviceBaseURL() {
    std::string base = platform::Bundle::main().localizedString("LARK_API_BASE", kDefaultAPIBase);
    // Ensures a closing slash, so that a relative path can be appended directly.
    if (base.empty() || base.back() != '/') base += "/";
    return base;
}

void LKEngine::saveAuthorizeDataToKeychain() {
    const std::string service = keychainServiceName();
    // The chain stops at the first item that fails. The expiry is written as decimal text,
    // 1700000000.5 becoming "1700000000.500000", which strtod reads back.
    bool kept =
        KeychainUtils::storeUsername(kUserIDAccount, userID_, service, true) &&
        KeychainUtils::storeUsername(kAccessTokenAccount, accessToken_, service, true) &&
        KeychainUtils::storeUsername(kExpireTimeAccount, platform::formatText("%lf", expireTime_), service, true);
    // Half an authorisation (a new user id beside an old token) must not be
    // read back at the next start; the login in memory stands.
    if (!kept) {
        platform::logError("Lark: the authorisation could not be stored; it lasts until the application ends");
        for (const char* account : {kUserIDAccount, kAccessTokenAccount, kExpireTimeAccount})
            KeychainUtils::deleteItemForUsername(account, service);
    }
}

// A missing or unreadable item becomes an empty text or 0, so without a user id or token the
// engine simply starts logged out. Expiry text that is not a number also gives 0.
void LKEngine::readAuthorizeDataFromKeychain() {
    const std::string service = keychainServiceName();
    userID_ = KeychainUtils::getPasswordForUsername(kUserIDAccount, service).value_or(std::string());
    accessToken_ = KeychainUtils::getPasswordForUsername(kAccessTokenAccount, service).value_or(std::string());
    auto expiry = KeychainUtils::getPasswordForUsername(kExpireTimeAccount, service);
    expireTime_ = expiry ? std::strtod(expiry->c_str(), nullptr) : 0;
    // Written as a negation because each comparison with NaN is false; a plain "< 0" would let NaN
    // through.
    if (!(expireTime_ >= 0)) expireTime_ = 0;  // NaN or a negative text
}

// The results are ignored on purpose: deleting an item that was never stored answers false, yet
// the aim, that it is absent, is met.
void LKEngine::deleteAuthorizeDataInKeychain() {
    userID_.clear();
    accessToken_.clear();
    expireTime_ = 0;
    const std::string service = keychainServiceName();
    for (const char* account : {kUserIDAccount, kAccessTokenAccount, kExpireTimeAccount})
        KeychainUtils::deleteItemForUsername(account, service);
}

void LKEngine::logIn() {
    if (isLoggedIn()) {
        auto keep = shared_from_this();
        if (auto d = delegate()) d->engineAlreadyLoggedIn(*this);
        // With isUserExclusive_ set the existing login stands. Otherwise the delegate has been
        // told and a new login goes on, whose success overwrites the current one.
        if (isUserExclusive_) return;
    }
    startNewAuthorize();
    authorize_->startAuthorize();
}

void LKEngine::logInUsingUserID(const std::string& userID, const std::string& password) {
    userID_ = userID;
    if (isLoggedIn()) {
        auto keep = shared_from_this();
        if (auto d = delegate()) d->engineAlreadyLoggedIn(*this);
        if (isUserExclusive_) return;
    }
    startNewAuthorize();
    authorize_->startAuthorizeUsingUserID(userID, password);
}

// Must run before either start method. The former login is silenced before its object is replaced,
// so its result cannot overwrite that of the new one.
void LKEngine::startNewAuthorize() {
    if (authorize_) authorize_->setDelegate({});
    authorize_ = LKAuthorize::create(appKey_, appSecret_);
    authorize_->setRootViewController(rootViewController_);
    authorize_->setDelegate(weak_from_this());
    // An unset address is replaced because the page matches nothing against an empty one and could
    // then never see its redirect.
    authorize_->setRedirectURI(redirectURI_.empty() ? "http://" : redirectURI_);
}

void LKEngine::logOut() {
    auto keep = shared_from_this();
    deleteAuthorizeDataInKeychain();
    // Told after the data is cleared, so a delegate that asks isLoggedIn() gets false.
    if (auto d = delegate()) d->engineDidLogOut(*this);
}

// Looks only at whether both values are present; expiry is a separate question, answered by
// isAuthorizeExpired().
bool LKEngine::isLoggedIn() const { return !userID_.empty() && !accessToken_.empty(); }

// More than a query: once the time has passed it also erases the authorisation, in memory and in
// the store. An expiry of 0 never passes. With a login at second 1000 and a lifetime of 3600 the
// limit is 4600, and the token counts as expired only after that second.
bool LKEngine::isAuthorizeExpired() {
    if (expireTime_ > 0 && secondsSince1970() > expireTime_) {
        deleteAuthorizeDataInKeychain();
        return true;
    }
    return false;
}

void LKEngine::loadRequestWithMethodName(const std::string& methodName, const std::string& httpMethod,
                                         const platform::Value& params, int32_t postDataType,
                                         const platform::Value& httpHeaderFields, LKImageParams images) {
    auto keep = shared_from_this();
    if (!isLoggedIn()) {
        if (auto d = delegate()) d->engineNotAuthorized(*this);
        return;
    }
    // Since the check erases the login, the delegate hears of the expiry once; the next call stops
    // above as not authorised.
    if (isAuthorizeExpired()) {
        if (auto d = delegate()) d->engineAuthorizeExpired(*this);
        return;
    }
    // One API request at a time: a new one replaces the one under way, and the delegate gets no
    // answer for the replaced one.
    if (request_) {
        request_->setDelegate({});
        request_->disconnect();
    }
    request_ = LKRequest::requestWithAccessToken(accessToken_, apiBaseURL() + methodName, httpMethod, params,
                                                 postDataType, httpHeaderFields, weak_from_this(), std::move(images));
    request_->connect();
}

// A picture needs the multipart upload method, plain text the form-encoded one. Absent text is
// sent as an empty status, not left out.
void LKEngine::sendLarkWithText(const std::optional<std::string>& text, std::shared_ptr<const platform::Image> image) {
    auto params = platform::Value::dictionary();
    params.set("status", text.value_or(std::string()));
    if (image) {
        loadRequestWithMethodName("statuses/upload.json", "POST", params, LKRequest::kPostMultipart, platform::Value(),
                                  {{"pic", std::move(image)}});
    } else {
        loadRequestWithMethodName("statuses/update.json", "POST", params, LKRequest::kPostForm, platform::Value());
    }
}

void LKEngine::authorizeDidSucceedWithAccessToken(LKAuthorize&, const std::string& accessToken,
                                                  const std::string& userID, std::optional<int64_t> expiresIn) {
    auto keep = shared_from_this();
    accessToken_ = accessToken;
    userID_ = userID;
    // The lifetime in seconds becomes a point in time, so it stays meaningful after a restart.
    expireTime_ = expiresIn ? secondsSince1970() + static_cast<double>(*expiresIn) : 0;
    // Stored before the delegate is told. A failure to store is only logged, and the login still
    // counts as successful.
    saveAuthorizeDataToKeychain();
    if (auto d = delegate()) d->engineDidLogIn(*this);
}

void LKEngine::authorizeDidFailWithError(LKAuthorize&, const LKError& error) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->engineDidFailToLogInWithError(*this, error);
}

// Passes the answer on as it came. The reference held meanwhile lets the delegate release the
// engine from inside the callback.
void LKEngine::requestDidFinishLoadingWithResult(LKRequest&, const platform::Value& result) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->engineRequestDidSucceedWithResult(*this, result);
}

void LKEngine::requestDidFailWithError(LKRequest&, const LKError& error) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->engineRequestDidFailWithError(*this, error);
}
