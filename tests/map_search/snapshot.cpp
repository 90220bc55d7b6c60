/*
 * Turns search result records into indented text, so two results can be compared line by line. An
 * overload of Snapshot makes its own Out, passes fields to it in a fixed order and returns the
 * collected text; records used in several results go through shared helpers such as Poi, EndPt and
 * CityInfo. The helpers write at the depth the Out has at that moment, so the same record can
 * stand at top level or deep inside a list. Open and Close calls must therefore balance. Field
 * names and their order are part of the output: renaming or moving one changes the text that
 * expected snapshots are compared with.
 */
#include "tests/map_search/snapshot.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace mapengine::testing {

// Converts in two passes: the call with a null buffer gives the size, the second fills the string.
// The length of -1 stands for terminated text, so the size n counts the terminator as well. Empty
// input returns before any conversion.
std::string Utf8Of(const CVString& s) {
    if (s.IsEmpty()) return {};
    const int n = WideToMultiByte(kCodePageUtf8, s.GetData(), -1, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideToMultiByte(kCodePageUtf8, s.GetData(), -1, out.data());
    // Drops the counted terminator: "AB" gives n = 3 and keeps 2 bytes. The test on n matters at
    // 0, where n - 1 would turn into a huge size_t.
    out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return out;
}

// Goes through UTF-16: the CVString made from the bytes holds wide text, which Utf8Of then
// converts.
std::string Utf8OfGbk(const char* gbk) { return Utf8Of(CVString(gbk)); }

std::string GbkOf(const std::string& utf8) {
    // UTF-8 needs at least one byte per UTF-16 unit (1 to 3 bytes make one unit, 4 bytes make
    // two), so the byte count is enough room. The extra zero unit ends the text, which the
    // conversions with length -1 below depend on.
    std::vector<unsigned short> units(utf8.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8.c_str(), static_cast<int>(utf8.size()), units.data());
    const int n = WideToMultiByte(kCodePageGbk, units.data(), -1, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideToMultiByte(kCodePageGbk, units.data(), -1, out.data());
    return out;
}

namespace {

// Text writer with an indentation depth. The writing methods end in Line and return the object
// itself, so calls can be chained; the depth carries over from one call to the next.
class Out {
public:
    Out& Line(const std::string& name, const std::string& value) {
        // Two spaces per level: at depth 2, name "level" with value "3" becomes four spaces and
        // "level: 3". An empty value leaves out the space after the colon, so block headers have
        // no trailing blank. Values are written unescaped.
        text_ << std::string(static_cast<size_t>(depth_ * 2), ' ') << name << ':' << (value.empty() ? "" : " ") << value
              << '\n';
        return *this;
    }
    Out& Int(const std::string& name, long long v) { return Line(name, std::to_string(v)); }
    Out& Double(const std::string& name, double v) {
        char buf[64];
        // Ten significant digits, not ten decimals: 12958162.123 prints as 12958162.12, and 0.5
        // stays 0.5 without padding zeros. This hides tiny floating-point differences between
        // runs.
        std::snprintf(buf, sizeof buf, "%.10g", v);
        return Line(name, buf);
    }
    // For fields held as GBK bytes; Str is the counterpart for CVString fields. Both add quotes,
    // so an empty text shows as "" and blanks at its ends stay visible.
    Out& Gbk(const std::string& name, const char* v) { return Line(name, "\"" + Utf8OfGbk(v) + "\""); }
    Out& Str(const std::string& name, const CVString& v) { return Line(name, "\"" + Utf8Of(v) + "\""); }
    // Writes the whole geometry on one line. Two parts with two points and one point give "type T
    // [x,y x,y] [x,y]"; a geometry without parts gives just "type T".
    Out& Geo(const std::string& name, const CComplexPt& g) {
        std::string v = "type " + std::to_string(g.GetType());
        for (int i = 0; i < g.GetPartSize(); ++i) {
            v += " [";
            for (int j = 0; j < g.GetPartPtCount(i); ++j) {
                const _VPoint p = g.GetPartPt(i, j);
                v += (j == 0 ? "" : " ") + std::to_string(p.x) + "," + std::to_string(p.y);
            }
            v += "]";
        }
        return Line(name, v);
    }
    Out& Open(const std::string& name) {
        // The header must be written before the depth grows, or the name would line up with its
        // own children.
        Line(name, "");
        ++depth_;
        return *this;
    }
    // Prints nothing; it just ends the indentation that the matching Open began.
    Out& Close() {
        --depth_;
        return *this;
    }
    std::string Text() const { return text_.str(); }

    // Writes the element count in the header, then a numbered block per element. Two items under
    // "pois" give "pois (2):", "[0]:" one level in, and the fields of the item two levels in. An
    // empty list still leaves its "(0)" line. The callback receives just the element, so it has to
    // capture the Out it writes to.
    template <class T, class F>
    Out& List(const std::string& name, const CVArray<T, const T&>& items, F each) {
        Open(name + " (" + std::to_string(items.GetSize()) + ")");
        for (int i = 0; i < items.GetSize(); ++i) {
            Open("[" + std::to_string(i) + "]");
            // The callback must leave the depth as it found it, because the Close after it takes
            // back a single level.
            each(items[i]);
            Close();
        }
        return Close();
    }
    // Keeps the array on one line, as in ["a", "b"], where List would open a block per element. An
    // empty array gives [].
    Out& Strings(const std::string& name, const CVArray<CVString, const CVString&>& items) {
        std::string v;
        for (int i = 0; i < items.GetSize(); ++i) v += (i == 0 ? "\"" : ", \"") + Utf8Of(items[i]) + "\"";
        return Line(name, "[" + v + "]");
    }
    // Same one-line form as Strings but without quotes: 3 and 7 give [3, 7]. T must be a type that
    // std::to_string accepts.
    template <class T>
    Out& Ints(const std::string& name, const CVArray<T, const T&>& items) {
        std::string v;
        for (int i = 0; i < items.GetSize(); ++i) v += (i == 0 ? "" : ", ") + std::to_string(items[i]);
        return Line(name, "[" + v + "]");
    }

private:
    std::ostringstream text_;
    int depth_ = 0;
};

void City(Out& o, const tag_CityRst& c) {
    o.Int("cityType", c.cityType).Int("code", c.code).Gbk("name", c.name).Geo("geometry", c.geometry);
    o.Int("level", c.level).Gbk("uid", c.uid).Int("bus", c.bus).Int("subway", c.subway).Int("traffic", c.traffic);
}

void CityInfo(Out& o, const tag_CityInfo& c) { o.Int("code", c.code).Int("count", c.count).Gbk("name", c.name); }

void Poi(Out& o, const tag_PoiInfo& p) {
    o.Geo("point", p.point).Gbk("name", p.name).Int("poiType", p.poiType).Int("kind", p.kind);
    o.Int("origin", p.origin).Gbk("uid", p.uid).Gbk("address", p.address).Gbk("phone", p.phone);
    o.Gbk("postCode", p.postCode).Int("detail", p.detail).Int("distance", p.distance);
    // Unlike the other lists, this one is left out when empty, so a place without bus lines has no
    // "busLines (0):" line.
    if (p.busLines.GetSize() > 0)
        o.List("busLines", p.busLines,
               [&](const tag_BusLineInfo& l) { o.Gbk("address", l.address).Gbk("name", l.name).Gbk("uid", l.uid); });
}

// Opens and closes its block within one chain, so the caller's depth is unchanged. The name tells
// start from end, whose fields are otherwise the same.
void EndPt(Out& o, const std::string& name, const tag_RouteEndPt& e) {
    o.Open(name).Int("busStop", e.busStop).Geo("point", e.point).Gbk("uid", e.uid).Gbk("name", e.name).Close();
}

void Queries(Out& o, const std::string& name, const tag_QueryList& q) {
    // The stored count is printed beside the texts themselves, so a count that disagrees with the
    // array shows in the snapshot.
    o.Open(name).Int("count", q.count).Strings("texts", q.texts).Close();
}

void ExtItems(Out& o, const std::string& name, const CRecordArray<tag_PoiExtItem>& items) {
    o.List(name, items, [&](const tag_PoiExtItem& i) { o.Str("title", i.title).Str("text", i.text); });
}

}  // namespace

std::string Snapshot(const tag_CityRst& r) {
    Out o;
    City(o, r);
    return o.Text();
}

std::string Snapshot(const tag_PoiDetailRst& r) {
    Out o;
    // The place is written at top level without a header; the extra information follows in an
    // "ext" block that stays open until the Close before the return.
    Poi(o, r.poi);
    const tag_PoiExtInfo& e = r.ext;
    o.Open("ext").Int("sourceKind", e.sourceKind);
    ExtItems(o, "details", e.details);
    ExtItems(o, "titleLinks", e.titleLinks);
    o.Strings("pictures", e.pictures).Str("price", e.price);
    o.List("subwayLines", e.subwayLines, [&](const tag_SubWayLineInfo& l) {
        o.Gbk("lineName", l.lineName).Gbk("terminals", l.terminals).Gbk("firstTime", l.firstTime);
        o.Gbk("lastTime", l.lastTime).Gbk("uid", l.uid);
    });
    o.List("exits", e.exits, [&](const tag_SubWayAroundInfo& x) {
        o.Str("exitName", x.exitName).Str("exitSurroundings", x.exitSurroundings).Str("busStops", x.busStops);
    });
    ExtItems(o, "surroundings", e.surroundings);
    o.Close();
    return o.Text();
}

std::string Snapshot(const tag_CityListRst& r) {
    Out o;
    // cityCount is the record's own field, while the number in the "cities" header is the real
    // array size; the two are shown separately.
    o.Int("cityCount", r.cityCount).Int("noCurrentCity", r.noCurrentCity);
    o.List("cities", r.cities, [&](const tag_CityInfo& c) { CityInfo(o, c); });
    return o.Text();
}

std::string Snapshot(const tag_PoiListRst& r) {
    Out o;
    o.Int("listKind", r.listKind).Int("total", r.total).Int("count", r.count).Int("pageIndex", r.pageIndex);
    o.Int("otherCities", r.otherCities).Gbk("keyword", r.keyword);
    o.Gbk("address", r.address).Gbk("streetNumber", r.streetNumber).Gbk("street", r.street);
    o.Gbk("district", r.district).Gbk("cityName", r.cityName).Gbk("province", r.province);
    o.Gbk("businessArea", r.businessArea).Int("x", r.x).Int("y", r.y);
    o.List("pois", r.pois, [&](const tag_PoiInfo& p) { Poi(o, p); });
    Queries(o, "altKeywords", r.altKeywords);
    Queries(o, "suggestQueries", r.suggestQueries);
    o.List("centerPois", r.centerPois, [&](const tag_PoiInfo& p) { Poi(o, p); });
    return o.Text();
}

std::string Snapshot(const tag_PoiMultiRst& r) {
    Out o;
    o.Int("listKind", r.listKind).Ints("totals", r.totals).Ints("counts", r.counts);
    // An array of arrays needs two nested List calls. The inner header is at depth 2, its index at
    // depth 3 and the fields of a place at depth 4, eight spaces in.
    o.List("pois", r.pois, [&](const CRecordArray<tag_PoiInfo>& list) {
        o.List("list", list, [&](const tag_PoiInfo& p) { Poi(o, p); });
    });
    return o.Text();
}

std::string Snapshot(const tag_PoiBkgDataRst& r) {
    Out o;
    o.Str("keyword", r.keyword).Int("count", r.count).Int("error", r.error);
    o.List("blocks", r.blocks, [&](const tag_PoiBkgDataElem& b) {
        o.Int("level", b.level).Int("x", b.x).Int("y", b.y);
        o.List("pois", b.pois, [&](const tag_PoiBkgBaseData& p) {
            // Place coordinates go through Double and keep their fraction, whereas the block's own
            // x and y are written as integers.
            o.Gbk("name", p.name).Gbk("uid", p.uid).Double("x", p.x).Double("y", p.y);
        });
    });
    return o.Text();
}

std::string Snapshot(const tag_BusRouteRst& r) {
    Out o;
    o.Int("total", r.total).Int("policy", r.policy).Int("typeOneLine", r.typeOneLine).Int("planKind", r.planKind);
    EndPt(o, "start", r.start);
    EndPt(o, "end", r.end);
    // Rides and stops are sibling lists within a plan, each an array of arrays. A leg's fields
    // therefore land at depth 6: plans, plan index, rides, ride index, legs and leg index each add
    // one level.
    o.List("plans", r.plans, [&](const tag_BusRoute& plan) {
        o.List("rides", plan.rides, [&](const CRecordArray<tag_BusLine>& legs) {
            o.List("legs", legs, [&](const tag_BusLine& l) {
                o.Int("distance", l.distance).Gbk("startStopUid", l.startStopUid).Gbk("endStopUid", l.endStopUid);
                o.Gbk("name", l.name).Int("stopCount", l.stopCount).Int("lineType", l.lineType);
                o.Geo("geometry", l.geometry).Str("text1", l.text1).Str("text2", l.text2);
            });
        });
        o.List("stops", plan.stops, [&](const CRecordArray<tag_BusTransStop>& stops) {
            o.List("transfers", stops, [&](const tag_BusTransStop& s) {
                o.Gbk("getOnName", s.getOnName).Gbk("getOnUid", s.getOnUid).Geo("getOnPoint", s.getOnPoint);
                o.Gbk("getOffName", s.getOffName).Gbk("getOffUid", s.getOffUid).Geo("getOffPoint", s.getOffPoint);
                o.Int("walkDirection", s.walkDirection).Int("walkDistance", s.walkDistance);
                o.Geo("walkGeometry", s.walkGeometry);
                o.Str("text1", s.text1).Str("text2", s.text2).Str("text3", s.text3).Str("text4", s.text4);
            });
        });
        o.Ints("numbers", plan.numbers);
    });
    return o.Text();
}

std::string Snapshot(const tag_BusLineRst& r) {
    Out o;
    o.Int("total", r.total).Int("count", r.count);
    o.List("lines", r.lines, [&](const tag_BusLineDetail& l) {
        o.Gbk("name", l.name).Gbk("uid", l.uid).Gbk("startTime", l.startTime).Gbk("endTime", l.endTime);
        o.Int("monthlyTicket", l.monthlyTicket).Int("maxPrice", l.maxPrice).Geo("geometry", l.geometry);
        o.List("stops", l.stops,
               [&](const tag_BusStationInfo& s) { o.Gbk("name", s.name).Gbk("uid", s.uid).Geo("point", s.point); });
    });
    return o.Text();
}

std::string Snapshot(const tag_CarRouteRst& r) {
    Out o;
    o.Int("total", r.total).Int("policy", r.policy).Int("policyKind", r.policyKind);
    EndPt(o, "start", r.start);
    EndPt(o, "end", r.end);
    // CityInfo writes bare fields, so each city needs its own block; without them the code, count
    // and name of both cities would stand in the same column with nothing to tell them apart.
    o.Open("startCity");
    CityInfo(o, r.startCity);
    o.Close().Open("endCity");
    CityInfo(o, r.endCity);
    o.Close();
    // The members of route are written at top level, with no "route" header around them.
    o.Int("distance", r.route.distance).Int("time", r.route.time);
    o.List("keyPoints", r.route.keyPoints, [&](const tag_CarRouteKeyPt& k) {
        o.Int("a", k.a).Geo("point", k.point).Int("action", k.action).Int("turn", k.turn);
        o.Gbk("actionText", k.actionText).Gbk("turnText", k.turnText);
        o.Str("text1", k.text1).Str("text2", k.text2).Str("text3", k.text3);
    });
    o.List("links", r.route.links, [&](const tag_Link& l) {
        o.Gbk("name", l.name).Int("roadType", l.roadType).Gbk("roadTypeText", l.roadTypeText);
        o.Int("distance", l.distance).Geo("geometry", l.geometry).Str("text1", l.text1).Str("text2", l.text2);
    });
    return o.Text();
}

std::string Snapshot(const tag_RPAddrRst& r) {
    Out o;
    o.Int("startCount", r.startCount).Int("endCount", r.endCount);
    o.Int("startIsCityList", r.startIsCityList).Int("endIsCityList", r.endIsCityList);
    o.Int("startChosen", r.startChosen).Int("endChosen", r.endChosen);
    o.Int("startCityCode", r.startCityCode).Gbk("startCityName", r.startCityName);
    o.Int("endCityCode", r.endCityCode).Gbk("endCityName", r.endCityName);
    o.Gbk("startKeyword", r.startKeyword).Gbk("endKeyword", r.endKeyword);
    o.Int("routeKind", r.routeKind).Int("navigable", r.navigable);
    // Both lambdas hold the Out by reference. List takes its callback by value, yet the copies
    // still write to this same Out, so one lambda can serve the start and the end list.
    auto place = [&](const tag_RPAddrPoi& p) {
        o.Gbk("uid", p.uid).Gbk("name", p.name).Gbk("address", p.address).Geo("point", p.point);
    };
    // Places and cities are both listed whatever the flags above say, so an unused list appears
    // with a count of 0.
    o.List("startPlaces", r.startPlaces, place).List("endPlaces", r.endPlaces, place);
    auto city = [&](const tag_CityInfo& c) { CityInfo(o, c); };
    o.List("startCities", r.startCities, city).List("endCities", r.endCities, city);
    return o.Text();
}

std::string Snapshot(const tag_PointLevelRst& r) {
    Out o;
    o.Double("x", r.x).Double("y", r.y).Int("level", r.level);
    return o.Text();
}

std::string Snapshot(const tag_GeocodeRst& r) {
    Out o;
    o.Gbk("address", r.address).Gbk("cityName", r.cityName).Int("x", r.x).Int("y", r.y);
    return o.Text();
}

std::string Snapshot(const tag_SuggestionResult& r) {
    Out o;
    o.Str("query", r.query).Int("t", r.t).Int("p", r.p).Strings("keys", r.keys).Strings("prefixes", r.prefixes);
    o.Strings("firstPieces", r.firstPieces).Strings("secondPieces", r.secondPieces);
    o.Strings("thirdPieces", r.thirdPieces).Ints("numbers", r.numbers);
    return o.Text();
}

std::string Snapshot(const CRecordArray<tag_OfflineTask>& r) {
    Out o;
    o.List("tasks", r, [&](const tag_OfflineTask& t) {
        o.Int("cityId", t.cityId).Str("name", t.name).Int("size", t.size).Int("centerX", t.centerX);
        o.Int("centerY", t.centerY).Int("level", t.level).Int("firstLevel", t.firstLevel);
        // The strings of a task stay on one line inside the task's own numbered block.
        o.Int("lastLevel", t.lastLevel).Str("cityVersion", t.cityVersion).Strings("task", t.task);
    });
    return o.Text();
}

// Gives a bare address the same form as a record, a single line with the text in quotes.
std::string Snapshot(const CVString& url) {
    Out o;
    o.Str("url", url);
    return o.Text();
}

}  // namespace mapengine::testing
