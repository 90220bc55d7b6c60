/*
 * Produces the device position from two sources and tells the UI when it moves. A timer tick reads
 * the GPS fix; without one it looks the current cell up in a file cache and sends a request, whose
 * reply arrives later as a network message and updates the network record and that cache. The same
 * tick feeds the sample uploader. Reading the location picks between the GPS and network records
 * by mode. The work lock is taken before the record lock wherever both are held, and notices are
 * gathered under the locks but sent after their release.
 */
#include "map/engine/core/location/location_control.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/main_thread.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/offset_datum.h"
#include "map/engine/runtime/projection.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/search_parser.h"
#include "map/engine/search/url_translater.h"

namespace mapengine {

namespace {

constexpr unsigned kTimerMsg = 8;
constexpr int kTimerId = 1000;
constexpr int kTimerIntervalMs = 1000;
constexpr double kCoordinateChange = 1e-7;
constexpr int kMaxRadius = 2000;

bool SameText(const CVString& a, const CVString& b) {
    // Two empty strings are equal and an empty one never equals a filled one; settling that here
    // keeps memcmp away from the data pointer of an empty string.
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.GetData(), b.GetData(), sizeof(unsigned short) * static_cast<size_t>(a.GetLength())) == 0;
}

// A float from outside (a fix's accuracy or height) as an int: out-of-range
// and non-finite values would make the plain conversion undefined.
int ClampedInt(double v, int fallback) {
    if (!std::isfinite(v)) return fallback;
    if (v >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negated
    // literal would have a wider type.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

bool Moved(double a0, double a1, double b0, double b1) {
    // One axis is enough: a longitude change of 0.0000002 degree counts as a move even when the
    // latitude is the same.
    return std::fabs(a0 - b0) > kCoordinateChange || std::fabs(a1 - b1) > kCoordinateChange;
}

std::mutex g_datumMutex;
int g_datumReady = 0;  // the process-wide first-use flag (g_datumMutex)

}  // namespace

// ---- conversions ----

void GpsToOffsetDatum(double out[2], const CGpsDetailInfo& fix) {
    const unsigned lon = OffsetUnitsFromDegrees(static_cast<double>(fix.longitude));
    const unsigned lat = OffsetUnitsFromDegrees(static_cast<double>(fix.latitude));
    const int height = ClampedInt(static_cast<double>(fix.reserved), 0);
    unsigned outLon = 0;
    unsigned outLat = 0;
    int result;
    {
        // Positions are converted on the timer thread and also on the thread that calls
        // GetLocation, so the lock has to span both the flag and the transform calls; otherwise
        // two threads could both run the first-use step.
        std::lock_guard<std::mutex> lock(g_datumMutex);
        result = WgsToOffsetDatum(g_datumReady, lon, lat, height, 0, 0, &outLon, &outLat);
        // When the first call fails the flag stays 0, so the next fix goes through the first-use
        // step again.
        if (result == 0 && g_datumReady == 0) {
            // The first call only initialises the transform and echoes its input.
            g_datumReady = 1;
            result = WgsToOffsetDatum(1, lon, lat, height, 0, 0, &outLon, &outLat);
        }
    }
    if (result == 0) {
        // Rounding to float limits the result to float precision, with steps of about 0.0000076
        // degree near longitude 116, although out holds doubles.
        out[0] = static_cast<float>(outLon / kOffsetUnitsPerDegree);
        out[1] = static_cast<float>(outLat / kOffsetUnitsPerDegree);
    } else {
        out[0] = fix.longitude;
        out[1] = fix.latitude;
    }
}

void ConvertGpsFix(double out[2], const CGpsDetailInfo& fix, int toMapUnits) {
    double offset[2];
    GpsToOffsetDatum(offset, fix);
    Gcj02ToMd09(offset, out);
    if (toMapUnits != 0) {
        // The copy keeps input and output apart: out is the source of this step as well as its
        // destination.
        const double lonLat[2] = {out[0], out[1]};
        LonLatToMercator(out, lonLat);
    }
}

void ConvertFixCoordinate(double out[2], const CGpsDetailInfo& fix, int coordinateKind) {
    if (coordinateKind == 0) {
        out[0] = fix.longitude;
        out[1] = fix.latitude;
    } else if (coordinateKind == 1) {
        GpsToOffsetDatum(out, fix);
    } else {
        ConvertGpsFix(out, fix, 0);
    }
}

CVString FormatCellString(const tagCellInfo& cell) {
    // A cell id of 0 stands for "no cell" throughout this code; the empty text carries that on to
    // the uploader, which then queues nothing.
    if (cell.cellId == 0) return CVString();
    // Four ints of at most 11 characters, three bars and the terminator need 48 bytes, so the text
    // cannot be cut off.
    char text[64];
    std::snprintf(text, sizeof text, "%d|%d|%d|%d", cell.mcc, cell.mnc, cell.lac, cell.cellId);
    return CVString(text);
}

CVString FormatUploadRecord(const CVString& cell, const CVString& wifi, double latitude, double longitude, double speed,
                            double course) {
    CVString out("&cl=");
    out += cell;
    // Both coordinates at zero mean "no position", which is what Sample passes without a fix; the
    // ll, s and d fields are then left out. When present, longitude is written before latitude,
    // the reverse of the parameter order.
    if (std::fabs(latitude) < 2.220446e-16 && std::fabs(longitude) < 2.220446e-16) {
        out += "&wf=";
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "&ll=%f|%f&s=%f&d=%f&wf=", longitude, latitude, speed, course);
        out += text;
    }
    out += wifi;
    return out;
}

int UploadIntervalForSpeed(double speed) {
    // Computed in double: slow speeds give quotients beyond int, which the
    // caller's clamp brings back anyway.
    double ms;
    // The negated comparison also catches NaN, which would fail each of the tests below. Within a
    // band the wait shrinks as speed grows: 5 gives 360000 / 5 = 72,000 ms and 10 gives 36,000,
    // while 30 falls in the next band and gives 24,000, which the caller raises to 30,000.
    if (!(speed >= 0.00011))
        ms = 120000;
    else if (speed < 20)
        ms = 360000 / speed;
    else if (speed < 40)
        ms = 720000 / speed;
    else if (speed < 100)
        ms = 1800000 / speed;
    else if (speed < 200)
        ms = 3600000 / speed;
    else
        ms = 60000;
    // At speed 0.00011 the quotient is about 3.27 billion, too large for an int, and converting it
    // unclamped would be undefined.
    if (ms > 2147483647.0) ms = 2147483647.0;
    return static_cast<int>(ms);
}

// ---- the cell cache ----

CCellCache::~CCellCache() { EngineDeleteArray(m_pRecords); }

CVString CCellCache::GetPath() const {
    CVString path = m_strFolder;
    path += m_nKind == 1 ? "loc_g.dat" : m_nKind == 0 ? "loc_w.dat" : "loc.dat";
    return path;
}

bool CCellCache::ensureLoaded() {
    // A negative count means the file has not been tried yet. Load sets the count to 0 before
    // anything can fail, so a missing or rejected file is tried once and the cache then starts
    // empty. The record array is allocated afterwards in either case, because AddCell needs it.
    if (m_nCount < 0) Load();
    if (m_pRecords == nullptr) m_pRecords = EngineNewArray<Record>(kMaxRecords);
    if (m_pRecords == nullptr) return false;
    if (m_nCount < 0) m_nCount = 0;
    return true;
}

bool CCellCache::Load() {
    m_nCount = 0;
    CVFile file;
    if (!file.Open(GetPath(), kFileRead)) return false;
    int32_t head[4] = {};
    if (file.Read(head, sizeof head) != static_cast<int>(sizeof head)) return false;
    const int count = head[0];
    if (head[1] != kVersion || count < 1 || count > kMaxRecords) return false;
    // The length must match the count exactly: a 16-byte header plus 28 bytes per record, so 3
    // records make 100 bytes. A file cut short by an interrupted save is rejected here.
    if (file.GetLength() != 16 + 28 * count) return false;
    if (m_pRecords == nullptr) m_pRecords = EngineNewArray<Record>(kMaxRecords);
    if (m_pRecords == nullptr) return false;
    const int bytes = static_cast<int>(sizeof(Record)) * count;
    if (file.Read(m_pRecords, bytes) != bytes) return false;
    // The members are set only after the whole read has succeeded; on the failures above the count
    // stays 0 and no half-read record can be found.
    m_nMcc = head[2];
    m_nMnc = head[3];
    m_nCount = count;
    return true;
}

bool CCellCache::Save() {
    // A negative count means nothing was loaded or added yet, and writing then would replace the
    // stored file with a meaningless header.
    if (m_pRecords == nullptr || m_nCount < 0) return false;
    CVFile file;
    if (!file.Open(GetPath(), kFileCreate)) return false;
    const int32_t head[4] = {m_nCount, kVersion, m_nMcc, m_nMnc};
    const int bytes = static_cast<int>(sizeof(Record)) * m_nCount;
    return file.Write(head, sizeof head) == static_cast<int>(sizeof head) && file.Write(m_pRecords, bytes) == bytes;
}

bool CCellCache::Lookup(const tagCellInfo& cell, double point[2], int& radius) {
    if (cell.cellId == 0 || !ensureLoaded()) return false;
    // Records do not carry country and network codes; one pair in the header covers them all, so a
    // mismatch rules out the whole cache. On a miss, point and radius are left untouched.
    if (cell.mcc != m_nMcc || cell.mnc != m_nMnc) return false;
    for (int i = 0; i < m_nCount; ++i) {
        if (m_pRecords[i].cellId == cell.cellId && m_pRecords[i].lac == cell.lac) {
            point[0] = m_pRecords[i].x;
            point[1] = m_pRecords[i].y;
            radius = m_pRecords[i].radius;
            return true;
        }
    }
    return false;
}

void CCellCache::AddCell(const tagCellInfo& cell, const double point[2], int radius) {
    if (cell.cellId == 0 || !ensureLoaded()) return;
    if (cell.mcc != m_nMcc || cell.mnc != m_nMnc) {
        // Cells of the former network would look valid under the new codes, so they are dropped
        // before the codes change.
        m_nCount = 0;
        m_nMcc = cell.mcc;
        m_nMnc = cell.mnc;
    }
    const Record fresh{point[0], point[1], cell.cellId, cell.lac, radius};
    int i = 0;
    while (i < m_nCount && !(m_pRecords[i].cellId == cell.cellId && m_pRecords[i].lac == cell.lac)) ++i;
    if (i < m_nCount) {
        // A known cell is overwritten in place and keeps its position in the eviction order, so
        // refreshing it does not make it younger.
        m_pRecords[i] = fresh;
    } else {
        if (m_nCount == kMaxRecords) {
            // The oldest record sits at index 0. With 100 stored, the other 99 move down one
            // place, the count drops to 99 and the new record takes index 99. The ranges overlap,
            // hence memmove rather than memcpy.
            std::memmove(m_pRecords, m_pRecords + 1, sizeof(Record) * (kMaxRecords - 1));
            --m_nCount;
        }
        m_pRecords[m_nCount++] = fresh;
    }
    Save();  // a failed save only costs the next start its cache
}

// ---- the location client ----

namespace {

// The reply cache holds untyped pointers; this callback, handed over with each entry, restores the
// type so that delete matches the new in GetResult.
void FreeLocationResult(void*& data, int) {
    delete static_cast<tag_NetLocationRst*>(data);
    data = nullptr;
}

}  // namespace

CLocationHttpClient::~CLocationHttpClient() {
    // The socket thread writes into m_buffer: it lets go before the buffer goes.
    UnInit();
}

int CLocationHttpClient::Setup(int clientType) {
    if (!Init()) return 0;
    SetClientType(clientType);
    SetRecvBuffer(m_buffer, &m_nReceived, kBufferSize);
    SetGzip(1);
    m_cache.SetMaxCount(kCacheEntries);
    return 1;
}

int CLocationHttpClient::RequestLocation(const CVString& cell, const CVString& wifiRequest,
                                         const CVString& wifiSignature, int requestId, int coordinateKind) {
    // GetResult reads the kind later to decide whether a cached answer may apply and to label the
    // parsed reply, so it is set before the request goes out.
    m_nRequestKind = kLocationRequestKind;
    CUrlTranslater* translater = GetUrlTranslater();
    CVArray<CVString> names;
    CVArray<CVString> values;
    if (translater == nullptr ||
        !translater->GetLocationUrl(m_strUrl, names, values, cell, wifiRequest, coordinateKind))
        return 0;
    ClearPostFields();
    for (int i = 0; i < names.GetSize() && i < values.GetSize(); ++i) SetPostField(names[i], values[i]);
    // The pointer refers to an entry owned by the cache. It is cleared for each new request so
    // that GetResult cannot return the answer to an earlier one.
    m_pCached = nullptr;
    if (names.GetSize() > 0) {
        // The key joins the cell text and the Wi-Fi signature. It stays in the member after a
        // cache miss because GetResult stores the reply under it.
        m_strKey = cell;
        m_strKey += wifiSignature;
        void* data = nullptr;
        int type = -1;
        if (m_cache.Find(m_strKey, data, type) && type == kLocationRequestKind && data != nullptr) {
            m_pCached = static_cast<tag_NetLocationRst*>(data);
            // A cache hit posts the same "done" message as a network reply, so the caller has one
            // path for both and picks up the answer with GetResult.
            CEngineRoot* root = GetEngineRoot();
            if (root != nullptr)
                root->m_msgQueue.PostMessage(MSG_QUEUE_ENGINE, EMSG_NET_DONE, GetClientType(), requestId);
            return 1;
        }
    }
    return RequestPost(m_strUrl, requestId);
}

int CLocationHttpClient::RequestUpload(const CVArray<CVString>& samples, int requestId) {
    m_nRequestKind = kLocationUploadKind;
    CUrlTranslater* translater = GetUrlTranslater();
    CVArray<CVString> names;
    CVArray<CVString> values;
    if (translater == nullptr || !translater->GetLocUploadUrl(m_strUrl, names, values, samples)) return 0;
    ClearPostFields();
    for (int i = 0; i < names.GetSize() && i < values.GetSize(); ++i) SetPostField(names[i], values[i]);
    m_pCached = nullptr;
    return RequestPost(m_strUrl, requestId);
}

int CLocationHttpClient::GetResult(tag_NetLocationRst& result) {
    if (m_nRequestKind == kLocationRequestKind && m_pCached != nullptr) {
        // Copied out because the entry still belongs to the cache.
        result = *m_pCached;
        return 0;
    }
    const int length = GetReceivedLength();
    if (length <= 0) return 102;
    int error = 0;
    cJSON* root = CSearchParser::ParseReplyBody(reinterpret_cast<const char*>(m_buffer), length, error);
    if (root == nullptr) return 3;
    CSearchParser parser;
    result.kind = m_nRequestKind;
    const bool parsed = parser.ParseLocation(root, result);
    cJSON_Delete(root);
    // Only successful position replies are remembered; an error reply is not cached, so the same
    // radio data can be asked about again.
    if (parsed && result.kind == kLocationRequestKind && result.error == kLocationResultOk) {
        m_cache.Add(m_strKey, new tag_NetLocationRst(result), kLocationRequestKind, &FreeLocationResult);
        m_strKey.Empty();
    }
    return parsed ? 0 : 3;
}

// ---- the uploader ----

int CLocationUploader::Sample(const tagCellInfo& cell, const CGpsDetailInfo& fix, const CVString& wifi) {
    const bool hasFix = fix.status == 3;
    // A fix within 0.0001 degree of the last one on both axes, roughly 11 m of latitude, is
    // treated as standing still: nothing is queued and the next look comes in 30 seconds.
    if (hasFix && std::fabs(fix.longitude - m_fLastLongitude) <= 1e-4 &&
        std::fabs(fix.latitude - m_fLastLatitude) <= 1e-4)
        return 30000;
    const CVString cellText = FormatCellString(cell);
    // Queued once per change of cell: staying in the same cell adds no record, even when the
    // position has moved.
    if (!cellText.IsEmpty() && !SameText(cellText, m_strLastCell)) {
        m_strLastCell = cellText;
        m_pending.Add(hasFix ? FormatUploadRecord(cellText, wifi, fix.latitude, fix.longitude, fix.speed, fix.course)
                             : FormatUploadRecord(cellText, wifi, 0, 0, 0, 0));
    }
    // Without a fix the remembered position becomes 0,0, so the next fix away from that point
    // counts as movement.
    m_fLastLongitude = hasFix ? fix.longitude : 0.0f;
    m_fLastLatitude = hasFix ? fix.latitude : 0.0f;
    // An upload starts with the ninth waiting record, or with at least one once the summed
    // intervals reach 120,000 ms. Without a fix the speed is taken as 0 and the interval is
    // 120,000, so a record queued at the first sample is sent at the second.
    if (m_pending.GetSize() > 8 || (m_nElapsed >= 120000 && m_pending.GetSize() > 0)) {
        // The records move to the in-flight list only when the request was accepted; on a refusal
        // they stay pending and the next sample that gets this far tries again.
        if (Flush()) {
            m_inFlight.Copy(m_pending);
            m_pending.RemoveAll();
            m_nElapsed = 0;
        }
    }
    int interval = UploadIntervalForSpeed(hasFix ? fix.speed : 0.0);
    if (interval < 30000) interval = 30000;
    if (interval > 120000) interval = 120000;
    m_nElapsed += interval;
    return interval;
}

int CLocationUploader::Flush() {
    // One upload at a time: the in-flight list has room for a single batch, and a second would
    // overwrite the records kept for resending.
    if (m_client.IsBusy() || m_bInFlight != 0) return 0;
    if (!m_client.RequestUpload(m_pending, 0)) return 0;
    m_bInFlight = 1;
    return 1;
}

void CLocationUploader::OnNetMessage(unsigned msg) {
    switch (msg) {
        case EMSG_NET_DONE:
            m_inFlight.RemoveAll();
            m_bInFlight = 0;
            break;
        case EMSG_NET_CONNECT_FAIL:
        case EMSG_NET_TIMEOUT:
        case EMSG_NET_RECV_FAIL:
        case EMSG_NET_REDIRECT:
        // Not answered either: left in flight, they would stop every later upload.
        case EMSG_NET_BAD_REPLY:
        case EMSG_NET_BAD_HEADER:
            // A failed batch goes back to the queue behind the records added meanwhile, and
            // clearing the flag lets Flush send again.
            m_pending.Append(m_inFlight);
            m_inFlight.RemoveAll();
            m_bInFlight = 0;
            break;
        case 1100: m_bInFlight = 0; break;
        default: break;
    }
}

// ---- the location worker ----

CAppLocation::CAppLocation() = default;

CAppLocation::~CAppLocation() {
    m_gps.Stop();
    m_cell.Stop();
    m_wifi.Stop();
}

void CAppLocation::ReadWifi(CVString& request, CVString& signature, CVString& sample) {
    // The request text and the signature come from one snapshot, so the signature describes the
    // same networks that are sent.
    const tagWifiInfo info = m_wifi.GetWifiInfo();
    m_wifi.SetWifiInfo(info, request, signature);
    m_wifi.GetWifiString(sample);
}

int CAppLocation::Start() {
    if (!m_cell.Start()) return 0;
    m_client.Setup(kLocationClientType);
    std::lock_guard<std::mutex> lock(m_workLock);
    m_uploader.Init();
    if (CEngineRoot* root = GetEngineRoot()) {
        // The data path is used only when no SDK folder is set. The folder must be known before
        // the first lookup, which loads the file once and does not look again.
        CVString folder = root->m_sysInfo.sdkFolder;
        if (folder.IsEmpty()) folder = root->m_sysInfo.dataPath;
        m_cellCache.SetFolder(folder);
    }
    return 1;
}

void CAppLocation::Stop() {
    m_gps.Stop();
    m_cell.Stop();
    m_wifi.Stop();
    // SetMode returns early when the mode is unchanged. Going back to 1 here lets a later SetMode
    // with the previous mode start the providers again.
    m_nMode.store(1);
}

void CAppLocation::Reset() {
    // The work lock comes before the record lock, as in the timer and network handlers; the
    // opposite order could deadlock with them.
    std::lock_guard<std::mutex> work(m_workLock);
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        m_netRecord.status = 1;
        m_netRecord.mapX = m_netRecord.mapY = 0;
        m_netRecord.longitude = m_netRecord.latitude = 0;
    }
    m_nLastNotify.store(0);
    m_nRequestPending.store(0);
    // Forgetting the last query makes the next network step treat the current cell or Wi-Fi data
    // as new.
    m_lastQueryCell.cellId = 0;
    m_strLastQueryCell.Empty();
    m_strLastQuerySignature.Empty();
}

int CAppLocation::SetMode(int mode) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (mode == m_nMode.load()) return 1;
    int result = 0;
    switch (mode) {
        case LOC_MODE_OFF: result = m_gps.Stop() | m_wifi.Stop(); break;
        case LOC_MODE_GPS_OR_NET:
            m_nNetCountdown.store(0);
            // The bitwise operator runs both calls; a logical one would skip the second as soon as
            // the first succeeded. The countdown of 0 lets the next tick query at once.
            result = m_gps.Start() | m_wifi.Start();
            break;
        case LOC_MODE_NET:
            m_nNetCountdown.store(0);
            result = m_wifi.Start() | m_gps.Stop();
            break;
        case LOC_MODE_NET_STOPPED:
            m_nNetCountdown.store(0);
            result = m_gps.Stop() | m_wifi.Stop();
            // The stored mode differs from the requested one, so this case returns before the
            // common store below.
            m_nMode.store(LOC_MODE_NET);
            return result;
        case LOC_MODE_GPS: result = m_gps.Start(); break;
        default: return 0;
    }
    m_nMode.store(mode);
    return result;
}

tagLocationInfo CAppLocation::GetNetworkRecord() {
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_netRecord;
}

tagLocationInfo CAppLocation::GetLocation() {
    const int mode = m_nMode.load();
    const int kind = m_nCoordKind.load();
    std::lock_guard<std::mutex> lock(m_recordLock);
    if (mode == LOC_MODE_OFF) {
        m_current.source = 1;
        m_current.status = 2;
    } else if (mode == LOC_MODE_GPS_OR_NET || mode == LOC_MODE_GPS) {
        const CGpsDetailInfo fix = ReadGps();
        // Status 3 marks a usable fix. The map position is always derived through MD-09, while
        // longitude and latitude follow the chosen coordinate kind, so the two pairs may be in
        // different datums.
        if (fix.status == 3) {
            tagLocationInfo& r = m_gpsRecord;
            r.source = 5;
            r.mcc = r.mnc = r.lac = r.cellId = 0;
            double point[2];
            ConvertGpsFix(point, fix, 1);
            r.mapX = point[0];
            r.mapY = point[1];
            ConvertFixCoordinate(point, fix, kind);
            r.longitude = point[0];
            r.latitude = point[1];
            // A non-finite accuracy becomes the largest radius handed out, not a falsely precise
            // one.
            r.radius = ClampedInt(static_cast<double>(fix.accuracy), kMaxRadius);
            r.course = fix.course;
            r.speed = fix.speed;
            r.reserved = fix.reserved;
            r.fixExtra = fix.reservedA;
            r.status = 3;
            m_current = r;
        } else {
            m_gpsRecord.status = 2;
            // GPS mode hands back the last GPS position marked "not located"; the mixed mode
            // switches to the network record, with that record's own status.
            m_current = mode == LOC_MODE_GPS ? m_gpsRecord : m_netRecord;
        }
    } else {
        m_current = m_netRecord;
    }
    // The cap applies to the copy handed out; the stored GPS and network records keep their larger
    // radius.
    if (m_current.radius > kMaxRadius) m_current.radius = kMaxRadius;
    return m_current;
}

void CAppLocation::send(int lParam) {
    if (CEngineRoot* root = GetEngineRoot()) root->m_msgQueue.SendMessage(MSG_QUEUE_UI, kMsgLocationChanged, 0, lParam);
}

void CAppLocation::notify() {
    const unsigned now = GetTickCount();
    // Unsigned subtraction stays correct when the tick counter wraps. With a spacing of 1 second,
    // a change 600 ms after the last message is dropped here and not queued.
    if (now - m_nLastNotify.load() < static_cast<unsigned>(m_nMinSpacingSeconds) * 1000u) return;
    m_nLastNotify.store(now);
    send(0);
}

void CAppLocation::networkStep(const CGpsDetailInfo& fix, bool fixValid, tagCellInfo& cell, bool& cellRead,
                               CVString& wifiSample, Notices& notices) {
    (void)fix;
    int countdown = m_nNetCountdown.load();
    // A countdown of 2 skips one tick: the next tick lowers it to 1 and returns, the one after
    // lowers it to 0 and goes on.
    if (countdown >= 1) m_nNetCountdown.store(--countdown);
    if (countdown >= 1) return;
    cell = ReadCell();
    cellRead = true;
    CVString wifiRequest;
    CVString signature;
    ReadWifi(wifiRequest, signature, wifiSample);
    const CVString cellText = FormatCellString(cell);
    if (cell.cellId == m_lastQueryCell.cellId && cell.lac == m_lastQueryCell.lac &&
        SameText(signature, m_strLastQuerySignature)) {
        m_nNetCountdown.store(2);
        return;
    }
    if (cell.cellId == 0 && signature.IsEmpty()) {
        m_nNetCountdown.store(2);
        return;
    }
    double point[2];
    int radius = 0;
    // A cached position fills the record at once, but the request below is still made so that the
    // server can refine it.
    if (m_cellCache.Lookup(cell, point, radius)) {
        std::lock_guard<std::mutex> lock(m_recordLock);
        tagLocationInfo& r = m_netRecord;
        const double oldLon = r.longitude;
        const double oldLat = r.latitude;
        r.mapX = point[0];
        r.mapY = point[1];
        double lonLat[2];
        MercatorToLonLat(lonLat, point);
        r.longitude = lonLat[0];
        r.latitude = lonLat[1];
        r.radius = radius;
        r.source = 3;
        r.status = 3;
        r.cellId = cell.cellId;
        if (Moved(r.longitude, r.latitude, oldLon, oldLat)) notices.changed = 1;
    }
    if (!fixValid && !m_client.IsBusy()) {
        // The query is remembered only when the request was accepted. With a busy client these
        // fields stay old, so the next tick sees the cell as new and tries again. The reply
        // handler needs the work lock held here, so it finds them already set.
        if (m_client.RequestLocation(cellText, wifiRequest, signature, 0, m_nCoordKind.load())) {
            m_nRequestPending.store(1);
            m_lastQueryCell = cell;
            m_strLastQueryCell = cellText;
            m_strLastQuerySignature = signature;
        }
    }
}

void CAppLocation::OnTimer() {
    Notices notices;
    {
        std::lock_guard<std::mutex> work(m_workLock);
        const int mode = m_nMode.load();
        CGpsDetailInfo fix{};
        bool fixValid = false;
        if (mode == LOC_MODE_GPS_OR_NET || mode == LOC_MODE_GPS) {
            fix = ReadGps();
            if (fix.status == 3) {
                fixValid = true;
                double c[2];
                ConvertFixCoordinate(c, fix, m_nCoordKind.load());
                std::lock_guard<std::mutex> lock(m_recordLock);
                // The comparison is with the record last built by GetLocation, which alone updates
                // it; until someone reads the location, a moved fix keeps raising the notice.
                if (Moved(c[0], c[1], m_gpsRecord.longitude, m_gpsRecord.latitude)) notices.changed = 1;
            }
        }
        tagCellInfo cell{};
        bool cellRead = false;
        CVString wifiSample;
        if (!fixValid && (mode == LOC_MODE_GPS_OR_NET || mode == LOC_MODE_NET || mode == LOC_MODE_NET_STOPPED))
            networkStep(fix, fixValid, cell, cellRead, wifiSample, notices);

        if (m_nUploadCountdown < 1) {
            // A reading the network step made in this tick is reused.
            if (!cellRead) cell = ReadCell();
            if (wifiSample.IsEmpty()) m_wifi.GetWifiString(wifiSample);
            m_nUploadCountdown = m_uploader.Sample(cell, fix, wifiSample);
        } else {
            // Counts down in milliseconds, one timer interval per tick: an interval of 30,000
            // takes 30 ticks to reach 0, and the following tick samples.
            m_nUploadCountdown -= kTimerIntervalMs;
        }
    }
    // Told with no lock held: the UI handler reads the location back.
    if (notices.changed) notify();
    const unsigned now = GetTickCount();
    // The periodic message counts from the last one of either sort, since notify stores the same
    // time. Without a located position the time is not renewed, so each later tick checks again.
    if (now - m_nLastNotify.load() >= static_cast<unsigned>(m_nPeriodicSeconds) * 1000u) {
        if (GetLocation().status == 3) {
            m_nLastNotify.store(now);
            send(0);
        }
    }
}

void CAppLocation::OnNetMessage(unsigned msg, int clientType) {
    Notices notices;
    {
        std::lock_guard<std::mutex> work(m_workLock);
        if (clientType == kLocationUploadClientType) {
            m_uploader.OnNetMessage(msg);
            return;
        }
        switch (msg) {
            case 1100:
            case EMSG_NET_REDIRECT:
                m_nRequestPending.store(0);
                // With the id zeroed, the network step sees a non-zero cell as new and asks again.
                m_lastQueryCell.cellId = 0;
                break;
            case EMSG_NET_CONNECT_FAIL:
            case EMSG_NET_TIMEOUT:
            case EMSG_NET_RECV_FAIL:
            case EMSG_NET_BAD_REPLY:
            case EMSG_NET_BAD_HEADER: {
                m_nRequestPending.store(0);
                std::lock_guard<std::mutex> lock(m_recordLock);
                // If the record already holds this cell, from the file cache or an earlier reply,
                // the query stays remembered and is not repeated.
                if (m_lastQueryCell.cellId != m_netRecord.cellId) m_lastQueryCell.cellId = 0;
                break;
            }
            case EMSG_NET_DONE: {
                tag_NetLocationRst result;
                if (m_client.GetResult(result) != 0) result = tag_NetLocationRst{};
                const bool ok = result.kind == kLocationRequestKind && result.error == kLocationResultOk &&
                                result.x != 0 && result.y != 0;
                m_nRequestPending.store(0);
                m_nNetCountdown.store(2);
                std::lock_guard<std::mutex> lock(m_recordLock);
                tagLocationInfo& r = m_netRecord;
                if (ok) {
                    const double oldX = r.mapX;
                    const double oldY = r.mapY;
                    const double xy[2] = {result.x, result.y};
                    double other[2];
                    // For kinds above 1 the reply is read as map units and longitude and latitude
                    // are derived from it; for 0 and 1 it is the other way round.
                    if (m_nCoordKind.load() > 1) {
                        MercatorToLonLat(other, xy);
                        r.mapX = xy[0];
                        r.mapY = xy[1];
                        r.longitude = other[0];
                        r.latitude = other[1];
                    } else {
                        LonLatToMercator(other, xy);
                        r.mapX = other[0];
                        r.mapY = other[1];
                        r.longitude = xy[0];
                        r.latitude = xy[1];
                    }
                    r.radius = result.radius;
                    r.source = 3;
                    r.status = 3;
                    r.course = r.speed = r.reserved = 0;
                    r.mcc = m_lastQueryCell.mcc;
                    r.mnc = m_lastQueryCell.mnc;
                    r.lac = m_lastQueryCell.lac;
                    r.cellId = m_lastQueryCell.cellId;
                    // A cell without an area code is not stored, because the cache identifies
                    // records by both numbers.
                    if (m_lastQueryCell.cellId != 0 && m_lastQueryCell.lac != 0) {
                        const double point[2] = {r.mapX, r.mapY};
                        m_cellCache.AddCell(m_lastQueryCell, point, r.radius);
                    }
                    // Shifts within a third of the reply's radius are not reported: with a radius
                    // of 600, mapX or mapY must change by more than 200.
                    const double slack = result.radius / 3;
                    if (std::fabs(r.mapX - oldX) > slack || std::fabs(r.mapY - oldY) > slack) notices.changed = 1;
                } else if (!(m_lastQueryCell.cellId != 0 && m_lastQueryCell.cellId == r.cellId)) {
                    r = tagLocationInfo{};
                    r.mcc = m_lastQueryCell.mcc;
                    r.mnc = m_lastQueryCell.mnc;
                    r.lac = m_lastQueryCell.lac;
                    r.cellId = m_lastQueryCell.cellId;
                    notices.failed = 1;
                }
                break;
            }
            default: break;
        }
    }
    if (notices.changed) notify();
    // Sent directly, so the minimum spacing cannot swallow a failure and the time of the last
    // message is unchanged.
    if (notices.failed) send(kLocationFailed);
}

// ---- the control ----

CLocationControl::CLocationControl() : m_pApp(EngineNew<CAppLocation>()) { MAPENGINE_ASSERT_MAIN_THREAD(); }

CLocationControl::~CLocationControl() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    EngineDeleteArray(m_pApp);
}

void CLocationControl::ReplaceWorker(CAppLocation* app) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // Null is ignored because the other methods use m_pApp without a check.
    if (app == nullptr) return;
    EngineDeleteArray(m_pApp);
    m_pApp = app;
}

int CLocationControl::Start() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    CEngineRoot* root = GetEngineRoot();
    if (root != nullptr && root->m_pMapWnd != nullptr) root->m_pMapWnd->Control().m_pLocationControl = this;
    m_pApp->Start();
    // The low bit of the setting selects GPS and the next one the network: 0 is off, 1 GPS, 2
    // network, and 3, the default, both.
    static constexpr int kStartModes[4] = {LOC_MODE_OFF, LOC_MODE_GPS, LOC_MODE_NET, LOC_MODE_GPS_OR_NET};
    m_pApp->SetMode(kStartModes[m_nSetting & 3]);
    // The timer starts last, after the worker has its folder, clients and mode; Stop cancels it
    // first for the same reason.
    if (root != nullptr) root->m_msgQueue.SetTimer(kTimerId, kTimerIntervalMs);
    return 1;
}

void CLocationControl::Stop() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    if (CEngineRoot* root = GetEngineRoot()) root->m_msgQueue.KillTimer(kTimerId);
    m_pApp->Stop();
}

int CLocationControl::OnMessage(unsigned msg, int wParam, int lParam) {
    (void)lParam;
    // Messages other than this timer are treated as network messages, with wParam as the client
    // type.
    if (msg == kTimerMsg && wParam == kTimerId)
        m_pApp->OnTimer();
    else
        m_pApp->OnNetMessage(msg, wParam);
    return 0;
}

}  // namespace mapengine
