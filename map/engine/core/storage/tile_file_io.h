#pragma once

// The writes of the tile stores, and the positioned reads and writes of the
// disk tile cache, go through one replaceable seam, so tests can make the
// disk run full (ENOSPC) at a chosen byte or a read slow. Other reads, seeks
// and opens use CVFile directly.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "map/engine/runtime/vfile.h"

namespace mapengine {

class CTileFileIO {
public:
    virtual ~CTileFileIO() = default;
    // Bytes written, like CVFile::Write.
    virtual int Write(CVFile& file, const void* bytes, int n) { return file.Write(bytes, n); }
    // Makes what was written durable before a commit record points at it.
    virtual int Sync(CVFile& file) { return file.Sync(); }
    // Positioned reads and writes (pread, pwrite) on a descriptor that threads
    // share: bytes done, or -1.
    virtual long ReadAt(int fd, void* bytes, std::size_t n, long long offset);
    virtual long WriteAt(int fd, const void* bytes, std::size_t n, long long offset);

    // The seam in use: the real one unless a CScopedTileFileIO replaced it.
    static CTileFileIO& Current();
};

// Installs a replacement while it lives (one at a time, set up by tests
// before the stores are used).
class CScopedTileFileIO {
public:
    explicit CScopedTileFileIO(CTileFileIO& replacement);
    ~CScopedTileFileIO();
    CScopedTileFileIO(const CScopedTileFileIO&) = delete;
    CScopedTileFileIO& operator=(const CScopedTileFileIO&) = delete;

private:
    CTileFileIO* m_previous;
};

// Real writes until `limit` bytes in total have gone out; the write that
// crosses the limit is cut short and every later one writes nothing, as on a
// full disk. SetLimit(SIZE_MAX) makes room again.
class CFullDiskTileFileIO : public CTileFileIO {
public:
    void SetLimit(std::size_t limit) { m_limit = limit; }
    std::size_t Written() const { return m_written; }
    int Write(CVFile& file, const void* bytes, int n) override;
    long WriteAt(int fd, const void* bytes, std::size_t n, long long offset) override;

private:
    // Bytes of a write of n that fit before the limit.
    std::size_t Room(std::size_t n) const;

    std::atomic<std::size_t> m_limit{SIZE_MAX};
    std::atomic<std::size_t> m_written{0};
};

}  // namespace mapengine
