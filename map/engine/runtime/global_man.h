#pragma once

// The engine's one global object and the engine allocator.
//
// Every engine object, array and buffer is allocated with EngineAlloc and
// released with EngineFree. A block carries a header whose last int holds the
// block's size as requested + 4 (the historic header size); the header itself
// takes kEngineBlockHeader bytes so that every block stays aligned for any
// type. Object arrays keep their element count in the int just before the
// first element and are made and destroyed with EngineNewArray and
// EngineDeleteArray.

#include <cstddef>
#include <cstring>
#include <new>

#include "map/engine/runtime/vmutex.h"

namespace mapengine {

class CVCMMap;
class CMsgQueue;
class CVWnd;
class CVSocketMan;
class CUrlTranslater;
class CHttpClientRegistry;
class CSysInfo;
class CHostCache;
class CEngineRoot;
class CImageTable;

inline constexpr int kEngineBlockHeader = static_cast<int>(alignof(std::max_align_t));

class CVGlobalMan {
public:
    virtual ~CVGlobalMan() = default;
};

class CVCoreGlobalMan : public CVGlobalMan {
public:
    ~CVCoreGlobalMan() override = default;
};

// Allocation bookkeeping: a lock and a list that no allocation goes through.
class CVAllocData {
public:
    virtual ~CVAllocData() = default;

    CVMutex m_mutex;
    void* m_pList = nullptr;
};

// The memory object behind EngineAlloc / EngineFree: the C library's heap.
class CVMemData {
public:
    virtual ~CVMemData() = default;

    void* Allocate(std::size_t size);
    void Free(void* block, std::size_t size);

    CVMutex m_mutex;
    int m_stats[16] = {};
};

class CVMainGlobalMan : public CVCoreGlobalMan {
public:
    CVMainGlobalMan() = default;
    ~CVMainGlobalMan() override = default;
    CVMainGlobalMan(const CVMainGlobalMan&) = delete;
    CVMainGlobalMan& operator=(const CVMainGlobalMan&) = delete;

    // Creates the bookkeeping object, the memory object and an empty code-page
    // map; 1 when the first two exist.
    int Init(void* callerBlock, int unused = 0);
    // Destroys the code-page map, the memory object and the bookkeeping object
    // and frees the caller block; a second call does nothing. Returns 1.
    int Release();

    CVCMMap* m_pCMMap = nullptr;
    CVAllocData* m_pAllocData = nullptr;
    CVMemData* m_pMemData = nullptr;
    CMsgQueue* m_pMsgQueue = nullptr;
    CVWnd* m_pWnd = nullptr;
    int m_nPixelDepth = 0;
    void* m_pCallerBlock = nullptr;
    CVSocketMan* m_pSocketMan = nullptr;
    CUrlTranslater* m_pUrlTranslater = nullptr;
    CHttpClientRegistry* m_pHttpClientRegistry = nullptr;
    CSysInfo* m_pSysInfo = nullptr;
    CHostCache* m_pHostCache = nullptr;
    CEngineRoot* m_pEngineRoot = nullptr;
    CImageTable* m_pImageTable = nullptr;
};

// The one global object, or null before creation and after destruction.
CVMainGlobalMan* GetMainGlobalMan();
CVMainGlobalMan* GetGlobalMan();
// Publishes (or clears, with null) the global object. Main thread only.
void SetMainGlobalMan(CVMainGlobalMan* man);

// The start of the engine's life as the map SDK begins it: a zero-filled global
// object from the C heap, Init without caller block, pixel depth 32, published.
// Returns the existing object when there is one.
CVMainGlobalMan* CreateMainGlobalMan();
// The end of it: Release, destructor, free, accessor cleared.
void DestroyMainGlobalMan();

// A block of `size` bytes (not cleared), or null for a size below 1, without
// global object, or when memory runs out.
void* EngineAlloc(int size);
// Frees a block from EngineAlloc; null is ignored.
void EngineFree(void* block);
// The size stored in a block's header: requested size + 4.
int EngineBlockSize(const void* block);

// Object arrays. EngineNewArray allocates n zero-filled objects, stores n and
// constructs them in index order; null when n < 1 or allocation fails.
// EngineDeleteArray runs every destructor in index order, then frees.
inline int& EngineArrayCountRef(void* first) { return reinterpret_cast<int*>(first)[-1]; }
inline int EngineArrayCount(const void* first) {
    return first == nullptr ? 0 : reinterpret_cast<const int*>(first)[-1];
}

template <class T>
T* EngineNewArray(int n = 1) {
    if (n < 1 || static_cast<std::size_t>(n) > (0x7FFFFFF0u - kEngineBlockHeader) / sizeof(T)) return nullptr;
    auto* block = static_cast<unsigned char*>(EngineAlloc(kEngineBlockHeader + n * static_cast<int>(sizeof(T))));
    if (block == nullptr) return nullptr;
    unsigned char* first = block + kEngineBlockHeader;
    EngineArrayCountRef(first) = n;
    std::memset(static_cast<void*>(first), 0, static_cast<std::size_t>(n) * sizeof(T));
    for (int i = 0; i < n; ++i) new (first + i * sizeof(T)) T();
    return reinterpret_cast<T*>(first);
}

template <class T>
void EngineDeleteArray(T* first) {
    if (first == nullptr) return;
    int n = EngineArrayCount(first);
    for (int i = 0; i < n; ++i) first[i].~T();
    EngineFree(reinterpret_cast<unsigned char*>(first) - kEngineBlockHeader);
}

// One object: an array of one.
template <class T>
T* EngineNew() {
    return EngineNewArray<T>(1);
}

}  // namespace mapengine
