/*
 * Holds owned results in an array with the newest at index 0, so the tail is the next to go.
 * Elements already stored leave through freeLast, whether for room in Add or in Clear, which the
 * destructor calls.
 */
#include "map/engine/search/app_data_cache.h"

namespace mapengine {

CAppDataCache::~CAppDataCache() { Clear(); }

void CAppDataCache::freeLast() {
    const int last = m_elements.GetSize() - 1;
    tag_CacheElem& e = m_elements[last];
    // The hook has to run first, since freeProc destroys the data and clears the pointer.
    if (m_evictHook && e.data != nullptr) m_evictHook(e.data);
    if (e.freeProc != nullptr && e.data != nullptr) e.freeProc(e.data, e.type);
    m_elements.RemoveAt(last);
}

int CAppDataCache::Add(const CVString& key, void* data, int type, FreeProc freeProc) {
    tag_CacheElem elem;
    elem.key = key;
    elem.data = data;
    elem.type = type;
    elem.freeProc = freeProc;
    // A cache that can hold nothing (or cannot grow) must not keep data it
    // was given to own.
    if (m_nMaxCount < 1) {
        // The evict hook is not told, as this data was never in the cache.
        if (freeProc != nullptr && data != nullptr) freeProc(elem.data, type);
        return 0;
    }
    while (static_cast<unsigned>(m_elements.GetSize()) >= static_cast<unsigned>(m_nMaxCount)) freeLast();
    const int before = m_elements.GetSize();
    m_elements.InsertAt(0, elem);
    if (m_elements.GetSize() != before + 1) {
        if (freeProc != nullptr && data != nullptr) freeProc(elem.data, type);
        return 0;
    }
    return 1;
}

bool CAppDataCache::Find(const CVString& key, void*& data, int& type) const {
    // Going up from index 0 makes the newest of several equal keys win.
    for (int i = 0; i < m_elements.GetSize(); ++i) {
        const tag_CacheElem& e = m_elements[i];
        if (detail::SameText(e.key, key)) {
            data = e.data;
            type = e.type;
            return true;
        }
    }
    return false;
}

void CAppDataCache::Clear() {
    while (m_elements.GetSize() > 0) freeLast();
}

}  // namespace mapengine
