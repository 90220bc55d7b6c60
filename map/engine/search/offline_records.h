#pragma once

// The offline cities as the record store keeps them, and the store's command
// entry as the search manager sees it (it hands the offline task city reply
// over with commands 17 and 18 without knowing the store itself).

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

// One view of a city: what is on disk (local) or what the service offers
// (server). Copying copies everything but the last saved ratio.
struct COLUpdateElement {
    enum : int { kNone = 0, kDownloading = 1, kQueued = 2, kPaused = 3, kFinished = 4 };

    int id = 0;
    CVString name;
    int ratio = 0;  // hundredths of a percent; 10000 is complete
    int lastSavedRatio = 0;
    int state = kNone;
    int x = 0;
    int y = 0;
    int size = 0;
    CVString dataVersion;
    CVString mapVersion;
    int baseLevel = 0;
    int startLevel = 0;
    int endLevel = 0;
    int updateFlag = 0;
    CVString cityVersion;
    CVArray<CVString> blockNames;

    COLUpdateElement() = default;
    COLUpdateElement(const COLUpdateElement& o) { *this = o; }
    COLUpdateElement& operator=(const COLUpdateElement& o) {
        if (this == &o) return *this;
        id = o.id;
        name = o.name;
        ratio = o.ratio;
        state = o.state;
        x = o.x;
        y = o.y;
        size = o.size;
        dataVersion = o.dataVersion;
        mapVersion = o.mapVersion;
        baseLevel = o.baseLevel;
        startLevel = o.startLevel;
        endLevel = o.endLevel;
        updateFlag = o.updateFlag;
        cityVersion = o.cityVersion;
        blockNames.Copy(o.blockNames);
        return *this;
    }
};

struct COLUpdateRecord {
    COLUpdateElement local;
    COLUpdateElement server;
};

// A tile block name as the service gives it: a block column and a block row,
// decimal numbers joined by "_". Block names become file names, so nothing
// else is let through.
inline bool IsOfflineBlockName(const CVString& name) {
    const int n = name.GetLength();
    int underscore = -1;
    for (int i = 0; i < n; ++i) {
        const unsigned short c = name[i];
        if (c == '_' && underscore < 0 && i > 0) {
            underscore = i;
        } else if (c < '0' || c > '9' || i - underscore > 9) {
            return false;
        }
    }
    return underscore > 0 && underscore < n - 1;
}

// One city of a city list (hot cities, searchable cities).
struct COLSearchRecord {
    int id = 0;
    CVString name;
    int size = 0;
};

struct COLWifilogRecord {
    int id = 0;
};

// The record store's command entry (see COfflineRecordStore for the table).
class IOfflineRecordCommands {
public:
    virtual ~IOfflineRecordCommands() = default;
    virtual int Command(int command, void* argument, void* out) = 0;
};

}  // namespace mapengine
