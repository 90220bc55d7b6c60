#pragma once
// A local stand-in for the Quill OpenAPI service, on 127.0.0.1 only: the
// authorisation page ("oauth2.0/authorize"), the "me" request
// ("oauth2.0/me"), the user information call ("user/get_user_info") and the
// picture upload ("photo/upload_pic", a multipart body whose "picture" part
// must be a PNG file sent as "image/png").
//
// The authorisation page stands for a user who is already signed in at the
// service and approves at once: it redirects to the redirect address given,
// with the token in the fragment. A scenario picks one of the error shapes
// the client must cope with instead. Every request is recorded.
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/sign_in/sign_in_fake.h"

namespace fakes {

enum class QuillScenario {
    Ok,               // token, "me" wrapped as a script call, user information
    BareMe,           // "me" answers the bare JSON object
    NoExpiry,         // the redirect carries no expires_in
    Denied,           // the redirect carries error=access_denied
    EmptyToken,       // the redirect carries "access_token=" without a value
    PageUnreachable,  // the page redirects to an address nobody answers
    MeError,          // "me" answers an error object inside the script call
    MeWithoutOpenId,  // "me" answers an object without an open id
    MeGarbage,        // "me" answers text that is no JSON
    UserInfoError,    // get_user_info answers error_code / error_msg
    UserInfoFalse,    // get_user_info answers "false"
    UserInfoEmpty,    // get_user_info answers "{}"
};

// "ok", "bare-me", ...; nothing for an unknown name.
bool quillScenarioFromName(const std::string& name, QuillScenario* out);
std::vector<std::string> quillScenarioNames();

struct QuillRecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;  // query or form, decoded; multipart text parts
    struct File {
        std::string name, filename, contentType, content;
    };
    std::vector<File> files;  // multipart file parts, in the order sent
    std::string param(const std::string& name) const;
    bool has(const std::string& name) const;
};

struct QuillOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string appId = "804173";
    std::string token = "QTOKEN-7f3a9c21";
    std::string openId = "5A1F0C0D9B8E4F21A6C3D7E8F9012345";
    std::string nickname = "羽毛笔";
    long expiresIn = 7776000;
};

struct QuillState;

class QuillService : public SignInFake<QuillService, QuillState, QuillOptions, QuillScenario, QuillRecordedRequest> {
public:
    // apiBase() is the value of "QUILL_API_BASE".
    std::string figureUrl() const;
};

extern template class SignInFake<QuillService, QuillState, QuillOptions, QuillScenario, QuillRecordedRequest>;

}  // namespace fakes
