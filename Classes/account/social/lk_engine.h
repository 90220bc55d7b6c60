#pragma once
// The entry object of the Lark sign-in client. LKEngine holds the
// application's app key and secret and the user's authorisation (user id,
// access token, expiry), keeps that authorisation in the credential store so
// that it survives restarts, obtains it with the OAuth2 authorization-code
// flow (LKAuthorize and its in-app page), and sends API requests carrying the
// access token, handing every outcome to its delegate.
//
// The service's address is the string-table entry "LARK_API_BASE" (a setting,
// so local runs and tests point it at the local stand-in): the authorisation
// page is "oauth2/authorize" below it, the token endpoint "oauth2/access_token",
// API methods below "2/".
//
// The expiry is in seconds since 1970 (wall time of the clock seam); 0 means
// the service gave none, and such an authorisation is used until the service
// refuses it. Every failure of a login reaches the delegate
// (engineDidFailToLogInWithError), but the user's own refusal on the page.
// The page stays, its indicator turning, while its code is exchanged for the
// token: the login shows itself under way until the delegate hears.
// Main thread only; the delegate and the root screen are not owned.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Classes/account/social/lk_authorize_web_view.h"
#include "Classes/account/social/lk_request.h"
#include "platform/ui/view_controller.h"

class LKEngine;
class LKAuthorize;

class LKEngineDelegate {
public:
    virtual ~LKEngineDelegate() = default;
    virtual void engineAlreadyLoggedIn(LKEngine&) {}
    virtual void engineDidLogIn(LKEngine&) {}
    virtual void engineDidFailToLogInWithError(LKEngine&, const LKError&) {}
    virtual void engineDidLogOut(LKEngine&) {}
    virtual void engineNotAuthorized(LKEngine&) {}
    virtual void engineAuthorizeExpired(LKEngine&) {}
    virtual void engineRequestDidFailWithError(LKEngine&, const LKError&) {}
    // The parsed reply: a dictionary or an array.
    virtual void engineRequestDidSucceedWithResult(LKEngine&, const platform::Value&) {}
};

class LKAuthorizeDelegate {
public:
    virtual ~LKAuthorizeDelegate() = default;
    // `expiresIn` in seconds; nothing when the reply gave none.
    virtual void authorizeDidSucceedWithAccessToken(LKAuthorize&, const std::string& /*accessToken*/,
                                                    const std::string& /*userID*/,
                                                    std::optional<int64_t> /*expiresIn*/) {}
    virtual void authorizeDidFailWithError(LKAuthorize&, const LKError&) {}
};

// The error code the service's page redirects with when the user refuses.
inline constexpr const char* kLarkUserDeniedCode = "21330";

class LKAuthorize : public LKAuthorizeWebViewDelegate,
                    public LKRequestDelegate,
                    public std::enable_shared_from_this<LKAuthorize> {
public:
    static std::shared_ptr<LKAuthorize> create(std::string appKey, std::string appSecret);
    LKAuthorize(std::string appKey = {}, std::string appSecret = {});
    ~LKAuthorize() override;

    void startAuthorize();
    void startAuthorizeUsingUserID(const std::string& userID, const std::string& password);
    void requestAccessTokenWithAuthorizeCode(const std::string& code);
    void requestAccessTokenWithUserID(const std::string& userID, const std::string& password);
    void dismissModalViewController();

    void authorizeWebViewDidReceiveAuthorizeCode(LKAuthorizeWebView&, const std::string& code) override;
    void authorizeWebViewDidNotAuthorize(LKAuthorizeWebView&, const platform::Value& params) override;
    void authorizeWebViewDidFailLoad(LKAuthorizeWebView&, const platform::WebError& error) override;
    void requestDidFinishLoadingWithResult(LKRequest&, const platform::Value& result) override;
    void requestDidFailWithError(LKRequest&, const LKError& error) override;

    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }
    const std::string& redirectURI() const { return redirectURI_; }
    void setRedirectURI(std::string uri) { redirectURI_ = std::move(uri); }
    const std::shared_ptr<LKRequest>& request() const { return request_; }
    const std::shared_ptr<LKAuthorizeWebView>& webView() const { return webView_; }
    std::shared_ptr<platform::ViewController> rootViewController() const { return rootViewController_.lock(); }
    void setRootViewController(std::weak_ptr<platform::ViewController> c) { rootViewController_ = std::move(c); }
    std::shared_ptr<LKAuthorizeDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LKAuthorizeDelegate> d) { delegate_ = std::move(d); }

private:
    void requestAccessToken(platform::Value params);
    void fail(const LKError& error);
    // Hides the page kept while its code is exchanged for the token.
    void closePage();

    std::string appKey_, appSecret_, redirectURI_;
    std::shared_ptr<LKRequest> request_;
    std::shared_ptr<LKAuthorizeWebView> webView_;
    std::weak_ptr<platform::ViewController> rootViewController_;
    std::weak_ptr<LKAuthorizeDelegate> delegate_;
};

class LKEngine : public LKAuthorizeDelegate, public LKRequestDelegate, public std::enable_shared_from_this<LKEngine> {
public:
    static constexpr const char* kDefaultAPIBase = "https://api.lark.invalid/";

    // Sets the keys and reads the stored authorisation.
    static std::shared_ptr<LKEngine> create(std::string appKey, std::string appSecret);
    LKEngine(std::string appKey = {}, std::string appSecret = {});
    ~LKEngine() override;

    // The service's secure address (ending in "/") and the addresses below it.
    static std::string serviceBaseURL();
    static std::string authorizeURL() { return serviceBaseURL() + "oauth2/authorize"; }
    static std::string accessTokenURL() { return serviceBaseURL() + "oauth2/access_token"; }
    static std::string apiBaseURL() { return serviceBaseURL() + "2/"; }

    // The calls the login screen makes are virtual, so its tests can stand in.
    virtual void logIn();
    void logInUsingUserID(const std::string& userID, const std::string& password);
    void logOut();
    virtual bool isLoggedIn() const;
    // Removes an expired authorisation; true when it had expired.
    virtual bool isAuthorizeExpired();
    virtual void loadRequestWithMethodName(const std::string& methodName, const std::string& httpMethod,
                                           const platform::Value& params, int32_t postDataType,
                                           const platform::Value& httpHeaderFields, LKImageParams images = {});
    // Posts a status, with a picture when `image` is given.
    void sendLarkWithText(const std::optional<std::string>& text, std::shared_ptr<const platform::Image> image);

    std::string urlSchemeString() const { return "LK_" + appKey_; }
    std::string keychainServiceName() const { return urlSchemeString() + "_LarkServiceName"; }
    void saveAuthorizeDataToKeychain();
    void readAuthorizeDataFromKeychain();
    void deleteAuthorizeDataInKeychain();

    void authorizeDidSucceedWithAccessToken(LKAuthorize&, const std::string& accessToken, const std::string& userID,
                                            std::optional<int64_t> expiresIn) override;
    void authorizeDidFailWithError(LKAuthorize&, const LKError& error) override;
    void requestDidFinishLoadingWithResult(LKRequest&, const platform::Value& result) override;
    void requestDidFailWithError(LKRequest&, const LKError& error) override;

    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }
    virtual std::string userID() const { return userID_; }
    virtual std::string accessToken() const { return accessToken_; }
    virtual double expireTime() const { return expireTime_; }
    const std::string& redirectURI() const { return redirectURI_; }
    virtual void setRedirectURI(const std::string& uri) { redirectURI_ = uri; }
    bool isUserExclusive() const { return isUserExclusive_; }
    virtual void setIsUserExclusive(bool exclusive) { isUserExclusive_ = exclusive; }
    const std::shared_ptr<LKRequest>& request() const { return request_; }
    const std::shared_ptr<LKAuthorize>& authorize() const { return authorize_; }
    std::shared_ptr<LKEngineDelegate> delegate() const { return delegate_.lock(); }
    virtual void setDelegate(std::weak_ptr<LKEngineDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<platform::ViewController> rootViewController() const { return rootViewController_.lock(); }
    virtual void setRootViewController(std::weak_ptr<platform::ViewController> c) {
        rootViewController_ = std::move(c);
    }

private:
    void startNewAuthorize();

    std::string appKey_, appSecret_, userID_, accessToken_;
    double expireTime_ = 0;
    std::string redirectURI_;
    bool isUserExclusive_ = false;
    std::shared_ptr<LKRequest> request_;
    std::shared_ptr<LKAuthorize> authorize_;
    std::weak_ptr<LKEngineDelegate> delegate_;
    std::weak_ptr<platform::ViewController> rootViewController_;
};
