#pragma once
// What the login screen and the more menu use of the two social sign-in
// clients (Quill and Lark). The clients themselves are built elsewhere and
// install a SocialSignInServices provider; without one the social buttons do
// nothing and the screens stay on the community account. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

class QuillOAuth;
class LKEngine;

// The result of one Quill API call.
struct APIResponse {
    int retCode = 0;  // 0: success
    std::string errorMsg;
    platform::Value jsonResponse;
};

class QuillSessionDelegate {
public:
    virtual ~QuillSessionDelegate() = default;
    virtual void quillDidLogin() {}
    virtual void quillDidNotLogin(bool /*cancelled*/) {}
    virtual void quillDidNotNetWork() {}
    virtual void getUserInfoResponse(const APIResponse&) {}
};

class QuillOAuth {
public:
    virtual ~QuillOAuth() = default;
    virtual void setRedirectURI(const std::string& uri) = 0;
    // Opens the authorisation page; the delegate hears quillDidLogin or a failure.
    virtual bool authorize(const std::vector<std::string>& permissions, bool inSafari) = 0;
    virtual std::string openId() const = 0;
    virtual std::string accessToken() const = 0;
    // The user's profile; the delegate hears getUserInfoResponse.
    virtual bool getUserInfo() = 0;
};

class LKEngineDelegate {
public:
    virtual ~LKEngineDelegate() = default;
    virtual void engineDidLogIn(LKEngine&) {}
    virtual void engineRequestDidSucceedWithResult(LKEngine&, const platform::Value&) {}
    virtual void engineRequestDidFailWithError(LKEngine&, const std::string& /*description*/) {}
    virtual void engineAuthorizeExpired(LKEngine&) {}
};

class LKEngine {
public:
    virtual ~LKEngine() = default;
    virtual void setDelegate(std::weak_ptr<LKEngineDelegate> delegate) = 0;
    virtual void setRedirectURI(const std::string& uri) = 0;
    virtual void setIsUserExclusive(bool exclusive) = 0;
    virtual void logIn() = 0;
    virtual bool isLoggedIn() const = 0;
    // Removes an expired authorisation; true when it had expired.
    virtual bool isAuthorizeExpired() = 0;
    virtual std::string accessToken() const = 0;
    virtual std::string userID() const = 0;
    virtual double expireTime() const = 0;  // seconds since 1970
    virtual void loadRequest(const std::string& methodName, const std::string& httpMethod,
                             const platform::Value& params) = 0;
};

class SocialSignInServices {
public:
    virtual ~SocialSignInServices() = default;
    virtual std::shared_ptr<QuillOAuth> makeQuillOAuth(const std::string& appId,
                                                       std::weak_ptr<QuillSessionDelegate> delegate) = 0;
    virtual std::shared_ptr<LKEngine> makeLKEngine(const std::string& appKey, const std::string& appSecret) = 0;

    static std::shared_ptr<SocialSignInServices> current() { return slot(); }
    static void install(std::shared_ptr<SocialSignInServices> services) { slot() = std::move(services); }

private:
    static std::shared_ptr<SocialSignInServices>& slot() {
        static std::shared_ptr<SocialSignInServices> s;
        return s;
    }
};

// The application's keys of the two services (the Lark secret is a setting
// of the string table, "LarkAppSecret", with its shipped value as default).
struct SocialSignInKeys {
    static std::string quillAppId();
    static std::string larkAppKey();
    static std::string larkAppSecret();
    // The credential-store service the Lark engine keeps its authorisation in.
    static std::string larkServiceName();
    // Removes the stored Lark authorisation (user id, access token, expiry).
    static void forgetLarkAuthorisation();
};
