/*
 * Positioned reads and writes go straight to pread and pwrite, which leave the descriptor's own
 * file position alone. Callers reach them through one atomic pointer that a scope object can swap
 * for another implementation. The size-limited implementation trims each write to the room left
 * before passing it on.
 */
#include "map/engine/core/storage/tile_file_io.h"

#include <sys/types.h>
#include <unistd.h>

namespace mapengine {

namespace {

// Never destroyed: the engine's threads read and write tiles through it while
// the process exits.
std::atomic<CTileFileIO*> g_current{new CTileFileIO};

}  // namespace

CTileFileIO& CTileFileIO::Current() { return *g_current.load(); }

// The exchange installs the replacement and fetches the old pointer in one step. The replacement
// is not owned, so it must outlive this object.
CScopedTileFileIO::CScopedTileFileIO(CTileFileIO& replacement) : m_previous(g_current.exchange(&replacement)) {}

CScopedTileFileIO::~CScopedTileFileIO() { g_current.store(m_previous); }

long CTileFileIO::ReadAt(int fd, void* bytes, std::size_t n, long long offset) {
    return static_cast<long>(::pread(fd, bytes, n, static_cast<off_t>(offset)));
}

long CTileFileIO::WriteAt(int fd, const void* bytes, std::size_t n, long long offset) {
    return static_cast<long>(::pwrite(fd, bytes, n, static_cast<off_t>(offset)));
}

std::size_t CFullDiskTileFileIO::Room(std::size_t n) const {
    const std::size_t limit = m_limit.load();
    const std::size_t written = m_written.load();
    // Without this test the unsigned subtraction below would wrap once the limit is set under the
    // count. With limit 100 and 90 written, a write of 20 gets 10.
    if (written >= limit) return 0;
    return n > limit - written ? limit - written : n;
}

int CFullDiskTileFileIO::Write(CVFile& file, const void* bytes, int n) {
    if (n <= 0) return 0;
    const int take = static_cast<int>(Room(static_cast<std::size_t>(n)));
    if (take == 0) return 0;
    const int done = file.Write(bytes, take);
    if (done > 0) m_written += static_cast<std::size_t>(done);
    return done;
}

long CFullDiskTileFileIO::WriteAt(int fd, const void* bytes, std::size_t n, long long offset) {
    const std::size_t take = Room(n);
    if (take == 0) return 0;
    const long done = CTileFileIO::WriteAt(fd, bytes, take, offset);
    if (done > 0) m_written += static_cast<std::size_t>(done);
    return done;
}

}  // namespace mapengine
