#pragma once
// A local stand-in for the Lark API service, on 127.0.0.1 only: the
// authorisation page ("oauth2/authorize"), the token endpoint
// ("oauth2/access_token"), the user record ("2/users/show.json") and status
// posting ("2/statuses/update.json", "2/statuses/upload.json").
//
// The authorisation page stands for a user who is signed in at the service
// and approves at once: it redirects to the redirect address given with a
// one-time code in the query. The token endpoint checks the application's
// key, secret, redirect address and code; the API checks the token. A
// scenario picks one of the error shapes the client must cope with instead.
// Every request is recorded.
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/sign_in/sign_in_fake.h"

namespace fakes {

enum class LarkScenario {
    Ok,               // code, token with expires_in, user record
    NoExpiry,         // the token reply carries no expires_in
    Denied,           // the page redirects with error_code=21330 (the user refused)
    PageError,        // the page redirects with error_code=21322 (the service refused)
    PageUnreachable,  // the page redirects to an address nobody answers
    TokenError,       // the token endpoint answers an error_code object
    TokenWithoutUid,  // the token reply lacks "uid"
    TokenGarbage,     // the token endpoint answers text that is no JSON
    UserError,        // users/show.json answers an error_code object
    UserGarbage,      // users/show.json answers text that is no JSON
};

// "ok", "no-expiry", ...; false for an unknown name.
bool larkScenarioFromName(const std::string& name, LarkScenario* out);
std::vector<std::string> larkScenarioNames();

struct LarkRecordedRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> params;  // query or form, decoded
    std::vector<std::pair<std::string, std::string>> parts;   // multipart parts by name
    std::string param(const std::string& name) const;
    bool has(const std::string& name) const;
};

struct LarkOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string appKey = "3917460285";
    std::string appSecret = "5f2a8d1c9e0b47a63d8c1f5e2b9a0d47";
    std::string code = "LCODE-4b8e21";
    std::string token = "LTOKEN-2.00a9c3e7f1";
    std::string uid = "1865203947";
    std::string name = "lark_walker";
    std::string screenName = "云雀";
    long expiresIn = 157679999;
};

struct LarkState;

class LarkService : public SignInFake<LarkService, LarkState, LarkOptions, LarkScenario, LarkRecordedRequest> {
public:
    // apiBase() is the value of "LARK_API_BASE".
    std::string profileImageUrl() const;
};

extern template class SignInFake<LarkService, LarkState, LarkOptions, LarkScenario, LarkRecordedRequest>;

}  // namespace fakes
