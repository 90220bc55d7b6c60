#include "map/engine/core/storage/tile_file_io.h"

namespace mapengine {

namespace {

CTileFileIO g_realIO;
std::atomic<CTileFileIO*> g_current{&g_realIO};

}  // namespace

CTileFileIO& CTileFileIO::Current() { return *g_current.load(); }

CScopedTileFileIO::CScopedTileFileIO(CTileFileIO& replacement) : m_previous(g_current.exchange(&replacement)) {}

CScopedTileFileIO::~CScopedTileFileIO() { g_current.store(m_previous); }

int CFullDiskTileFileIO::Write(CVFile& file, const void* bytes, int n) {
    if (n <= 0) return 0;
    const std::size_t limit = m_limit.load();
    const std::size_t written = m_written.load();
    if (written >= limit) return 0;
    const std::size_t room = limit - written;
    const int take = static_cast<std::size_t>(n) > room ? static_cast<int>(room) : n;
    const int done = file.Write(bytes, take);
    if (done > 0) m_written += static_cast<std::size_t>(done);
    return done;
}

}  // namespace mapengine
