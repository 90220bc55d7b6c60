#pragma once

// POI background data of the map service (result type 510) kept in a few
// temporary files, so that blocks fetched once are drawn again without a
// request. One element per request key (at most five, newest first); inside
// an element each block is found by its level and block coordinates through
// the offset of its entry in the element's file.
//
// File entries: int32 record count, then each record field by field (name
// 100 bytes, uid 32 bytes, x and y as little-endian doubles: 148 bytes).
// Every read and write is checked; a count that does not fit the file is a
// missing block. Not locked: used on the thread that pumps engine messages.

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/search/other_records.h"

namespace mapengine {

struct tag_PoiBkgCacheElem {
    CVString key;
    CVString path;
    CVMapStringToPtr offsets{10};  // block key -> file offset
};

// "%d_%d_%d": level, x, y.
void MakePoiBkgBlockKey(CVString& out, int level, int x, int y);

class CPoiBkgCache {
public:
    static constexpr int kMaxCount = 5;
    static constexpr int kRecordBytes = 148;

    CPoiBkgCache() = default;
    ~CPoiBkgCache();
    CPoiBkgCache(const CPoiBkgCache&) = delete;
    CPoiBkgCache& operator=(const CPoiBkgCache&) = delete;

    // Fills the records of the wanted blocks that are cached and lists the
    // others in missing; false when the key (or its file) is not there.
    bool Lookup(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted, CVArray<tag_PoiBkgDataElem>& missing);
    // Appends the blocks to the key's file; false without blocks or file.
    bool Store(const CVString& key, const CVArray<tag_PoiBkgDataElem>& blocks);
    int FindKey(const CVString& key) const;
    bool RemoveAt(int index);
    int Clear();
    int GetCount() const { return m_elements.GetSize(); }
    const CVString& GetPath(int index) const { return m_elements[index]->path; }

private:
    CVArray<tag_PoiBkgCacheElem*> m_elements;  // newest first
    int m_nMaxCount = kMaxCount;
    int m_nFileCounter = 0;
};

}  // namespace mapengine
