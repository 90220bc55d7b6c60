/*
 * Answers the HTTP requests of a sign-in client: an authorisation redirect, the "me" lookup, the
 * user information call and a picture upload. Each route first stores the request through
 * QuillState::record, then checks it against the options and builds its answer. The current
 * scenario is read anew on each request to the first three routes, and the upload depends on the
 * request and options alone. The routes share one QuillState, which holds the options, the
 * scenario, the recorded requests and the HTTP server, and they reach it through a raw pointer.
 */
#include "tests/fakes/quill/quill_service.h"

#include <atomic>

#include "tests/fakes/sign_in/sign_in_service.h"

namespace fakes {

namespace {

// In the order of QuillScenario.
const ScenarioNames& scenarioNames() {
    // Built once, on the first call, so the reference returned stays valid. Position matters:
    // "me-error" stands at index 6, the value of QuillScenario::MeError.
    static const ScenarioNames names = {"ok",          "bare-me",          "no-expiry",       "denied",
                                        "empty-token", "page-unreachable", "me-error",        "me-without-openid",
                                        "me-garbage",  "user-info-error",  "user-info-false", "user-info-empty"};
    return names;
}
// Pins the last scenario to index 11, which goes with the twelve names above. A scenario inserted
// before it moves it to 12 and stops the build until the names are looked at again.
static_assert(static_cast<size_t>(QuillScenario::UserInfoEmpty) == 11, "one name a scenario");

// Where the service sends the browser back: a redirect address given as a
// bare host name means that host's root over http.
std::string redirectTarget(const std::string& uri) {
    if (uri.find("://") != std::string::npos) return uri;
    return "http://" + uri + (uri.find('/') == std::string::npos ? "/" : "");
}

}  // namespace

bool quillScenarioFromName(const std::string& name, QuillScenario* out) {
    return scenarioFromName(scenarioNames(), name, out);
}

std::vector<std::string> quillScenarioNames() { return scenarioNames(); }

// The first match wins when a name was sent twice. An absent name and an empty value both give "";
// has() tells them apart.
std::string QuillRecordedRequest::param(const std::string& name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

bool QuillRecordedRequest::has(const std::string& name) const {
    for (const auto& p : params)
        if (p.first == name) return true;
    return false;
}

struct QuillState : SignInState<QuillOptions, QuillScenario, QuillRecordedRequest> {
    static constexpr size_t kMaxPayload = 1u << 20;

    // Runs before a route checks anything, so refused requests are recorded too. The caller gets
    // its own copy and answers from that.
    QuillRecordedRequest record(const httplib::Request& req) {
        QuillRecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.params = requestParams(req);
        for (const auto& [name, part] : req.files) {
            // A multipart part without a file name is a plain form field. It joins the params, so
            // param() finds "openid" whether it came in the query or in the multipart body.
            if (part.filename.empty())
                r.params.emplace_back(name, part.content);
            else
                r.files.push_back({name, part.filename, part.content_type, part.content});
        }
        requests.add(r);
        return r;
    }
    SignInServer http;  // last: stops serving before the rest goes
};

void addRoutes(QuillState* raw);

// Generates the template's members here, where QuillState is a complete type. The header only
// forward-declares it and marks the instantiation extern, so other units rely on this one.
template class SignInFake<QuillService, QuillState, QuillOptions, QuillScenario, QuillRecordedRequest>;

// The handlers capture the raw pointer, so the state has to outlive the serving of requests.
void addRoutes(QuillState* raw) {
    raw->http.server.Get("/oauth2.0/authorize", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        // A request that fails this check gets no redirect, whatever the scenario.
        if (!authorizationRequestOk(r, "token", o.appId, "Quill授权失败", res)) return;
        std::string back = redirectTarget(r.param("redirect_uri"));
        std::string fragment;
        // Scenarios about the later calls take the default branch, so the client gets a good token
        // and meets the trouble afterwards.
        switch (raw->scenario.load()) {
            case QuillScenario::Denied: fragment = "error=access_denied&error_description=the%20user%20declined"; break;
            case QuillScenario::EmptyToken: fragment = "access_token=&expires_in=" + std::to_string(o.expiresIn); break;
            case QuillScenario::NoExpiry: fragment = "access_token=" + o.token; break;
            case QuillScenario::PageUnreachable:
                // Port 1 on the loopback answers nobody.
                res.set_redirect("http://127.0.0.1:1/login", 302);
                // Leaves at once, since the common redirect below would replace this one.
                return;
            default: fragment = "access_token=" + o.token + "&expires_in=" + std::to_string(o.expiresIn);
        }
        // The result travels behind "#", which a browser keeps to itself: the client has to read
        // it from the address, not from a request.
        res.set_redirect(back + "#" + fragment, 302);
    });

    raw->http.server.Get("/oauth2.0/me", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        std::string object;
        auto scenario = raw->scenario.load();
        // A wrong token gets the same error object as MeError, so that answer can appear in the
        // other scenarios too.
        if (!raw->tokenOk(r) || scenario == QuillScenario::MeError)
            object = "{\"error\":100016,\"error_description\":\"access token check failed\"}";
        else if (scenario == QuillScenario::MeWithoutOpenId)
            object = "{\"client_id\":\"" + o.appId + "\"}";
        else
            object = "{\"client_id\":\"" + o.appId + "\",\"openid\":\"" + o.openId + "\"}";
        // Replaces the object whatever the token check said.
        if (scenario == QuillScenario::MeGarbage) {
            res.set_content("<html>service busy</html>", "text/html");
        } else if (scenario == QuillScenario::BareMe) {
            res.set_content(object, "application/json");
        } else {
            // The client has to cut the JSON out from between "callback( " and " );".
            res.set_content("callback( " + object + " );\n", "application/javascript");
        }
    });

    raw->http.server.Get("/user/get_user_info", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        auto scenario = raw->scenario.load();
        // This scenario and the next are answered before the token check, so they hold for a wrong
        // token as well.
        if (scenario == QuillScenario::UserInfoFalse) {
            res.set_content("false", "text/plain");
            return;
        }
        if (scenario == QuillScenario::UserInfoEmpty) {
            res.set_content("{}", "application/json");
            return;
        }
        // A missing parameter reads as "" and so fails its comparison like a wrong one.
        if (scenario == QuillScenario::UserInfoError || !raw->tokenOk(r) || r.param("openid") != o.openId ||
            r.param("oauth_consumer_key") != o.appId || r.param("format") != "json") {
            res.set_content("{\"error_code\":100030,\"error_msg\":\"the user has not authorised this call\"}",
                            "application/json");
            return;
        }
        std::string figure = raw->http.base() + "images/figure.png";
        res.set_content("{\"ret\":0,\"msg\":\"\",\"nickname\":\"" + jsonEscape(o.nickname) + "\",\"figureurl\":\"" +
                            figure + "\",\"gender\":\"女\"}",
                        "application/json; charset=utf-8");
    });

    // The picture must arrive as a PNG file part; the answer tells its size.
    raw->http.server.Post("/photo/upload_pic", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        const QuillRecordedRequest::File* picture = nullptr;
        // There is no break, so the last of several "picture" parts counts.
        for (const auto& f : r.files)
            if (f.name == "picture") picture = &f;
        if (!raw->tokenOk(r) || r.param("openid") != o.openId || r.param("oauth_consumer_key") != o.appId) {
            res.set_content("{\"error_code\":100030,\"error_msg\":\"not authorised\"}", "application/json");
            return;
        }
        // The null test has to come first. rfind with position 0 matches only at the start, so the
        // content must begin with the eight signature bytes; nothing after them is checked.
        if (!picture || picture->contentType != "image/png" || picture->content.rfind("\x89PNG\r\n\x1a\n", 0) != 0) {
            res.set_content("{\"ret\":-1,\"error_code\":900001,\"error_msg\":\"picture is not a PNG part\"}",
                            "application/json");
            return;
        }
        res.set_content("{\"ret\":0,\"lloc\":\"photo-1\",\"bytes\":" + std::to_string(picture->content.size()) + "}",
                        "application/json");
    });
}

std::string QuillService::figureUrl() const { return apiBase() + "images/figure.png"; }

}  // namespace fakes
