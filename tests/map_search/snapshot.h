#pragma once

// Readable text snapshots of the search result records, one "field: value"
// line each (GBK texts shown as UTF-8), for comparison with the expected
// snapshots kept beside the golden replies.

#include <string>

#include "map/engine/search/search_records.h"

namespace mapengine::testing {

std::string Snapshot(const tag_CityRst& r);
std::string Snapshot(const tag_PoiDetailRst& r);
std::string Snapshot(const tag_CityListRst& r);
std::string Snapshot(const tag_PoiListRst& r);
std::string Snapshot(const tag_PoiMultiRst& r);
std::string Snapshot(const tag_PoiBkgDataRst& r);
std::string Snapshot(const tag_BusRouteRst& r);
std::string Snapshot(const tag_BusLineRst& r);
std::string Snapshot(const tag_CarRouteRst& r);
std::string Snapshot(const tag_RPAddrRst& r);
std::string Snapshot(const tag_PointLevelRst& r);
std::string Snapshot(const tag_GeocodeRst& r);
std::string Snapshot(const tag_SuggestionResult& r);
std::string Snapshot(const CRecordArray<tag_OfflineTask>& r);
std::string Snapshot(const CVString& url);

// GBK bytes and UTF-16 strings as UTF-8.
std::string Utf8OfGbk(const char* gbk);
std::string Utf8Of(const CVString& s);
// UTF-8 as GBK bytes.
std::string GbkOf(const std::string& utf8);

}  // namespace mapengine::testing
