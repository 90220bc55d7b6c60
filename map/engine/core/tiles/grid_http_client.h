#pragma once

// The tile download client: one GET asks the tile service for 1 to 40 tiles
// of one level; the reply carries them all in one body (below), so tiles are
// handed out as soon as each has arrived.
//
// Body (little-endian): 0 header length H; 4 tile count n; from 8, per tile
// {offset from H (signed, -1: the service has no such tile), length}; from H
// the tiles' bytes. Tile i answers key i of the request.
//
// Request and GetResult run on the main thread. The socket thread fills the
// receive buffer and posts the network messages (client type, request id).

#include <cstdint>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

inline constexpr int kMaxTilesPerRequest = 40;
inline constexpr int kTileRecvBufferSize = 256000;

struct tagGridReqInfo {
    int kind = 0;  // 0 base map, 1 live traffic, 2 traffic of a day and time, 3 offline, 4 satellite
    int level = -1;
    int day = -1;
    int time = -1;
    CVArray<CVString> keys;
};

// A tile the service has no picture for.
inline unsigned char* const kTileAbsent = reinterpret_cast<unsigned char*>(~static_cast<std::uintptr_t>(0));

struct tagGridReplyInfo {
    int kind;
    int level;
    int day;
    int time;
    int requested;
    int tileCount;                                 // 0 until the body's header has been read
    int complete;                                  // leading tiles, in body order, that are complete
    int firstNew;                                  // complete at the previous parse
    unsigned char* tileData[kMaxTilesPerRequest];  // into the receive buffer, or kTileAbsent
    int tileLength[kMaxTilesPerRequest];
};

// Reads what has arrived of a multi-tile body into `reply`. The header and
// every tile are checked against the bytes received and the buffer: a header
// whose length is not 8 + 8n, a count outside 1..requested (at most 40), or a
// tile that lies outside the buffer marks the body bad (false); the record is
// then left as it was. A header not yet complete is not an error.
bool ParseTileBody(const unsigned char* body, int received, int capacity, tagGridReplyInfo& reply);

class CGridHttpClient : public CHttpClient {
public:
    CGridHttpClient();
    ~CGridHttpClient() override;

    int Init();
    // 1 when sent, 0 when refused (no keys or more than 40, a duplicate of the
    // request under way, no URL, or the HTTP client refused).
    int Request(int kind, int level, int day, int time, const CVArray<CVString>& keys, int requestId, int noTick);
    // Parses what has arrived; copies the record and the pending keys. False
    // when the body is malformed (the caller treats that as a bad reply).
    bool GetResult(tagGridReplyInfo& reply, CVArray<CVString>& keys);
    void SetMapRequestFlag(int flag) { m_nMapRequest = flag; }
    int GetMapRequestFlag() const { return m_nMapRequest; }

    const tagGridReqInfo& GetLastRequest() const { return m_lastReq; }

private:
    unsigned char* m_pRecvBuffer = nullptr;
    int m_nRecvLen = 0;
    tagGridReqInfo m_lastReq;
    tagGridReplyInfo m_reply{};
    CVArray<CVString> m_pendingKeys;
    int m_nMapRequest = 0;
};

}  // namespace mapengine
