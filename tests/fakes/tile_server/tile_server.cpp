/*
 * Answers tile requests of the map service with pattern PNGs packed into one multi-tile body. A
 * request enters through the handler set in the constructor, may wait in answer() while replies
 * are held, and has its key list turned into two parallel lists, pictures and absence flags, which
 * TileBody lays out. Tests steer the replies from other threads through the setters, so the shared
 * settings, counters and the list of asked tiles are guarded by mutex_.
 */
#include "tests/fakes/tile_server/tile_server.h"

#include <map>

#include "tools/png_writer/png_writer.h"

namespace fakes {

// Red and green carry the low five bits of column and row plus the 32-pixel block within the tile:
// column 33, x 100 gives (1 << 3) | 3 = 11, the same as column 1. Blue is level * 8 plus a
// diagonal stripe of 0 to 7, so levels up to 31 stay within the byte.
std::uint32_t PatternPixel(int level, int column, int row, int x, int y) {
    const std::uint32_t r = ((static_cast<std::uint32_t>(column) & 0x1F) << 3) | static_cast<std::uint32_t>(x >> 5);
    const std::uint32_t g = ((static_cast<std::uint32_t>(row) & 0x1F) << 3) | static_cast<std::uint32_t>(y >> 5);
    const std::uint32_t b = static_cast<std::uint32_t>(level) * 8 + static_cast<std::uint32_t>((x + y) & 7);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

namespace {

void putLe32(std::string& out, std::int32_t v) {
    // Shifting the unsigned value keeps the -1 offset of an absent tile well defined: four 0xFF
    // bytes.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * k)));
}

}  // namespace

std::string PatternTilePng(int level, int column, int row) {
    return pngwriter::encodeRgb(256, 256, [&](int x, int y) { return PatternPixel(level, column, row, x, y); });
}

std::string TileBody(const std::vector<std::string>& tiles, const std::vector<bool>& absent) {
    const int n = static_cast<int>(tiles.size());
    std::string out;
    putLe32(out, 8 + 8 * n);
    putLe32(out, n);
    // Offsets count from the end of the header. Lengths 10, absent, 20 give the pairs {0, 10},
    // {-1, 0}, {10, 20} behind a header length of 8 + 8 * 3 = 32.
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        // `absent` may be shorter than `tiles`, even empty; tiles past its end count as present.
        const bool none = i < static_cast<int>(absent.size()) && absent[i];
        putLe32(out, none ? -1 : offset);
        putLe32(out, none ? 0 : static_cast<int>(tiles[i].size()));
        if (!none) offset += static_cast<int>(tiles[i].size());
    }
    for (int i = 0; i < n; ++i)
        if (!(i < static_cast<int>(absent.size()) && absent[i])) out += tiles[i];
    return out;
}

TileServer::TileServer() {
    service_.setHandler([this](const MapRequest& req) { return answer(req); });
}

// Held handlers must wake here, before service_ joins its threads, or the join would wait for them
// forever.
TileServer::~TileServer() { releaseReplies(); }

void TileServer::holdReplies() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void TileServer::releaseReplies() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::size_t TileServer::heldRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

void TileServer::setAbsent(int level, int column, int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    absent_.insert({level, column, row});
}

void TileServer::setEmpty(int level, int column, int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    empty_.insert({level, column, row});
}

void TileServer::setFault(MapReply::Fault fault, int bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    faultBytes_ = bytes;
}

void TileServer::setStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

std::vector<TileServer::TileAsk> TileServer::asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

std::size_t TileServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::optional<MapReply> TileServer::answer(const MapRequest& req) {
    if (req.url.compare(0, std::string(address()).size(), address()) != 0) return std::nullopt;
    // Without a '?', find gives npos and npos + 1 wraps to 0, so the whole URL is read as the
    // query.
    const std::string query = req.url.substr(req.url.find('?') + 1);
    const int level = std::atoi(queryValue(query, "l").c_str());
    const std::string keys = percentDecode(queryValue(query, "c"));
    std::vector<std::string> tiles;
    std::vector<bool> absent;
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
        ++waiting_;
        // The wait gives up mutex_, so settings changed while a request is held still shape its
        // reply, and the request is counted only after release.
        released_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    // A ranged continuation of the same reply is not a new request.
    const bool first = req.range.empty() || req.range.find("bytes=0-") != std::string::npos;
    if (first) ++requests_;
    std::size_t pos = 0;
    // An empty list runs once with an empty key, which has no '_' and is skipped; the last key
    // sets pos to size + 1, which ends the loop.
    while (pos <= keys.size()) {
        std::size_t end = keys.find(',', pos);
        if (end == std::string::npos) end = keys.size();
        const std::string key = keys.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t sep = key.find('_');
        if (sep == std::string::npos) continue;
        const int column = std::atoi(key.substr(0, sep).c_str());
        const int row = std::atoi(key.substr(sep + 1).c_str());
        if (first) asked_.push_back({level, column, row});
        const auto id = std::make_tuple(level, column, row);
        const bool none = absent_.count(id) > 0;
        absent.push_back(none);
        tiles.push_back(none || empty_.count(id) > 0 ? std::string() : PatternTilePng(level, column, row));
    }
    MapReply reply;
    reply.status = status_;
    reply.contentType = "application/octet-stream";
    reply.body = status_ == 200 ? TileBody(tiles, absent) : "outage";
    reply.fault = fault_;
    reply.faultBytes = faultBytes_;
    return reply;
}

}  // namespace fakes
