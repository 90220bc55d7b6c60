// Every result type: a golden reply (golden/NAME.json) parses into the record
// whose snapshot is golden/NAME.txt. CORVANE_UPDATE_GOLDEN=1 rewrites the
// snapshots from the parser's output, for review.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "map/engine/search/search_parser.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_search/reply_test_util.h"
#include "tests/map_search/snapshot.h"

namespace mapengine::testing {
namespace {

// Feeds stored replies through the search parser and compares a text snapshot of the filled record
// with a stored one, then feeds it replies that lack something required and expects a refusal.
// Both suites go through ParseAs, which picks the parser method and record for a result type, so a
// new type needs a case there before either suite can use it. Paths start at CORVANE_SOURCE_DIR,
// or at the working directory when that is unset, in which case the tests must be run from the
// source root.
std::string GoldenPath(const std::string& file) {
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    return std::string(root == nullptr ? "." : root) + "/tests/map_search/golden/" + file;
}

// Binary mode keeps line ends as stored, so comparisons are byte for byte. A file that can't be
// opened gives an empty string rather than an error; callers have to notice that themselves.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses `json` as a reply of `type` into a fresh record; false when the
// parser refused it. The snapshot of what was filled lands in `snapshot`.
bool ParseAs(int type, const cJSON* root, std::string& snapshot) {
    CSearchParser p;
    // Only the two geocode cases pass this on and add it to their snapshot. If the parser leaves
    // it alone, the snapshot says "code: -1".
    int code = -1;
    switch (type) {
        case SRT_CITY: {
            tag_CityRst r;
            // The result is kept while the snapshot is taken, so a refused reply also leaves a
            // snapshot of whatever was filled. The other cases follow the same order.
            const bool ok = p.ParseCity(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_CUR_CITY: {
            tag_CityRst r;
            const bool ok = p.ParseCurrentCity(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_POI_DETAIL: {
            auto r = std::make_unique<tag_PoiDetailRst>();
            const bool ok = p.ParsePoiDetail(root, *r);
            snapshot = Snapshot(*r);
            return ok;
        }
        case SRT_CITY_LIST: {
            tag_CityListRst r;
            const bool ok = p.ParseCityList(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_POI_IN_CITY:
        case SRT_POI_CENTER:
        case SRT_POI_IN_BOUNDS: {
            tag_PoiListRst r;
            // Three result types share one record but not one parser method. The last branch takes
            // whatever is not matched before it, so a further type added to these labels needs its
            // own test here.
            const bool ok = type == SRT_POI_IN_CITY  ? p.ParsePoiList(root, r)
                            : type == SRT_POI_CENTER ? p.ParsePoiListCenter(root, r)
                                                     : p.ParsePoiListInBounds(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_POI_MULTI: {
            auto r = std::make_unique<tag_PoiMultiRst>();
            const bool ok = p.ParsePoiMulti(root, *r);
            snapshot = Snapshot(*r);
            return ok;
        }
        case SRT_POI_BKG: {
            tag_PoiBkgDataRst r;
            const bool ok = p.ParsePoiBkgData(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_TRANSIT: {
            tag_BusRouteRst r;
            const bool ok = p.ParseTransit(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_BUS_LINE: {
            tag_BusLineRst r;
            const bool ok = p.ParseBusLine(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_DRIVING:
        case SRT_WALKING: {
            tag_CarRouteRst r;
            const bool ok = type == SRT_DRIVING ? p.ParseDriving(root, r) : p.ParseWalking(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_ROUTE_ADDR: {
            tag_RPAddrRst r;
            const bool ok = p.ParseRouteAddr(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_MAP_POSITION:
        case SRT_MAP_POSITION_POI: {
            tag_PointLevelRst r;
            tag_CityRst city;
            // Only the POI variant receives this city. Its level is set to a fixed 13 so that the
            // input, and with it the snapshot, is the same on every run.
            city.level = 13;
            const bool ok =
                type == SRT_MAP_POSITION ? p.ParseMapPosition(root, r) : p.ParseMapPositionFromPoi(root, r, city);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_GEOCODE: {
            tag_GeocodeRst r;
            const bool ok = p.ParseGeocode(root, r, code);
            // The code is returned beside the record, not in it, so it is appended by hand to be
            // compared along with the rest.
            snapshot = Snapshot(r) + "code: " + std::to_string(code) + "\n";
            return ok;
        }
        case SRT_REVERSE_GEOCODE: {
            tag_AddrInfoRst r;
            const bool ok = p.ParseReverseGeocode(root, r, code);
            snapshot = Snapshot(r) + "code: " + std::to_string(code) + "\n";
            return ok;
        }
        case SRT_SUGGESTION: {
            tag_SuggestionResult r;
            const bool ok = p.ParseSuggestion(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_URL: {
            CVString r;
            const bool ok = p.ParseUrl(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        case SRT_OFFLINE_TASK: {
            CRecordArray<tag_OfflineTask> r;
            const bool ok = p.ParseOfflineTasks(root, r);
            snapshot = Snapshot(r);
            return ok;
        }
        // Returning false alone would let a malformed-reply test pass for a type that has no
        // parser here; the added failure makes it fail in both suites.
        default: ADD_FAILURE() << "no parser for type " << type; return false;
    }
}

struct Golden {
    // Serves as the stem of both golden files and as the test's name suffix, so it must be unique
    // and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    int type;
};

// EngineTest already brings the GoogleTest fixture base, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class GoldenReplyTest : public EngineTest, public ::testing::WithParamInterface<Golden> {};

TEST_P(GoldenReplyTest, ParsesIntoTheExpectedRecord) {
    const Golden g = GetParam();
    const std::string body = ReadFile(GoldenPath(std::string(g.name) + ".json"));
    // Catches a missing reply file or a wrong source root here, before the parser is blamed for an
    // empty body.
    ASSERT_FALSE(body.empty()) << g.name;
    int error = 0;
    cJSON* root = CSearchParser::ParseReplyBody(body.data(), static_cast<int>(body.size()), error);
    ASSERT_NE(root, nullptr) << g.name;
    std::string snapshot;
    const bool ok = ParseAs(g.type, root, snapshot);
    // The tree belongs to the test and is released by hand. No fatal assertion may come between
    // the null check and this line, as it would return early and leak the tree.
    cJSON_Delete(root);
    EXPECT_TRUE(ok);
    const std::string expectedPath = GoldenPath(std::string(g.name) + ".txt");
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    // Only the exact value "1" switches to writing. The check on ok has already run, so a refused
    // reply still fails the test in this mode, although its partial snapshot is written.
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(expectedPath, std::ios::binary) << snapshot;
        return;
    }
    // A missing snapshot file reads as empty, so a new type fails here until its snapshot has been
    // written.
    EXPECT_EQ(snapshot, ReadFile(expectedPath)) << g.name;
}

// The lambda names each test after its golden file, so one type can be picked with a filter ending
// in "/transit", for instance. A new entry needs its .json file first; the .txt can then come from
// update mode.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, GoldenReplyTest,
    ::testing::Values(Golden{"city", SRT_CITY}, Golden{"current_city", SRT_CUR_CITY},
                      Golden{"poi_detail", SRT_POI_DETAIL}, Golden{"city_list", SRT_CITY_LIST},
                      Golden{"poi_in_city", SRT_POI_IN_CITY}, Golden{"poi_center", SRT_POI_CENTER},
                      Golden{"poi_in_bounds", SRT_POI_IN_BOUNDS}, Golden{"poi_multi", SRT_POI_MULTI},
                      Golden{"poi_bkg", SRT_POI_BKG}, Golden{"transit", SRT_TRANSIT}, Golden{"bus_line", SRT_BUS_LINE},
                      Golden{"driving", SRT_DRIVING}, Golden{"walking", SRT_WALKING},
                      Golden{"route_addr", SRT_ROUTE_ADDR}, Golden{"map_position", SRT_MAP_POSITION},
                      Golden{"map_position_poi", SRT_MAP_POSITION_POI}, Golden{"geocode", SRT_GEOCODE},
                      Golden{"reverse_geocode", SRT_REVERSE_GEOCODE}, Golden{"suggestion", SRT_SUGGESTION},
                      Golden{"url", SRT_URL}, Golden{"offline_tasks", SRT_OFFLINE_TASK}),
    [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// Replies that miss what their type requires: the parser refuses them.
struct Malformed {
    int type;
    // Well-formed JSON on purpose: the refusal has to come from the parser method for the type,
    // not from reading the text.
    const char* reply;
};

class MalformedReplyTest : public EngineTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedReplyTest, ParserRefusesIt) {
    Json root = Reply(GetParam().reply);
    std::string snapshot;
    // The reply is printed on failure because these tests are only numbered, and the number shifts
    // when a case is inserted before it.
    EXPECT_FALSE(ParseAs(GetParam().type, root.get(), snapshot)) << GetParam().reply;
}

// Cases for one type break one requirement at a time. For reverse geocoding, the first lacks the
// business, the second lacks the point, and the third has both but a number in surround_poi where
// an object belongs. For SRT_URL, "Success" is refused for its capital letter, and then the right
// state is refused because the url is a number. For SRT_POI_MULTI, one bad element after a good
// one is enough to refuse the whole reply.
INSTANTIATE_TEST_SUITE_P(
    EveryMustClause, MalformedReplyTest,
    ::testing::Values(
        Malformed{SRT_CITY, R"({"result":{"type":2}})"}, Malformed{SRT_CUR_CITY, R"({"content":[1]})"},
        Malformed{SRT_POI_DETAIL, R"({"result":{}})"},
        Malformed{SRT_POI_DETAIL, R"({"content":{"poiType":3,"name":"stop"}})"},
        Malformed{SRT_POI_DETAIL, R"({"content":{"poiType":1,"blinfo":{}}})"},
        Malformed{SRT_CITY_LIST, R"({"result":1,"content":[]})"}, Malformed{SRT_POI_IN_CITY, R"([1,2])"},
        Malformed{SRT_POI_IN_CITY, R"({"content":[]})"}, Malformed{SRT_POI_CENTER, R"({"result":{},"content":[]})"},
        Malformed{SRT_POI_CENTER, R"({"result":{},"center":{"poi":{}}})"}, Malformed{SRT_POI_IN_BOUNDS, R"([])"},
        Malformed{SRT_POI_IN_BOUNDS, R"({"result":[]})"}, Malformed{SRT_POI_MULTI, R"({"result":{}})"},
        Malformed{SRT_POI_MULTI, R"({"result":{"result_array":[{"total":1},2]}})"},
        Malformed{SRT_POI_BKG, R"({"content":[]})"}, Malformed{SRT_TRANSIT, R"({"content":[]})"},
        Malformed{SRT_TRANSIT, R"({"result":{},"content":{}})"}, Malformed{SRT_BUS_LINE, R"({"content":[]})"},
        Malformed{SRT_BUS_LINE, R"({"result":{},"content":{}})"}, Malformed{SRT_DRIVING, R"({"content":{}})"},
        Malformed{SRT_DRIVING, R"({"result":{},"content":[]})"}, Malformed{SRT_WALKING, R"({"result":{}})"},
        Malformed{SRT_MAP_POSITION, R"({"content":["1,2"]})"}, Malformed{SRT_MAP_POSITION, R"({"content":[1,"2"]})"},
        Malformed{SRT_MAP_POSITION, R"({"content":["12","2"]})"},
        Malformed{SRT_MAP_POSITION_POI, R"({"content":[{"geo":".=BAAAAACAAAAA;"}]})"},
        Malformed{SRT_MAP_POSITION_POI, R"({"result":{},"content":[]})"},
        Malformed{SRT_MAP_POSITION_POI, R"({"result":{},"content":[{"name":"no point"}]})"},
        Malformed{SRT_GEOCODE, R"({"result":{}})"},
        Malformed{SRT_GEOCODE, R"({"result":{},"content":{"coord":{"x":116,"y":"40"}}})"},
        Malformed{SRT_REVERSE_GEOCODE,
                  R"({"result":{},"content":{"address":"a","point":{"x":"1","y":"2"},"surround_poi":[]}})"},
        Malformed{SRT_REVERSE_GEOCODE, R"({"result":{},"content":{"address":"a","business":"b","surround_poi":[]}})"},
        Malformed{
            SRT_REVERSE_GEOCODE,
            R"({"result":{},"content":{"address":"a","business":"b","point":{"x":"1","y":"2"},"surround_poi":[1]}})"},
        Malformed{SRT_SUGGESTION, R"(["q"])"}, Malformed{SRT_URL, R"({"state":"Success","url":"http://a"})"},
        Malformed{SRT_URL, R"({"state":"success","url":5})"},
        Malformed{SRT_OFFLINE_TASK, R"({"result":{"error":1},"content":[]})"},
        Malformed{SRT_OFFLINE_TASK, R"({"result":{},"content":{}})"}));

}  // namespace
}  // namespace mapengine::testing
