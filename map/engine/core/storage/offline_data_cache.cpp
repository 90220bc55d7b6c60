#include "map/engine/core/storage/offline_data_cache.h"

#include <cstdio>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/core/storage/grid_data.h"
#include "map/engine/core/storage/tile_file_io.h"
#include "map/engine/runtime/byte_coding.h"

namespace mapengine {

namespace {

constexpr unsigned kComplete = 0xFFFFFFFFu;
constexpr unsigned kWriting = 0xCCCCCCCCu;
constexpr int kHeaderAt = 4;
constexpr int kHeaderBytes = 32;
constexpr unsigned kNoTile = 0xFFFFFFFFu;

std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i] < 0x80 ? s[i] : '?'));
    return out;
}

CVString Wide(const std::string& s) {
    std::vector<unsigned short> units(s.begin(), s.end());
    units.push_back(0);
    return CVString(units.data());
}

// The two numbers of "x_y" (anything after them is ignored).
bool TwoNumbers(const CVString& key, int& a, int& b) { return std::sscanf(Narrow(key).c_str(), "%d_%d", &a, &b) == 2; }

bool ReadAt(CVFile& f, int offset, void* buffer, int n) {
    return f.Seek(offset, 0) == offset && f.Read(buffer, n) == n;
}

bool WriteAt(CVFile& f, int offset, const void* buffer, int n) {
    return f.Seek(offset, 0) == offset && CTileFileIO::Current().Write(f, buffer, n) == n;
}

bool ReadU32(CVFile& f, int offset, unsigned& value) {
    unsigned char b[4];
    if (!ReadAt(f, offset, b, 4)) return false;
    value = GetLittleEndian32(b);
    return true;
}

long long Pow4(int k) { return k < 0 ? 0 : 1LL << (2 * k); }

// Where the tables of a block file lie: `levels` levels from `first`, each
// level k (from base) holding 4^k entries.
struct BlockLayout {
    int base = 0;
    int first = 0;
    int last = 0;
    long long tiles = 0;     // all tiles of the file
    long long tableEnd = 0;  // the first byte after the tables

    BlockLayout(int b, int f, int l) : base(b), first(f), last(l) {
        for (int level = f; level <= l; ++level) tiles += Pow4(level - b);
        tableEnd = f == l ? 40 + 8 * tiles : 44 + 8LL * (l - f + 1) + 4LL * (l - f + 1) + 8 * tiles;
    }
    // Where the table of a level begins in a file of several levels.
    long long tableAt(int level) const {
        long long at = 44 + 8LL * (last - first + 1);
        for (int l = first; l < level; ++l) at += 4 + 8 * Pow4(l - base);
        return at;
    }
    // The entry of the tile at position k of the file's fixed order.
    long long entryAt(long long k) const {
        if (first == last) return 40 + 8 * k;
        int level = first;
        long long rest = k;
        while (level < last && rest >= Pow4(level - base)) rest -= Pow4(level++ - base);
        return 56 + 8 * (k + last - first) + 4LL * (level - base);
    }
};

// Whether the directory of a file of several levels places `level`'s table
// where the layout does, with the level's size: reads follow the directory
// while writes follow the layout, so a file where the two disagree (damaged,
// or brought in from elsewhere) would hand out one tile's bytes for another.
bool DirectoryAgrees(CVFile& f, const BlockLayout& layout, int level) {
    unsigned char entry[8];
    unsigned n = 0;
    const long long table = layout.tableAt(level);
    const long long size = 4 + 8 * Pow4(level - layout.base);
    return ReadAt(f, 44 + 8 * (level - layout.first), entry, 8) && GetLittleEndian32(entry) == table &&
           GetLittleEndian32(entry + 4) == size && ReadU32(f, static_cast<int>(table), n) &&
           n == Pow4(level - layout.base);
}

}  // namespace

COfflineDataCache::COfflineDataCache() : m_root(Wide("D:\\test\\data/")), m_dataSetCode(Wide("10000001")) {}

void COfflineDataCache::Init(const CVString& folder, const CVString& dataSetCode, int headerValue) {
    m_dataSetCode = dataSetCode;
    m_root = folder + Wide("data/");
    m_nHeaderValue1 = headerValue;
    CVFile::CreateDirectory(m_root);
}

CVString COfflineDataCache::BuildFilePath(const CVString& blockKey, bool create) {
    int bx = 0, by = 0;
    TwoNumbers(blockKey, bx, by);
    char folder[32];
    std::snprintf(folder, sizeof folder, "%d_%d/", bx / 10, by / 10);
    const CVString dir = m_root + Wide(folder);
    if (create) CVFile::CreateDirectory(dir);
    return dir + blockKey + Wide(".dat");
}

bool COfflineDataCache::BuildBlockPath(const CVString& tileKey, int level, int base, CVString& path, bool create) {
    int x = 0, y = 0;
    if (level < 3 || level > 18 || level < base || !TwoNumbers(tileKey, x, y) || y < 0) return false;
    const double s = static_cast<double>(1LL << (level - base));
    const int bx = static_cast<int>(x / s);
    const int by = static_cast<int>(y / s);
    char key[40];
    std::snprintf(key, sizeof key, level == 18 && base != 3 ? "%d_%d_18" : "%d_%d", bx, by);
    path = BuildFilePath(Wide(key), create);
    return true;
}

bool COfflineDataCache::IsFileComplete() {
    unsigned state = 0;
    if (ReadU32(m_file, 0, state) && state == kComplete) return true;
    m_file.Close();
    return false;
}

bool COfflineDataCache::ReadTile(int base, const CVString& tileKey, int level, unsigned char*& payload, int& length) {
    payload = nullptr;
    length = 0;
    CVString path;
    int x = 0, y = 0;
    if (!TwoNumbers(tileKey, x, y) || !BuildBlockPath(tileKey, level, base, path, false)) return false;
    if (!m_file.Open(path, kFileRead)) return false;
    if (!IsFileComplete()) return false;
    unsigned char header[kHeaderBytes];
    bool ok = ReadAt(m_file, kHeaderAt, header, kHeaderBytes);
    const int s = 1 << (level - base);
    const long long t = static_cast<long long>(x % s) * s + y % s;
    unsigned entryAt = 0;
    unsigned n = 0;
    // Only committed tiles are read: the count covers the file's order up to them.
    const long long committed = ok ? GetLittleEndian32(header + 16) : 0;
    if (ok && level == 18) {
        // The one table of a level-18 file has an entry for every tile of the block.
        ok = ReadU32(m_file, 36, n) && n == Pow4(level - base) && t >= 0 && t < n && t < committed;
        entryAt = static_cast<unsigned>(40 + 8 * t);
    } else if (ok) {
        unsigned first = 0, count = 0, table = 0;
        ok = ReadU32(m_file, 36, first) && ReadU32(m_file, 40, count);
        // The directory has one entry per level from the base level on, and
        // must agree with the layout the tiles were written by.
        ok = ok && first == static_cast<unsigned>(base) && count <= 8 && static_cast<unsigned>(level - base) < count;
        ok = ok && DirectoryAgrees(m_file, BlockLayout(base, base, base + static_cast<int>(count) - 1), level);
        ok = ok && ReadU32(m_file, 44 + 8 * (level - base), table) && table <= 0x7FFFFFF0u;
        ok = ok && ReadU32(m_file, static_cast<int>(table), n) && t >= 0 && t < n;
        long long position = t;
        for (int l = base; l < level; ++l) position += Pow4(l - base);
        ok = ok && position < committed;
        entryAt = table + 4 + static_cast<unsigned>(8 * t);
    }
    unsigned char entry[8];
    ok = ok && entryAt <= 0x7FFFFFF0u && ReadAt(m_file, static_cast<int>(entryAt), entry, 8);
    const unsigned offset = ok ? GetLittleEndian32(entry) : 0;
    const unsigned bytes = ok ? GetLittleEndian32(entry + 4) : kNoTile;
    if (!ok || bytes == kNoTile || bytes > static_cast<unsigned>(kMaxTileBytes)) {
        m_file.Close();
        return false;
    }
    if (bytes == 0) {
        m_file.Close();
        unsigned char record[kEmptyTileRecordSize];
        MakeEmptyTileRecord(record, 0);
        payload = static_cast<unsigned char*>(EngineAlloc(kEmptyTileRecordSize));
        if (payload == nullptr) return false;
        std::memcpy(payload, record, sizeof record);
        length = kEmptyTileRecordSize;
        return true;
    }
    auto* buffer = static_cast<unsigned char*>(EngineAlloc(static_cast<int>(bytes)));
    ok = buffer != nullptr && offset <= 0x7FFFFFF0u && ReadAt(m_file, static_cast<int>(offset), buffer, bytes);
    m_file.Close();
    if (!ok) {
        EngineFree(buffer);
        return false;
    }
    payload = buffer;
    length = static_cast<int>(bytes);
    return true;
}

void COfflineDataCache::LookupTiles(CGridDataArray& tiles) {
    for (int i = 0; i < tiles.GetSize(); ++i) {
        tagGirdData& tile = tiles[i];
        if (tile.data != nullptr || tile.level < 3) continue;
        const int base = tile.level < 11 ? 3 : 11;
        char key[32];
        std::snprintf(key, sizeof key, "%d_%d", tile.column, tile.row);
        unsigned char* payload = nullptr;
        int length = 0;
        if (!ReadTile(base, Wide(key), tile.level, payload, length)) continue;
        if (m_pMemoryCache == nullptr) {
            EngineFree(payload);
            continue;
        }
        CGridDataArray one;
        tagGirdData copy = tile;
        copy.data = payload;
        copy.length = length;
        one.Add(copy);
        m_pMemoryCache->Put(one, 0);
        EngineFree(payload);
        one[0].data = nullptr;
        m_pMemoryCache->Lookup(one);
        tile.data = one[0].data;
        tile.length = one[0].data != nullptr ? length : 0;
    }
}

bool COfflineDataCache::recoverBlockFile(const CVString& path, int base, int minLevel, int maxLevel, int& count) {
    count = 0;
    if (!m_file.Open(path, kFileUpdate)) return false;
    const BlockLayout layout(base, minLevel, maxLevel);
    unsigned char head[kHeaderAt + kHeaderBytes + 8];
    const long long length = m_file.GetLength();
    bool ok = length >= layout.tableEnd && ReadAt(m_file, 0, head, sizeof head);
    const unsigned state = ok ? GetLittleEndian32(head) : 0;
    // A file of the time before commit records may say it was being written:
    // its committed tiles are checked like any others.
    ok = ok && (state == kComplete || state == kWriting);
    if (ok && minLevel == maxLevel) {
        ok = GetLittleEndian32(head + 36) == layout.tiles;
    } else if (ok) {
        ok = GetLittleEndian32(head + 36) == static_cast<unsigned>(minLevel) &&
             GetLittleEndian32(head + 40) == static_cast<unsigned>(maxLevel - minLevel + 1);
        // Tiles are appended by the layout and read by the directory: a file
        // whose directory says otherwise is made anew, never appended to.
        for (int level = minLevel; ok && level <= maxLevel; ++level) ok = DirectoryAgrees(m_file, layout, level);
    }
    const long long stored = ok ? GetLittleEndian32(head + kHeaderAt + 16) : 0;
    ok = ok && stored <= layout.tiles;
    if (!ok) {
        m_file.Close();
        return false;
    }
    // The committed tiles whose bytes are all in the file, in order; a file
    // cut short keeps the tiles before the cut.
    long long intact = 0;
    long long dataEnd = layout.tableEnd;
    for (; intact < stored; ++intact) {
        unsigned char entry[8];
        if (!ReadAt(m_file, static_cast<int>(layout.entryAt(intact)), entry, 8)) break;
        const long long offset = GetLittleEndian32(entry);
        const long long bytes = GetLittleEndian32(entry + 4);
        if (bytes == kNoTile || bytes > kMaxTileBytes) break;
        if (bytes > 0 && (offset < layout.tableEnd || offset + bytes > length)) break;
        if (bytes > 0 && offset + bytes > dataEnd) dataEnd = offset + bytes;
    }
    bool changed = state != kComplete || intact != stored;
    if (intact != stored) {
        unsigned char none[8];
        PutLittleEndian32(none, kNoTile);
        PutLittleEndian32(none + 4, kNoTile);
        for (long long k = intact; ok && k < stored; ++k)
            ok = WriteAt(m_file, static_cast<int>(layout.entryAt(k)), none, 8);
        unsigned char word[4];
        PutLittleEndian32(word, static_cast<unsigned>(intact));
        ok = ok && CTileFileIO::Current().Sync(m_file) && WriteAt(m_file, kHeaderAt + 16, word, 4);
    }
    if (ok && state != kComplete) {
        unsigned char word[4];
        PutLittleEndian32(word, kComplete);
        ok = WriteAt(m_file, 0, word, 4);
    }
    m_file.Close();
    if (!ok) return false;
    // Bytes after the last committed tile (a write cut by a crash) go, so the
    // next tile is appended right behind the committed ones.
    if (dataEnd < length || changed) {
        char native[512];
        if (PathToNative(path, native) && dataEnd < length) ::truncate(native, static_cast<off_t>(dataEnd));
    }
    count = static_cast<int>(intact);
    return true;
}

bool COfflineDataCache::CreateOfflineDat(int base, const CVString& blockKey, int minLevel, int maxLevel, int& count) {
    count = 0;
    if (minLevel < base || maxLevel < minLevel || maxLevel > 18 || maxLevel - base > 7) return false;
    const CVString key = maxLevel == 18 ? blockKey + Wide("_18") : blockKey;
    const CVString path = BuildFilePath(key, true);
    if (m_file.Open(path, kFileRead)) {
        m_file.Close();
        if (recoverBlockFile(path, base, minLevel, maxLevel, count)) return true;
        CVFile::Remove(path);
    }
    // A new file is written whole under a temporary name and renamed into
    // place, so no crash leaves half a file behind.
    const BlockLayout layout(base, minLevel, maxLevel);
    std::vector<unsigned char> image(static_cast<size_t>(layout.tableEnd), 0xFF);
    unsigned char* p = image.data();
    PutLittleEndian32(p, kComplete);
    std::memset(p + kHeaderAt, 0, kHeaderBytes);
    PutLittleEndian32(p + kHeaderAt, minLevel != maxLevel ? 1 : 0);
    int code = 0;
    std::sscanf(Narrow(m_dataSetCode).c_str(), "%d", &code);
    PutLittleEndian32(p + kHeaderAt + 4, static_cast<unsigned>(code));
    PutLittleEndian32(p + kHeaderAt + 8, static_cast<unsigned>(m_nHeaderValue2));
    PutLittleEndian32(p + kHeaderAt + 12, static_cast<unsigned>(m_nHeaderValue1));
    if (minLevel == maxLevel) {
        PutLittleEndian32(p + 36, static_cast<unsigned>(layout.tiles));
    } else {
        const int levels = maxLevel - minLevel + 1;
        PutLittleEndian32(p + 36, static_cast<unsigned>(minLevel));
        PutLittleEndian32(p + 40, static_cast<unsigned>(levels));
        long long at = 44 + 8LL * levels;
        for (int l = minLevel; l <= maxLevel; ++l) {
            const long long n = Pow4(l - base);
            PutLittleEndian32(p + at, static_cast<unsigned>(n));
            PutLittleEndian32(p + 44 + 8 * (l - minLevel), static_cast<unsigned>(at));
            PutLittleEndian32(p + 44 + 8 * (l - minLevel) + 4, static_cast<unsigned>(4 + 8 * n));
            at += 4 + 8 * n;
        }
    }
    const CVString temp = path + Wide(".tmp");
    if (!m_file.Open(temp, kFileCreate | kFileUpdate)) return false;
    const bool written = CTileFileIO::Current().Write(m_file, image.data(), static_cast<int>(image.size())) ==
                             static_cast<int>(image.size()) &&
                         CTileFileIO::Current().Sync(m_file);
    m_file.Close();
    char from[512], to[512];
    if (!written || !PathToNative(temp, from) || !PathToNative(path, to) || std::rename(from, to) != 0) {
        CVFile::Remove(temp);
        return false;
    }
    count = 0;
    return true;
}

bool COfflineDataCache::WriteGridData(int base, const CVString& tileKey, int minLevel, int maxLevel, int level,
                                      const unsigned char* payload, int length) {
    int x = 0, y = 0;
    CVString path;
    if (payload == nullptr && length != 0) return false;
    if (length < 0 || length > kMaxTileBytes) return false;
    if (minLevel < base || maxLevel < minLevel || maxLevel - base > 7) return false;
    if (!TwoNumbers(tileKey, x, y) || !BuildBlockPath(tileKey, level, base, path, true)) return false;
    if (!m_file.Open(path, kFileUpdate)) return false;
    // A file some earlier write left marked in progress is put right by
    // CreateOfflineDat, never appended to.
    unsigned char header[kHeaderBytes];
    unsigned state = 0;
    if (!ReadU32(m_file, 0, state) || state != kComplete || !ReadAt(m_file, kHeaderAt, header, kHeaderBytes)) {
        m_file.Close();
        return false;
    }
    const long long s = 1LL << (level - base);
    const long long bx = x / s;
    const long long by = y / s;
    const long long idx = (x - bx * s) * s + (y - by * s) + 1;
    long long before = 0;
    if (base == 3) {
        for (int k = 0; k <= level - 4; ++k) before += Pow4(k);
    } else if (base == 11 && minLevel == 11) {
        for (int k = 0; k <= level - 12; ++k) before += Pow4(k);
    } else if (!(base == 11 && minLevel == 18)) {
        m_file.Close();
        return false;
    }
    const int count = static_cast<int>(GetLittleEndian32(header + 16));
    const BlockLayout layout(base, minLevel, maxLevel);
    if (count < 0 || count + 1LL != before + idx || count >= layout.tiles) {
        m_file.Close();
        return false;
    }
    // The committed tiles must all be there: a file cut short is not
    // appended to at the cut (CreateOfflineDat recovers it).
    const int end = m_file.SeekToEnd();
    bool ok = end >= layout.tableEnd;
    if (ok && count > 0) {
        unsigned char last[8];
        ok = ReadAt(m_file, static_cast<int>(layout.entryAt(count - 1)), last, 8);
        const long long lastBytes = ok ? GetLittleEndian32(last + 4) : 0;
        ok = ok && lastBytes != kNoTile &&
             (lastBytes == 0 || GetLittleEndian32(last) + lastBytes <= static_cast<unsigned>(end));
    }
    // Data first, made durable; then its entry; then the count, which
    // commits the tile. A crash before the count leaves the tile uncommitted.
    ok = ok && m_file.Seek(end, 0) == end &&
         (length == 0 || CTileFileIO::Current().Write(m_file, payload, length) == length);
    ok = ok && (length == 0 || CTileFileIO::Current().Sync(m_file));
    unsigned char entry[8];
    PutLittleEndian32(entry, static_cast<unsigned>(end));
    PutLittleEndian32(entry + 4, static_cast<unsigned>(length));
    const long long entryAt = layout.entryAt(count);
    ok = ok && entryAt <= 0x7FFFFFF0 && WriteAt(m_file, static_cast<int>(entryAt), entry, 8);
    unsigned char word[4];
    PutLittleEndian32(word, static_cast<unsigned>(count + 1));
    ok = ok && WriteAt(m_file, kHeaderAt + 16, word, 4);
    m_file.Close();
    if (!ok) return false;
    m_nCount = count + 1;
    return true;
}

bool COfflineDataCache::RemoveBlockFile(const CVString& blockKey) {
    return CVFile::Remove(BuildFilePath(blockKey, false)) != 0;
}

}  // namespace mapengine
