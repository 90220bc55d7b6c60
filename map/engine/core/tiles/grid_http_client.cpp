/*
 * Fetches a batch of map tiles in one HTTP reply and hands them out while the reply is still
 * arriving. Request starts the transfer and resets the state; GetResult then runs ParseTileBody
 * over the bytes received so far, each time reporting how far the tiles are complete. Tile
 * pointers in a reply lead into the client's one receive buffer, so they must be used before the
 * next Request clears it.
 */
#include "map/engine/core/tiles/grid_http_client.h"

#include <cstring>

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/main_thread.h"
#include "map/engine/search/url_translater.h"

namespace mapengine {

namespace {

bool hasKey(const CVArray<CVString>& keys, const CVString& key) {
    for (int i = 0; i < keys.GetSize(); ++i)
        if (detail::SameText(keys[i], key)) return true;
    return false;
}

}  // namespace

// The body starts with two little-endian 32-bit numbers, header length and tile count, then an
// offset and a length per tile; offsets count from the header's end. With 2 tiles the header is 24
// bytes, and offset 0 with length 100 covers bytes 24 to 123. True also means that more bytes are
// needed; false means the body is malformed or too big.
bool ParseTileBody(const unsigned char* body, int received, int capacity, tagGridReplyInfo& reply) {
    if (body == nullptr || received < 8) return true;
    if (received > capacity) return false;
    const int headerLength = static_cast<int>(GetLittleEndian32(body));
    // The table is read once; a tile count above 0 marks it as done for later calls.
    if (reply.tileCount == 0) {
        const int n = static_cast<int>(GetLittleEndian32(body + 4));
        const int limit = reply.requested < kMaxTilesPerRequest ? reply.requested : kMaxTilesPerRequest;
        if (n < 1 || n > limit) return false;
        if (headerLength != 8 + 8 * n) return false;
        if (received < headerLength) return true;
        // Filling a copy keeps the reply unchanged if a later entry turns out bad.
        tagGridReplyInfo next = reply;
        for (int i = 0; i < n; ++i) {
            const int offset = static_cast<int>(GetLittleEndian32(body + 8 + 8 * i));
            const int length = static_cast<int>(GetLittleEndian32(body + 12 + 8 * i));
            if (offset == -1) {
                next.tileData[i] = kTileAbsent;
                next.tileLength[i] = 0;
                continue;
            }
            // Summed in 64 bits, so large offsets and lengths cannot wrap past the capacity check.
            const std::int64_t end = static_cast<std::int64_t>(headerLength) + offset + length;
            if (offset < 0 || length < 0 || end > capacity) return false;
            next.tileData[i] = const_cast<unsigned char*>(body) + headerLength + offset;
            next.tileLength[i] = length;
        }
        next.tileCount = n;
        reply = next;
    }
    // Tiles from firstNew up to complete are those finished by this call: if 1 was complete and
    // now 3 are, they are tiles 1 and 2.
    reply.firstNew = reply.complete;
    int complete = 0;
    for (; complete < reply.tileCount; ++complete) {
        if (reply.tileData[complete] == kTileAbsent) continue;
        const std::int64_t end =
            (reply.tileData[complete] - body) + static_cast<std::int64_t>(reply.tileLength[complete]);
        // Counting stops at the first unfinished tile, so complete is an unbroken run from tile 0.
        // Absent tiles count as finished.
        if (end > received) break;
    }
    if (complete > reply.complete) reply.complete = complete;
    return true;
}

CGridHttpClient::CGridHttpClient() = default;

CGridHttpClient::~CGridHttpClient() {
    // The socket thread must be done with the buffer before it goes.
    UnInit();
    EngineFree(m_pRecvBuffer);
}

int CGridHttpClient::Init() {
    CHttpClient::Init();
    SetClientType(1);
    // A repeated Init keeps the buffer. If allocation fails, the capacity is given as 0 and
    // Request refuses to start.
    if (m_pRecvBuffer == nullptr) m_pRecvBuffer = static_cast<unsigned char*>(EngineAlloc(kTileRecvBufferSize));
    SetRecvBuffer(m_pRecvBuffer, &m_nRecvLen, m_pRecvBuffer == nullptr ? 0 : kTileRecvBufferSize);
    SetGzip(0);
    SetPartialNotify(1);
    SetTimeout(10000);
    return 1;
}

int CGridHttpClient::Request(int kind, int level, int day, int time, const CVArray<CVString>& keys, int requestId,
                             int noTick) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    const int n = keys.GetSize();
    if (n < 1 || n > kMaxTilesPerRequest || m_pRecvBuffer == nullptr) return 0;
    if (kind >= 0 && kind <= 2) {
        m_nMapRequest = 1;
        SetClientType(1);
    } else if (kind == 3) {
        SetClientType(11);
    } else if (kind == 4) {
        SetClientType(12);
    }
    // A request whose keys are all in the running transfer returns 0 and lets that transfer go on,
    // so 0 does not always mean failure.
    if (kind == m_lastReq.kind && level == m_lastReq.level && day == m_lastReq.day && time == m_lastReq.time &&
        m_pendingKeys.GetSize() >= n && IsBusy()) {
        bool all = true;
        for (int i = 0; i < n && all; ++i) all = hasKey(m_pendingKeys, keys[i]);
        if (all) return 0;
    }
    m_lastReq.kind = kind;
    m_lastReq.level = level;
    m_lastReq.day = day;
    m_lastReq.time = time;
    m_lastReq.keys.Copy(keys);

    CUrlTranslater* urls = GetUrlTranslater();
    CVString url;
    if (urls == nullptr || !urls->GetTrafficUrl(url, kind, level, day, time, keys, noTick)) return 0;

    // The previous reply's connection goes before its buffer is cleared, so
    // the socket thread never writes into a buffer being reset and no stale
    // bytes are read as the new reply's.
    CancelRequest();
    std::memset(m_pRecvBuffer, 0, kTileRecvBufferSize);
    m_nRecvLen = 0;
    int id = requestId;
    if (RequestGet(url, id) == 0) return 0;

    // A zero tile count makes ParseTileBody read the new reply's table and drops pointers to the
    // old tiles.
    std::memset(&m_reply, 0, sizeof m_reply);
    m_reply.requested = n;
    m_reply.level = level;
    m_reply.kind = kind;
    m_reply.day = day;
    m_reply.time = time;
    m_pendingKeys.Copy(keys);
    return 1;
}

bool CGridHttpClient::GetResult(tagGridReplyInfo& reply, CVArray<CVString>& keys) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // Copied before the pending list may be emptied below, so the call that completes the reply
    // still returns its keys.
    keys.Copy(m_pendingKeys);
    AckPartialData();
    const int received = GetReceivedLength();
    if (!ParseTileBody(m_pRecvBuffer, received, kTileRecvBufferSize, m_reply)) {
        reply = m_reply;
        return false;
    }
    reply = m_reply;
    if (m_reply.tileCount >= 1 && m_reply.complete == m_reply.tileCount) {
        // Starts at the header length, so a reply whose tiles are all absent still has a proper
        // end.
        std::int64_t end = static_cast<int>(GetLittleEndian32(m_pRecvBuffer));
        for (int i = 0; i < m_reply.tileCount; ++i) {
            if (m_reply.tileData[i] == kTileAbsent) continue;
            const std::int64_t e =
                (m_reply.tileData[i] - m_pRecvBuffer) + static_cast<std::int64_t>(m_reply.tileLength[i]);
            if (e > end) end = e;
        }
        if (received <= end) m_pendingKeys.RemoveAll();
    }
    return true;
}

}  // namespace mapengine
