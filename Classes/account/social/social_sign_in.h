#pragma once
// What the login screen and the more menu use of the two sign-in clients
// besides the clients themselves: the keys of both services, and the seam
// through which tests put a stand-in Lark engine in place of the real one
// (SocialSignInServices; without an installed provider the login screen makes
// a real LKEngine). Main thread only.

#include <memory>
#include <string>

#include "Classes/account/social/lk_engine.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/no_destructor.h"

class SocialSignInServices {
public:
    virtual ~SocialSignInServices() = default;
    virtual std::shared_ptr<LKEngine> makeLKEngine(const std::string& appKey, const std::string& appSecret) = 0;

    static std::shared_ptr<SocialSignInServices> current() { return slot(); }
    static void install(std::shared_ptr<SocialSignInServices> services) {
        CORVANE_ASSERT_MAIN_THREAD();
        slot() = std::move(services);
    }
    // The installed provider's engine, or a real one.
    static std::shared_ptr<LKEngine> makeEngine(const std::string& appKey, const std::string& appSecret) {
        CORVANE_ASSERT_MAIN_THREAD();
        if (auto services = current()) return services->makeLKEngine(appKey, appSecret);
        return LKEngine::create(appKey, appSecret);
    }

private:
    static std::shared_ptr<SocialSignInServices>& slot() {
        static platform::NoDestructor<std::shared_ptr<SocialSignInServices>> s;
        return *s;
    }
};

// The application's keys of the two services (the Lark key and secret are
// settings of the string table, "LarkAppKey" and "LarkAppSecret", with their
// shipped values as defaults).
struct SocialSignInKeys {
    static std::string quillAppId();
    static std::string larkAppKey();
    static std::string larkAppSecret();
    // The credential-store service the Lark engine keeps its authorisation in.
    static std::string larkServiceName();
    // Removes the stored Lark authorisation (user id, access token, expiry).
    static void forgetLarkAuthorisation();
};
