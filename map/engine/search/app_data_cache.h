#pragma once

// A few parsed replies of the map service kept under their full request
// URL, so that a repeated identical query is answered without traffic. The
// cache does not know what it holds: each element carries its data, result
// type and the callback that frees the data when the element leaves.
// Elements are kept newest first and evicted by age of insertion.
// Not locked: used only on the thread that pumps the engine's messages.

#include <functional>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

class CAppDataCache {
public:
    // Destroys and frees *data and clears the pointer.
    using FreeProc = void (*)(void*& data, int type);

    struct tag_CacheElem {
        CVString key;
        void* data = nullptr;
        int type = -1;
        FreeProc freeProc = nullptr;
    };

    CAppDataCache() = default;
    ~CAppDataCache();
    CAppDataCache(const CAppDataCache&) = delete;
    CAppDataCache& operator=(const CAppDataCache&) = delete;

    void SetMaxCount(int count) { m_nMaxCount = count; }
    // Told of every element's data just before it is freed, so whoever still
    // points at it can let go.
    void SetEvictHook(std::function<void(void* data)> hook) { m_evictHook = std::move(hook); }
    int GetMaxCount() const { return m_nMaxCount; }
    int GetCount() const { return m_elements.GetSize(); }
    // Takes ownership of data; evicts the oldest elements first. 1, or 0
    // when the cache takes nothing (a maximum of 0, or no memory: the data
    // is freed then).
    int Add(const CVString& key, void* data, int type, FreeProc freeProc);
    // The newest element with exactly this key; it keeps its place.
    bool Find(const CVString& key, void*& data, int& type) const;
    // Frees every element, oldest first.
    void Clear();

private:
    void freeLast();

    int m_nMaxCount = 0;
    CVArray<tag_CacheElem> m_elements;
    std::function<void(void* data)> m_evictHook;
};

}  // namespace mapengine
