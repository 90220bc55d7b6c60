#pragma once
// A local stand-in for the tile service, served through the map service's
// relay form (so replies are ranged 200s, faults and all, as the relay sends
// them). A tile request "?type=...&l=<level>&c=<col>_<row>,..." is answered
// with the multi-tile body: header length, count, {offset, length} per key
// (offset -1 for a tile the service does not have), then the tiles.
//
// Tiles are opaque 256 x 256 PNG pattern tiles whose pixels say where they
// belong: PatternPixel gives the colour of pixel (x, y) of a tile, so a test
// can check every pixel of a rendered frame.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fakes/map_service/map_service.h"

namespace fakes {

// 0xAARRGGBB of pixel (x, y) of tile (column, row) at level.
std::uint32_t PatternPixel(int level, int column, int row, int x, int y);
// The PNG of a pattern tile.
std::string PatternTilePng(int level, int column, int row);
// The multi-tile body for `tiles` (an empty string stands for an absent tile
// when the matching entry of `absent` is true).
std::string TileBody(const std::vector<std::string>& tiles, const std::vector<bool>& absent);

class TileServer {
public:
    TileServer();
    ~TileServer();
    TileServer(const TileServer&) = delete;
    TileServer& operator=(const TileServer&) = delete;

    MapService& service() { return service_; }
    int port() const { return service_.port(); }
    // The tile service's address as the URL builder puts it before the query.
    static const char* address() { return "http://tiles.test/tile/"; }

    // Tiles the service does not have, and tiles it has without a picture.
    void setAbsent(int level, int column, int row);
    void setEmpty(int level, int column, int row);
    // Every reply misbehaves this way from now on.
    void setFault(MapReply::Fault fault, int bytes);
    // Answer everything with this status instead (an outage).
    void setStatus(int status);
    // Tile requests wait unanswered from holdReplies until releaseReplies
    // (tiles on their way); the service must not stop while they wait.
    void holdReplies();
    void releaseReplies();
    // Tile requests waiting now.
    std::size_t heldRequests() const;

    struct TileAsk {
        int level;
        int column;
        int row;
    };
    // Tiles asked for, in order, over all requests.
    std::vector<TileAsk> asked() const;
    std::size_t requestCount() const;

private:
    std::optional<MapReply> answer(const MapRequest& req);

    mutable std::mutex mutex_;
    std::set<std::tuple<int, int, int>> absent_;
    std::set<std::tuple<int, int, int>> empty_;
    MapReply::Fault fault_ = MapReply::Fault::None;
    int faultBytes_ = 0;
    int status_ = 200;
    std::vector<TileAsk> asked_;
    std::size_t requests_ = 0;
    std::condition_variable released_;
    bool held_ = false;
    std::size_t waiting_ = 0;
    // Last, so its serving threads are joined before what they use goes.
    MapService service_;
};

}  // namespace fakes
