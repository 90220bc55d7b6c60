/*
 * Plays the sign-in, user and posting endpoints of an HTTP API for tests, with handlers that
 * record the request before they decide on a reply. The authorisation page redirects with a code
 * and marks it unused, the token endpoint takes that code once and hands out the token, and the
 * user and posting routes demand the token. The handlers share one LarkState, whose mutex guards
 * the used mark, and the scenario selects which step goes wrong.
 */
#include "tests/fakes/lark/lark_service.h"

#include <atomic>
#include <mutex>

#include "tests/fakes/sign_in/sign_in_service.h"

namespace fakes {

namespace {

// In the order of LarkScenario.
const ScenarioNames& scenarioNames() {
    // Position links a name to its enumerator: "denied" is third here because LarkScenario::Denied
    // has the value 2.
    static const ScenarioNames names = {
        "ok",          "no-expiry",         "denied",        "page-error", "page-unreachable",
        "token-error", "token-without-uid", "token-garbage", "user-error", "user-garbage"};
    return names;
}
// An enumerator inserted ahead of UserGarbage moves it off 9 and stops the build, a reminder to
// extend the names as well.
static_assert(static_cast<size_t>(LarkScenario::UserGarbage) == 9, "one name a scenario");

// Neither text nor path is escaped, so callers must pass strings that can stand inside JSON quotes
// as they are.
std::string errorReply(int code, const std::string& text, const std::string& path) {
    return "{\"request\":\"" + path + "\",\"error_code\":" + std::to_string(code) + ",\"error\":\"" + text + "\"}";
}

void sendJSON(httplib::Response& res, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace

bool larkScenarioFromName(const std::string& name, LarkScenario* out) {
    return scenarioFromName(scenarioNames(), name, out);
}

std::vector<std::string> larkScenarioNames() { return scenarioNames(); }

// Query and form values win over multipart parts, and the first of several equal names is taken. A
// missing name and an empty value both give an empty string; has() tells them apart.
std::string LarkRecordedRequest::param(const std::string& name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    for (const auto& [k, v] : parts)
        if (k == name) return v;
    return {};
}

bool LarkRecordedRequest::has(const std::string& name) const {
    for (const auto& p : params)
        if (p.first == name) return true;
    for (const auto& p : parts)
        if (p.first == name) return true;
    return false;
}

struct LarkState : SignInState<LarkOptions, LarkScenario, LarkRecordedRequest> {
    static constexpr size_t kMaxPayload = 4u << 20;

    mutable std::mutex mutex;
    // Starts false, so the configured code is accepted even before the page is visited. A good
    // exchange sets it, the next approved visit clears it.
    bool codeUsed = false;  // guarded by mutex

    // Handlers call this first, so requests they go on to refuse are recorded too.
    LarkRecordedRequest record(const httplib::Request& req) {
        LarkRecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.contentType = req.get_header_value("Content-Type");
        r.body = req.body;
        r.params = requestParams(req);
        for (const auto& [name, part] : req.files) r.parts.emplace_back(name, part.content);
        requests.add(r);
        return r;
    }
    SignInServer http;  // last: stops serving before the rest goes
};

void addRoutes(LarkState* raw);

// Pairs with the extern template declaration in the header: the members are instantiated here,
// where LarkState is a complete type.
template class SignInFake<LarkService, LarkState, LarkOptions, LarkScenario, LarkRecordedRequest>;

void addRoutes(LarkState* raw) {
    raw->http.server.Get("/oauth2/authorize", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        if (!authorizationRequestOk(r, "code", o.appKey, "云雀授权失败", res)) return;
        const std::string back = r.param("redirect_uri");
        // A redirect address of "/cb" becomes "/cb?code=...", while "/cb?x=1" already has a query
        // and becomes "/cb?x=1&code=...".
        const std::string join = back.find('?') == std::string::npos ? "?" : "&";
        switch (raw->scenario.load()) {
            case LarkScenario::Denied:
                res.set_redirect(back + join +
                                     "error_uri=%2Foauth2%2Fauthorize&error=access_denied&error_description=user%"
                                     "20denied&error_code=21330",
                                 302);
                return;
            case LarkScenario::PageError:
                res.set_redirect(
                    back + join + "error_uri=%2Foauth2%2Fauthorize&error=redirect_uri_mismatch&error_code=21322", 302);
                return;
            case LarkScenario::PageUnreachable:
                // Port 1 on the loopback answers nobody.
                res.set_redirect("http://127.0.0.1:1/oauth2/login", 302);
                return;
            default: break;
        }
        {
            // The code is the same string on each visit, so clearing the mark is what makes it
            // usable for another exchange. The error scenarios return earlier and leave the mark
            // alone.
            std::lock_guard lock(raw->mutex);
            raw->codeUsed = false;
        }
        res.set_redirect(back + join + "code=" + o.code, 302);
    });

    raw->http.server.Post("/oauth2/access_token", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        auto scenario = raw->scenario.load();
        if (scenario == LarkScenario::TokenGarbage) {
            res.set_content("<html>service busy</html>", "text/html");
            return;
        }
        // Checked before the code is looked at, so a wrong key or secret does not use the code up.
        if (r.param("client_id") != o.appKey || r.param("client_secret") != o.appSecret) {
            sendJSON(res, errorReply(21324, "invalid_client", req.path), 400);
            return;
        }
        bool codeOk = false;
        {
            std::lock_guard lock(raw->mutex);
            // Test and mark happen under one lock, so of two simultaneous exchanges only one gets
            // the token. The redirect_uri only has to be present; its value is not compared.
            codeOk = r.param("grant_type") == "authorization_code" && r.param("code") == o.code && !raw->codeUsed &&
                     r.has("redirect_uri");
            if (codeOk) raw->codeUsed = true;
        }
        // TokenError is applied after the mark was set, so a correct exchange spends the code in
        // this scenario too.
        if (scenario == LarkScenario::TokenError || !codeOk) {
            sendJSON(res, errorReply(21325, "invalid_grant", req.path), 400);
            return;
        }
        std::string body =
            "{\"access_token\":\"" + o.token + "\",\"remind_in\":\"" + std::to_string(o.expiresIn) + "\"";
        // The object stays open until the final brace is added. NoExpiry drops only expires_in;
        // remind_in, a string with the same number, remains.
        if (scenario != LarkScenario::NoExpiry) body += ",\"expires_in\":" + std::to_string(o.expiresIn);
        if (scenario != LarkScenario::TokenWithoutUid) body += ",\"uid\":\"" + o.uid + "\"";
        sendJSON(res, body + "}");
    });

    raw->http.server.Get("/2/users/show.json", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        auto scenario = raw->scenario.load();
        if (scenario == LarkScenario::UserGarbage) {
            res.set_content("<html>service busy</html>", "text/html");
            return;
        }
        if (scenario == LarkScenario::UserError || !raw->tokenOk(r)) {
            sendJSON(res, errorReply(21332, "invalid_access_token", req.path), 403);
            return;
        }
        // A request without uid reads as an empty string here and is refused like a wrong one.
        if (r.param("uid") != o.uid) {
            sendJSON(res, errorReply(20003, "user does not exists", req.path), 400);
            return;
        }
        // The uid goes out bare as "id" and quoted as "idstr", so it must be all digits for the
        // reply to parse. The image path is appended without a slash, so base() has to end in one.
        sendJSON(res, "{\"id\":" + o.uid + ",\"idstr\":\"" + o.uid + "\",\"screen_name\":\"" +
                          jsonEscape(o.screenName) + "\",\"name\":\"" + jsonEscape(o.name) +
                          "\",\"profile_image_url\":\"" + raw->http.base() +
                          "images/profile.png\",\"verified\":false,\"followers_count\":12}");
    });

    // One handler serves both posting routes; only the upload path also insists on a file part
    // named "pic".
    auto post = [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        if (!raw->tokenOk(r)) {
            sendJSON(res, errorReply(21332, "invalid_access_token", req.path), 403);
            return;
        }
        if (req.path == "/2/statuses/upload.json" && !req.has_file("pic")) {
            sendJSON(res, errorReply(10008, "param pic error", req.path), 400);
            return;
        }
        // param() searches form fields and multipart parts, so the status text is echoed for
        // either kind of post.
        sendJSON(res, "{\"id\":3501,\"text\":\"" + jsonEscape(r.param("status")) + "\"}");
    };
    raw->http.server.Post("/2/statuses/update.json", post);
    raw->http.server.Post("/2/statuses/upload.json", post);
}

std::string LarkService::profileImageUrl() const { return apiBase() + "images/profile.png"; }

}  // namespace fakes
