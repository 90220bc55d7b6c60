#include "tests/fakes/lark/lark_service.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace fakes {

namespace {

const std::vector<std::pair<std::string, LarkScenario>>& scenarioTable() {
    static const std::vector<std::pair<std::string, LarkScenario>> table = {
        {"ok", LarkScenario::Ok},
        {"no-expiry", LarkScenario::NoExpiry},
        {"denied", LarkScenario::Denied},
        {"page-error", LarkScenario::PageError},
        {"page-unreachable", LarkScenario::PageUnreachable},
        {"token-error", LarkScenario::TokenError},
        {"token-without-uid", LarkScenario::TokenWithoutUid},
        {"token-garbage", LarkScenario::TokenGarbage},
        {"user-error", LarkScenario::UserError},
        {"user-garbage", LarkScenario::UserGarbage},
    };
    return table;
}

std::string jsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string errorReply(int code, const std::string& text, const std::string& path) {
    return "{\"request\":\"" + path + "\",\"error_code\":" + std::to_string(code) + ",\"error\":\"" + text + "\"}";
}

void sendJSON(httplib::Response& res, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace

bool larkScenarioFromName(const std::string& name, LarkScenario* out) {
    for (const auto& [n, s] : scenarioTable()) {
        if (n == name) {
            *out = s;
            return true;
        }
    }
    return false;
}

std::vector<std::string> larkScenarioNames() {
    std::vector<std::string> names;
    for (const auto& entry : scenarioTable()) names.push_back(entry.first);
    return names;
}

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

struct LarkService::Impl {
    Options options;
    int port = 0;
    httplib::Server server;
    std::thread listenThread;
    std::atomic<LarkScenario> scenario{LarkScenario::Ok};
    mutable std::mutex mutex;
    std::vector<LarkRecordedRequest> requests;  // guarded by mutex
    bool codeUsed = false;                      // guarded by mutex

    LarkRecordedRequest record(const httplib::Request& req) {
        LarkRecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.contentType = req.get_header_value("Content-Type");
        r.body = req.body;
        // In the order sent: the client's parameter order is part of what it promises.
        std::string query;
        if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
        if (req.method == "POST" && r.contentType.find("multipart") == std::string::npos)
            query += (query.empty() ? "" : "&") + req.body;
        size_t from = 0;
        while (from < query.size()) {
            size_t amp = query.find('&', from);
            std::string piece = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
            size_t eq = piece.find('=');
            std::string key = piece.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
            r.params.emplace_back(httplib::detail::decode_url(key, false), httplib::detail::decode_url(value, false));
            if (amp == std::string::npos) break;
            from = amp + 1;
        }
        for (const auto& [name, part] : req.files) r.parts.emplace_back(name, part.content);
        std::lock_guard lock(mutex);
        requests.push_back(r);
        return r;
    }
    bool tokenOk(const LarkRecordedRequest& r) const { return r.param("access_token") == options.token; }
};

std::unique_ptr<LarkService> LarkService::start(const Options& options, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    Impl* raw = impl.get();
    raw->server.set_payload_max_length(4u << 20);

    raw->server.Get("/oauth2/authorize", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        if (r.param("response_type") != "code" || r.param("client_id") != o.appKey || !r.has("redirect_uri")) {
            res.status = 400;
            res.set_content("<html><head><title>云雀授权失败</title></head><body>bad request</body></html>",
                            "text/html; charset=utf-8");
            return;
        }
        const std::string back = r.param("redirect_uri");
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
            std::lock_guard lock(raw->mutex);
            raw->codeUsed = false;
        }
        res.set_redirect(back + join + "code=" + o.code, 302);
    });

    raw->server.Post("/oauth2/access_token", [raw](const httplib::Request& req, httplib::Response& res) {
        auto r = raw->record(req);
        const auto& o = raw->options;
        auto scenario = raw->scenario.load();
        if (scenario == LarkScenario::TokenGarbage) {
            res.set_content("<html>service busy</html>", "text/html");
            return;
        }
        if (r.param("client_id") != o.appKey || r.param("client_secret") != o.appSecret) {
            sendJSON(res, errorReply(21324, "invalid_client", req.path), 400);
            return;
        }
        bool codeOk = false;
        {
            std::lock_guard lock(raw->mutex);
            codeOk = r.param("grant_type") == "authorization_code" && r.param("code") == o.code && !raw->codeUsed &&
                     r.has("redirect_uri");
            if (codeOk) raw->codeUsed = true;
        }
        if (scenario == LarkScenario::TokenError || !codeOk) {
            sendJSON(res, errorReply(21325, "invalid_grant", req.path), 400);
            return;
        }
        std::string body =
            "{\"access_token\":\"" + o.token + "\",\"remind_in\":\"" + std::to_string(o.expiresIn) + "\"";
        if (scenario != LarkScenario::NoExpiry) body += ",\"expires_in\":" + std::to_string(o.expiresIn);
        if (scenario != LarkScenario::TokenWithoutUid) body += ",\"uid\":\"" + o.uid + "\"";
        sendJSON(res, body + "}");
    });

    raw->server.Get("/2/users/show.json", [raw](const httplib::Request& req, httplib::Response& res) {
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
        if (r.param("uid") != o.uid) {
            sendJSON(res, errorReply(20003, "user does not exists", req.path), 400);
            return;
        }
        sendJSON(res, "{\"id\":" + o.uid + ",\"idstr\":\"" + o.uid + "\",\"screen_name\":\"" +
                          jsonEscape(o.screenName) + "\",\"name\":\"" + jsonEscape(o.name) +
                          "\",\"profile_image_url\":\"" + "http://" + o.host + ":" + std::to_string(raw->port) +
                          "/images/profile.png\",\"verified\":false,\"followers_count\":12}");
    });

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
        sendJSON(res, "{\"id\":3501,\"text\":\"" + jsonEscape(r.param("status")) + "\"}");
    };
    raw->server.Post("/2/statuses/update.json", post);
    raw->server.Post("/2/statuses/upload.json", post);

    int port = options.port == 0 ? raw->server.bind_to_any_port(options.host)
                                 : (raw->server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        if (error) *error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return nullptr;
    }
    raw->port = port;
    raw->listenThread = std::thread([raw] { raw->server.listen_after_bind(); });
    while (!raw->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<LarkService>(new LarkService(std::move(impl)));
}

LarkService::LarkService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LarkService::~LarkService() { stop(); }

void LarkService::stop() {
    if (!impl_->listenThread.joinable()) return;
    impl_->server.stop();
    impl_->listenThread.join();
}

std::string LarkService::apiBase() const {
    return "http://" + impl_->options.host + ":" + std::to_string(impl_->port) + "/";
}
int LarkService::port() const { return impl_->port; }
std::string LarkService::profileImageUrl() const { return apiBase() + "images/profile.png"; }
const LarkService::Options& LarkService::options() const { return impl_->options; }
void LarkService::setScenario(LarkScenario scenario) { impl_->scenario = scenario; }

std::vector<LarkRecordedRequest> LarkService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace fakes
