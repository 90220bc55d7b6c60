#pragma once

// Result records of geocoding, suggestions, offline task cities, POI
// background data, data-set versions and network location.

#include "map/engine/search/place_records.h"

namespace mapengine {

// Result type 35: address to coordinate. The parser zero-fills it first.
struct tag_GeocodeRst {
    char address[100] = {};  // the address as the service read it
    char reserved0[120] = {};
    char cityName[40] = {};
    char reserved1[80] = {};
    int x = 0;
    int y = 0;
};

// Result type 506: keyword suggestions, one entry per kept suggestion in each
// of the five string arrays.
struct tag_SuggestionResult {
    CVString query;
    CRecordArray<CVString> keys;      // from the piece holding the query on
    CRecordArray<CVString> prefixes;  // the pieces before it
    CRecordArray<CVString> firstPieces;
    CRecordArray<CVString> secondPieces;
    CRecordArray<CVString> thirdPieces;
    CRecordArray<int> numbers;  // one per suggestion read, kept or not
    int t = 0;
    int p = 0;
};

// One city offered for offline maps (result type 507 is an array of them).
struct tag_OfflineTask {
    int cityId = -1;
    CVString name;
    int size = 0;
    int centerX = 0;
    int centerY = 0;
    int level = 0;
    int firstLevel = 0;
    int lastLevel = 0;
    CVString cityVersion;
    CRecordArray<CVString> task;  // pieces of the "task" text
};

// One POI of a POI background block; copied bitwise.
struct tag_PoiBkgBaseData {
    char name[100] = {};
    char uid[32] = {};
    double x = 0;  // whole numbers
    double y = 0;
};

// One POI background block: the three numbers of its tile id and its POIs.
struct tag_PoiBkgDataElem {
    int level = 0;
    int x = 0;
    int y = 0;
    CRecordArray<tag_PoiBkgBaseData> pois;
};

// Result type 510.
struct tag_PoiBkgDataRst {
    CVString keyword;
    int count = 0;
    int error = 0;
    CRecordArray<tag_PoiBkgDataElem> blocks;
};

// The service's data-set versions.
struct COLVersionRecord {
    CVString cityVersion;
    CVString picVersion;
    CVString taskVersion;

    bool operator==(const COLVersionRecord& o) const {
        return cityVersion.Compare(o.cityVersion.GetData()) == 0 && picVersion.Compare(o.picVersion.GetData()) == 0 &&
               taskVersion.Compare(o.taskVersion.GetData()) == 0;
    }
    void Clear() {
        cityVersion.Empty();
        picVersion.Empty();
        taskVersion.Empty();
    }
};

// A network location answer.
struct tag_NetLocationRst {
    int kind = 0;  // the request kind, 503
    double x = 0;
    double y = 0;
    int radius = 0;
    int error = 0;  // 161 means success
};

}  // namespace mapengine
