// The local community service.
//
// What the client reads of each reply is fixed by the screens; the rest is
// this service's own choice, made to look like a plausible server:
// - Every reply is a JSON object with "code" (1 success, 0 refusal, 2002002
//   "no feedback yet" on advise_get) and "message" (empty on most successes).
// - Lists come with "totalNum" (all matches) and one page of items; the page
//   is "pageoffset"/"hitperpage" (from 1; defaults 1 and 20, shop detail 10)
//   or "page"/"pageSize" on getAroundPoint. A page number or size that is not
//   a positive number is refused with "分页参数错误".
// - Gated endpoints need the form's "sid" to be a session of the account
//   named by its "uid" ("userid" on the binding and friends endpoints,
//   "authorUid" on advise); otherwise code 0 and "请先登录".
// - searchStores filters by cityNumber, categoryId (0 = all), keyWord and
//   address (substring of name or address) and, with range/lon/lat, by
//   distance in metres, nearest first. A shop's pingTotal is the number of
//   its shares; a share's replies the number of its comments.
// - Shares and comments are listed newest first; a published share or sent
//   comment goes to the front.
// - Uploads must be JPEG or PNG; the reply's data carries the stored file's
//   address below /images/uploads/. publishShare accepts only image ids this
//   service handed out and takes the photo addresses from its own records.
// - Account names taken at registration are refused with two free
//   suggestions in "returnList".
// - Binding: status 0 no number, 1 code sent, 2 bound; the verification code
//   is the fixtures' "verifyCode".
// - Fixture strings may hold "{base}", replaced by "http://host:port" when a
//   reply is written, so picture addresses point at this service.

#include "tools/community_service/community_service.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

#include "tools/community_service/images.h"

#ifndef COMMUNITY_SEED_FIXTURES
#define COMMUNITY_SEED_FIXTURES "tools/community_service/fixtures/seed.json"
#endif

namespace community {
namespace {

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kPleaseLogin = "请先登录";
constexpr const char* kBadPaging = "分页参数错误";

const std::vector<std::string> kEndpointKeys = {
    "URL_getCityNumber",
    "URL_login",
    "URL_getCityNumberByCityName",
    "URL_IP",
    "URL_getCitiesByProvinceId",
    "URL_getCategory",
    "URL_searchStores",
    "URL_getAroundPoint",
    "URL_getDistrictsByCityId",
    "URL_createStore",
    "URL_getStoreDetail",
    "URL_uploadImage",
    "URL_publishShare",
    "URL_getMyInviteFriends",
    "URL_getShareDetail",
    "URL_getComment",
    "URL_sendComment",
    "URL_loginByQuill2",
    "URL_loginByLark",
    "URL_register",
    "URL_BINDSTATUS",
    "URL_DELETEBINDMOBILE",
    "URL_SENDVERIFYCODE",
    "URL_VERIFYCODE",
    "URL_CANCLEBINDMOBILE",
    "URL_UPLOADPHONEBOOK",
    "URL_getPhoneBook",
    "URL_invitePhoneBookUser",
    "URL_getFriends",
    "URL_invite",
    "URL_advise_get",
    "URL_advise",
    "URL_GetRecommonApp",
};

// --- small JSON helpers -----------------------------------------------------

cJSON* get(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }

// The text form of a value, as the client formats ids with "%@".
std::string textOf(const cJSON* item) {
    if (!item) return {};
    if (cJSON_IsString(item)) return item->valuestring ? item->valuestring : "";
    if (cJSON_IsNumber(item)) {
        const double v = item->valuedouble;
        char buffer[64];
        if (std::floor(v) == v && std::fabs(v) < 9.0e15) {
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
        } else {
            std::snprintf(buffer, sizeof buffer, "%.15g", v);
        }
        return buffer;
    }
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "1" : "0";
    return {};
}

std::string textOf(const cJSON* object, const char* key) { return textOf(get(object, key)); }

std::optional<double> numberOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> numberOf(const cJSON* item) {
    if (cJSON_IsNumber(item)) return item->valuedouble;
    if (cJSON_IsString(item)) return numberOf(std::string_view(item->valuestring ? item->valuestring : ""));
    return std::nullopt;
}

// A number when the text is one (ids sent as text are stored as numbers, as
// the fixtures keep them), else the text.
cJSON* numberOrText(const std::string& text) {
    if (auto v = numberOf(text); v && text.find_first_not_of("0123456789") == std::string::npos)
        return cJSON_CreateNumber(*v);
    return cJSON_CreateString(text.c_str());
}

void copyMember(cJSON* to, const cJSON* from, const char* key, const char* asKey = nullptr) {
    const cJSON* item = get(from, key);
    cJSON_AddItemToObject(to, asKey ? asKey : key, item ? cJSON_Duplicate(item, true) : cJSON_CreateNull());
}

cJSON* arrayOf(cJSON* root, const char* key) {
    cJSON* item = get(root, key);
    if (!cJSON_IsArray(item)) {
        item = cJSON_CreateArray();
        if (get(root, key)) {
            cJSON_ReplaceItemInObjectCaseSensitive(root, key, item);
        } else {
            cJSON_AddItemToObject(root, key, item);
        }
    }
    return item;
}

void setMember(cJSON* object, const char* key, cJSON* value) {
    if (get(object, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(object, key, value);
    } else {
        cJSON_AddItemToObject(object, key, value);
    }
}

const cJSON* findIn(const cJSON* array, const char* key, std::string_view value) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (textOf(item, key) == value) return item;
    }
    return nullptr;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
}

std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

double distanceMetres(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRadius = 6371000.0;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

Json reply(int code, const std::string& message = {}) {
    Json out(cJSON_CreateObject());
    cJSON_AddNumberToObject(out.get(), "code", code);
    cJSON_AddStringToObject(out.get(), "message", message.c_str());
    return out;
}

Json ok(const std::string& message = {}) { return reply(1, message); }
Json refuse(const std::string& message) { return reply(0, message); }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string htmlPage(int status, const char* title) {
    return "<html><head><title>" + std::to_string(status) + " " + title + "</title></head><body><h1>" + title +
           "</h1></body></html>";
}

// The query part of a target, in order.
std::vector<FormField> queryFields(const std::string& target) {
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) return {};
    return parseUrlEncoded(std::string_view(target).substr(mark + 1));
}

// Shuts down the connection a request came in on, so the client gets no
// reply at all. The server library does not hand out its sockets; the
// connection is found by its two port numbers among the process's sockets.
void dropConnection(const httplib::Request& req) {
    struct rlimit limit {};
    int maxFd = 4096;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    for (int fd = 0; fd < maxFd; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (local.ss_family != AF_INET) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

enum class Gate { None, Uid, UserId, AuthorUid };

}  // namespace

// --- RecordedRequest and Fault ---------------------------------------------

std::optional<std::string> RecordedRequest::field(std::string_view name) const {
    for (const auto& f : fields)
        if (f.name == name) return f.value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::fieldNames() const {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& f : fields) names.push_back(f.name);
    return names;
}

Fault Fault::refuse(int code, std::string message, bool codeAsText) {
    Fault fault;
    fault.kind = Kind::Refuse;
    fault.code = code;
    fault.message = std::move(message);
    fault.codeAsText = codeAsText;
    return fault;
}

Fault Fault::of(Kind kind, int times) {
    Fault fault;
    fault.kind = kind;
    fault.times = times;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay, int times) {
    Fault fault;
    fault.kind = Kind::Delay;
    fault.delay = delay;
    fault.times = times;
    return fault;
}

// --- the service ------------------------------------------------------------

struct CommunityService::Impl {
    using Handler = std::function<Json(Impl&, const RecordedRequest&, cJSON* account)>;
    struct Endpoint {
        Handler handler;
        Gate gate = Gate::None;
    };
    struct Upload {
        std::string bytes;
        std::string type;
    };

    Options options;
    httplib::Server server;
    std::thread listenThread;
    int port = 0;
    std::atomic<bool> stopped{false};
    std::atomic<bool> listenEnded{false};

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    Json state;
    std::map<std::string, std::string> sessions;  // sid -> userid text
    std::map<std::string, Upload> uploads;        // upload id -> bytes
    std::map<std::string, std::string> pictures;  // generated PNGs by name
    std::vector<RecordedRequest> recorded;
    std::map<std::string, Fault, std::less<>> faults;
    std::size_t held = 0;
    std::uint64_t releaseGeneration = 0;
    std::mt19937_64 random{std::random_device{}()};

    std::map<std::string, Endpoint, std::less<>> endpoints;

    std::string baseUrl() const { return "http://" + options.host + ":" + std::to_string(port); }

    // --- fixtures ---

    bool load(std::string* error) {
        std::string text = options.fixturesJson;
        if (text.empty()) {
            const std::string path = options.fixturesPath.empty() ? COMMUNITY_SEED_FIXTURES : options.fixturesPath;
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                if (error) *error = "cannot read the fixtures file " + path;
                return false;
            }
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        Json root(cJSON_ParseWithLength(text.data(), text.size()));
        if (!cJSON_IsObject(root.get())) {
            if (error) *error = "the fixtures are not a JSON object";
            return false;
        }
        for (const char* section : {"accounts", "cities", "provinces", "categories", "shops", "shares", "comments",
                                    "apps", "images", "uploads"})
            arrayOf(root.get(), section);
        for (const char* section : {"categoriesByCity", "districts"}) {
            if (!cJSON_IsObject(get(root.get(), section))) setMember(root.get(), section, cJSON_CreateObject());
        }
        cJSON* account = nullptr;
        cJSON_ArrayForEach(account, get(root.get(), "accounts")) {
            if (!cJSON_IsObject(account) || textOf(account, "userid").empty()) {
                if (error) *error = "every account of the fixtures needs a userid";
                return false;
            }
            for (const char* list : {"inviteList", "friendinfo", "phonebook", "feedback"}) arrayOf(account, list);
            const std::string sid = textOf(account, "sid");
            if (!sid.empty()) sessions[sid] = textOf(account, "userid");
        }
        if (textOf(root.get(), "verifyCode").empty()) setMember(root.get(), "verifyCode", cJSON_CreateString("246810"));
        state = std::move(root);
        return true;
    }

    cJSON* section(const char* name) const { return get(state.get(), name); }

    cJSON* findBy(const char* sectionName, const char* key, std::string_view value) const {
        cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (textOf(item, key) == value) return item;
        }
        return nullptr;
    }

    cJSON* accountByUserId(std::string_view userid) const { return findBy("accounts", "userid", userid); }

    double nextId(const char* sectionName, const char* key, double floor) const {
        double highest = floor;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (auto v = numberOf(get(item, key))) highest = std::max(highest, *v);
        }
        return highest + 1;
    }

    Session newSession(const cJSON* account) {
        std::string sid = textOf(account, "sid");
        if (sid.empty()) {
            char buffer[33];
            std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(random()),
                          static_cast<unsigned long long>(random()));
            sid = buffer;
        }
        const std::string userid = textOf(account, "userid");
        sessions[sid] = userid;
        return {sid, userid};
    }

    Json loginReply(const cJSON* account, const char* message) {
        const Session session = newSession(account);
        Json out = ok(message);
        cJSON_AddStringToObject(out.get(), "sid", session.sid.c_str());
        copyMember(out.get(), account, "userid");
        return out;
    }

    cJSON* newAccount(const std::string& username) {
        cJSON* account = cJSON_CreateObject();
        cJSON_AddNumberToObject(account, "userid", nextId("accounts", "userid", 10000));
        cJSON_AddStringToObject(account, "username", username.c_str());
        cJSON_AddStringToObject(account, "avatar", "{base}/images/avatar_default.png");
        for (const char* list : {"inviteList", "friendinfo", "phonebook", "feedback"})
            cJSON_AddItemToObject(account, list, cJSON_CreateArray());
        cJSON_AddItemToArray(section("accounts"), account);
        return account;
    }

    // --- paging ---

    struct Page {
        int number = 1;
        int size = 20;
        bool bad = false;
    };

    static Page pageOf(const RecordedRequest& req, const char* numberKey, const char* sizeKey, int defaultSize) {
        Page page;
        page.size = defaultSize;
        auto read = [&](const char* key, int& into) {
            const auto value = req.field(key);
            if (!value) return;
            const auto number = numberOf(*value);
            if (!number || *number < 1 || std::floor(*number) != *number || *number > 100000) {
                page.bad = true;
                return;
            }
            into = static_cast<int>(*number);
        };
        read(numberKey, page.number);
        read(sizeKey, page.size);
        return page;
    }

    // Adds "totalNum" and the page's items (made by `make`) under `listKey`.
    template <typename Make>
    static void addPage(cJSON* out, const std::vector<const cJSON*>& all, const Page& page, const char* listKey,
                        Make make) {
        cJSON_AddNumberToObject(out, "totalNum", static_cast<double>(all.size()));
        cJSON* list = cJSON_AddArrayToObject(out, listKey);
        const std::size_t first = static_cast<std::size_t>(page.number - 1) * static_cast<std::size_t>(page.size);
        for (std::size_t i = first; i < all.size() && i < first + static_cast<std::size_t>(page.size); ++i)
            cJSON_AddItemToArray(list, make(all[i]));
    }

    // --- entries as the screens read them ---

    // Entries of a section whose `key` has the text `value`.
    int countWhere(const char* sectionName, const char* key, std::string_view value) const {
        int count = 0;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (textOf(item, key) == value) ++count;
        }
        return count;
    }

    cJSON* shopItem(const cJSON* shop) const {
        cJSON* item = cJSON_CreateObject();
        for (const char* key : {"shopId", "shopLogo", "shopName", "address", "tel", "lon", "lat"})
            copyMember(item, shop, key);
        cJSON_AddNumberToObject(item, "pingTotal", countWhere("shares", "shopId", textOf(shop, "shopId")));
        copyMember(item, shop, "hotDegree");
        return item;
    }

    cJSON* shareRow(const cJSON* share) const {
        cJSON* item = cJSON_CreateObject();
        copyMember(item, share, "shopId", "fid");
        for (const char* key : {"tid", "pid", "smallAvatar", "author", "message", "timepast"})
            copyMember(item, share, key);
        cJSON_AddItemToObject(item, "thumbUrl", cJSON_Duplicate(arrayOfConst(share, "photos"), true));
        copyMember(item, share, "views");
        cJSON_AddNumberToObject(item, "replies", countWhere("comments", "tid", textOf(share, "tid")));
        return item;
    }

    static const cJSON* arrayOfConst(const cJSON* object, const char* key) {
        static cJSON* empty = cJSON_CreateArray();
        const cJSON* item = get(object, key);
        return cJSON_IsArray(item) ? item : empty;
    }

    std::vector<const cJSON*> shopsWhere(const std::function<bool(const cJSON*)>& keep) const {
        std::vector<const cJSON*> out;
        const cJSON* shop = nullptr;
        cJSON_ArrayForEach(shop, section("shops")) {
            if (keep(shop)) out.push_back(shop);
        }
        return out;
    }

    const cJSON* categoriesFor(std::string_view cityId) const {
        const cJSON* own = get(section("categoriesByCity"), std::string(cityId).c_str());
        return cJSON_IsArray(own) ? own : section("categories");
    }

    // --- gating ---

    // The account a gated request acts for, or nothing when its session does
    // not belong to the user id it names.
    cJSON* gatedAccount(const RecordedRequest& req, Gate gate) const {
        const char* idField = gate == Gate::UserId ? "userid" : gate == Gate::AuthorUid ? "authorUid" : "uid";
        const auto sid = req.field("sid");
        const auto userid = req.field(idField);
        if (!sid || !userid || sid->empty()) return nullptr;
        const auto session = sessions.find(*sid);
        if (session == sessions.end() || session->second != *userid) return nullptr;
        return accountByUserId(*userid);
    }

    // --- serving ---

    void record(RecordedRequest req) {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(req));
        changed.notify_all();
    }

    std::optional<Fault> takeFault(std::string_view key) {
        std::lock_guard lock(mutex);
        const auto found = faults.find(key);
        if (found == faults.end()) return std::nullopt;
        Fault fault = found->second;
        if (found->second.times > 0 && --found->second.times == 0) faults.erase(found);
        return fault;
    }

    // Waits until the delay passes, the held requests are released or the
    // service stops.
    void wait(const Fault& fault) {
        std::unique_lock lock(mutex);
        if (fault.kind == Fault::Kind::Hold) {
            ++held;
            changed.notify_all();
            const std::uint64_t generation = releaseGeneration;
            changed.wait(lock, [&] { return stopped.load() || releaseGeneration != generation; });
            --held;
        } else {
            changed.wait_for(lock, fault.delay, [&] { return stopped.load(); });
        }
    }

    std::string render(const cJSON* out) const {
        char* printed = cJSON_PrintUnformatted(out);
        std::string text = printed ? printed : "";
        cJSON_free(printed);
        replaceAll(text, "{base}", baseUrl());
        return text;
    }

    void serve(const httplib::Request& http, httplib::Response& res) {
        RecordedRequest req;
        req.method = http.method;
        req.path = http.path;
        req.body = http.body;
        req.fields = queryFields(http.target);
        const std::string formType = http.get_header_value("X-Community-Form-Type");
        req.contentType = formType.empty() ? http.get_header_value("Content-Type") : formType;
        if (auto boundary = multipartBoundary(req.contentType)) {
            FormBody form;
            if (parseMultipart(req.body, *boundary, form, &req.formError)) {
                req.fields.insert(req.fields.end(), form.fields.begin(), form.fields.end());
                req.files = std::move(form.files);
            }
        } else if (!req.body.empty()) {
            auto body = parseUrlEncoded(req.body);
            req.fields.insert(req.fields.end(), body.begin(), body.end());
        }

        if (req.path.rfind("/images/", 0) == 0) {
            req.key = "images";
            record(req);
            servePicture(req, http, res);
            return;
        }
        const std::string key = req.path.size() > 1 ? "URL_" + req.path.substr(1) : std::string();
        const auto endpoint = endpoints.find(key);
        if (endpoint == endpoints.end()) {
            record(req);
            res.status = 404;
            res.set_content(render(refuse("接口不存在").get()), kJsonType);
            return;
        }
        req.key = key;
        record(req);

        const std::optional<Fault> fault = takeFault(key);
        if (fault && (fault->kind == Fault::Kind::Delay || fault->kind == Fault::Kind::Hold)) {
            wait(*fault);
            if (stopped) return;
        }
        if (fault) {
            switch (fault->kind) {
                case Fault::Kind::Refuse: {
                    Json out(cJSON_CreateObject());
                    if (fault->codeAsText) {
                        cJSON_AddStringToObject(out.get(), "code", std::to_string(fault->code).c_str());
                    } else {
                        cJSON_AddNumberToObject(out.get(), "code", fault->code);
                    }
                    cJSON_AddStringToObject(out.get(), "message", fault->message.c_str());
                    res.set_content(render(out.get()), kJsonType);
                    return;
                }
                case Fault::Kind::NotJson: res.set_content(htmlPage(200, "Welcome"), kJsonType); return;
                case Fault::Kind::Empty: res.set_content(std::string(), kJsonType); return;
                case Fault::Kind::ServerError:
                    res.status = 500;
                    res.set_content(htmlPage(500, "Internal Server Error"), "text/html; charset=utf-8");
                    return;
                case Fault::Kind::Drop: dropConnection(http); return;
                default: break;
            }
        }

        Json out;
        if (req.formError.empty()) {
            std::lock_guard lock(mutex);
            cJSON* account = nullptr;
            if (endpoint->second.gate != Gate::None) account = gatedAccount(req, endpoint->second.gate);
            if (endpoint->second.gate != Gate::None && !account) {
                out = refuse(kPleaseLogin);
            } else {
                out = endpoint->second.handler(*this, req, account);
            }
        } else {
            res.status = 400;
            out = refuse("请求格式错误");
        }
        if (fault && fault->kind == Fault::Kind::CodeAsText) {
            const std::string code = textOf(out.get(), "code");
            setMember(out.get(), "code", cJSON_CreateString(code.c_str()));
        }
        std::string text = render(out.get());
        if (fault && fault->kind == Fault::Kind::Truncated) text.resize(text.size() / 2);
        res.set_content(text, kJsonType);
    }

    // The stored upload or generated picture at `name`, with its type.
    std::optional<std::pair<std::string, std::string>> pictureAt(const std::string& name) {
        std::lock_guard lock(mutex);
        if (name.rfind("uploads/", 0) == 0) {
            std::string id = name.substr(8);
            id = id.substr(0, id.find('.'));
            const auto upload = uploads.find(id);
            if (upload == uploads.end()) return std::nullopt;
            return std::make_pair(upload->second.bytes, upload->second.type);
        }
        const cJSON* picture = findBy("images", "name", name);
        if (!picture) return std::nullopt;
        auto cached = pictures.find(name);
        if (cached == pictures.end()) {
            std::string colour = textOf(picture, "color");
            if (!colour.empty() && colour.front() == '#') colour.erase(0, 1);
            const auto rgb = static_cast<std::uint32_t>(std::strtoul(colour.c_str(), nullptr, 16));
            const int width = static_cast<int>(numberOf(get(picture, "width")).value_or(1));
            const int height = static_cast<int>(numberOf(get(picture, "height")).value_or(1));
            cached = pictures.emplace(name, makeSolidPng(width, height, rgb)).first;
        }
        if (cached->second.empty()) return std::nullopt;
        return std::make_pair(cached->second, std::string("image/png"));
    }

    // Pictures take the faults that make sense for bytes: Delay, Hold, Drop,
    // Empty and Truncated as for endpoints; every other kind answers HTTP 500.
    void servePicture(const RecordedRequest& req, const httplib::Request& http, httplib::Response& res) {
        const std::optional<Fault> fault = takeFault("images");
        using K = Fault::Kind;
        const K kind = fault ? fault->kind : K::Delay;
        if (fault && (kind == K::Delay || kind == K::Hold)) {
            wait(*fault);
            if (stopped) return;
        } else if (fault && kind == K::Drop) {
            dropConnection(http);
            return;
        } else if (fault && kind != K::Empty && kind != K::Truncated) {
            res.status = 500;
            res.set_content(htmlPage(500, "Internal Server Error"), "text/html; charset=utf-8");
            return;
        }
        auto picture = pictureAt(req.path.substr(std::string("/images/").size()));
        if (!picture) {
            res.status = 404;
            res.set_content(htmlPage(404, "Not Found"), "text/html; charset=utf-8");
            return;
        }
        if (fault && kind == K::Empty) picture->first.clear();
        if (fault && kind == K::Truncated) picture->first.resize(picture->first.size() / 2);
        res.set_content(picture->first, picture->second);
    }

    void addEndpoints();
};

// --- endpoints ----------------------------------------------------------------

void CommunityService::Impl::addEndpoints() {
    using R = const RecordedRequest&;
    auto add = [this](const char* key, Gate gate, Handler handler) { endpoints[key] = {std::move(handler), gate}; };

    add("URL_getCityNumber", Gate::None, [](Impl& s, R, cJSON*) {
        Json out = ok();
        cJSON* list = cJSON_AddArrayToObject(out.get(), "cityList");
        const cJSON* city = nullptr;
        cJSON_ArrayForEach(city, s.section("cities")) {
            cJSON* entry = cJSON_CreateObject();
            for (const char* key : {"id", "cityNumber", "cityName", "cityChinaName"}) copyMember(entry, city, key);
            cJSON_AddItemToArray(list, entry);
        }
        return out;
    });

    add("URL_login", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string username = req.field("username").value_or("");
        const std::string password = req.field("password").value_or("");
        if (username.empty() || password.empty()) return refuse("请输入用户名和密码");
        const cJSON* account = s.findBy("accounts", "username", username);
        if (!account || textOf(account, "password").empty() || textOf(account, "password") != password)
            return refuse("用户名或密码错误");
        return s.loginReply(account, "登录成功");
    });

    add("URL_getCityNumberByCityName", Gate::None, [](Impl& s, R req, cJSON*) {
        std::string name = req.field("cityName").value_or("");
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "市") == 0) name.resize(name.size() - 3);
        const cJSON* city = name.empty() ? nullptr : s.findBy("cities", "cityChinaName", name);
        if (!city) return refuse("没有找到该城市");
        Json out = ok();
        copyMember(out.get(), city, "id", "cityId");
        copyMember(out.get(), city, "cityNumber");
        copyMember(out.get(), city, "cityChinaName", "cityName");
        return out;
    });

    add("URL_IP", Gate::None, [](Impl& s, R, cJSON*) {
        const cJSON* located = get(s.state.get(), "ipCity");
        if (!cJSON_IsObject(located)) return refuse("无法确定所在城市");
        Json out = ok();
        for (const char* key : {"cityId", "cityName", "cityNumber"}) copyMember(out.get(), located, key);
        return out;
    });

    add("URL_getCitiesByProvinceId", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string province = req.field("province").value_or("");
        if (province.empty() || !s.findBy("provinces", "id", province)) return refuse("省份不存在");
        Json out = ok();
        cJSON* list = cJSON_AddArrayToObject(out.get(), "city");
        const cJSON* city = nullptr;
        cJSON_ArrayForEach(city, s.section("cities")) {
            if (textOf(city, "provinceId") != province) continue;
            cJSON* entry = cJSON_CreateObject();
            copyMember(entry, city, "id");
            copyMember(entry, city, "cityChinaName", "name");
            copyMember(entry, city, "cityNumber");
            cJSON_AddItemToArray(list, entry);
        }
        return out;
    });

    add("URL_getCategory", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string cityId = req.field("cityId").value_or("");
        if (cityId.empty()) return refuse("缺少城市");
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "category", cJSON_Duplicate(s.categoriesFor(cityId), true));
        return out;
    });

    add("URL_searchStores", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 20);
        if (page.bad) return refuse(kBadPaging);
        const std::string cityNumber = req.field("cityNumber").value_or("");
        const std::string category = req.field("categoryId").value_or("0");
        const std::string keyWord = req.field("keyWord").value_or("");
        const std::string address = req.field("address").value_or("");
        const auto range = numberOf(req.field("range").value_or(""));
        const auto lon = numberOf(req.field("lon").value_or(""));
        const auto lat = numberOf(req.field("lat").value_or(""));
        const bool nearby = range && lon && lat;
        auto distanceTo = [&](const cJSON* shop) {
            return distanceMetres(*lat, *lon, numberOf(get(shop, "lat")).value_or(0),
                                  numberOf(get(shop, "lon")).value_or(0));
        };
        auto contains = [](const cJSON* shop, const std::string& text) {
            return textOf(shop, "shopName").find(text) != std::string::npos ||
                   textOf(shop, "address").find(text) != std::string::npos;
        };
        auto shops = s.shopsWhere([&](const cJSON* shop) {
            if (!cityNumber.empty() && textOf(shop, "cityNumber") != cityNumber) return false;
            if (!category.empty() && category != "0" && textOf(shop, "categoryId") != category) return false;
            if (!keyWord.empty() && !contains(shop, keyWord)) return false;
            if (!address.empty() && !contains(shop, address)) return false;
            return !nearby || distanceTo(shop) <= *range;
        });
        if (nearby)
            std::stable_sort(shops.begin(), shops.end(),
                             [&](const cJSON* a, const cJSON* b) { return distanceTo(a) < distanceTo(b); });
        Json out = ok();
        addPage(out.get(), shops, page, "item", [&](const cJSON* shop) { return s.shopItem(shop); });
        return out;
    });

    add("URL_getAroundPoint", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "page", "pageSize", 10);
        if (page.bad) return refuse(kBadPaging);
        const auto left = numberOf(req.field("leftDegrees").value_or(""));
        const auto right = numberOf(req.field("rightDegrees").value_or(""));
        const auto bottom = numberOf(req.field("bottomDegrees").value_or(""));
        const auto top = numberOf(req.field("topDegrees").value_or(""));
        if (!left || !right || !bottom || !top) return refuse("缺少地图范围");
        const std::string cityNumber = req.field("cityNumber").value_or("");
        auto shops = s.shopsWhere([&](const cJSON* shop) {
            if (!cityNumber.empty() && textOf(shop, "cityNumber") != cityNumber) return false;
            const double lon = numberOf(get(shop, "lon")).value_or(1000);
            const double lat = numberOf(get(shop, "lat")).value_or(1000);
            return lon >= *left && lon <= *right && lat >= *bottom && lat <= *top;
        });
        Json out = ok();
        addPage(out.get(), shops, page, "stores", [](const cJSON* shop) {
            cJSON* item = cJSON_CreateObject();
            copyMember(item, shop, "lon");
            copyMember(item, shop, "lat");
            copyMember(item, shop, "shopName", "storeName");
            copyMember(item, shop, "shopId", "storeId");
            return item;
        });
        return out;
    });

    add("URL_getDistrictsByCityId", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string city = req.field("city").value_or("");
        const cJSON* districts = city.empty() ? nullptr : get(s.section("districts"), city.c_str());
        if (!cJSON_IsObject(districts)) return refuse("城市不存在");
        Json out = ok();
        copyMember(out.get(), districts, "provinceName");
        copyMember(out.get(), districts, "cityName");
        cJSON_AddItemToObject(out.get(), "district", cJSON_Duplicate(arrayOfConst(districts, "district"), true));
        return out;
    });

    add("URL_createStore", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string name = req.field("storeName").value_or("");
        const std::string category = req.field("category").value_or("");
        const std::string district = req.field("district").value_or("");
        const std::string address = req.field("address").value_or("");
        const std::string cityNumber = req.field("cityNumber").value_or("");
        if (isBlank(name)) return refuse("请输入Corvane名称");
        if (category.empty()) return refuse("请选择所属行业");
        if (district.empty()) return refuse("请选择所在位置");
        if (isBlank(address)) return refuse("请输入地址");
        const cJSON* city = s.findBy("cities", "cityNumber", cityNumber);
        if (!city) return refuse("城市不存在");
        if (!findIn(s.categoriesFor(textOf(city, "id")), "categoryId", category)) return refuse("行业不存在");
        for (const cJSON* shop :
             s.shopsWhere([&](const cJSON* shop) { return textOf(shop, "cityNumber") == cityNumber; }))
            if (textOf(shop, "shopName") == name) return refuse("该Corvane已存在");

        cJSON* shop = cJSON_CreateObject();
        const double shopId = s.nextId("shops", "shopId", 100);
        cJSON_AddNumberToObject(shop, "shopId", shopId);
        cJSON_AddStringToObject(shop, "shopName", name.c_str());
        cJSON_AddStringToObject(shop, "shopLogo", "{base}/images/shop_default.png");
        cJSON_AddStringToObject(shop, "address", address.c_str());
        cJSON_AddStringToObject(shop, "tel", "");
        cJSON_AddNumberToObject(shop, "lon", numberOf(req.field("longitude").value_or("")).value_or(0));
        cJSON_AddNumberToObject(shop, "lat", numberOf(req.field("latitude").value_or("")).value_or(0));
        cJSON_AddNumberToObject(shop, "hotDegree", 0);
        cJSON_AddItemToObject(shop, "cityNumber", cJSON_Duplicate(get(city, "cityNumber"), true));
        cJSON_AddItemToObject(shop, "categoryId", numberOrText(category));
        cJSON_AddItemToObject(shop, "subCategoryId", numberOrText(req.field("categorySub").value_or("")));
        for (const char* key : {"province", "city", "district"})
            cJSON_AddStringToObject(shop, key, req.field(key).value_or("").c_str());
        cJSON_AddStringToObject(shop, "clientName", req.field("clientName").value_or("").c_str());
        copyMember(shop, account, "userid", "creatorUid");
        cJSON_AddItemToArray(s.section("shops"), shop);

        Json out = ok("创建成功");
        cJSON_AddNumberToObject(out.get(), "shopId", shopId);
        return out;
    });

    add("URL_getStoreDetail", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 10);
        if (page.bad) return refuse(kBadPaging);
        const std::string shopId = req.field("shopId").value_or("");
        const cJSON* shop = shopId.empty() ? nullptr : s.findBy("shops", "shopId", shopId);
        if (!shop) return refuse("Corvane不存在");
        Json out = ok();
        copyMember(out.get(), shop, "shopId");
        copyMember(out.get(), shop, "shopName", "storeName");
        for (const char* key : {"shopLogo", "address", "tel", "hotDegree"}) copyMember(out.get(), shop, key);
        std::vector<const cJSON*> shares;
        const cJSON* share = nullptr;
        cJSON_ArrayForEach(share, s.section("shares")) {
            if (textOf(share, "shopId") == shopId) shares.push_back(share);
        }
        addPage(out.get(), shares, page, "item", [&](const cJSON* entry) { return s.shareRow(entry); });
        return out;
    });

    add("URL_uploadImage", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const FilePart* file = nullptr;
        for (const auto& part : req.files)
            if (part.field == "file") {
                file = &part;
                break;
            }
        if (!file || file->bytes.empty()) return refuse("没有上传文件");
        const auto picture = sniffPicture(file->bytes);
        if (!picture) return refuse("图片格式错误");
        const double id = s.nextId("uploads", "id", 5000);
        const std::string idText = textOf(Json(cJSON_CreateNumber(id)).get());
        const std::string extension = picture->type == "image/png" ? "png" : "jpg";
        s.uploads[idText] = {file->bytes, picture->type};

        cJSON* data = cJSON_CreateObject();
        cJSON_AddNumberToObject(data, "id", id);
        cJSON_AddNumberToObject(data, "fileSize", static_cast<double>(file->bytes.size()));
        cJSON_AddStringToObject(data, "fileType", picture->type.c_str());
        cJSON_AddStringToObject(data, "fileName", (idText + "." + extension).c_str());
        cJSON_AddStringToObject(data, "fileUri", ("{base}/images/uploads/" + idText + "." + extension).c_str());
        cJSON_AddStringToObject(data, "origFileName", file->fileName.c_str());
        cJSON_AddNumberToObject(data, "width", picture->width);
        cJSON_AddNumberToObject(data, "height", picture->height);
        cJSON* kept = cJSON_Duplicate(data, true);
        copyMember(kept, account, "userid", "uid");
        cJSON_AddItemToArray(s.section("uploads"), kept);

        Json out = ok();
        cJSON_AddItemToObject(out.get(), "data", data);
        return out;
    });

    add("URL_publishShare", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string shopId = req.field("shopId").value_or("");
        const std::string content = req.field("content").value_or("");
        const cJSON* shop = shopId.empty() ? nullptr : s.findBy("shops", "shopId", shopId);
        if (!shop) return refuse("Corvane不存在");
        if (isBlank(content)) return refuse("请输入分享内容");
        const std::string imagesText = req.field("images").value_or("[]");
        Json images(cJSON_ParseWithLength(imagesText.data(), imagesText.size()));
        if (!cJSON_IsArray(images.get())) return refuse("图片列表格式错误");
        Json photos(cJSON_CreateArray());
        const cJSON* image = nullptr;
        cJSON_ArrayForEach(image, images.get()) {
            const cJSON* upload = s.findBy("uploads", "id", textOf(image, "id"));
            if (!upload || textOf(upload, "uid") != textOf(account, "userid")) return refuse("图片不存在");
            cJSON_AddItemToArray(photos.get(), cJSON_CreateString(textOf(upload, "fileUri").c_str()));
        }

        cJSON* share = cJSON_CreateObject();
        const double tid = s.nextId("shares", "tid", 1000);
        cJSON_AddNumberToObject(share, "tid", tid);
        cJSON_AddItemToObject(share, "shopId", cJSON_Duplicate(get(shop, "shopId"), true));
        cJSON_AddNumberToObject(share, "pid", s.nextId("shares", "pid", 9000));
        copyMember(share, account, "username", "author");
        copyMember(share, account, "userid", "authorUid");
        copyMember(share, account, "avatar", "smallAvatar");
        cJSON_AddStringToObject(share, "message", content.c_str());
        cJSON_AddStringToObject(share, "subject", req.field("subject").value_or("").c_str());
        const std::string now = nowText();
        cJSON_AddStringToObject(share, "createAt", now.c_str());
        cJSON_AddStringToObject(share, "timepast", "刚刚");
        cJSON_AddNumberToObject(share, "views", 0);
        cJSON_AddItemToObject(share, "photos", photos.release());
        cJSON* tagged = cJSON_AddArrayToObject(share, "taggedUids");
        for (const auto& uid : splitList(req.field("shareUid").value_or("")))
            cJSON_AddItemToArray(tagged, cJSON_CreateString(uid.c_str()));
        cJSON_AddStringToObject(share, "cityNumber", req.field("cityNumber").value_or("").c_str());
        cJSON_AddStringToObject(share, "clientName", req.field("clientName").value_or("").c_str());
        cJSON_InsertItemInArray(s.section("shares"), 0, share);

        Json out = ok("分享成功");
        cJSON_AddNumberToObject(out.get(), "tid", tid);
        return out;
    });

    add("URL_getMyInviteFriends", Gate::Uid, [](Impl&, R, cJSON* account) {
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "inviteList", cJSON_Duplicate(get(account, "inviteList"), true));
        return out;
    });

    add("URL_getShareDetail", Gate::None, [](Impl& s, R req, cJSON*) {
        const std::string tid = req.field("tid").value_or("");
        const auto shopId = req.field("shopId");
        const cJSON* share = tid.empty() ? nullptr : s.findBy("shares", "tid", tid);
        if (!share || (shopId && !shopId->empty() && textOf(share, "shopId") != *shopId)) return refuse("分享不存在");
        Json out = ok();
        cJSON* item = cJSON_AddObjectToObject(out.get(), "item");
        for (const char* key : {"tid", "shopId", "smallAvatar", "author", "createAt"}) copyMember(item, share, key);
        const cJSON* photos = arrayOfConst(share, "photos");
        cJSON_AddNumberToObject(item, "attachmentCount", cJSON_GetArraySize(photos));
        cJSON* thumbs = cJSON_AddArrayToObject(item, "pingThreadThumbs");
        const cJSON* photo = nullptr;
        cJSON_ArrayForEach(photo, photos) {
            cJSON* entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "imgMiddleUrl", textOf(photo).c_str());
            cJSON_AddItemToArray(thumbs, entry);
        }
        copyMember(item, share, "message");
        copyMember(item, share, "views");
        cJSON_AddNumberToObject(item, "replies", s.countWhere("comments", "tid", tid));
        return out;
    });

    add("URL_getComment", Gate::None, [](Impl& s, R req, cJSON*) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 10);
        if (page.bad) return refuse(kBadPaging);
        const std::string tid = req.field("tid").value_or("");
        if (tid.empty() || !s.findBy("shares", "tid", tid)) return refuse("分享不存在");
        std::vector<const cJSON*> comments;
        const cJSON* comment = nullptr;
        cJSON_ArrayForEach(comment, s.section("comments")) {
            if (textOf(comment, "tid") == tid) comments.push_back(comment);
        }
        Json out = ok();
        addPage(out.get(), comments, page, "item", [](const cJSON* entry) {
            cJSON* item = cJSON_CreateObject();
            for (const char* key : {"smallAvatar", "author", "message", "createdAt"}) copyMember(item, entry, key);
            return item;
        });
        return out;
    });

    add("URL_sendComment", Gate::Uid, [](Impl& s, R req, cJSON* account) {
        const std::string tid = req.field("tid").value_or("");
        const std::string content = req.field("content").value_or("");
        if (tid.empty() || !s.findBy("shares", "tid", tid)) return refuse("分享不存在");
        if (isBlank(content)) return refuse("请输入发表的评论");
        cJSON* comment = cJSON_CreateObject();
        cJSON_AddItemToObject(comment, "tid", numberOrText(tid));
        copyMember(comment, account, "username", "author");
        copyMember(comment, account, "userid", "authorUid");
        copyMember(comment, account, "avatar", "smallAvatar");
        cJSON_AddStringToObject(comment, "message", content.c_str());
        cJSON_AddStringToObject(comment, "createdAt", nowText().c_str());
        cJSON_AddStringToObject(comment, "clientName", req.field("clientName").value_or("").c_str());
        cJSON_InsertItemInArray(s.section("comments"), 0, comment);
        return ok("回复成功");
    });

    auto outsideLogin = [](const char* idKey, const char* idField, const char* nameField, const char* avatarField,
                           const char* prefix) {
        return [=](Impl& s, R req, cJSON*) {
            const std::string id = req.field(idField).value_or("");
            if (id.empty() || req.field("accessToken").value_or("").empty()) return refuse("授权信息不完整");
            cJSON* account = s.findBy("accounts", idKey, id);
            if (!account) {
                std::string name = req.field(nameField).value_or("");
                if (name.empty()) name = prefix + id;
                account = s.newAccount(name);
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
        if (isBlank(username)) return refuse("请输入用户名");
        if (password.size() < 6) return refuse("密码至少6位");
        if (email.find('@') == std::string::npos) return refuse("邮箱格式不正确");
        if (s.findBy("accounts", "username", username)) {
            Json out = refuse("用户名已存在");
            cJSON* suggestions = cJSON_AddArrayToObject(out.get(), "returnList");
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

    add("URL_BINDSTATUS", Gate::UserId, [](Impl&, R, cJSON* account) {
        Json out = ok();
        cJSON_AddNumberToObject(out.get(), "status", numberOf(get(account, "bindStatus")).value_or(0));
        cJSON_AddStringToObject(out.get(), "mobile", textOf(account, "mobile").c_str());
        return out;
    });

    auto clearBinding = [](cJSON* account) {
        setMember(account, "bindStatus", cJSON_CreateNumber(0));
        setMember(account, "mobile", cJSON_CreateString(""));
    };
    add("URL_DELETEBINDMOBILE", Gate::UserId, [clearBinding](Impl&, R, cJSON* account) {
        clearBinding(account);
        return ok("删除成功");
    });

    add("URL_SENDVERIFYCODE", Gate::UserId, [](Impl&, R req, cJSON* account) {
        const std::string mobile = req.field("mobile").value_or("");
        if (mobile.size() != 11 || mobile.find_first_not_of("0123456789") != std::string::npos)
            return refuse("手机号码格式不正确");
        setMember(account, "mobile", cJSON_CreateString(mobile.c_str()));
        setMember(account, "bindStatus", cJSON_CreateNumber(1));
        return ok("验证码已发送");
    });

    add("URL_VERIFYCODE", Gate::UserId, [](Impl& s, R req, cJSON* account) {
        if (numberOf(get(account, "bindStatus")).value_or(0) < 1 ||
            req.field("mobile").value_or("") != textOf(account, "mobile"))
            return refuse("请先获取验证码");
        if (req.field("code").value_or("") != textOf(s.state.get(), "verifyCode")) return refuse("验证码错误");
        setMember(account, "bindStatus", cJSON_CreateNumber(2));
        return ok("绑定成功");
    });

    add("URL_CANCLEBINDMOBILE", Gate::UserId, [clearBinding](Impl&, R req, cJSON* account) {
        if (numberOf(get(account, "bindStatus")).value_or(0) != 2 ||
            req.field("mobile").value_or("") != textOf(account, "mobile"))
            return refuse("手机号码不匹配");
        clearBinding(account);
        return ok("解除绑定成功");
    });

    add("URL_UPLOADPHONEBOOK", Gate::UserId, [](Impl&, R req, cJSON* account) {
        const std::string text = req.field("phonebook").value_or("");
        Json book(cJSON_ParseWithLength(text.data(), text.size()));
        if (!book) return refuse("通讯录格式错误");
        setMember(account, "uploadedPhonebook", book.release());
        return ok();
    });

    add("URL_getPhoneBook", Gate::Uid, [](Impl&, R req, cJSON* account) {
        const Page page = pageOf(req, "pageoffset", "hitperpage", 20);
        if (page.bad) return refuse(kBadPaging);
        std::vector<const cJSON*> entries;
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, get(account, "phonebook")) entries.push_back(entry);
        Json out = ok();
        addPage(out.get(), entries, page, "phonebook", [](const cJSON* e) { return cJSON_Duplicate(e, true); });
        return out;
    });

    // Invitations name entries of the account's own lists; anything else is
    // refused so that a client joining the wrong ids shows up.
    auto inviteFrom = [](const char* field, const char* list, const char* idKey, const char* sentList) {
        return [=](Impl&, R req, cJSON* account) {
            const auto ids = splitList(req.field(field).value_or(""));
            if (ids.empty()) return refuse("请选择要邀请的好友");
            for (const auto& id : ids) {
                bool known = false;
                const cJSON* entry = nullptr;
                cJSON_ArrayForEach(entry, get(account, list)) known = known || textOf(entry, idKey) == id;
                if (!known) return refuse("好友不存在");
            }
            cJSON* sent = arrayOf(account, sentList);
            for (const auto& id : ids) cJSON_AddItemToArray(sent, cJSON_CreateString(id.c_str()));
            return ok("邀请已发送");
        };
    };
    add("URL_invitePhoneBookUser", Gate::Uid, inviteFrom("mobile", "phonebook", "friendId", "smsInvitations"));

    add("URL_getFriends", Gate::UserId, [](Impl&, R, cJSON* account) {
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "friendinfo", cJSON_Duplicate(get(account, "friendinfo"), true));
        return out;
    });
    add("URL_invite", Gate::UserId, inviteFrom("friends", "friendinfo", "friendID", "invitations"));

    add("URL_advise_get", Gate::Uid, [](Impl&, R, cJSON* account) {
        const cJSON* posts = get(account, "feedback");
        if (cJSON_GetArraySize(posts) == 0) return reply(2002002, "暂无反馈");
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "posts", cJSON_Duplicate(posts, true));
        return out;
    });

    add("URL_advise", Gate::AuthorUid, [](Impl&, R req, cJSON* account) {
        const std::string content = req.field("content").value_or("");
        if (isBlank(content)) return refuse("请输入反馈内容");
        std::string author = req.field("author").value_or("");
        if (author.empty()) author = textOf(account, "username");
        cJSON* post = cJSON_CreateObject();
        cJSON_AddNumberToObject(post, "isMy", 1);
        cJSON_AddStringToObject(post, "author", author.c_str());
        cJSON_AddStringToObject(post, "createdAt", nowText().c_str());
        cJSON_AddStringToObject(post, "content", content.c_str());
        cJSON_AddItemToArray(arrayOf(account, "feedback"), post);
        return ok("提交成功");
    });

    add("URL_GetRecommonApp", Gate::None, [](Impl& s, R, cJSON*) {
        Json out = ok();
        cJSON_AddItemToObject(out.get(), "list", cJSON_Duplicate(s.section("apps"), true));
        return out;
    });
}

// --- public side ----------------------------------------------------------------

CommunityService::CommunityService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CommunityService::~CommunityService() { stop(); }

std::unique_ptr<CommunityService> CommunityService::start(const Options& options, std::string* error) {
    // The server library writes without MSG_NOSIGNAL: a client that hangs up
    // early must not end the process.
    signal(SIGPIPE, SIG_IGN);

    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (!impl->load(error)) return nullptr;
    impl->addEndpoints();

    Impl* raw = impl.get();
    // Multipart bodies are read as raw bytes by this service's own parser (which
    // keeps the field order), so the library must not take them apart first:
    // the type is put aside before the body is read.
    raw->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& headers = const_cast<httplib::Headers&>(req.headers);
        const auto type = headers.find("Content-Type");
        if (type != headers.end() && multipartBoundary(type->second)) {
            const std::string original = type->second;
            type->second = "application/octet-stream";
            headers.emplace("X-Community-Form-Type", original);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->serve(req, res); };
    raw->server.Get(R"(/.*)", handler);
    raw->server.Post(R"(/.*)", handler);
    raw->server.set_keep_alive_timeout(2);

    if (options.port == 0) {
        raw->port = raw->server.bind_to_any_port(options.host);
    } else {
        raw->port = raw->server.bind_to_port(options.host, options.port) ? options.port : -1;
    }
    if (raw->port <= 0) {
        if (error) *error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return nullptr;
    }
    raw->listenThread = std::thread([raw] {
        raw->server.listen_after_bind();
        raw->listenEnded = true;
    });
    // stop() only reaches a server whose accept loop runs; connections made
    // before then wait in the listen backlog.
    while (!raw->server.is_running() && !raw->listenEnded) std::this_thread::yield();
    return std::unique_ptr<CommunityService>(new CommunityService(std::move(impl)));
}

void CommunityService::stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->changed.notify_all();
    }
    impl_->server.stop();
    if (impl_->listenThread.joinable()) impl_->listenThread.join();
}

int CommunityService::port() const { return impl_->port; }
std::string CommunityService::host() const { return impl_->options.host; }
std::string CommunityService::baseUrl() const { return impl_->baseUrl(); }
std::string CommunityService::url(std::string_view key) const { return baseUrl() + pathForKey(key); }

const std::vector<std::string>& CommunityService::endpointKeys() { return kEndpointKeys; }

std::string CommunityService::pathForKey(std::string_view key) {
    if (std::find(kEndpointKeys.begin(), kEndpointKeys.end(), key) == kEndpointKeys.end()) return {};
    return "/" + std::string(key.substr(4));
}

std::string CommunityService::stringsOverlay() const {
    std::string out = "/* Community server addresses of the local community service. */\n";
    for (const auto& key : kEndpointKeys) out += "\"" + key + "\" = \"" + url(key) + "\";\n";
    return out;
}

bool CommunityService::writeStringsOverlay(const std::string& path, std::string* error) const {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << stringsOverlay();
        out.flush();
        if (!out) {
            if (error) *error = "cannot write " + temp;
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot rename " + temp + " to " + path;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::vector<RecordedRequest> CommunityService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> CommunityService::requests(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& req : impl_->recorded)
        if (req.key == key) out.push_back(req);
    return out;
}

std::size_t CommunityService::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

void CommunityService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

bool CommunityService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

std::size_t CommunityService::heldCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held;
}

bool CommunityService::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->held >= count; });
}

void CommunityService::setFault(std::string_view key, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[std::string(key)] = std::move(fault);
}

void CommunityService::clearFault(std::string_view key) {
    std::lock_guard lock(impl_->mutex);
    if (auto found = impl_->faults.find(key); found != impl_->faults.end()) impl_->faults.erase(found);
}

void CommunityService::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void CommunityService::releaseHeld() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releaseGeneration;
    impl_->changed.notify_all();
}

std::optional<Session> CommunityService::openSession(std::string_view username) {
    std::lock_guard lock(impl_->mutex);
    const cJSON* account = impl_->findBy("accounts", "username", username);
    if (!account) return std::nullopt;
    return impl_->newSession(account);
}

std::string CommunityService::stateJson(std::string_view section) const {
    std::lock_guard lock(impl_->mutex);
    const cJSON* item = section.empty() ? impl_->state.get() : get(impl_->state.get(), std::string(section).c_str());
    if (!item) return "null";
    return impl_->render(item);
}

std::string CommunityService::verifyCode() const {
    std::lock_guard lock(impl_->mutex);
    return textOf(impl_->state.get(), "verifyCode");
}

}  // namespace community
