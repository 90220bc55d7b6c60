#pragma once

// The engine's client identity: what the map service is told about the client
// in every query (device, screen, channel) and the folders the engine writes
// to. One lives in the engine root and is published in the global object.

#include "map/engine/runtime/vstring.h"

namespace mapengine {

struct tagVersionInfo {
    CVString model;          // "&mb=": nothing fills it here
    CVString systemVersion;  // "&sv=": likewise
    int screenWidth = 0;
    int screenHeight = 0;
    int dpiX = 0;
    int dpiY = 0;
};

class CSysInfo : public tagVersionInfo {
public:
    // Reads the module path ("/" separators, up to its last "/") and makes
    // the data path a copy of it, creating that folder when missing.
    CSysInfo();
    // Device id, device number, screen metrics and channel "01".
    void InitDeviceInfo();

    CVString modulePath;
    CVString dataPath;
    CVString sdkFolder;  // set by the map SDK at start-up
    CVString deviceId;   // "&im=": the random per-installation identifier
    CVString deviceNumber;
    CVString channel;  // "&resid="
    int reserved0 = 0;
    int reserved1 = 0;
    int offlineEnabled = -1;  // the offline map manager starts only at 1
};

// The running engine's client identity, or null.
CSysInfo* GetSysInfo();

}  // namespace mapengine
