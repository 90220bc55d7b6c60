#pragma once

// Result types and error codes of the map search service, and the copyable
// array that the result records are built from.

#include "map/engine/runtime/containers.h"

namespace mapengine {

// The reply's "result" "type", also the result type a search entry waits for.
enum EN_SEARCH_RESULT_TYPE {
    SRT_CITY = 2,
    SRT_CUR_CITY = 4,
    SRT_POI_DETAIL = 6,
    SRT_CITY_LIST = 7,
    SRT_POI_IN_CITY = 11,
    SRT_POI_CENTER = 12,
    SRT_TRANSIT = 14,
    SRT_BUS_LINE = 18,
    SRT_DRIVING = 20,
    SRT_POI_IN_BOUNDS = 21,
    SRT_ROUTE_ADDR = 23,
    SRT_MAP_POSITION = 26,
    SRT_MAP_POSITION_POI = 28,
    SRT_WALKING = 31,
    SRT_POINT_INFO = 33,
    SRT_GEOCODE = 35,
    SRT_REVERSE_GEOCODE = 44,
    SRT_POI_MULTI = 45,
    SRT_URL = 500,
    SRT_LOCATION = 503,
    SRT_SUGGESTION = 506,
    SRT_OFFLINE_TASK = 507,
    SRT_POI_BKG = 510,
};

// Error codes carried with a search result.
enum EN_SEARCH_ERROR {
    SEARCH_ERR_NONE = 0,
    SEARCH_ERR_NETWORK = 2,       // connect, time-out or receive failure
    SEARCH_ERR_PARSE = 3,         // not JSON, or the type's parser refused it
    SEARCH_ERR_NO_RESULT = 11,    // empty list, zero routes, unhandled type
    SEARCH_ERR_ROUTE_AMBIG = 13,  // transit error 6, or an ambiguous transit end
    SEARCH_ERR_ROUTE_NONE = 14,   // transit error 1, driving or walking error 4
    SEARCH_ERR_BAD_REPLY = 101,   // the HTTP client reported a bad reply
    SEARCH_ERR_ENCODING = 102,    // the body is not UTF-8 text
};

// A CVArray that records can hold by value and copy: copying sizes the
// target to the source and assigns element by element (CVArray::Copy).
template <class TYPE>
class CRecordArray : public CVArray<TYPE, const TYPE&> {
public:
    CRecordArray() = default;
    CRecordArray(const CRecordArray& other) : CVArray<TYPE, const TYPE&>() { this->Copy(other); }
    CRecordArray& operator=(const CRecordArray& other) {
        this->Copy(other);
        return *this;
    }
    ~CRecordArray() override = default;
};

}  // namespace mapengine
