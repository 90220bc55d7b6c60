#pragma once
// What the login screen and the more menu use of the Lark sign-in client,
// and the keys of both social services. The Lark client is built elsewhere
// and installs a SocialSignInServices provider; without one the Lark button
// does nothing. (The Quill client is used directly: see quill_oauth.h.)
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

class LKEngine;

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
