/*
 * Supplies the two services' app keys and clears the stored Lark authorisation, which is filed
 * under a service name built from the Lark key.
 */
#include "Classes/account/social/social_sign_in.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/credential_store.h"

std::string SocialSignInKeys::quillAppId() { return "804173"; }

std::string SocialSignInKeys::larkAppKey() {
    return platform::Bundle::main().localizedString("LarkAppKey", "3917460285");
}

std::string SocialSignInKeys::larkAppSecret() {
    return platform::Bundle::main().localizedString("LarkAppSecret", "5fee80e7d6a67f0e804241c7be778fb8");
}

std::string SocialSignInKeys::larkServiceName() { return "LK_" + larkAppKey() + "_LarkServiceName"; }

// The service name follows the current Lark key, so an authorisation stored under a different key
// is not reached.
void SocialSignInKeys::forgetLarkAuthorisation() {
    auto& store = platform::CredentialStore::shared();
    const std::string service = larkServiceName();
    for (const char* account : {"LarkUserID", "LarkAccessToken", "LarkExpireTime"})
        store.remove({service, account, std::nullopt});
}
