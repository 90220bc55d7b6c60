/*
 * Runs the community service as a real HTTP server and checks its answers from the client's side.
 * Most tests share a fixture that starts a new service, sends forms, multipart bodies or plain
 * GETs through httplib, and turns the result into a reply whose JSON can be searched by key.
 * Endpoints are named by key and resolved to paths by the service, while the bodies are built by
 * hand so that field order and layout are known. Sessions, created shops, bindings, scripted
 * faults and the request log live in the service, so the order of calls within a test matters. The
 * fixture-file test at the end starts services of its own.
 */
#include "tools/community_service/community_service.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/foundation/strings_table.h"
#include "tools/community_service/images.h"

namespace community {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A parsed reply; the test keeps it alive while it looks inside.
struct Reply {
    // Stays 0 when no HTTP response came back at all, for example after a dropped connection.
    int status = 0;
    std::string body;
    std::string contentType;
    // Owns the whole tree and frees it with cJSON_Delete; null when the body did not parse. Copies
    // of a reply share the tree, and pointers taken from it are valid only while one of those
    // copies lives.
    std::shared_ptr<cJSON> json;

    // The item is borrowed from the tree. A missing key gives null, and so does a reply without
    // JSON, because cJSON's lookup accepts a null object; callers can therefore chain lookups
    // without checking first.
    const cJSON* operator[](const char* key) const { return cJSON_GetObjectItemCaseSensitive(json.get(), key); }
    // "code" as a number, or -1 when it is not one.
    int code() const {
        // A code sent as the string "1" also yields -1 here, so tests about textual codes use
        // text("code") instead.
        const cJSON* c = (*this)["code"];
        return cJSON_IsNumber(c) ? c->valueint : -1;
    }
    // Copies the value out, so the string stays usable after the reply is gone.
    std::string text(const char* key) const { return textOf((*this)[key]); }

    // Brings strings and numbers to one form, so a check against "383" holds whether the service
    // writes 383 or "383". Null, lists, objects and booleans become an empty string, which means a
    // missing item and an empty text look the same here; tests that care compare the pointer with
    // nullptr.
    static std::string textOf(const cJSON* item) {
        if (cJSON_IsString(item)) return item->valuestring;
        if (cJSON_IsNumber(item)) {
            // The longest output of %.15g is a sign, 15 digits, a point and an exponent such as
            // e+308, 22 characters in all, so 32 bytes leave room for the terminator.
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.15g", item->valuedouble);
            return buffer;
        }
        return {};
    }
};

// Percent-encodes byte by byte, so a UTF-8 character becomes several escapes: "杭" is E6 9D AD and
// comes out as "%E6%9D%AD". A space becomes "%20", not "+".
std::string encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: std::isalnum is undefined for negative values, and a negative c
    // >> 4 would index before the hex table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            // High half first, then low half: '&' is 0x26, giving hex[2] and hex[6], so "%26".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps the fields in the given order and keeps repeated keys, which the recording test relies on.
// Because both sides are encoded first, a '&' or '=' inside a value can't be taken for a
// separator: {"a","1"},{"b","x&y"} gives "a=1&b=x%26y".
std::string formBody(const Fields& fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
        // Works as a "not the first pair" test because the first pair leaves at least its '=' in
        // the body, even with an empty key and value.
        if (!body.empty()) body += '&';
        body += encode(k);
        body += '=';
        body += encode(v);
    }
    return body;
}

// A multipart body laid out as the client writes it.
std::string multipartBody(const Fields& fields, const std::string& fileField, const std::string& bytes) {
    // Must be the same text as the boundary in the Content-Type header that postMultipart sends,
    // and must not occur in the field values or the file's bytes, or the parts would be split in
    // the wrong place.
    const std::string b = "0xKhTmLbOuNdArY";
    std::string body = "--" + b + "\r\n";
    // Each field ends with the delimiter that opens the next part. The file part after the loop
    // therefore needs no delimiter of its own, and with no fields it directly follows the opening
    // one.
    for (const auto& [k, v] : fields)
        body += "Content-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + fileField + "\"; filename=\"file\"\r\n";
    // Appended as a std::string with its length, so zero bytes inside a picture are kept.
    body += "Content-Type: application/octet-stream\r\n\r\n" + bytes;
    // The line break before the delimiter belongs to the delimiter, not to the file, so the upload
    // arrives with exactly the given bytes. The two dashes after the boundary end the body.
    body += "\r\n--" + b + "--\r\n";
    return body;
}

// GoogleTest builds a new fixture object for every TEST_F, so each test works on a service started
// for it alone, and the object's end releases that service.
class CommunityServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        service_ = CommunityService::start(&error);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // service_ without checking it.
        ASSERT_TRUE(service_) << error;
    }

    // Builds a new client per call, so a request sent from another thread shares no client with
    // the test's own thread. The read timeout bounds how long a test hangs when no reply comes.
    httplib::Client client() const {
        httplib::Client c(service_->host(), service_->port());
        c.set_read_timeout(10, 0);
        return c;
    }

    static Reply toReply(const httplib::Result& result) {
        Reply reply;
        // A transport failure leaves the reply at its defaults: status 0, empty body, no JSON and
        // therefore code() == -1. A test expecting code 0 still fails in that case.
        if (!result) return reply;
        reply.status = result->status;
        reply.body = result->body;
        reply.contentType = result->get_header_value("Content-Type");
        // Parsing by length needs no terminator and returns null for an empty or cut body. The
        // shared pointer then calls its deleter on null at the end, which cJSON_Delete allows.
        reply.json.reset(cJSON_ParseWithLength(reply.body.data(), reply.body.size()), cJSON_Delete);
        return reply;
    }

    // Takes an endpoint key, not a path. With no fields it still sends a form POST, only with an
    // empty body, as the every-endpoint test needs.
    Reply post(const std::string& key, const Fields& fields) const {
        auto c = client();
        return toReply(c.Post(CommunityService::pathForKey(key), formBody(fields),
                              "application/x-www-form-urlencoded; charset=utf-8"));
    }

    // The picture always travels in a part named "file", after all ordinary fields. The boundary
    // in the header has to be changed together with the one in multipartBody.
    Reply postMultipart(const std::string& key, const Fields& fields, const std::string& bytes) const {
        auto c = client();
        return toReply(c.Post(CommunityService::pathForKey(key), multipartBody(fields, "file", bytes),
                              "multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY"));
    }

    // Unlike post, this takes the path itself, query included, so it can also ask for pictures and
    // for paths that belong to no endpoint.
    Reply get(const std::string& path) const {
        auto c = client();
        return toReply(c.Get(path));
    }

    // The check is an EXPECT because a fatal assertion can't be used in a function that returns a
    // value. After a failed login the session carries empty strings, and the calling test goes on
    // to fail at its own checks.
    Session login() const {
        const Reply r = post("URL_login", {{"username", "tester"}, {"password", "corvane123"}});
        EXPECT_EQ(r.code(), 1) << r.body;
        return {r.text("sid"), r.text("userid")};
    }

    std::unique_ptr<CommunityService> service_;
};

// Returns -1 for anything that is no list, so that an empty list (0) can be told from a missing
// one. A page past the end must give 0, for instance.
int arraySize(const cJSON* item) { return cJSON_IsArray(item) ? cJSON_GetArraySize(item) : -1; }

TEST_F(CommunityServiceTest, LoginChecksNameAndPassword) {
    const Reply good = post("URL_login", {{"username", "tester"}, {"password", "corvane123"}});
    EXPECT_EQ(good.code(), 1);
    EXPECT_FALSE(good.text("sid").empty());
    EXPECT_EQ(good.text("userid"), "10001");
    EXPECT_EQ(good.contentType, "application/json; charset=utf-8");

    // Wrong password, unknown name, missing password and no fields at all must look alike to the
    // client: code 0, some message, and no "sid" member, not even an empty one.
    const Fields bad[] = {
        {{"username", "tester"}, {"password", "wrong"}},
        {{"username", "nobody"}, {"password", "corvane123"}},
        {{"username", "tester"}},
        {},
    };
    for (const auto& fields : bad) {
        const Reply r = post("URL_login", fields);
        EXPECT_EQ(r.code(), 0) << r.body;
        EXPECT_FALSE(r.text("message").empty());
        EXPECT_EQ(r["sid"], nullptr);
    }
}

TEST_F(CommunityServiceTest, CityListAndLookups) {
    const Reply cities = get("/getCityNumber");
    ASSERT_EQ(cities.code(), 1) << cities.body;
    const cJSON* first = cJSON_GetArrayItem(cities["cityList"], 0);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(arraySize(cities["cityList"]), 4);
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(first, "cityChinaName")), "杭州");
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(first, "id")), "383");
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(first, "cityNumber")), "291000");
    // The client rebuilds each entry key by key in this order.
    std::vector<std::string> keys;
    // cJSON keeps an object's members as a linked list in the order of the text, so walking child
    // and next shows the order in which the service wrote them.
    for (const cJSON* k = first->child; k; k = k->next) keys.push_back(k->string);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "cityNumber", "cityName", "cityChinaName"}));

    // The lookup accepts the name with the suffix "市", although the list above gives the same city
    // without it.
    const Reply byName = post("URL_getCityNumberByCityName", {{"cityName", "杭州市"}});
    EXPECT_EQ(byName.code(), 1);
    EXPECT_EQ(byName.text("cityNumber"), "291000");
    EXPECT_EQ(post("URL_getCityNumberByCityName", {{"cityName", "火星"}}).code(), 0);

    const Reply located = get("/IP");
    EXPECT_EQ(located.text("cityId"), "383");
    EXPECT_EQ(located.text("cityName"), "杭州");

    const Reply province = post("URL_getCitiesByProvinceId", {{"province", "11"}});
    ASSERT_EQ(province.code(), 1);
    EXPECT_EQ(arraySize(province["city"]), 2);
    // An unknown province is refused with code 0 instead of being answered with an empty list.
    EXPECT_EQ(post("URL_getCitiesByProvinceId", {{"province", "99"}}).code(), 0);
}

TEST_F(CommunityServiceTest, CategoriesAndDistricts) {
    const Reply hangzhou = post("URL_getCategory", {{"cityId", "383"}});
    ASSERT_EQ(hangzhou.code(), 1);
    // Neither the position nor the number of categories is fixed, so the loop only collects
    // whether a matching one was seen and the checks follow after it.
    bool food = false;
    bool withoutSubCategories = false;
    const cJSON* category = nullptr;
    cJSON_ArrayForEach(category, hangzhou["category"]) {
        food = food || Reply::textOf(cJSON_GetObjectItem(category, "categoryName")) == "美食";
        // Compares with 0, so only a subCategory that is present and empty counts; an absent one
        // gives -1.
        withoutSubCategories = withoutSubCategories || arraySize(cJSON_GetObjectItem(category, "subCategory")) == 0;
        EXPECT_NE(Reply::textOf(cJSON_GetObjectItem(category, "categoryId")), "0");  // the client adds "all" itself
    }
    EXPECT_TRUE(food);
    EXPECT_TRUE(withoutSubCategories);

    // The categories depend on the city: this one must not offer the category that the first city
    // has to have.
    const Reply beijing = post("URL_getCategory", {{"cityId", "385"}});
    cJSON_ArrayForEach(category, beijing["category"]) {
        EXPECT_NE(Reply::textOf(cJSON_GetObjectItem(category, "categoryName")), "美食");
    }

    const Reply districts = post("URL_getDistrictsByCityId", {{"city", "383"}});
    ASSERT_EQ(districts.code(), 1);
    EXPECT_EQ(districts.text("cityName"), "杭州市");
    EXPECT_GT(arraySize(districts["district"]), 0);
    EXPECT_EQ(post("URL_getDistrictsByCityId", {{"city", "999"}}).code(), 0);
}

TEST_F(CommunityServiceTest, ShopListPages) {
    // Builds the form for one page of the list. The extra fields go between the sort order and the
    // page fields, and number and size are strings so that malformed page numbers can be sent as
    // well.
    auto page = [&](const std::string& number, const std::string& size, Fields extra = {}) {
        Fields fields = {{"categoryId", "0"}, {"sortType", "1"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        fields.push_back({"pageoffset", number});
        fields.push_back({"hitperpage", size});
        fields.push_back({"cityNumber", "291000"});
        return post("URL_searchStores", fields);
    };
    const Reply first = page("1", "20");
    ASSERT_EQ(first.code(), 1) << first.body;
    const int total = std::stoi(first.text("totalNum"));
    // More than 20 shops are needed for the second page to hold anything. The checks below also
    // need the seed to stay at 40 or fewer: with 25 shops the three pages would hold 20, 5 and 0
    // items.
    ASSERT_GT(total, 20);
    EXPECT_EQ(arraySize(first["item"]), 20);
    const Reply second = page("2", "20");
    EXPECT_EQ(second.text("totalNum"), first.text("totalNum"));
    EXPECT_EQ(arraySize(second["item"]), total - 20);
    EXPECT_EQ(arraySize(page("3", "20")["item"]), 0);
    // Different first shops show that the page number really moves the window, which the sizes
    // alone would not.
    EXPECT_NE(Reply::textOf(cJSON_GetObjectItem(cJSON_GetArrayItem(first["item"], 0), "shopId")),
              Reply::textOf(cJSON_GetObjectItem(cJSON_GetArrayItem(second["item"], 0), "shopId")));

    // Zero, negative, non-numeric and fractional page numbers are refused, not rounded or moved to
    // the nearest page.
    for (const char* bad : {"0", "-1", "x", "1.5"}) EXPECT_EQ(page(bad, "20").code(), 0) << bad;

    const cJSON* item = cJSON_GetArrayItem(first["item"], 0);
    for (const char* key : {"shopId", "shopLogo", "shopName", "address", "tel", "lon", "lat", "pingTotal", "hotDegree"})
        EXPECT_NE(cJSON_GetObjectItem(item, key), nullptr) << key;

    // Nearby search keeps shops within the range only.
    const Reply nearby = page("1", "50", {{"range", "50000"}, {"lon", "120.15"}, {"lat", "30.27"}});
    // Strictly less, so the seed must keep at least one shop of this city outside the range, or
    // without a match for it.
    EXPECT_LT(std::stoi(nearby.text("totalNum")), total);
    EXPECT_EQ(post("URL_searchStores", {{"keyWord", "外婆"}, {"cityNumber", "291000"}}).text("totalNum"), "1");
    EXPECT_EQ(post("URL_searchStores", {{"categoryId", "2"}, {"cityNumber", "200000"}}).text("totalNum"), "1");

    // The map search has its own vocabulary: it takes "page" and "pageSize" and answers with
    // "stores" and "storeId", where the list search uses "pageoffset", "hitperpage", "item" and
    // "shopId".
    const Reply around = post("URL_getAroundPoint", {{"leftDegrees", "120.14"},
                                                     {"rightDegrees", "120.16"},
                                                     {"bottomDegrees", "30.26"},
                                                     {"topDegrees", "30.28"},
                                                     {"cityNumber", "291000"},
                                                     {"page", "1"},
                                                     {"pageSize", "10"}});
    ASSERT_EQ(around.code(), 1) << around.body;
    EXPECT_LE(arraySize(around["stores"]), 10);
    EXPECT_GT(std::stoi(around.text("totalNum")), 0);
    EXPECT_NE(cJSON_GetObjectItem(cJSON_GetArrayItem(around["stores"], 0), "storeId"), nullptr);
}

TEST_F(CommunityServiceTest, GatedEndpointsNeedTheirOwnSession) {
    const Session me = login();
    // A second session of the same user, opened directly on the service. Both are used in the
    // table below, so opening one must not end the other.
    const Session other = *service_->openSession("tester");
    // One gated call and the code it must give. The field that carries the user's id differs by
    // endpoint (uid, userid or authorUid), and the right id under the wrong name is refused just
    // like a missing one. A valid sid combined with another user's id must fail too.
    struct Case {
        const char* key;
        Fields fields;
        int code;
    } cases[] = {
        {"URL_getMyInviteFriends", {{"sid", me.sid}, {"uid", me.userid}, {"appid", "7"}}, 1},
        {"URL_getMyInviteFriends", {{"sid", other.sid}, {"uid", other.userid}, {"appid", "7"}}, 1},
        {"URL_getMyInviteFriends", {{"uid", me.userid}, {"appid", "7"}}, 0},
        {"URL_getMyInviteFriends", {{"sid", me.sid}, {"uid", "10002"}, {"appid", "7"}}, 0},
        {"URL_getMyInviteFriends", {{"sid", "forged"}, {"uid", me.userid}}, 0},
        {"URL_getFriends", {{"sid", me.sid}, {"userid", me.userid}, {"appid", "7"}}, 1},
        {"URL_getFriends", {{"sid", me.sid}, {"uid", me.userid}, {"appid", "7"}}, 0},
        {"URL_BINDSTATUS", {{"sid", me.sid}, {"userid", me.userid}}, 1},
        {"URL_advise", {{"sid", me.sid}, {"authorUid", me.userid}, {"content", "很好用"}}, 1},
        {"URL_advise", {{"sid", me.sid}, {"content", "很好用"}}, 0},
        {"URL_createStore", {{"storeName", "x"}}, 0},
    };
    for (const auto& c : cases) {
        const Reply r = post(c.key, c.fields);
        EXPECT_EQ(r.code(), c.code) << c.key << " " << r.body;
        // Code 0 could also come from a bad field, so the message is checked to show that the
        // session check refused the call.
        if (c.code == 0) {
            EXPECT_EQ(r.text("message"), "请先登录") << c.key;
        }
    }
    const Reply friends = post("URL_getMyInviteFriends", {{"sid", me.sid}, {"uid", me.userid}, {"appid", "7"}});
    EXPECT_EQ(arraySize(friends["inviteList"]), 3);
}

TEST_F(CommunityServiceTest, CreatedShopShowsUpAfterwards) {
    const Session me = login();
    Fields form = {{"uid", me.userid},
                   {"sid", me.sid},
                   {"username", "tester"},
                   {"storeName", "新开的面馆"},
                   {"clientName", "corvane_iphone"},
                   {"category", "2"},
                   {"categorySub", "23"},
                   {"province", "浙江省"},
                   {"city", "杭州市"},
                   {"district", "西湖区"},
                   {"address", "文三路1号"},
                   {"cityNumber", "291000"}};
    // The form is kept in a variable because it is sent again below, once unchanged and once with
    // a blank name.
    const Reply created = post("URL_createStore", form);
    ASSERT_EQ(created.code(), 1) << created.body;
    const std::string shopId = created.text("shopId");

    const Reply detail = post("URL_getStoreDetail", {{"shopId", shopId}, {"cityNumber", "291000"}});
    EXPECT_EQ(detail.code(), 1);
    EXPECT_EQ(detail.text("storeName"), "新开的面馆");
    // A new shop starts without shares, so its total is "0".
    EXPECT_EQ(detail.text("totalNum"), "0");

    const Reply found = post("URL_searchStores", {{"keyWord", "新开的"}, {"cityNumber", "291000"}});
    // A fatal check, as the next line reads the first item. Exactly one hit also means that no
    // seeded shop may contain this keyword.
    ASSERT_EQ(found.text("totalNum"), "1");
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(cJSON_GetArrayItem(found["item"], 0), "shopId")), shopId);

    EXPECT_EQ(post("URL_createStore", form).text("message"), "该Corvane已存在");
    // Index 3 is storeName, so the order of the form above must not change. Three spaces have to
    // count as no name.
    form[3].second = "   ";
    EXPECT_EQ(post("URL_createStore", form).code(), 0);
}

TEST_F(CommunityServiceTest, UploadPublishAndCommentKeepState) {
    const Session me = login();
    // The size is chosen here and sent in no field, so the width of 40 in the reply has to come
    // from the picture's own bytes.
    const std::string picture = makeSolidPng(40, 30, 0x123456);
    const Reply upload = postMultipart("URL_uploadImage", {{"sid", me.sid}, {"uid", me.userid}}, picture);
    ASSERT_EQ(upload.code(), 1) << upload.body;
    const cJSON* data = upload["data"];
    for (const char* key : {"id", "fileSize", "fileType", "fileName", "fileUri", "origFileName", "width", "height"})
        EXPECT_NE(cJSON_GetObjectItem(data, key), nullptr) << key;
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(data, "width")), "40");
    const std::string uri = Reply::textOf(cJSON_GetObjectItem(data, "fileUri"));
    // rfind with position 0 is a prefix test: the address must be absolute and begin with this
    // service's base URL, because the next line cuts that prefix off to get the path.
    ASSERT_EQ(uri.rfind(service_->baseUrl(), 0), 0u) << uri;
    EXPECT_EQ(get(uri.substr(service_->baseUrl().size())).body, picture);
    EXPECT_EQ(postMultipart("URL_uploadImage", {{"sid", me.sid}, {"uid", me.userid}}, "not a picture").code(), 0);

    // The number of shares is read before publishing, so the later check is "one more than before"
    // and does not depend on how many the seed holds.
    const Reply before = post("URL_getStoreDetail", {{"shopId", "102"}});
    // The images field is JSON text inside a form field. It ties the share to the upload through
    // the id the service gave, so the upload has to come first.
    const std::string image = "[{\"id\":" + Reply::textOf(cJSON_GetObjectItem(data, "id")) + ",\"shopId\":\"102\"}]";
    const Fields publish = {{"sid", me.sid},
                            {"uid", me.userid},
                            {"shopId", "102"},
                            {"address", "外婆家"},
                            {"content", "新的分享，味道很好"},
                            {"subject", ""},
                            {"cityNumber", "291000"},
                            {"images", image},
                            {"clientName", "corvane_iphone"},
                            {"shareUid", "20001,20002"}};
    const Reply published = post("URL_publishShare", publish);
    ASSERT_EQ(published.code(), 1) << published.body;
    const std::string tid = published.text("tid");

    const Reply after = post("URL_getStoreDetail", {{"shopId", "102"}, {"pageoffset", "1"}, {"hitperpage", "10"}});
    EXPECT_EQ(std::stoi(after.text("totalNum")), std::stoi(before.text("totalNum")) + 1);
    // The list runs from newest to oldest, so the share just published must be its first item.
    const cJSON* newest = cJSON_GetArrayItem(after["item"], 0);
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(newest, "tid")), tid);
    EXPECT_EQ(arraySize(cJSON_GetObjectItem(newest, "thumbUrl")), 1);

    const Reply thread = post("URL_getShareDetail", {{"shopId", "102"}, {"tid", tid}});
    ASSERT_EQ(thread.code(), 1) << thread.body;
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(thread["item"], "attachmentCount")), "1");
    // The picture shown with the share must be the uploaded file itself: its address equals the
    // one the upload returned.
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(
                  cJSON_GetArrayItem(cJSON_GetObjectItem(thread["item"], "pingThreadThumbs"), 0), "imgMiddleUrl")),
              uri);
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(thread["item"], "author")), "tester");

    Fields unknownImage = publish;
    // Index 7 is the images field. An id that was never uploaded and a text that is no JSON each
    // make the whole publication fail, not just the picture.
    unknownImage[7].second = "[{\"id\":424242}]";
    EXPECT_EQ(post("URL_publishShare", unknownImage).code(), 0);
    unknownImage[7].second = "not json";
    EXPECT_EQ(post("URL_publishShare", unknownImage).code(), 0);

    const Reply sent = post("URL_sendComment", {{"shopId", "102"},
                                                {"sid", me.sid},
                                                {"uid", me.userid},
                                                {"tid", tid},
                                                {"content", "我也去过"},
                                                {"cityNumber", "291000"},
                                                {"clientName", "corvane_iphone"}});
    EXPECT_EQ(sent.code(), 1) << sent.body;
    // The comment is read back through its share, whose only comment it is; the total of 1 would
    // expose comments of other shares mixed in.
    const Reply comments =
        post("URL_getComment", {{"shopId", "102"}, {"pageoffset", "1"}, {"hitperpage", "10"}, {"tid", tid}});
    EXPECT_EQ(comments.text("totalNum"), "1");
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(cJSON_GetArrayItem(comments["item"], 0), "message")), "我也去过");
}

TEST_F(CommunityServiceTest, ThreadsOfTheSeedHavePhotosAndCommentPages) {
    // Collects the number of photos of each share on the first page. The seed must keep shares
    // with none, one and three photos among these ten, so that a client meets all three layouts.
    std::vector<int> photoCounts;
    const Reply shop = post("URL_getStoreDetail", {{"shopId", "101"}, {"pageoffset", "1"}, {"hitperpage", "10"}});
    ASSERT_EQ(shop.code(), 1);
    EXPECT_EQ(arraySize(shop["item"]), 10);
    EXPECT_EQ(shop.text("totalNum"), "12");
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, shop["item"]) photoCounts.push_back(arraySize(cJSON_GetObjectItem(row, "thumbUrl")));
    EXPECT_NE(std::find(photoCounts.begin(), photoCounts.end(), 0), photoCounts.end());
    EXPECT_NE(std::find(photoCounts.begin(), photoCounts.end(), 1), photoCounts.end());
    EXPECT_NE(std::find(photoCounts.begin(), photoCounts.end(), 3), photoCounts.end());

    // Twelve comments at ten a page leave two for the second page, while totalNum still gives the
    // full twelve.
    const Reply page2 =
        post("URL_getComment", {{"shopId", "101"}, {"pageoffset", "2"}, {"hitperpage", "10"}, {"tid", "1001"}});
    EXPECT_EQ(page2.text("totalNum"), "12");
    EXPECT_EQ(arraySize(page2["item"]), 2);
    // Share 1001 was found under shop 101, so asking for it under shop 102 must fail: the shop and
    // the share have to belong together.
    EXPECT_EQ(post("URL_getShareDetail", {{"shopId", "102"}, {"tid", "1001"}}).code(), 0);

    const Reply logo = get("/images/logo_1.png");
    EXPECT_EQ(logo.status, 200);
    // Reads the size from the bytes, which shows that the reply is a real picture and not just a
    // 200 with some body.
    const auto info = sniffPicture(logo.body);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 56);
    // A shop's own logo, with its name; only for a shop there is.
    const Reply own = get("/images/shop_101.png");
    EXPECT_EQ(own.status, 200);
    // Asking twice must give the same bytes, while another shop's logo must differ.
    EXPECT_EQ(own.body, get("/images/shop_101.png").body);
    EXPECT_NE(own.body, get("/images/shop_102.png").body);
    for (const char* missing : {"/images/shop_999.png", "/images/shop_.png", "/images/shop_101.jpg"})
        EXPECT_EQ(get(missing).status, 404) << missing;
    EXPECT_EQ(get("/images/missing.png").status, 404);
    // A path that leaves the image folder gets the same 404 as a missing picture.
    EXPECT_EQ(get("/images/../fixtures/seed.json").status, 404);
}

TEST_F(CommunityServiceTest, RecordsFieldsAndFilesInOrder) {
    // The length is given because the literal holds a zero byte: without it the string would end
    // after three bytes. Four leading bytes and eleven of text make 15.
    const std::string bytes("\xff\xd8\xff\x00 not really", 15);
    // The session is made up and the reply is ignored, since requests are recorded whatever their
    // outcome. "z" before "a" shows that fields are kept in the order sent, not sorted.
    postMultipart("URL_uploadImage", {{"sid", "s"}, {"uid", "u"}, {"z", "1"}, {"a", "2"}}, bytes);
    // The keyword holds a space, '&' and '=', so the record matches only if the service undoes
    // exactly what encode did.
    post("URL_searchStores", {{"keyWord", "杭 州&="}, {"categoryId", "0"}, {"sortType", "1"}});

    const auto uploads = service_->requests("URL_uploadImage");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].fieldNames(), (std::vector<std::string>{"sid", "uid", "z", "a"}));
    EXPECT_EQ(uploads[0].contentType, "multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY");
    ASSERT_EQ(uploads[0].files.size(), 1u);
    EXPECT_EQ(uploads[0].files[0].field, "file");
    EXPECT_EQ(uploads[0].files[0].fileName, "file");
    EXPECT_EQ(uploads[0].files[0].contentType, "application/octet-stream");
    EXPECT_EQ(uploads[0].files[0].bytes, bytes);

    const auto searches = service_->requests("URL_searchStores");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].fieldNames(), (std::vector<std::string>{"keyWord", "categoryId", "sortType"}));
    EXPECT_EQ(searches[0].field("keyWord"), "杭 州&=");
    // Counts requests of all endpoints together: one upload and one search.
    EXPECT_EQ(service_->requestCount(), 2u);

    get("/nowhere");
    // A request to an unknown path is recorded too, with an empty key because no endpoint matches.
    EXPECT_EQ(service_->requests().back().key, "");
    service_->clearRequests();
    EXPECT_EQ(service_->requestCount(), 0u);
}

TEST_F(CommunityServiceTest, ScriptedFaults) {
    using K = Fault::Kind;
    const Fields form = {{"cityId", "383"}};
    // The undisturbed reply, fetched before any fault is set; the cut, delayed and used-up cases
    // below are compared with it.
    const std::string normal = post("URL_getCategory", form).body;

    // Setting a fault for a key replaces the one set before, so the steps below need no clearing
    // in between.
    service_->setFault("URL_getCategory", Fault::refuse(5, "服务器忙"));
    Reply r = post("URL_getCategory", form);
    EXPECT_EQ(r.code(), 5);
    EXPECT_EQ(r.text("message"), "服务器忙");

    // With the third argument true the code is written as a string. The check looks at the JSON
    // type, because text() alone gives "1" for both forms.
    service_->setFault("URL_getCategory", Fault::refuse(1, "", true));
    r = post("URL_getCategory", form);
    ASSERT_TRUE(cJSON_IsString(r["code"])) << r.body;
    EXPECT_EQ(r.text("code"), "1");

    // Only the type of the code changes here; the rest of the normal reply, such as the category
    // list, has to stay.
    service_->setFault("URL_getCategory", Fault::of(K::CodeAsText));
    r = post("URL_getCategory", form);
    EXPECT_EQ(r.text("code"), "1");
    EXPECT_TRUE(cJSON_IsString(r["code"]));
    EXPECT_NE(r["category"], nullptr);

    service_->setFault("URL_getCategory", Fault::of(K::NotJson));
    r = post("URL_getCategory", form);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
    EXPECT_EQ(r.json, nullptr);

    service_->setFault("URL_getCategory", Fault::of(K::Empty));
    r = post("URL_getCategory", form);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());

    service_->setFault("URL_getCategory", Fault::of(K::Truncated));
    r = post("URL_getCategory", form);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json, nullptr);
    // The body must be a true beginning of the normal reply and shorter than it: cut off, not
    // altered.
    EXPECT_EQ(normal.substr(0, r.body.size()), r.body);
    EXPECT_LT(r.body.size(), normal.size());

    service_->setFault("URL_getCategory", Fault::of(K::ServerError));
    EXPECT_EQ(post("URL_getCategory", form).status, 500);

    service_->setFault("URL_getCategory", Fault::of(K::Drop));
    // Posts through a client of its own so that the httplib result can be checked directly: a
    // dropped connection must give no result at all, not an error status.
    auto c = client();
    const auto dropped = c.Post("/getCategory", formBody(form), "application/x-www-form-urlencoded");
    EXPECT_FALSE(dropped);

    // Only the content is checked, not the time taken, so a slow machine can't make this step
    // fail.
    service_->setFault("URL_getCategory", Fault::delayed(std::chrono::milliseconds(20)));
    EXPECT_EQ(post("URL_getCategory", form).body, normal);

    // Faults that are used up, and faults of other endpoints, leave replies alone.
    service_->setFault("URL_getCategory", Fault::of(K::ServerError, 1));
    // A count of 1 uses the fault up on the first request; the second one gets the normal reply
    // again.
    EXPECT_EQ(post("URL_getCategory", form).status, 500);
    EXPECT_EQ(post("URL_getCategory", form).body, normal);
    service_->setFault("URL_login", Fault::of(K::Empty));
    EXPECT_EQ(post("URL_getCategory", form).body, normal);
    // Removes the login fault set above, which the category request did not use up. Without this
    // the login below would get an empty body.
    service_->clearFaults();
    EXPECT_EQ(post("URL_login", {{"username", "tester"}, {"password", "corvane123"}}).code(), 1);

    // Pictures belong to no endpoint key; their faults are set under "images". Each of these is
    // used up by one request, so the request after it gets the full picture again.
    service_->setFault("images", Fault::of(K::ServerError, 1));
    EXPECT_EQ(get("/images/logo_1.png").status, 500);
    const std::string logo = get("/images/logo_1.png").body;
    service_->setFault("images", Fault::of(K::Truncated, 1));
    const std::string cut = get("/images/logo_1.png").body;
    // The cut is exact for pictures: half the size, rounded down.
    EXPECT_EQ(cut, logo.substr(0, logo.size() / 2));
    service_->setFault("images", Fault::of(K::Empty, 1));
    EXPECT_TRUE(get("/images/logo_1.png").body.empty());
    EXPECT_EQ(get("/images/logo_1.png").body, logo);
}

TEST_F(CommunityServiceTest, HeldRepliesWaitForRelease) {
    service_->setFault("URL_GetRecommonApp", Fault::of(Fault::Kind::Hold, 1));
    // The post blocks until its reply is released, so it has to run on another thread. If a check
    // below ends the test early, the future's destructor still waits for that thread, for which
    // the client's read timeout sets a bound.
    auto pending = std::async(std::launch::async, [this] { return post("URL_GetRecommonApp", {}); });
    // Waiting until the reply is held comes before releasing it; otherwise the release could run
    // before the request has arrived.
    ASSERT_TRUE(service_->waitForHeld(1));
    // A wait of zero only polls: a timeout here means that the request is still open.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    service_->releaseHeld();
    const Reply r = pending.get();
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(arraySize(r["list"]), 5);
    EXPECT_EQ(service_->heldCount(), 0u);
}

TEST_F(CommunityServiceTest, StopEndsHeldReplies) {
    service_->setFault("URL_IP", Fault::of(Fault::Kind::Hold));
    auto pending = std::async(std::launch::async, [this] { return get("/IP"); });
    ASSERT_TRUE(service_->waitForHeld(1));
    // Stopping has to end the held reply by itself, without a call to releaseHeld. What the client
    // then sees is left open, as long as it is not the normal reply with code 1.
    service_->stop();
    EXPECT_NE(pending.get().code(), 1);
}

TEST_F(CommunityServiceTest, RegistrationAndOutsideLogins) {
    const Reply taken = post(
        "URL_register", {{"registflg", "1"}, {"username", "tester"}, {"password", "secret1"}, {"email", "a@b.cn"}});
    EXPECT_EQ(taken.code(), 0);
    // The refusal of a taken name carries a list of two entries in returnList.
    EXPECT_EQ(arraySize(taken["returnList"]), 2);

    const Reply made = post("URL_register",
                            {{"registflg", "1"}, {"username", "newbie"}, {"password", "secret1"}, {"email", "n@b.cn"}});
    ASSERT_EQ(made.code(), 1) << made.body;
    EXPECT_FALSE(made.text("sid").empty());
    // Logging in with the new account must lead to the same user id that the registration
    // returned.
    EXPECT_EQ(post("URL_login", {{"username", "newbie"}, {"password", "secret1"}}).text("userid"), made.text("userid"));
    EXPECT_EQ(post("URL_register", {{"username", "x"}, {"password", "secret1"}, {"email", "nope"}}).code(), 0);

    const Fields quill = {{"quillnickname", "Q"}, {"avatar", ""}, {"openid", "OPEN1"}, {"accessToken", "T"}};
    const Reply q1 = post("URL_loginByQuill2", quill);
    const Reply q2 = post("URL_loginByQuill2", quill);
    ASSERT_EQ(q1.code(), 1);
    // The same openid must lead back to the same user, so a second login from outside does not
    // create a second account.
    EXPECT_EQ(q1.text("userid"), q2.text("userid"));
    EXPECT_EQ(post("URL_loginByLark", {{"accessToken", "T"}, {"id", "77"}, {"screenName", "L"}}).code(), 1);
    // The same login without an accessToken is refused, even though the id has just been accepted.
    EXPECT_EQ(post("URL_loginByLark", {{"id", "77"}}).code(), 0);
}

TEST_F(CommunityServiceTest, MobileBindingFlow) {
    const Session me = login();
    // Puts the session in front of the fields of one step. These endpoints expect the user's id as
    // "userid".
    auto form = [&](Fields extra) {
        Fields fields = {{"sid", me.sid}, {"userid", me.userid}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return fields;
    };
    EXPECT_EQ(post("URL_BINDSTATUS", form({})).text("status"), "0");
    EXPECT_EQ(post("URL_SENDVERIFYCODE", form({{"mobile", "1380000"}})).code(), 0);
    EXPECT_EQ(post("URL_SENDVERIFYCODE", form({{"mobile", "13800000009"}})).code(), 1);
    // A wrong code must neither bind the number nor spoil the right code, which is accepted on the
    // next line. This relies on verifyCode() not being "000000".
    EXPECT_EQ(post("URL_VERIFYCODE", form({{"mobile", "13800000009"}, {"code", "000000"}})).code(), 0);
    EXPECT_EQ(post("URL_VERIFYCODE", form({{"mobile", "13800000009"}, {"code", service_->verifyCode()}})).code(), 1);
    const Reply bound = post("URL_BINDSTATUS", form({}));
    // The status goes from "0" to "2" when the code is confirmed, and back to "0" once the binding
    // is cancelled below.
    EXPECT_EQ(bound.text("status"), "2");
    EXPECT_EQ(bound.text("mobile"), "13800000009");
    EXPECT_EQ(post("URL_UPLOADPHONEBOOK", form({{"phonebook", "[{\"name\":\"张三\"}]"}})).code(), 1);
    EXPECT_EQ(post("URL_UPLOADPHONEBOOK", form({{"phonebook", "{broken"}})).code(), 0);
    // Only the number that is bound can be released; another valid one is refused and leaves the
    // binding in place for the next line.
    EXPECT_EQ(post("URL_CANCLEBINDMOBILE", form({{"mobile", "13800000001"}})).code(), 0);
    EXPECT_EQ(post("URL_CANCLEBINDMOBILE", form({{"mobile", "13800000009"}})).code(), 1);
    EXPECT_EQ(post("URL_BINDSTATUS", form({})).text("status"), "0");
}

TEST_F(CommunityServiceTest, AnUploadedPhoneBookJoinsTheMatchedContacts) {
    const Session me = login();
    const Fields byUid = {{"sid", me.sid}, {"uid", me.userid}, {"pageoffset", "1"}, {"hitperpage", "1000"}};
    // Four entries for four cases: "+86 139-0000-0006" must lose its prefix and separators and
    // become 13900000006, the second number is already in the seed, the third is a landline, and
    // the last has a blank name. Two of them are added to the seed's three, which makes five.
    const std::string book =
        "[{\"name\":\"赵六\",\"mobile\":\"+86 139-0000-0006\"},{\"name\":\"张三\",\"mobile\":\"138 0000 0001\"},"
        "{\"name\":\"座机\",\"mobile\":\"0571-88886666\"},{\"name\":\" \",\"mobile\":\"13900000007\"}]";
    // Uploading names the user "userid", while reading the book back names it "uid".
    ASSERT_EQ(post("URL_UPLOADPHONEBOOK", {{"sid", me.sid}, {"userid", me.userid}, {"phonebook", book}}).code(), 1);
    const Reply matched = post("URL_getPhoneBook", byUid);
    // The seed's three, then the new mobile numbers in upload order; a number
    // already matched and a landline are not added again.
    ASSERT_EQ(arraySize(matched["phonebook"]), 5) << matched.body;
    // Searches the raw text, so the order of the members is fixed as well, and friendId has to be
    // the cleaned number.
    EXPECT_NE(matched.body.find("{\"name\":\"赵六\",\"friendId\":\"13900000006\",\"mobile\":\"13900000006\"}"),
              std::string::npos)
        << matched.body;
    EXPECT_NE(matched.body.find("\"name\":\"13900000007\""), std::string::npos) << "a blank name shows the number";
    // Valid JSON is not enough: an object where the list of contacts belongs is refused.
    EXPECT_EQ(post("URL_UPLOADPHONEBOOK", {{"sid", me.sid}, {"userid", me.userid}, {"phonebook", "{}"}}).code(), 0);
}

TEST_F(CommunityServiceTest, FriendsInvitationsAndFeedback) {
    const Session me = login();
    const Fields byUid = {{"sid", me.sid}, {"uid", me.userid}};
    Fields phone = byUid;
    phone.insert(phone.end(), {{"pageoffset", "1"}, {"hitperpage", "1000"}});
    EXPECT_EQ(arraySize(post("URL_getPhoneBook", phone)["phonebook"]), 3);
    Fields sms = byUid;
    sms.push_back({"mobile", "13800000001,13800000003"});
    EXPECT_EQ(post("URL_invitePhoneBookUser", sms).code(), 1);
    // back() is the mobile field because it was added last. A number that is not in the user's
    // phone book can't be invited.
    sms.back().second = "13999999999";
    EXPECT_EQ(post("URL_invitePhoneBookUser", sms).code(), 0);

    const Fields byUserId = {{"sid", me.sid}, {"userid", me.userid}, {"appid", "7"}};
    EXPECT_EQ(arraySize(post("URL_getFriends", byUserId)["friendinfo"]), 3);
    Fields invite = byUserId;
    invite.push_back({"friends", "30001,30002"});
    EXPECT_EQ(post("URL_invite", invite).code(), 1);
    // An empty list of friends is refused instead of counting as an invitation to nobody.
    invite.back().second = "";
    EXPECT_EQ(post("URL_invite", invite).code(), 0);

    Fields adviseGet = {{"appid", "a"}, {"token", "t"}, {"app_id", "7"}, {"sid", me.sid}, {"uid", me.userid}};
    // Asked before any feedback is posted, this must give a code of its own and neither 0 nor 1.
    // The call has to stay ahead of the post below, after which the same form gives 1.
    EXPECT_EQ(post("URL_advise_get", adviseGet).code(), 2002002);
    EXPECT_EQ(post("URL_advise", {{"sid", me.sid},
                                  {"authorUid", me.userid},
                                  {"author", ""},
                                  {"app_id", "7"},
                                  {"content", "希望增加夜间模式"}})
                  .code(),
              1);
    const Reply posts = post("URL_advise_get", adviseGet);
    ASSERT_EQ(posts.code(), 1);
    EXPECT_EQ(Reply::textOf(cJSON_GetObjectItem(cJSON_GetArrayItem(posts["posts"], 0), "content")), "希望增加夜间模式");
}

TEST_F(CommunityServiceTest, EveryEndpointAnswersJson) {
    // Sends an empty form everywhere. Even endpoints that must refuse it answer with status 200
    // and a JSON "code", so a client finds refusals in the body and not in the HTTP status.
    for (const auto& key : CommunityService::endpointKeys()) {
        const Reply r = post(key, {});
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(r.contentType, "application/json; charset=utf-8") << key;
        EXPECT_NE(r["code"], nullptr) << key << " " << r.body;
    }
    // A new endpoint changes this number and also the size expected of the overlay table in the
    // next test.
    EXPECT_EQ(CommunityService::endpointKeys().size(), 33u);
    EXPECT_EQ(get("/nowhere").status, 404);
}

TEST_F(CommunityServiceTest, OverlayPointsEveryKeyHere) {
    // A writable array, not a pointer to a literal, because mkdtemp writes the chosen name over
    // the X's.
    char folder[] = "/tmp/community-overlay-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Overlay.strings";
    std::string error;
    ASSERT_TRUE(service_->writeStringsOverlay(path, &error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The content is already in memory, so the folder can go before the checks. The last check of
    // this test counts on it being gone.
    std::filesystem::remove_all(folder);

    const auto table = platform::parseStringTable(text.str(), &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->size(), 34u) << "the 33 endpoints and the store's host";
    // The community's mobile site (scripts/run points MOBILE_SITE here).
    const Reply site = get("/m/");
    EXPECT_EQ(site.status, 200);
    EXPECT_NE(site.body.find("<title>Corvane手机版</title>"), std::string::npos) << site.body;
    EXPECT_EQ(table->at("URL_login"), service_->baseUrl() + "/login");
    EXPECT_EQ(table->at("STORE_HOST"), "127.0.0.1:" + std::to_string(service_->port()));
    EXPECT_EQ(table->at("URL_GetRecommonApp"), service_->baseUrl() + "/GetRecommonApp");
    for (const auto& [key, value] : *table) {
        if (key == "STORE_HOST" || key == "MOBILE_SITE") continue;
        // Each address reaches the endpoint of its key.
        EXPECT_EQ(post(key, {}).json != nullptr, true) << key;
        EXPECT_EQ(value.rfind("http://127.0.0.1:" + std::to_string(service_->port()) + "/", 0), 0u) << value;
    }
    // The folder no longer exists, so writing must report failure by its return value, here
    // without an error string to fill.
    EXPECT_FALSE(service_->writeStringsOverlay(std::string(folder) + "/missing/dir/x.strings"));
}

TEST_F(CommunityServiceTest, StoreLookupReportsTheSeedVersion) {
    const Reply r = get("/lookup?id=512345678");
    EXPECT_EQ(r.status, 200);
    ASSERT_NE(r.json, nullptr) << r.body;
    // Compares the whole body, so spacing and the order of the members count as well.
    EXPECT_EQ(r.body, R"({"results":[{"version":"1.0"}],"resultCount":1})");
}

TEST(CommunityServiceFixtures, BadFixturesAreRefused) {
    // A section of another kind would have been served as an empty one.
    const struct {
        // The fixture text and the exact message expected for it. In the first row the parser
        // stops at byte 0 of the 8 bytes of "not json".
        const char* text;
        const char* why;
    } bad[] = {
        {"not json", "cannot use the fixtures: it is no JSON (it breaks off at byte 0 of 8)"},
        {"[1,2]", "cannot use the fixtures: it is no JSON object"},
        {R"({"accounts":[{"username":"x"}]})", "cannot use the fixtures: an account has no userid"},
        {R"({"accounts":{"userid":"1"}})", "cannot use the fixtures: its \"accounts\" is no list"},
        {R"({"shops":"none"})", "cannot use the fixtures: its \"shops\" is no list"},
        {R"({"cities":[{"id":1},2]})", "cannot use the fixtures: an entry of its \"cities\" is no object"},
        {R"({"images":[null]})", "cannot use the fixtures: an entry of its \"images\" is no object"},
        {R"({"districts":[]})", "cannot use the fixtures: its \"districts\" is no object"},
        {R"({"store":"1.0"})", "cannot use the fixtures: its \"store\" is no object"},
    };
    for (const auto& c : bad) {
        CommunityService::Options options;
        options.fixturesJson = c.text;
        std::string error;
        // A refused fixture must give no service at all, and the error has to name the section at
        // fault.
        EXPECT_EQ(CommunityService::start(options, &error), nullptr) << c.text;
        EXPECT_EQ(error, c.why);
    }
    CommunityService::Options missing;
    missing.fixturesPath = "/nonexistent/seed.json";
    // A missing file is refused in the same way, and the call has to work without an error string.
    EXPECT_EQ(CommunityService::start(missing), nullptr);

    CommunityService::Options minimal;
    // Leaves out every section but the images. A section that is absent counts as empty, as the
    // empty city list below shows, while one of the wrong kind was refused above.
    minimal.fixturesJson =
        R"({"images":[{"name":"plain.png","width":2,"height":2},{"name":"huge.png","width":99999}]})";
    auto service = CommunityService::start(minimal);
    ASSERT_NE(service, nullptr);
    httplib::Client c(service->host(), service->port());
    // Only ends a test that would hang: a busy machine may take seconds.
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    const auto r = c.Get("/getCityNumber");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->body, "{\"code\":1,\"message\":\"\",\"cityList\":[]}");
    // An entry whose picture can't be served does not keep the service from starting: the one
    // 99999 wide simply answers 404, while the 2 by 2 one beside it is served.
    for (const auto& [path, status] : {std::pair{"/images/plain.png", 200}, std::pair{"/images/huge.png", 404}}) {
        const auto image = c.Get(path);
        ASSERT_TRUE(image) << path << ": " << httplib::to_string(image.error());
        EXPECT_EQ(image->status, status) << path;
    }
}

}  // namespace
}  // namespace community
