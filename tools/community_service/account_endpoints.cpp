// Accounts: the three logins, registration, the friends already invited and
// the recommended apps of the more menu. Mobile binding, the phone book,
// community friends and feedback are in friend_endpoints.cpp.

#include "tools/community_service/service_internals.h"

namespace community {

// Handlers behind Gate::None ignore the account parameter; the one behind Gate::Uid reads its list
// from it.
void CommunityService::Impl::addAccountEndpoints() {
    using R = const RecordedRequest&;

    add("URL_login", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string username = req.field("username").value_or("");
        const std::string password = req.field("password").value_or("");
        if (username.empty() || password.empty()) return refuse("请输入用户名和密码");
        const cJSON* account = s.findBy("accounts", "username", username);
        // An account with no stored password cannot be entered here. An unknown name and a wrong
        // password get the same reply.
        if (!account || textOf(account, "password").empty() || textOf(account, "password") != password)
            return refuse("用户名或密码错误");
        return s.loginReply(account, "登录成功");
    });

    add("URL_getMyInviteFriends", Gate::Uid, [](Impl&, R, cJSON* account) {
        Json out = ok();
        // A deep copy, because the reply owns what is added to it while the account keeps its own
        // list.
        cJSON_AddItemToObject(out.get(), "inviteList", cJSON_Duplicate(get(account, "inviteList"), true));
        return out;
    });

    // Builds the login handler for one outside service: the arguments say which request fields to
    // read and under which key the account keeps the outside id.
    auto outsideLogin = [](const char* idKey, const char* idField, const char* nameField, const char* avatarField,
                           const char* prefix) {
        // Captured by value, as the handler outlives this call. Only the pointers are copied, so
        // the arguments must be string literals or live as long.
        return [=](Impl& s, R req, cJSON*) {
            const std::string id = req.field(idField).value_or("");
            if (id.empty() || req.field("accessToken").value_or("").empty()) return refuse("授权信息不完整");
            cJSON* account = s.findBy("accounts", idKey, id);
            // The first login creates the account; later ones find it by its id and leave the
            // stored name and avatar alone.
            if (!account) {
                std::string name = req.field(nameField).value_or("");
                // Without a nickname, id "42" with prefix "lark_" becomes "lark_42".
                if (name.empty()) name = prefix + id;
                account = s.newAccount(name);
                // This member is what the next login searches for; without it each login would
                // create another account.
                cJSON_AddStringToObject(account, idKey, id.c_str());
                setMember(account, "avatar", cJSON_CreateString(req.field(avatarField).value_or("").c_str()));
            }
            return s.loginReply(account, "登录成功");
        };
    };
    add("URL_loginByQuill2", Gate::None, outsideLogin("quillOpenid", "openid", "quillnickname", "avatar", "quill_"));
    add("URL_loginByLark", Gate::None, outsideLogin("larkId", "id", "screenName", "profileUrl", "lark_"));

    add("URL_register", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string username = req.field("username").value_or("");
        const std::string password = req.field("password").value_or("");
        const std::string email = req.field("email").value_or("");
        // The first check that fails gives the answer, and no account is created until all have
        // passed.
        if (isBlank(username)) return refuse("请输入用户名");
        if (password.size() < 6) return refuse("密码至少6位");
        if (email.find('@') == std::string::npos) return refuse("邮箱格式不正确");
        if (s.findBy("accounts", "username", username)) {
            Json out = refuse("用户名已存在");
            cJSON* suggestions = cJSON_AddArrayToObject(out.get(), "returnList");
            // Runs until two free names are found, skipping taken ones: with "anna" and "anna1" in
            // use it offers "anna2" and "anna3".
            for (int n = 1; cJSON_GetArraySize(suggestions) < 2; ++n) {
                const std::string candidate = username + std::to_string(n);
                if (!s.findBy("accounts", "username", candidate))
                    cJSON_AddItemToArray(suggestions, cJSON_CreateString(candidate.c_str()));
            }
            return out;
        }
        cJSON* account = s.newAccount(username);
        cJSON_AddStringToObject(account, "password", password.c_str());
        cJSON_AddStringToObject(account, "email", email.c_str());
        return s.loginReply(account, "注册成功");
    });

    add("URL_GetRecommonApp", Gate::None, [](Impl& s, R, cJSON*) {
        Json out = ok();
        // Copied so that the stored section outlives this reply and can serve the next one.
        cJSON_AddItemToObject(out.get(), "list", cJSON_Duplicate(s.section("apps"), true));
        return out;
    });
}

}  // namespace community
