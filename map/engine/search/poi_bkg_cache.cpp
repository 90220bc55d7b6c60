/*
 * Keeps blocks of POI records in temporary files, one file for each request key, and finds them
 * again by offset. Store picks or creates the key's element, appends each block to its file and
 * notes where the block begins; Lookup follows those offsets and hands back whatever it cannot
 * read as missing. Both build block keys with MakePoiBkgBlockKey and share one byte layout, so a
 * change to either side must be made on the other. The offsets live only in memory, and removing
 * an element deletes its file too.
 */
#include "map/engine/search/poi_bkg_cache.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/sys_info.h"

namespace mapengine {

namespace {

void putLe64(unsigned char* p, double v) {
    // Copying the bits and shifting them out fixes the byte order whatever the host uses: 1.0 has
    // the bits 0x3FF0000000000000, so p[7] is 0x3F, p[6] is 0xF0 and the rest are 0.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double getLe64(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

CVString folder() {
    // Store appends the file name directly, without a separator, so the folder has to end in one.
    if (CSysInfo* info = GetSysInfo()) return info->modulePath;
    unsigned short buf[512] = {};
    GetModulePath(buf, 512);
    return CVString(buf);
}

}  // namespace

void MakePoiBkgBlockKey(CVString& out, int level, int x, int y) {
    // Three ints of at most 11 characters, two underscores and the final zero take 36 bytes. The
    // underscores keep 1, 23, 4 apart from 12, 3, 4.
    char text[48];
    std::snprintf(text, sizeof text, "%d_%d_%d", level, x, y);
    out = text;
}

CPoiBkgCache::~CPoiBkgCache() { Clear(); }

int CPoiBkgCache::FindKey(const CVString& key) const {
    for (int i = 0; i < m_elements.GetSize(); ++i)
        if (detail::SameText(m_elements[i]->key, key)) return i;
    return -1;
}

bool CPoiBkgCache::RemoveAt(int index) {
    if (index < 0 || index >= m_elements.GetSize()) return false;
    tag_PoiBkgCacheElem* e = m_elements[index];
    // The path belongs to the element, so the file goes first, then the element, then its slot.
    // Later elements move down by one index.
    CVFile::Remove(e->path);
    delete e;
    m_elements.RemoveAt(index);
    return true;
}

int CPoiBkgCache::Clear() {
    while (m_elements.GetSize() > 0) RemoveAt(m_elements.GetSize() - 1);
    return 1;
}

bool CPoiBkgCache::Store(const CVString& key, const CVArray<tag_PoiBkgDataElem>& blocks) {
    if (blocks.GetSize() == 0) return false;
    // A full cache loses its oldest element first, even for a known key.
    if (m_elements.GetSize() >= m_nMaxCount) RemoveAt(m_elements.GetSize() - 1);
    int index = FindKey(key);
    bool fresh = false;
    if (index < 0) {
        // Names run from 0 to 4 and wrap. When elements leave only by eviction, the sixth new one
        // takes the name that the oldest has just given up.
        if (m_nFileCounter > 4) m_nFileCounter = 0;
        char name[32];
        std::snprintf(name, sizeof name, "POIBKGDATA%d.TMP", m_nFileCounter++);
        auto* e = new (std::nothrow) tag_PoiBkgCacheElem();
        if (e == nullptr) return false;
        e->key = key;
        e->path = folder() + name;
        m_elements.InsertAt(0, e);
        // Detects an insertion that did not take place. The array then does not hold the element,
        // so it is freed here.
        if (m_elements.GetSize() == 0 || m_elements[0] != e) {
            delete e;
            return false;
        }
        index = 0;
        fresh = true;
    }
    tag_PoiBkgCacheElem* e = m_elements[index];
    CVFile file;
    // A new element starts an empty file: what an earlier run left under
    // the same name is not ours.
    if (fresh || !file.Open(e->path, kFileUpdate)) {
        if (!file.Open(e->path, kFileUpdate | kFileCreate)) return false;
    }
    int pos = file.SeekToEnd();
    if (pos < 0) return false;
    for (int b = 0; b < blocks.GetSize(); ++b) {
        const tag_PoiBkgDataElem& block = blocks[b];
        const int count = block.pois.GetSize();
        unsigned char head[4];
        PutLittleEndian32(head, static_cast<std::uint32_t>(count));
        bool ok = file.Write(head, 4) == 4;
        for (int i = 0; ok && i < count; ++i) {
            const tag_PoiBkgBaseData& r = block.pois[i];
            // Fields are packed one by one so that struct padding stays out of the file: name at
            // 0, uid at 100, x at 132, y at 140.
            unsigned char rec[kRecordBytes];
            std::memcpy(rec, r.name, 100);
            std::memcpy(rec + 100, r.uid, 32);
            putLe64(rec + 132, r.x);
            putLe64(rec + 140, r.y);
            ok = file.Write(rec, kRecordBytes) == kRecordBytes;
        }
        CVString blockKey;
        MakePoiBkgBlockKey(blockKey, block.level, block.x, block.y);
        if (!ok) {
            // A short write leaves no index entry pointing at it.
            e->offsets.RemoveKey(blockKey);
            return false;
        }
        try {
            // The pointer slot carries the offset as a number and is never dereferenced.
            e->offsets.SetAt(blockKey, reinterpret_cast<void*>(static_cast<std::intptr_t>(pos)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A block of 3 records takes 4 + 3 * 148 = 448 bytes, so the next one starts 448 further
        // on.
        pos += 4 + count * kRecordBytes;
    }
    return true;
}

bool CPoiBkgCache::Lookup(const CVString& key, CVArray<tag_PoiBkgDataElem>& wanted,
                          CVArray<tag_PoiBkgDataElem>& missing) {
    missing.RemoveAll();
    const int index = FindKey(key);
    CVFile file;
    if (index < 0 || !file.Open(m_elements[index]->path, kFileRead)) {
        for (int i = 0; i < wanted.GetSize(); ++i) missing.Add(wanted[i]);
        return false;
    }
    tag_PoiBkgCacheElem* e = m_elements[index];
    const int length = file.GetLength();
    for (int b = 0; b < wanted.GetSize(); ++b) {
        tag_PoiBkgDataElem& block = wanted[b];
        CVString blockKey;
        MakePoiBkgBlockKey(blockKey, block.level, block.x, block.y);
        void* slot = nullptr;
        // The first block of a file has offset 0, stored as a null pointer, so only the return
        // value can tell whether there is an entry.
        bool found = e->offsets.Lookup(blockKey, slot);
        const int offset = static_cast<int>(reinterpret_cast<std::intptr_t>(slot));
        unsigned char head[4];
        int count = -1;
        if (found && offset >= 0 && offset <= length - 4 && file.Seek(offset, 0) == offset && file.Read(head, 4) == 4)
            count = static_cast<int>(GetLittleEndian32(head));
        // The count is bounded by what the file holds after it.
        if (count < 0 || count > (length - offset - 4) / kRecordBytes || !block.pois.SetSize(count)) {
            missing.Add(block);
            continue;
        }
        bool ok = true;
        for (int i = 0; ok && i < count; ++i) {
            unsigned char rec[kRecordBytes];
            ok = file.Read(rec, kRecordBytes) == kRecordBytes;
            if (!ok) break;
            tag_PoiBkgBaseData& r = block.pois[i];
            std::memcpy(r.name, rec, 100);
            // The last byte is forced to zero here and in uid, so both texts end inside their
            // fields whatever the file holds.
            r.name[99] = 0;
            std::memcpy(r.uid, rec + 100, 32);
            r.uid[31] = 0;
            r.x = getLe64(rec + 132);
            r.y = getLe64(rec + 140);
        }
        if (!ok) {
            // Records read before the failure are discarded, so the block is listed as missing
            // without half its data.
            block.pois.SetSize(0);
            missing.Add(block);
        }
    }
    // True means that the key and its file were found; single blocks may still be in missing.
    return true;
}

}  // namespace mapengine
