/*
 * Holds the service's state and takes one HTTP request from its head to its reply. screen()
 * refuses requests by their head alone; serve() then gathers query and body fields into a
 * RecordedRequest, records it, applies a planned Fault, checks the Gate and runs the handler.
 * Handlers build a fresh cJSON reply under the one mutex, working on `state` in place, and
 * render() prints it after the lock is gone. Pictures take a side path through servePicture() and
 * pictureAt(), which draws outside the lock. load() and the registrars must run before requests
 * arrive, since lookups in `endpoints` take no lock.
 */
#pragma once
// Inside the local community service: the state every endpoint works on, the
// JSON helpers the endpoints share, and serving one request. Only the
// service's own files include this; the registrars of each domain
// (places, accounts, friends and feedback, shops and shares, pictures, the store's
// lookup) add their
// endpoints to `endpoints` before the service listens.

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/text.h"
#include "tools/community_service/bounded_server.h"
#include "tools/community_service/community_service.h"
#include "tools/community_service/fixtures.h"
#include "tools/community_service/images.h"
#include "tools/service_program/service_program.h"

#ifndef COMMUNITY_SEED_FIXTURES
// load() falls back to this file when the options give neither JSON nor a path. The default is
// relative to the working directory; a build can define another path.
#define COMMUNITY_SEED_FIXTURES "tools/community_service/fixtures/seed.json"
#endif

namespace community {

// render() yields UTF-8 text, so the type names that charset; the faults that send a broken body
// keep this type too.
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kPleaseLogin = "请先登录";
constexpr const char* kBadPaging = "分页参数错误";
constexpr const char* kBadRequest = "请求格式错误";
constexpr const char* kBadText = "请求中的文字不是有效的UTF-8编码";
constexpr const char* kBadMethod = "不支持该请求方法";
constexpr const char* kTooLarge = "请求内容过大";

// Everything of a request that becomes text in the state and in replies:
// the path, field names and values, file part names. File bytes are not text.
inline bool isValidText(const RecordedRequest& req) {
    // Parsing can succeed on bytes that are not UTF-8, so serve() calls this after the fields are
    // split and before a handler can store them.
    if (!platform::isValidUtf8(req.path)) return false;
    for (const auto& f : req.fields)
        if (!platform::isValidUtf8(f.name) || !platform::isValidUtf8(f.value)) return false;
    for (const auto& f : req.files)
        if (!platform::isValidUtf8(f.field) || !platform::isValidUtf8(f.fileName)) return false;
    return true;
}

// --- small JSON helpers -----------------------------------------------------

// A number when the text is one (ids sent as text are stored as numbers, as
// the fixtures keep them), else the text.
inline cJSON* numberOrText(const std::string& text) {
    // Digits alone make a number: "12" becomes 12, while "1.5" and "-3" stay text although they
    // are numeric.
    if (auto v = numberOf(text); v && text.find_first_not_of("0123456789") == std::string::npos)
        return cJSON_CreateNumber(*v);
    return cJSON_CreateString(text.c_str());
}

// Copies one member, under another name if `asKey` is given. A missing member becomes null, so the
// key is present in the reply either way. It adds without looking for an existing key, so use
// setMember() to replace one.
inline void copyMember(cJSON* to, const cJSON* from, const char* key, const char* asKey = nullptr) {
    const cJSON* item = get(from, key);
    cJSON_AddItemToObject(to, asKey ? asKey : key, item ? cJSON_Duplicate(item, true) : cJSON_CreateNull());
}

// Returns the array at `key`, putting an empty one there if the member is missing or of another
// type. The array belongs to `root`.
inline cJSON* arrayOf(cJSON* root, const char* key) {
    cJSON* item = get(root, key);
    if (!cJSON_IsArray(item)) {
        item = cJSON_CreateArray();
        // A wrong-typed member is replaced rather than joined by a second one, as cJSON would
        // accept two members with the same key.
        if (get(root, key)) {
            cJSON_ReplaceItemInObjectCaseSensitive(root, key, item);
        } else {
            cJSON_AddItemToObject(root, key, item);
        }
    }
    return item;
}

// Takes over `value`. The member it replaces is freed, so pointers into the old value must not be
// used afterwards.
inline void setMember(cJSON* object, const char* key, cJSON* value) {
    if (get(object, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(object, key, value);
    } else {
        cJSON_AddItemToObject(object, key, value);
    }
}

// Returns the first entry whose member, read as text, equals `value`, or null. Comparing text lets
// a stored number 12 match the field "12".
inline const cJSON* findIn(const cJSON* array, const char* key, std::string_view value) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (textOf(item, key) == value) return item;
    }
    return nullptr;
}

// Empty text counts as blank too.
inline bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Splits at commas, trims spaces and drops empty pieces, so " a, ,b" gives "a" and "b".
inline std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        // After the last comma the rest is set to empty, which is what ends the loop.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
    }
    return out;
}

// Gives the local time as 19 characters, such as "2000-01-31 08:05:00", which fits the buffer.
// localtime_r fills a struct of the caller, so threads do not share one.
inline std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

// Great-circle distance by the haversine formula, with arguments in degrees. One degree of
// latitude comes to about 111195 metres (6371000 times pi / 180).
inline double distanceMetres(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRadius = 6371000.0;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    // `a` is the square of half the straight chord between the points on a sphere of radius 1; it
    // is 0 for equal points.
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Starts a reply with "code" and "message"; the message is present even when empty. Handlers add
// their own members to the object.
inline Json reply(int code, const std::string& message = {}) {
    Json out(cJSON_CreateObject());
    cJSON_AddNumberToObject(out.get(), "code", code);
    cJSON_AddStringToObject(out.get(), "message", message.c_str());
    return out;
}

// Code 1 means done and code 0 refused. Neither touches the HTTP status, so a refusal by a handler
// still goes out as a normal HTTP reply.
inline Json ok(const std::string& message = {}) { return reply(1, message); }
inline Json refuse(const std::string& message) { return reply(0, message); }

inline void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would find a match forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

inline std::string htmlPage(int status, const char* title) {
    return "<html><head><title>" + std::to_string(status) + " " + title + "</title></head><body><h1>" + title +
           "</h1></body></html>";
}

// "application/x-www-form-urlencoded", with or without parameters.
inline bool isUrlEncodedType(std::string_view type) {
    constexpr std::string_view kType = "application/x-www-form-urlencoded";
    if (type.size() < kType.size()) return false;
    // Just the incoming side is lowered, because `kType` is lower case already.
    for (std::size_t i = 0; i < kType.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != kType[i]) return false;
    // The name must end here or be followed by a parameter, so a longer type that merely starts
    // the same is not taken for a form.
    return type.size() == kType.size() || type[kType.size()] == ';' || type[kType.size()] == ' ';
}

// The community's mobile web site (MOBILE_SITE), which the recommended-apps
// screen shows: one page naming the site and the apps it recommends.
inline constexpr const char* kMobileSitePath = "/m/";
inline std::string mobileSitePage() {
    return "<html><head><meta charset=\"utf-8\"><title>Corvane手机版</title></head><body>"
           "<h1>Corvane手机版</h1><p>推荐应用：Corvane、Vaspo社区</p></body></html>";
}

// The query part of a target, in order.
inline std::vector<FormField> queryFields(const std::string& target) {
    // Without a question mark there are no fields; with one as the last character, empty text is
    // parsed.
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) return {};
    return parseUrlEncoded(std::string_view(target).substr(mark + 1));
}

// Shuts down the connection a request came in on, so the client gets no
// reply at all. The server library does not hand out its sockets; the
// connection is found by its two port numbers among the process's sockets.
inline void dropConnection(const httplib::Request& req) {
    // The scan needs an upper end for descriptor numbers: the process's own limit, held to 65536,
    // or 4096 when the limit is unlimited or cannot be read.
    struct rlimit limit {};
    int maxFd = 4096;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    for (int fd = 0; fd < maxFd; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        // Fails for numbers that are not open and for files that are not sockets, which are passed
        // over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (local.ss_family != AF_INET) continue;
        // Listening sockets have no peer and are skipped here.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        // The socket addresses hold ports in network byte order, the request in host order, hence
        // ntohs.
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port) {
            // The descriptor is shut down but not closed, because the server library still owns
            // it. Closing it here would free the number for another connection while the library
            // goes on using it.
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// Says which field names the user a request acts for: "uid", "userid" or "authorUid". None skips
// the session check.
enum class Gate { None, Uid, UserId, AuthorUid };

// --- the service ------------------------------------------------------------

struct CommunityService::Impl {
    using Handler = std::function<Json(Impl&, const RecordedRequest&, cJSON* account)>;
    // A handler together with the gate that serve() checks before running it.
    struct Endpoint {
        Handler handler;
        Gate gate = Gate::None;
    };
    // The type is kept beside the bytes because an upload may be a JPEG, while generated pictures
    // are PNG throughout.
    struct Upload {
        std::string bytes;
        std::string type;
    };

    Options options;
    BoundedServer server;
    std::thread listenThread;
    int port = 0;
    // Atomic because serve() and servePicture() read it without the mutex after a wait.
    std::atomic<bool> stopped{false};
    std::atomic<bool> listenEnded{false};

    mutable std::mutex mutex;  // guards everything below
    // Signals a new record and a request that starts to be held, and ends the waits in wait().
    std::condition_variable changed;
    Json state;
    std::map<std::string, std::string> sessions;  // sid -> userid text
    std::map<std::string, Upload> uploads;        // upload id -> bytes
    // An empty value means the drawing failed; pictureAt() then answers "not found" without
    // drawing again.
    std::map<std::string, std::string> pictures;  // generated PNGs by name
    // The newest requests, within the record's count and byte limits.
    std::deque<RecordedRequest> recorded;
    // Must stay the sum of bytesOf() over `recorded`, so each push and pop has to change both.
    std::size_t recordedBytes = 0;
    std::size_t recordedSinceClear = 0;  // counts the dropped ones too
    // std::less<> lets takeFault() look up a string_view without building a string.
    std::map<std::string, Fault, std::less<>> faults;
    // Requests now waiting in a Hold fault.
    std::size_t held = 0;
    // A held request remembers this number and goes on once it differs, so a release frees those
    // already waiting but not those held later.
    std::uint64_t releaseGeneration = 0;
    std::mt19937_64 random{std::random_device{}()};

    // The key is "URL_" plus the path without its leading slash, so "/login" is found as
    // "URL_login".
    std::map<std::string, Endpoint, std::less<>> endpoints;

    std::string baseUrl() const { return localservice::httpBase(options.host, port); }

    // --- fixtures ---

    // Judged as the tile service judges them (fixtures.h); what is left to
    // do here is filling in the sections they leave out.
    bool load(std::string* error) {
        // JSON given in the options wins over a path, and a path over the seed file.
        Json root =
            options.fixturesJson.empty()
                ? readFixtures(options.fixturesPath.empty() ? COMMUNITY_SEED_FIXTURES : options.fixturesPath, error)
                : judgeFixtures(options.fixturesJson, "the fixtures", error);
        if (!root) return false;
        // With each of these lists in place, handlers can walk or extend a section without first
        // checking that it exists.
        for (const char* section : kFixtureLists) arrayOf(root.get(), section);
        for (const char* section : {"categoriesByCity", "districts"}) {
            // These two are looked up by city id, so their empty form is an object, not an array.
            if (!get(root.get(), section)) setMember(root.get(), section, cJSON_CreateObject());
        }
        cJSON* account = nullptr;
        cJSON_ArrayForEach(account, get(root.get(), "accounts")) {
            for (const char* list : {"inviteList", "friendinfo", "phonebook", "feedback"}) arrayOf(account, list);
            // An account with a fixed "sid" is logged in from the start, so its session works
            // without a login request.
            const std::string sid = textOf(account, "sid");
            if (!sid.empty()) sessions[sid] = textOf(account, "userid");
        }
        if (textOf(root.get(), "verifyCode").empty()) setMember(root.get(), "verifyCode", cJSON_CreateString("246810"));
        // The tree moves into `state` last, when all defaults are filled in; a failed read has
        // returned earlier and left the state alone.
        state = std::move(root);
        return true;
    }

    // The pointer leads into the live state, so it may be used only while the mutex is held.
    cJSON* section(const char* name) const { return get(state.get(), name); }

    // Returns the first match as a writable entry of the state, so a handler can change it in
    // place; null when nothing matches.
    cJSON* findBy(const char* sectionName, const char* key, std::string_view value) const {
        cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (textOf(item, key) == value) return item;
        }
        return nullptr;
    }

    cJSON* accountByUserId(std::string_view userid) const { return findBy("accounts", "userid", userid); }

    // Finds the highest numeric id, at least `floor`, and adds one: floor 5000 and ids 5001 and
    // 5007 give 5008. Nothing is reserved, so the new entry must be added under the same lock.
    double nextId(const char* sectionName, const char* key, double floor) const {
        double highest = floor;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (auto v = numberOf(get(item, key))) highest = std::max(highest, *v);
        }
        return highest + 1;
    }

    // Opens a session for the account and returns its id with the user id.
    Session newSession(const cJSON* account) {
        // An account's fixed "sid" is used again at each login, so earlier sessions and new ones
        // share it.
        std::string sid = textOf(account, "sid");
        if (sid.empty()) {
            // Two 64-bit values print as 16 hex digits each, and the 33rd byte holds the end of
            // the string.
            char buffer[33];
            std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(random()),
                          static_cast<unsigned long long>(random()));
            sid = buffer;
        }
        const std::string userid = textOf(account, "userid");
        // Other sessions of the same user are left in place, so a second login does not end the
        // first.
        sessions[sid] = userid;
        return {sid, userid};
    }

    // Opens the session and answers with what later gated requests must send back: the session id
    // and the user id.
    Json loginReply(const cJSON* account, const char* message) {
        const Session session = newSession(account);
        Json out = ok(message);
        cJSON_AddStringToObject(out.get(), "sid", session.sid.c_str());
        copyMember(out.get(), account, "userid");
        return out;
    }

    // Adds an account to the state, which owns it; the returned pointer lets the caller fill in
    // more.
    cJSON* newAccount(const std::string& username) {
        cJSON* account = cJSON_CreateObject();
        cJSON_AddNumberToObject(account, "userid", nextId("accounts", "userid", 10000));
        cJSON_AddStringToObject(account, "username", username.c_str());
        // "{base}" is kept as written in the state and turned into the service's address by
        // render(), so the state does not depend on the port.
        cJSON_AddStringToObject(account, "avatar", "{base}/images/avatar_default.png");
        // The same four lists that load() ensures for fixture accounts, so handlers find them on
        // new accounts too.
        for (const char* list : {"inviteList", "friendinfo", "phonebook", "feedback"})
            cJSON_AddItemToObject(account, list, cJSON_CreateArray());
        cJSON_AddItemToArray(section("accounts"), account);
        return account;
    }

    // --- paging ---

    struct Page {
        // Pages count from 1. When `bad` is set, the caller refuses the request and does not use
        // the numbers.
        int number = 1;
        int size = 20;
        bool bad = false;
    };

    // Reads page number and size. A missing field keeps its default, but a present one must be a
    // whole number from 1 to 100000: "0", "2.5" and "abc" each set `bad`.
    static Page pageOf(const RecordedRequest& req, const char* numberKey, const char* sizeKey, int defaultSize) {
        Page page;
        page.size = defaultSize;
        auto read = [&](const char* key, int& into) {
            const auto value = req.field(key);
            if (!value) return;
            const auto number = numberOf(*value);
            // Besides judging the page, the upper bound makes the cast to int below fit.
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
        // The total counts all matches, not just this page, so a client can tell how many pages
        // there are.
        cJSON_AddNumberToObject(out, "totalNum", static_cast<double>(all.size()));
        cJSON* list = cJSON_AddArrayToObject(out, listKey);
        // Page 3 of size 20 starts at index 40. The factors are widened first because 99999 times
        // 100000 does not fit an int.
        const std::size_t first = static_cast<std::size_t>(page.number - 1) * static_cast<std::size_t>(page.size);
        // A page past the end runs no round and leaves an empty list.
        for (std::size_t i = first; i < all.size() && i < first + static_cast<std::size_t>(page.size); ++i)
            cJSON_AddItemToArray(list, make(all[i]));
    }

    // --- entries as the screens read them ---

    // Entries of a section whose `key` has the text `value`.
    int countWhere(const char* sectionName, const char* key, std::string_view value) const {
        // Walks the whole section at each call, so a count always agrees with the entries that are
        // there.
        int count = 0;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section(sectionName)) {
            if (textOf(item, key) == value) ++count;
        }
        return count;
    }

    // Builds a shop as the lists show it. "pingTotal" is counted from the shares, so a new share
    // shows up without a stored counter to keep in step.
    cJSON* shopItem(const cJSON* shop) const {
        cJSON* item = cJSON_CreateObject();
        for (const char* key : {"shopId", "shopLogo", "shopName", "address", "tel", "lon", "lat"})
            copyMember(item, shop, key);
        cJSON_AddNumberToObject(item, "pingTotal", countWhere("shares", "shopId", textOf(shop, "shopId")));
        copyMember(item, shop, "hotDegree");
        return item;
    }

    // Builds a share as the lists show it: "shopId" goes out as "fid", the photos as "thumbUrl",
    // and the replies are counted from the comments.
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

    // Returns the member if it is an array, else one shared empty array. That array lives as long
    // as the process: callers must not change it, free it or hang it into a reply, only read or
    // duplicate it.
    static const cJSON* arrayOfConst(const cJSON* object, const char* key) {
        static cJSON* empty = cJSON_CreateArray();
        const cJSON* item = get(object, key);
        return cJSON_IsArray(item) ? item : empty;
    }

    // The result points into the state in the section's order, so it is good only under the lock
    // and until shops change.
    std::vector<const cJSON*> shopsWhere(const std::function<bool(const cJSON*)>& keep) const {
        std::vector<const cJSON*> out;
        const cJSON* shop = nullptr;
        cJSON_ArrayForEach(shop, section("shops")) {
            if (keep(shop)) out.push_back(shop);
        }
        return out;
    }

    // A city with a list of its own gets that list instead of the common one, not in addition to
    // it; an empty list of its own counts as well.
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
        // A missing field or an empty session id ends here, which serve() answers with the request
        // to log in.
        if (!sid || !userid || sid->empty()) return nullptr;
        const auto session = sessions.find(*sid);
        // A known session is not enough: it must belong to the user named in the request, so one
        // user's session cannot be used with another user's id.
        if (session == sessions.end() || session->second != *userid) return nullptr;
        return accountByUserId(*userid);
    }

    // --- serving ---

    // What a recorded request really holds: its record, every text's own
    // allocation (short texts live inside their record) and the lists' room.
    static std::size_t bytesOf(const RecordedRequest& req) {
        // Up to 15 characters fit inside the string object of libstdc++, which the record's own
        // size already covers. A longer one has a block of its own, with one byte more for the
        // terminator.
        auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
        // Capacities are counted rather than sizes, since they are what the memory really costs.
        std::size_t bytes = sizeof req + text(req.key) + text(req.method) + text(req.path) + text(req.contentType) +
                            text(req.body) + text(req.formError) + req.fields.capacity() * sizeof(FormField) +
                            req.files.capacity() * sizeof(FilePart);
        for (const auto& f : req.fields) bytes += text(f.name) + text(f.value);
        for (const auto& f : req.files) bytes += text(f.field) + text(f.fileName) + text(f.contentType) + text(f.bytes);
        return bytes;
    }

    // Keeps the request in the record. A refused request (answered with an
    // HTTP error) keeps its fields but not its body and file parts; the
    // oldest requests go once the record holds too many or too many bytes.
    void record(RecordedRequest req, bool refused = false) {
        if (refused) {
            req.body.clear();
            // clear() alone keeps the buffer, and bytesOf() would go on counting it.
            req.body.shrink_to_fit();
            req.files.clear();
        }
        std::lock_guard lock(mutex);
        // The size is taken before the request is moved into the deque, as a moved-from request no
        // longer has its texts.
        recordedBytes += bytesOf(req);
        recorded.push_back(std::move(req));
        ++recordedSinceClear;
        // Drops from the front until both limits hold. A single request above the byte limit drops
        // out itself and leaves the record empty.
        while (!recorded.empty() &&
               (recorded.size() > options.recordLimit || recordedBytes > options.recordBytesLimit)) {
            recordedBytes -= bytesOf(recorded.front());
            recorded.pop_front();
        }
        // Wakes waiters that look for a certain request; the ones in wait() check their condition
        // and sleep on.
        changed.notify_all();
    }

    // The service's error reply with an HTTP status.
    void refuseWith(httplib::Response& res, int status, const char* message) {
        // Sets status and body but writes no record; callers call record() first.
        res.status = status;
        res.set_content(render(refuse(message).get()), kJsonType);
    }

    // Returns the fault planned for a key and uses up one of its times. With `times` at 2 it
    // strikes twice and is then erased; at 0 it stays until something else removes it.
    std::optional<Fault> takeFault(std::string_view key) {
        std::lock_guard lock(mutex);
        const auto found = faults.find(key);
        if (found == faults.end()) return std::nullopt;
        // The copy comes first because erase() below destroys the entry.
        Fault fault = found->second;
        if (found->second.times > 0 && --found->second.times == 0) faults.erase(found);
        return fault;
    }

    // Waits until the delay passes, the held requests are released or the
    // service stops.
    void wait(const Fault& fault) {
        // The condition variable gives up the mutex while it sleeps, so other requests are served
        // in the meantime.
        std::unique_lock lock(mutex);
        if (fault.kind == Fault::Kind::Hold) {
            // Counted and announced before sleeping, so someone waiting on `changed` can see that
            // a request is now held.
            ++held;
            changed.notify_all();
            // Read under the lock that the wait gives up, so a release cannot slip in between
            // unnoticed.
            const std::uint64_t generation = releaseGeneration;
            changed.wait(lock, [&] { return stopped.load() || releaseGeneration != generation; });
            --held;
        } else {
            // The condition keeps the delay going through other notifications, such as each new
            // record; a stop ends it early.
            changed.wait_for(lock, fault.delay, [&] { return stopped.load(); });
        }
    }

    // Prints a reply as compact JSON and fills in the service's address. If printing fails the
    // text is empty.
    std::string render(const cJSON* out) const {
        char* printed = cJSON_PrintUnformatted(out);
        std::string text = printed ? printed : "";
        cJSON_free(printed);
        // Replacing in the finished text reaches "{base}" at any depth of the reply, so handlers
        // can copy stored addresses unchanged.
        replaceAll(text, "{base}", baseUrl());
        return text;
    }

    // The endpoint key of a path: "URL_login" for "/login", "images" below
    // "/images/", empty for anything else.
    std::string keyFor(const std::string& path) const {
        // rfind with position 0 tests the start of the path alone.
        if (path.rfind("/images/", 0) == 0) return "images";
        const std::string key = path.size() > 1 ? "URL_" + path.substr(1) : std::string();
        // Requests refused early are recorded under the endpoint they aimed at, or under an empty
        // key when there is none.
        return endpoints.count(key) ? key : std::string();
    }

    // Looks at a request once its head is read, before its body is: false
    // when it is refused here (the reply is set, the body is never read).
    bool screen(const httplib::Request& http, httplib::Response& res) {
        // Judges the method and the declared body size. Passing it means the body is read and
        // serve() follows.
        const bool knownMethod = http.method == "GET" || http.method == "POST" || http.method == "HEAD";
        const std::string length = http.get_header_value("Content-Length");
        unsigned long long declared = 0;
        // Text that is no number leaves an error other than out of range, so it does not count as
        // too large here.
        const auto parsed = std::from_chars(length.data(), length.data() + length.size(), declared);
        // A length too large for the type is too large for the service too.
        const bool tooLarge = !length.empty() && (parsed.ec == std::errc::result_out_of_range ||
                                                  (parsed.ec == std::errc() && declared > options.maxBodyBytes));
        // Two lengths that disagree leave it open where the body ends.
        bool lengthsDisagree = false;
        // Each value is compared with the first one, so a length repeated with the same text
        // passes.
        for (auto [at, end] = http.headers.equal_range("Content-Length"); at != end; ++at)
            lengthsDisagree = lengthsDisagree || at->second != length;
        if (lengthsDisagree) {
            // The record is built from the head alone: the query fields are known, the body is
            // not.
            RecordedRequest req;
            req.method = http.method;
            req.path = http.path;
            req.key = keyFor(http.path);
            req.fields = queryFields(http.target);
            req.formError = kBadRequest;
            record(std::move(req), true);
            refuseWith(res, 400, kBadRequest);
            // The unread body is still on the connection and would be taken for the next request,
            // so the connection must end with this reply.
            res.set_header("Connection", "close");
            BoundedServer::closeAfterReply();
            return false;
        }
        if (!knownMethod || tooLarge) {
            RecordedRequest req;
            req.method = http.method;
            req.path = http.path;
            req.key = keyFor(http.path);
            req.contentType = http.get_header_value("Content-Type");
            req.fields = queryFields(http.target);
            // The method is judged first: an unknown one with an oversized body gets 405, not 413.
            req.formError = knownMethod ? kTooLarge : kBadMethod;
            record(std::move(req), true);
            // HTTP requires a 405 reply to list the methods that are allowed.
            if (!knownMethod) res.set_header("Allow", "GET, HEAD, POST");
            refuseWith(res, knownMethod ? 413 : 405, knownMethod ? kTooLarge : kBadMethod);
            res.set_header("Connection", "close");
            BoundedServer::closeAfterReply();
            return false;
        }
        // Form bodies are read as raw bytes by this service's own parsers
        // (which keep the field order and bound the number of fields), so the
        // library must not take them apart first, nor apply its own much
        // smaller limit to URL-encoded ones: the type is put aside before the
        // body is read.
        auto& headers = const_cast<httplib::Headers&>(http.headers);
        const auto type = headers.find("Content-Type");
        // Other types are left as they are, since the library does not take such bodies apart.
        if (type != headers.end() && (multipartBoundary(type->second) || isUrlEncodedType(type->second))) {
            // Copied before the value is overwritten; serve() reads it back from the added header
            // to choose its parser.
            const std::string original = type->second;
            type->second = "application/octet-stream";
            headers.emplace("X-Community-Form-Type", original);
        }
        return true;
    }

    // Answers one request whose body has been read. The order matters: fields are parsed and
    // checked, the request is recorded, a fault is taken, and only then does the handler change
    // state. So refused and failing requests still show up in the record.
    void serve(const httplib::Request& http, httplib::Response& res) {
        RecordedRequest req;
        req.method = http.method;
        req.path = http.path;
        req.body = http.body;
        // Query fields come first and body fields are appended behind them, so the list keeps the
        // order in which the client sent them.
        req.fields = queryFields(http.target);
        const std::string formType = http.get_header_value("X-Community-Form-Type");
        req.contentType = formType.empty() ? http.get_header_value("Content-Type") : formType;
        bool tooManyFields = false;
        if (auto boundary = multipartBoundary(req.contentType)) {
            FormBody form;
            // The parser may add as many fields as the query left free. The inner min keeps the
            // unsigned subtraction from wrapping when the query alone reaches the limit; the rest
            // is then 0.
            if (parseMultipart(req.body, *boundary, form, &req.formError,
                               kMaxFormFields - std::min(kMaxFormFields, req.fields.size()))) {
                req.fields.insert(req.fields.end(), std::make_move_iterator(form.fields.begin()),
                                  std::make_move_iterator(form.fields.end()));
                req.files = std::move(form.files);
            }
            // Too many parts is answered as too large below; other form errors stay in `formError`
            // and lead to a 400 later.
            tooManyFields = req.formError == kTooManyParts;
        } else if (!req.body.empty()) {
            // A body that is not multipart is read as URL-encoded whatever type it names.
            auto body =
                parseUrlEncoded(req.body, kMaxFormFields - std::min(kMaxFormFields, req.fields.size()), &tooManyFields);
            req.fields.insert(req.fields.end(), std::make_move_iterator(body.begin()),
                              std::make_move_iterator(body.end()));
        }
        if (tooManyFields) {
            req.key = keyFor(req.path);
            req.formError = kTooLarge;
            record(std::move(req), true);
            refuseWith(res, 413, kTooLarge);
            return;
        }

        if (!isValidText(req)) {
            // The key is normally set further down, so it is filled in here for the record.
            req.key = keyFor(req.path);
            record(std::move(req), true);
            refuseWith(res, 400, kBadText);
            return;
        }

        // Pictures and the mobile site are served before the endpoint table is asked, because they
        // have no entry in it.
        if (req.path.rfind("/images/", 0) == 0) {
            req.key = "images";
            // Passes a copy, since the request is still needed to serve the picture.
            record(req);
            servePicture(req, http, res);
            return;
        }
        if (req.path == kMobileSitePath) {
            req.key = "mobile site";
            record(req);
            res.set_content(mobileSitePage(), "text/html; charset=utf-8");
            return;
        }
        // Builds the key as keyFor() does, but keeps the iterator, which the gate and the handler
        // are read from later.
        const std::string key = req.path.size() > 1 ? "URL_" + req.path.substr(1) : std::string();
        const auto endpoint = endpoints.find(key);
        if (endpoint == endpoints.end()) {
            req.key.clear();
            record(std::move(req), true);
            refuseWith(res, 404, "接口不存在");
            return;
        }
        req.key = key;
        // A broken form is recorded as refused, without body and files, yet goes on from here so
        // that a planned fault can still strike it.
        record(req, !req.formError.empty());

        const std::optional<Fault> fault = takeFault(key);
        if (fault && (fault->kind == Fault::Kind::Delay || fault->kind == Fault::Kind::Hold)) {
            wait(*fault);
            // The wait may have ended because the service stops; then nothing is handled and the
            // state stays as it was.
            if (stopped) return;
        }
        // The kinds that return from this switch replace the whole reply, so the handler does not
        // run and the state does not change. The others go on to the handler.
        if (fault) {
            switch (fault->kind) {
                case Fault::Kind::Refuse: {
                    Json out(cJSON_CreateObject());
                    // Lets a test see how a client takes a code sent as text, such as "0" in place
                    // of 0.
                    if (fault->codeAsText) {
                        cJSON_AddStringToObject(out.get(), "code", std::to_string(fault->code).c_str());
                    } else {
                        cJSON_AddNumberToObject(out.get(), "code", fault->code);
                    }
                    cJSON_AddStringToObject(out.get(), "message", fault->message.c_str());
                    res.set_content(render(out.get()), kJsonType);
                    return;
                }
                // Sends an HTML page with status 200 and the JSON type, so only parsing the body
                // shows that it is no JSON.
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
            // Held through the gate and the handler, so a handler sees and changes the state
            // undisturbed. It must not call record(), takeFault() or wait(), which lock the same
            // mutex and would never return.
            std::lock_guard lock(mutex);
            cJSON* account = nullptr;
            // The account stays valid for the handler because no one else can change the state
            // under this lock.
            if (endpoint->second.gate != Gate::None) account = gatedAccount(req, endpoint->second.gate);
            if (endpoint->second.gate != Gate::None && !account) {
                out = refuse(kPleaseLogin);
            } else {
                out = endpoint->second.handler(*this, req, account);
            }
        } else {
            res.status = 400;
            out = refuse(kBadRequest);
        }
        if (fault && fault->kind == Fault::Kind::CodeAsText) {
            // Changes the finished reply, so the handler has done its work and 1 merely goes out
            // as "1".
            const std::string code = textOf(out.get(), "code");
            setMember(out.get(), "code", cJSON_CreateString(code.c_str()));
        }
        // The lock is already released here, so a reply must not share nodes with the state;
        // handlers duplicate what they take from it.
        std::string text = render(out.get());
        // Cuts after replacing "{base}", so half of what would really be sent remains.
        if (fault && fault->kind == Fault::Kind::Truncated) text.resize(text.size() / 2);
        res.set_content(text, kJsonType);
    }

    // The stored upload or generated picture at `name`, with its type. A
    // picture of the fixtures' "images" (its size, colour and an optional
    // "caption") or a shop's own logo, "shop_<shopId>.png" with the shop's
    // name, is drawn at its first request, without the lock, and kept.
    std::optional<std::pair<std::string, std::string>> pictureAt(const std::string& name) {
        struct Order {
            int width = 1, height = 1;
            std::uint32_t rgb = 0;
            std::string caption;
        } order;
        {
            std::lock_guard lock(mutex);
            // For "uploads/5001.png" the prefix takes 8 characters and the cut at the dot leaves
            // "5001", the key the upload endpoint stored.
            if (name.rfind("uploads/", 0) == 0) {
                std::string id = name.substr(8);
                id = id.substr(0, id.find('.'));
                const auto upload = uploads.find(id);
                if (upload == uploads.end()) return std::nullopt;
                // The bytes are copied, because the lock ends with this return.
                return std::make_pair(upload->second.bytes, upload->second.type);
            }
            if (const auto cached = pictures.find(name); cached != pictures.end()) {
                if (cached->second.empty()) return std::nullopt;
                return std::make_pair(cached->second, std::string("image/png"));
            }
            // A fixture picture comes before a shop logo, so the fixtures can give a shop a
            // picture of their own by using the logo's name.
            if (const cJSON* picture = findBy("images", "name", name)) {
                std::string colour = textOf(picture, "color");
                if (!colour.empty() && colour.front() == '#') colour.erase(0, 1);
                // "#ff8000" loses its sign and is read as 0xff8000. Text that does not start with
                // a hex digit gives 0, which is black.
                order.rgb = static_cast<std::uint32_t>(std::strtoul(colour.c_str(), nullptr, 16));
                order.width = static_cast<int>(numberOf(get(picture, "width")).value_or(1));
                order.height = static_cast<int>(numberOf(get(picture, "height")).value_or(1));
                order.caption = textOf(picture, "caption");
            } else if (const cJSON* shop = shopOfLogo(name)) {
                // Shop logos in a few colours of their own, picked by the shop's id.
                static constexpr std::uint32_t kLogoColours[] = {0xd9534f, 0x5cb85c, 0x5bc0de, 0xf0ad4e,
                                                                 0x8e44ad, 0x16a085, 0xc0392b, 0x2c3e50};
                order.width = order.height = 56;
                // The hash depends on the id alone, so a shop keeps its colour while the service
                // runs. The 8 must match the number of colours in the table.
                order.rgb = kLogoColours[std::hash<std::string>{}(textOf(shop, "shopId")) % 8];
                order.caption = textOf(shop, "shopName");
            } else {
                return std::nullopt;
            }
        }
        // Everything needed was copied into `order`, so no pointer into the state is used after
        // the lock ended and other requests go on during the drawing.
        const std::string png =
            makeScenePng(order.width, order.height, order.rgb, pictureKindOf(name), name, order.caption);
        std::lock_guard lock(mutex);
        // Two requests may draw the same picture at once; emplace keeps the first one stored, and
        // both return that.
        const auto kept = pictures.emplace(name, png).first;
        if (kept->second.empty()) return std::nullopt;
        return std::make_pair(kept->second, std::string("image/png"));
    }

    // The shop whose own logo is `name` ("shop_<shopId>.png"), if any.
    const cJSON* shopOfLogo(const std::string& name) const {
        static constexpr std::string_view kPrefix = "shop_", kSuffix = ".png";
        // Prefix and suffix take 9 characters, so a name must have at least 10 to leave an id.
        // This also keeps the subtraction below from wrapping.
        if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            return nullptr;
        // "shop_12.png" has 11 characters; from position 5, the 11 - 5 - 4 = 2 characters "12"
        // remain.
        const std::string id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        return findBy("shops", "shopId", id);
    }

    // Pictures take the faults that make sense for bytes: Delay, Hold, Drop,
    // Empty and Truncated as for endpoints; every other kind answers HTTP 500.
    void servePicture(const RecordedRequest& req, const httplib::Request& http, httplib::Response& res) {
        // One key covers all pictures, uploads included, so a fault limited to one time strikes
        // whichever picture is asked for next.
        const std::optional<Fault> fault = takeFault("images");
        using K = Fault::Kind;
        // Without a fault the value is a mere filler; each use below tests `fault` first.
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
        // Bytes are changed in the returned copy, so the stored picture is whole again at the next
        // request. Status and type stay those of a good picture.
        if (fault && kind == K::Empty) picture->first.clear();
        if (fault && kind == K::Truncated) picture->first.resize(picture->first.size() / 2);
        res.set_content(picture->first, picture->second);
    }

    // --- endpoints, one registrar per domain ---

    void add(const char* key, Gate gate, Handler handler) { endpoints[key] = {std::move(handler), gate}; }
    // Each registrar calls add(), which overwrites an earlier entry with the same key, so of two
    // endpoints under one key the later one stays.
    void addEndpoints();
    void addPlaceEndpoints();
    void addAccountEndpoints();
    void addFriendEndpoints();
    void addShareEndpoints();
    void addPictureEndpoints();
    void addStoreEndpoints();
};

}  // namespace community
