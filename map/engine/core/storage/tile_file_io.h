#pragma once

// The writes of the tile stores go through one replaceable seam, so tests can
// make the disk run full (ENOSPC) at a chosen byte. Reads, seeks and opens use
// CVFile directly.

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

private:
    std::atomic<std::size_t> m_limit{SIZE_MAX};
    std::atomic<std::size_t> m_written{0};
};

}  // namespace mapengine
