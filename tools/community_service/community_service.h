#pragma once
// The local community service: a stand-in for the community server that the
// application and its tests talk to on 127.0.0.1.
//
// Every endpoint key of the string table ("URL_login", ...) is answered at
// "/<key without URL_>" ("/login"); pictures are served below "/images/".
// Seed data comes from a JSON fixtures file (fixtures/seed.json by default),
// and the service keeps state while it runs: created shops, published shares,
// comments, uploads, new accounts and sessions stay until it stops. Every
// request is recorded with its ordered form fields and file parts (within the
// record's limits), and tests can script faults per endpoint.
//
// Refusals: GET and POST (and HEAD) only, others get 405; text that is not
// UTF-8 gets 400; a body over the limit 413; all with the service's error
// reply {"code": 0, "message": ...}. A port another server listens on is
// refused at start.
//
// Fixtures: one JSON object of at most 16 MiB, judged by fixtures.h (as the
// tile service judges them); every section is optional:
//   "accounts": [{userid, username, password, email, avatar, mobile, bindStatus,
//                 sid (optional fixed session id), inviteList [{uid, invited_uid,
//                 invited_name}], friendinfo [{friendID, friendname, inviteType,
//                 photourl}], phonebook [{name, friendId, mobile}], feedback
//                 [{isMy, author, createdAt, content}]}]
//   "cities": [{id, cityNumber, cityName, cityChinaName, provinceId}]
//   "provinces": [{id, name}]            "ipCity": {cityId, cityName, cityNumber}
//   "categories": [{categoryId, categoryName, subCategory [{subCategoryId,
//                   subCategoryName}]}]   "categoriesByCity": {"<cityId>": [...]}
//   "districts": {"<cityId>": {provinceName, cityName, district [{id, name}]}}
//   "shops": [{shopId, shopName, shopLogo, address, tel, lon, lat, hotDegree,
//              cityNumber, categoryId, subCategoryId}]
//   "shares": [{tid, shopId, pid, author, authorUid, smallAvatar, message,
//               createAt, timepast, views, photos [url]}]   (newest first)
//   "comments": [{tid, author, smallAvatar, message, createdAt}] (newest first)
//   "apps": [{app_name, app_image, app_store_url, app_local_url}]
//   "images": [{name, width, height, color "#rrggbb", caption?}]  served as generated PNG scenes
//   (and "shop_<shopId>.png", a shop's own logo with its name)
//   "verifyCode": the code URL_VERIFYCODE accepts (default "246810")
//   An uploaded phone book (URL_UPLOADPHONEBOOK) adds each of its mobile numbers
//   the account's "phonebook" lacks, as {name, friendId = mobile = the 11 digits}.
//   "store": {version}  what the application store's lookup ("/lookup", not a
//                       community endpoint; the overlay's STORE_HOST) reports
// Values pass through to replies as they are (numbers stay numbers, texts
// texts); "{base}" in a text becomes the service's "http://host:port".
//
// Thread safety: all members may be called from any thread while requests
// are being served. Destroying the service stops it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/community_service/form_body.h"

namespace community {

struct RecordedRequest {
    std::string key;                // endpoint key ("URL_login"), "images" for pictures, empty for unknown paths
    std::string method;             // "GET", "POST"
    std::string path;               // without the query
    std::string contentType;        // as sent
    std::vector<FormField> fields;  // query fields first, then body fields, in order
    std::vector<FilePart> files;    // multipart file parts, in order
    std::string body;               // raw body bytes
    std::string formError;          // why the body could not be read as a form; empty when it could

    // First field of that name.
    std::optional<std::string> field(std::string_view name) const;
    std::vector<std::string> fieldNames() const;
};

// A scripted misbehaviour of one endpoint (or of every picture, key "images").
struct Fault {
    enum class Kind {
        Refuse,       // {"code": code, "message": message}; code written as text with codeAsText
        CodeAsText,   // the normal reply, with "code" written as the text "1" instead of the number
        NotJson,      // HTTP 200 with an HTML page
        Empty,        // HTTP 200 with an empty body
        Truncated,    // the normal reply's JSON text cut in half (a well-formed HTTP reply)
        ServerError,  // HTTP 500 with an HTML page
        Delay,        // the normal reply after `delay`
        Hold,         // no reply until releaseHeld() or stop()
        Drop,         // the connection is closed without any reply
    };
    Kind kind = Kind::Refuse;
    int code = 0;
    bool codeAsText = false;
    std::string message;
    std::chrono::milliseconds delay{0};
    int times = -1;  // how many requests it applies to; -1: until cleared

    static Fault refuse(int code, std::string message, bool codeAsText = false);
    static Fault of(Kind kind, int times = -1);
    static Fault delayed(std::chrono::milliseconds delay, int times = -1);
};

// A signed-in account, as a login reply gives it.
struct Session {
    std::string sid;
    std::string userid;  // text form, as the client keeps it
};

class CommunityService {
public:
    struct Options {
        // A name stands for its IPv4 addresses alone: the application reaches
        // the service over IPv4 only.
        std::string host = "127.0.0.1";
        int port = 0;              // 0: a free port
        std::string fixturesPath;  // empty: the committed seed fixtures
        std::string fixturesJson;  // when set, used instead of any file

        // What one client can make the service hold. A body larger than
        // maxBodyBytes is refused (413) before it is read, as is a form of
        // more than 10,000 fields; a request must arrive whole within
        // requestDeadline of its first byte, its head within 3 seconds (and
        // never holds a worker while it arrives). Past maxConnections open
        // connections, or maxConnectionsPerClient from one client address,
        // the next is answered 503 at once.
        std::size_t maxBodyBytes = 16u << 20;
        std::chrono::milliseconds requestDeadline{10000};
        std::size_t workers = 32;
        std::size_t maxConnections = 1024;
        std::size_t maxConnectionsPerClient = 64;
        // The request record keeps the newest requests within both limits
        // (bodies and file parts count towards the bytes).
        std::size_t recordLimit = 1000;
        std::size_t recordBytesLimit = 64u << 20;
    };

    // Loads the fixtures and starts listening; nothing (with `error`) when the
    // fixtures cannot be read or the address cannot be bound.
    static std::unique_ptr<CommunityService> start(const Options& options, std::string* error = nullptr);
    static std::unique_ptr<CommunityService> start(std::string* error = nullptr) { return start(Options{}, error); }

    ~CommunityService();
    CommunityService(const CommunityService&) = delete;
    CommunityService& operator=(const CommunityService&) = delete;

    // Ends held and delayed replies, stops listening and joins the threads.
    void stop();

    int port() const;
    std::string host() const;
    std::string baseUrl() const;                  // "http://127.0.0.1:<port>"
    std::string url(std::string_view key) const;  // the endpoint's address

    // The 33 endpoint keys, in the string table's order.
    static const std::vector<std::string>& endpointKeys();
    // "/login" for "URL_login"; empty for a key that is no endpoint.
    static std::string pathForKey(std::string_view key);

    // A string table ("key" = "value";) pointing every endpoint key at this
    // service; writeStringsOverlay adds it to the overlay at `path` as every
    // local service adds its entries (tools/service_program: a new file, or
    // the old one's content followed by these; a FIFO, link, device or folder
    // there is refused), with the words of a refusal in `error`.
    std::string stringsOverlay() const;
    bool writeStringsOverlay(const std::string& path, std::string* error = nullptr) const;

    // The record: the newest requests, oldest first (see Options for its
    // limits). Requests refused with an HTTP error (unknown path, wrong
    // method, too large, malformed, not UTF-8) keep their fields but not
    // their body or file parts.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view key) const;
    // Requests received since the last clearRequests(), dropped ones included.
    std::size_t requestCount() const;
    void clearRequests();
    // Waits (real time) until requestCount() is at least `count`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Requests currently held by a Hold fault; waitForHeld waits (real time)
    // until at least `count` are.
    std::size_t heldCount() const;
    bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void setFault(std::string_view key, Fault fault);
    void clearFault(std::string_view key);
    void clearFaults();
    void releaseHeld();

    // Signs an account in without a request, as a login would (tests use it to
    // seed the client's login state). Nothing for an unknown user name.
    std::optional<Session> openSession(std::string_view username);
    // The state as JSON text: one section ("shops", "shares", "comments",
    // "accounts", "uploads", "cities", ...) or, for an empty name, all of it.
    std::string stateJson(std::string_view section = {}) const;
    // The code the verification endpoint accepts.
    std::string verifyCode() const;

    struct Impl;

private:
    explicit CommunityService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace community
