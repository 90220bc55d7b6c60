#pragma once

// The device location. CLocationControl is what the engine root holds and
// the map SDK drives; its CAppLocation does the work: it reads the GPS
// provider every second (timer 1000, on the timer thread), turns fixes into
// the map service's coordinates, asks the map service for a network position
// when the radio providers deliver a cell or Wi-Fi data, keeps a file cache
// of cell positions and collects radio samples for upload. Changes are told
// to the UI queue with message 2004.
//
// Threads: OnTimer runs on the timer thread, OnNetMessage and the map SDK's
// calls on the main thread. The records are guarded by one lock, the
// network step and the uploader by another; 2004 is sent with neither held,
// so the UI handler may read the location back.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/location_providers.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/search/app_data_cache.h"
#include "map/engine/search/other_records.h"

namespace mapengine {

// Location modes of SetMode and GetMode.
enum : int {
    LOC_MODE_OFF = 1,          // every provider stopped
    LOC_MODE_GPS_OR_NET = 2,   // GPS, the network position as fallback
    LOC_MODE_NET = 3,          // network only
    LOC_MODE_NET_STOPPED = 4,  // providers stopped, stored as LOC_MODE_NET
    LOC_MODE_GPS = 5,          // GPS, the last GPS record as fallback
};

// The location record handed out (76 bytes; doubles 4-byte aligned).
#pragma pack(push, 4)
struct tagLocationInfo {
    int32_t source;  // 1 none (mode 1), 3 network, 5 GPS
    int32_t status;  // 1 reset, 2 not located, 3 located
    int32_t mcc;
    int32_t mnc;
    int32_t lac;
    int32_t cellId;
    double mapX;  // engine map units
    double mapY;
    double longitude;  // in the coordinate kind
    double latitude;
    int32_t radius;  // metres, at most 2000 when handed out
    float course;
    float speed;
    float reserved;
    int32_t fixExtra;
};
#pragma pack(pop)
static_assert(sizeof(tagLocationInfo) == 76);
using tagLocationRecord = tagLocationInfo;

inline constexpr unsigned kMsgLocationChanged = 2004;
inline constexpr int kLocationFailed = 201;  // lParam of 2004: no network position
inline constexpr int kLocationRequestKind = 503;
inline constexpr int kLocationUploadKind = 504;
inline constexpr int kLocationResultOk = 161;
inline constexpr int kLocationClientType = 2;
inline constexpr int kLocationUploadClientType = 5;

// WGS-84 fix -> offset datum -> MD-09 longitude/latitude; with toMapUnits,
// further to engine map units.
void ConvertGpsFix(double out[2], const CGpsDetailInfo& fix, int toMapUnits);
// kind 0: the fix's own longitude/latitude; 1: the offset datum; else MD-09.
void ConvertFixCoordinate(double out[2], const CGpsDetailInfo& fix, int coordinateKind);
// The offset datum of a fix; outside the transform's region, the fix itself.
void GpsToOffsetDatum(double out[2], const CGpsDetailInfo& fix);

// "%d|%d|%d|%d" (country, network, area, cell), or empty without a cell.
CVString FormatCellString(const tagCellInfo& cell);
CVString FormatUploadRecord(const CVString& cell, const CVString& wifi, double latitude, double longitude, double speed,
                            double course);
// Milliseconds until the next radio sample at this speed (m/s), before the
// caller's clamp to 30,000..120,000.
int UploadIntervalForSpeed(double speed);

// Cell positions remembered in "loc.dat": at most 100 cells of one country
// and network, oldest first. Used under its owner's network lock.
class CCellCache {
public:
    static constexpr int kMaxRecords = 100;
    static constexpr int kVersion = 14;

#pragma pack(push, 4)
    struct Record {
        double x;
        double y;
        int32_t cellId;
        int32_t lac;
        int32_t radius;
    };
#pragma pack(pop)
    static_assert(sizeof(Record) == 28);

    CCellCache() = default;
    ~CCellCache();
    CCellCache(const CCellCache&) = delete;
    CCellCache& operator=(const CCellCache&) = delete;

    // The folder the file lives in (ends with "/"); chosen before first use.
    void SetFolder(const CVString& folder) { m_strFolder = folder; }
    bool Lookup(const tagCellInfo& cell, double point[2], int& radius);
    void AddCell(const tagCellInfo& cell, const double point[2], int radius);
    bool Load();
    bool Save();
    int GetCount() const { return m_nCount; }
    const Record* GetRecords() const { return m_pRecords; }
    CVString GetPath() const;

private:
    bool ensureLoaded();

    Record* m_pRecords = nullptr;
    int m_nCount = -1;
    int32_t m_nMcc = 0;
    int32_t m_nMnc = 0;
    CVString m_strFolder;
    int m_nKind = 2;
};

// The HTTP client of the network location endpoint: the position request
// (kind 503, answered from a cache of recent replies for the same radio
// data) and the sample upload (kind 504).
class CLocationHttpClient : public CHttpClient {
public:
    static constexpr int kBufferSize = 10240;
    static constexpr int kCacheEntries = 20;

    CLocationHttpClient() = default;
    ~CLocationHttpClient() override;

    int Setup(int clientType);
    int RequestLocation(const CVString& cell, const CVString& wifiRequest, const CVString& wifiSignature, int requestId,
                        int coordinateKind);
    int RequestUpload(const CVArray<CVString>& samples, int requestId);
    // 0 when the result was read (from the cache or the reply), 102 without
    // a reply, 3 when it does not parse.
    int GetResult(tag_NetLocationRst& result);
    int GetRequestKind() const { return m_nRequestKind; }

private:
    CVString m_strKey;
    CAppDataCache m_cache;
    CVString m_strUrl;
    tag_NetLocationRst* m_pCached = nullptr;
    int m_nRequestKind = 0;
    unsigned char m_buffer[kBufferSize] = {};
    int m_nReceived = 0;
};

// Radio samples waiting for upload. Used under its owner's work lock.
class CLocationUploader {
public:
    int Init() { return m_client.Setup(kLocationUploadClientType); }
    int Sample(const tagCellInfo& cell, const CGpsDetailInfo& fix, const CVString& wifi);
    int Flush();
    void OnNetMessage(unsigned msg);
    int PendingCount() const { return m_pending.GetSize(); }
    int InFlightCount() const { return m_inFlight.GetSize(); }
    CLocationHttpClient& Client() { return m_client; }

private:
    float m_fLastLongitude = 0;
    float m_fLastLatitude = 0;
    CVString m_strLastCell;
    CVArray<CVString> m_pending;
    CVArray<CVString> m_inFlight;
    int m_bInFlight = 0;
    int m_nElapsed = 0;
    CLocationHttpClient m_client;
};

class CAppLocation {
public:
    CAppLocation();
    virtual ~CAppLocation();
    CAppLocation(const CAppLocation&) = delete;
    CAppLocation& operator=(const CAppLocation&) = delete;

    int Start();
    void Stop();
    void Reset();
    int SetMode(int mode);
    int GetMode() const { return m_nMode.load(); }
    tagLocationInfo GetLocation();
    virtual void OnTimer();
    virtual void OnNetMessage(unsigned msg, int clientType);

    void SetCoordinateKind(int kind) { m_nCoordKind.store(kind); }
    int GetCoordinateKind() const { return m_nCoordKind.load(); }
    int IsRequestPending() const { return m_nRequestPending.load(); }
    tagLocationInfo GetNetworkRecord();
    CLocationHttpClient& Client() { return m_client; }
    CLocationUploader& Uploader() { return m_uploader; }
    CCellCache& CellCache() { return m_cellCache; }

protected:
    // The providers' radio data; a platform with radios fills them.
    virtual tagCellInfo ReadCell() { return m_cell.GetCellInfo(); }
    virtual void ReadWifi(CVString& request, CVString& signature, CVString& sample);
    virtual CGpsDetailInfo ReadGps() { return m_gps.GetGPSInfo(); }

private:
    struct Notices {
        int changed = 0;
        int failed = 0;
    };
    // Sends 2004 when the minimum spacing has passed; never under a lock.
    void notify();
    void send(int lParam);
    void networkStep(const CGpsDetailInfo& fix, bool fixValid, tagCellInfo& cell, bool& cellRead, CVString& wifiSample,
                     Notices& notices);

    CGPSMan m_gps;
    CCellMan m_cell;
    CWifiMan m_wifi;
    CLocationUploader m_uploader;  // guarded by m_workLock
    std::atomic<int> m_nMode{1};
    // The three records, under m_recordLock.
    tagLocationInfo m_current{};
    tagLocationInfo m_gpsRecord{};
    tagLocationInfo m_netRecord{};
    int m_nUploadCountdown = 0;           // ms; m_workLock
    std::atomic<int> m_nNetCountdown{0};  // ticks
    CLocationHttpClient m_client;
    tagCellInfo m_lastQueryCell{};     // m_workLock
    CVString m_strLastQueryCell;       // m_workLock
    CVString m_strLastQuerySignature;  // m_workLock
    std::atomic<int> m_nRequestPending{0};
    CCellCache m_cellCache;  // m_workLock
    std::mutex m_recordLock;
    std::mutex m_workLock;
    int m_nPeriodicSeconds = 600;
    int m_nMinSpacingSeconds = 1;
    std::atomic<unsigned> m_nLastNotify{0};
    std::atomic<int> m_nCoordKind{2};
};

class CLocationControl {
public:
    CLocationControl();
    virtual ~CLocationControl();
    CLocationControl(const CLocationControl&) = delete;
    CLocationControl& operator=(const CLocationControl&) = delete;

    int Start();
    void Stop();
    // Timer 1000 (timer thread), network messages of client types 2 and 5
    // and 1100 (main thread). Always 0.
    int OnMessage(unsigned msg, int wParam, int lParam);
    tagLocationInfo GetLocation() { return m_pApp->GetLocation(); }
    void GetLocation(tagLocationInfo& out) { out = m_pApp->GetLocation(); }
    int SetMode(int mode) { return m_pApp->SetMode(mode); }
    int GetMode() const { return m_pApp->GetMode(); }
    // The engine root's Start.
    void ResetLocState() { m_pApp->Reset(); }
    void SetSetting(int setting) { m_nSetting = setting; }
    int GetSetting() const { return m_nSetting; }
    CAppLocation& App() { return *m_pApp; }
    // Before Start: takes an engine-allocated worker in place of the
    // standard one (a platform with other radio sources).
    void ReplaceWorker(CAppLocation* app);

private:
    CAppLocation* m_pApp;
    int m_nSetting = 3;
};

}  // namespace mapengine
