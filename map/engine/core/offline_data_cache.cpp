/*
 * Keeps map tiles in block files, one per tile of a base level (3 or 11) together with its
 * descendants, and serves them back. CreateOfflineDat lays out a file with an unfilled index,
 * WriteGridData appends tiles in one fixed order, and ReadTile, called by LookupTiles, finds a
 * tile through the index so that its bytes can go to the memory cache. The first word of a file
 * tells whether its last change was finished, and a file without that mark is refused. The methods
 * share the handle m_file, opened and closed within one call, so calls must not overlap.
 */
#include "map/engine/core/offline_data_cache.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/core/tile_decode.h"
#include "map/engine/core/tile_file_io.h"

namespace mapengine {

namespace {

// State word at offset 0. A change writes kWriting first and kComplete last, so a run that stops
// halfway leaves a file that IsFileComplete turns down.
constexpr unsigned kComplete = 0xFFFFFFFFu;
constexpr unsigned kWriting = 0xCCCCCCCCu;
constexpr int kHeaderAt = 4;
constexpr int kHeaderBytes = 32;
// Length found in an index entry that was never filled, because a new index is all 0xFF bytes.
// Length 0 is different: a stored tile without a picture.
constexpr unsigned kNoTile = 0xFFFFFFFFu;

void PutU32(unsigned char* p, unsigned v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned GetU32(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
           static_cast<unsigned>(p[3]) << 24;
}

std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i] < 0x80 ? s[i] : '?'));
    return out;
}

// Widens byte by byte, which is right for ASCII only; the callers pass literals and printed
// numbers.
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
    value = GetU32(b);
    return true;
}

// Number of tiles one base tile splits into k levels further down: Pow4(3) is 64.
long long Pow4(int k) { return k < 0 ? 0 : 1LL << (2 * k); }

}  // namespace

COfflineDataCache::COfflineDataCache() : m_root(Wide("D:\\test\\data/")), m_dataSetCode(Wide("10000001")) {}

// folder has to end with its own separator, since "data/" is appended as it is.
void COfflineDataCache::Init(const CVString& folder, const CVString& dataSetCode, int headerValue) {
    m_dataSetCode = dataSetCode;
    m_root = folder + Wide("data/");
    m_nHeaderValue1 = headerValue;
    CVFile::CreateDirectory(m_root);
}

// Groups blocks into folders by dividing both numbers by ten: 101_202 gives "10_20/101_202.dat". A
// suffix does not count, so 101_202_18 lands in the same folder.
CVString COfflineDataCache::BuildFilePath(const CVString& blockKey, bool create) {
    int bx = 0, by = 0;
    TwoNumbers(blockKey, bx, by);
    char folder[32];
    std::snprintf(folder, sizeof folder, "%d_%d/", bx / 10, by / 10);
    const CVString dir = m_root + Wide(folder);
    if (create) CVFile::CreateDirectory(dir);
    return dir + blockKey + Wide(".dat");
}

// Scales a tile down to its block: at level 13 with base 11 a block spans 4 by 4 tiles, so 405_810
// belongs to 101_202. Level 18 over base 11 has a file of its own, marked _18. Refusing a level
// below the base keeps the shift count from going negative.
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

// Restores the file position, so it can be called between other writes. When it returns false the
// file is already closed.
bool COfflineDataCache::SetFileState(bool complete) {
    const int at = m_file.GetPosition();
    unsigned char word[4];
    PutU32(word, complete ? kComplete : kWriting);
    if (!WriteAt(m_file, 0, word, 4)) {
        m_file.Close();
        return false;
    }
    m_file.Flush();
    m_file.Seek(at, 0);
    return true;
}

// Closes m_file when the mark is absent, so a caller that gets false has nothing left to close.
bool COfflineDataCache::IsFileComplete() {
    unsigned state = 0;
    if (ReadU32(m_file, 0, state) && state == kComplete) return true;
    m_file.Close();
    return false;
}

// On true the caller owns payload and releases it with EngineFree; on false payload is null.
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
    // Place in the level's table, column first: 405_810 with s = 4 gives 1 * 4 + 2 = 6. A negative
    // remainder of x makes t negative, which the t >= 0 tests reject.
    const long long t = static_cast<long long>(x % s) * s + y % s;
    unsigned entryAt = 0;
    unsigned n = 0;
    // A level 18 file has one flat table: the entry count at 36 and 8-byte entries from 40 on.
    if (ok && level == 18) {
        ok = ReadU32(m_file, 36, n) && t >= 0 && t < n;
        entryAt = static_cast<unsigned>(40 + 8 * t);
    } else if (ok) {
        unsigned first = 0, count = 0, table = 0;
        ok = ReadU32(m_file, 36, first) && ReadU32(m_file, 40, count);
        // The directory has one entry per level from the base level on.
        ok = ok && static_cast<unsigned>(level) >= first && static_cast<unsigned>(level) - first < count &&
             static_cast<unsigned>(level - base) < count;
        // A directory slot is 8 bytes with the table's offset first. In a file for levels 11 to
        // 17, level 13 has its slot at 44 + 16 = 60.
        ok = ok && ReadU32(m_file, 44 + 8 * (level - base), table) && table <= 0x7FFFFFF0u;
        ok = ok && ReadU32(m_file, static_cast<int>(table), n) && t >= 0 && t < n;
        entryAt = table + 4 + static_cast<unsigned>(8 * t);
    }
    unsigned char entry[8];
    ok = ok && entryAt <= 0x7FFFFFF0u && ReadAt(m_file, static_cast<int>(entryAt), entry, 8);
    const unsigned offset = ok ? GetU32(entry) : 0;
    const unsigned bytes = ok ? GetU32(entry + 4) : kNoTile;
    // The upper bound stops a damaged entry from asking for a huge buffer.
    if (!ok || bytes == kNoTile || bytes > static_cast<unsigned>(kMaxTileBytes)) {
        m_file.Close();
        return false;
    }
    // The tile was stored without a picture, so the caller gets the empty-tile record and a hit,
    // not a miss.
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
        // Follows the split of the files: levels 3 to 10 lie under base 3, levels 11 and up under
        // base 11.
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
        // The payload is freed by now, and Lookup can leave the pointer of a tile it misses
        // untouched; without this line the caller could receive freed memory.
        one[0].data = nullptr;
        m_pMemoryCache->Lookup(one);
        tile.data = one[0].data;
        tile.length = one[0].data != nullptr ? length : 0;
    }
}

// Prepares the file of one base tile and reports in count how many tiles it already holds, so the
// caller can go on with the next one. At most 7 levels below the base are allowed, which matches
// the Pow4(7) = 16384 entries of the empty buffer.
bool COfflineDataCache::CreateOfflineDat(int base, const CVString& blockKey, int minLevel, int maxLevel, int& count) {
    count = 0;
    if (minLevel < base || maxLevel < minLevel || maxLevel > 18 || maxLevel - base > 7) return false;
    const CVString key = maxLevel == 18 ? blockKey + Wide("_18") : blockKey;
    const CVString path = BuildFilePath(key, true);
    if (m_file.Open(path, kFileRead)) {
        if (IsFileComplete()) {
            unsigned char header[kHeaderBytes];
            const bool read = ReadAt(m_file, kHeaderAt, header, kHeaderBytes);
            m_file.Close();
            // A count beyond what the levels can hold marks the file as damaged: levels 11 to 17
            // allow 1 + 4 + 16 + ... + 4096 = 5461 tiles. Such a file is removed and built anew.
            long long total = 0;
            for (int l = minLevel; l <= maxLevel; ++l) total += Pow4(l - base);
            const int stored = static_cast<int>(GetU32(header + 16));
            if (read && stored >= 0 && stored <= total) {
                count = stored;
                return true;
            }
        }
        m_file.Close();
        CVFile::Remove(path);
    }
    if (!m_file.Open(path, kFileCreate | kFileUpdate)) return false;
    if (!SetFileState(false)) return false;
    unsigned char header[kHeaderBytes] = {};
    // The word at header + 16 stays zero here; it is the tile count that WriteGridData moves on.
    PutU32(header, minLevel != maxLevel ? 1 : 0);
    int code = 0;
    std::sscanf(Narrow(m_dataSetCode).c_str(), "%d", &code);
    PutU32(header + 4, static_cast<unsigned>(code));
    PutU32(header + 8, static_cast<unsigned>(m_nHeaderValue2));
    PutU32(header + 12, static_cast<unsigned>(m_nHeaderValue1));
    bool ok = WriteAt(m_file, kHeaderAt, header, kHeaderBytes);
    const std::vector<unsigned char> empty(8 * 16384, 0xFF);
    if (ok && minLevel == maxLevel) {
        const unsigned n = static_cast<unsigned>(Pow4(maxLevel - base));
        unsigned char word[4];
        PutU32(word, n);
        ok = WriteAt(m_file, 36, word, 4) && WriteAt(m_file, 40, empty.data(), static_cast<int>(8 * n));
    } else if (ok) {
        const int levels = maxLevel - minLevel + 1;
        unsigned char word[8];
        PutU32(word, static_cast<unsigned>(minLevel));
        PutU32(word + 4, static_cast<unsigned>(levels));
        ok = WriteAt(m_file, 36, word, 8) && WriteAt(m_file, 44, empty.data(), 8 * levels);
        // The tables follow the directory back to back, each a count word and its entries. For
        // levels 11 to 17 they start at 100, 112, 148 and so on.
        int at = 44 + 8 * levels;
        for (int l = minLevel; ok && l <= maxLevel; ++l) {
            const unsigned n = static_cast<unsigned>(Pow4(l - base));
            PutU32(word, n);
            ok = WriteAt(m_file, at, word, 4) && WriteAt(m_file, at + 4, empty.data(), static_cast<int>(8 * n));
            PutU32(word, static_cast<unsigned>(at));
            PutU32(word + 4, 4 + 8 * n);
            ok = ok && WriteAt(m_file, 44 + 8 * (l - minLevel), word, 8);
            at += 4 + static_cast<int>(8 * n);
        }
    }
    if (!ok || !SetFileState(true)) {
        m_file.Close();
        return false;
    }
    m_file.Close();
    count = 0;
    return true;
}

// Takes tiles in one order only: level by level, and column by column within a level. A tile out
// of turn, a repeat included, gets false and leaves the file unchanged.
bool COfflineDataCache::WriteGridData(int base, const CVString& tileKey, int minLevel, int maxLevel, int level,
                                      const unsigned char* payload, int length) {
    int x = 0, y = 0;
    CVString path;
    if (payload == nullptr && length != 0) return false;
    if (length < 0 || !TwoNumbers(tileKey, x, y) || !BuildBlockPath(tileKey, level, base, path, true)) return false;
    if (!m_file.Open(path, kFileUpdate)) return false;
    if (!IsFileComplete()) {
        CVFile::Remove(path);
        return false;
    }
    unsigned char header[kHeaderBytes];
    if (!ReadAt(m_file, kHeaderAt, header, kHeaderBytes)) {
        m_file.Close();
        return false;
    }
    const long long s = 1LL << (level - base);
    const long long bx = x / s;
    const long long by = y / s;
    const long long idx = (x - bx * s) * s + (y - by * s) + 1;
    // Counts the tiles of the levels above this one. At level 13 over base 11 that is 1 + 4 = 5,
    // so tile 405_810 with idx 7 is the 12th and needs a stored count of 11.
    long long before = 0;
    if (base == 3) {
        for (int k = 0; k <= level - 4; ++k) before += Pow4(k);
    } else if (base == 11 && minLevel == 11) {
        for (int k = 0; k <= level - 12; ++k) before += Pow4(k);
    } else if (!(base == 11 && minLevel == 18)) {
        m_file.Close();
        return false;
    }
    const int count = static_cast<int>(GetU32(header + 16));
    if (count < 0 || count + 1LL != before + idx) {
        m_file.Close();
        return false;
    }
    if (!SetFileState(false)) return false;
    // Taken before the payload is appended, because the index entry needs the offset where the
    // payload starts.
    const int end = m_file.SeekToEnd();
    bool ok = end > 0 && (length == 0 || CTileFileIO::Current().Write(m_file, payload, length) == length);
    unsigned char entry[8];
    PutU32(entry, static_cast<unsigned>(end));
    PutU32(entry + 4, static_cast<unsigned>(length));
    // Steps over the directory and the count words of the tables up to this level. For levels 11
    // to 17, count 11 at level 13 gives 56 + 8 * 17 + 8 = 200, the place ReadTile computes as 148
    // + 4 + 8 * 6.
    const long long entryAt =
        minLevel == maxLevel ? 40 + 8LL * count : 56 + 8LL * (count + maxLevel - minLevel) + 4LL * (level - base);
    ok = ok && entryAt <= 0x7FFFFFF0 && WriteAt(m_file, static_cast<int>(entryAt), entry, 8);
    PutU32(header + 16, static_cast<unsigned>(count + 1));
    ok = ok && WriteAt(m_file, kHeaderAt, header, kHeaderBytes);
    // After a failed write kWriting stays in the file, so its next use refuses the half-made
    // change.
    if (!ok || !SetFileState(true)) {
        m_file.Close();
        return false;
    }
    m_nCount = count + 1;
    m_file.Close();
    return true;
}

// The key is used as given: the level 18 file of a block goes only when the key carries the _18
// suffix.
bool COfflineDataCache::RemoveBlockFile(const CVString& blockKey) {
    return CVFile::Remove(BuildFilePath(blockKey, false)) != 0;
}

}  // namespace mapengine
