/*
 * Keeps the engine's single global object and serves engine allocations through its memory object.
 * CreateMainGlobalMan builds and publishes the object; before that, and after
 * DestroyMainGlobalMan, EngineAlloc returns null, while EngineFree still works by going straight
 * to the C heap. Creation and destruction belong on the main thread, and other threads must be
 * done with the object before it is destroyed.
 */
#include "map/engine/runtime/global_man.h"

#include <atomic>
#include <cstdlib>

#include "map/engine/runtime/main_thread.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

namespace {

// Written on the main thread only, read from the engine's threads.
std::atomic<CVMainGlobalMan*> g_mainGlobalMan{nullptr};

template <class T>
T* createZeroed() {
    // The memory comes from calloc, so such an object must end in destroyFreed or an explicit
    // destructor call plus free, not in delete.
    void* p = std::calloc(1, sizeof(T));
    return p == nullptr ? nullptr : new (p) T();
}

template <class T>
void destroyFreed(T*& p) {
    if (p == nullptr) return;
    p->~T();
    std::free(p);
    p = nullptr;
}

}  // namespace

void* CVMemData::Allocate(std::size_t size) { return std::malloc(size); }

void CVMemData::Free(void* block, std::size_t) { std::free(block); }

int CVMainGlobalMan::Init(void* callerBlock, int) {
    m_pCallerBlock = callerBlock;
    m_pAllocData = createZeroed<CVAllocData>();
    m_pMemData = createZeroed<CVMemData>();
    m_pCMMap = createZeroed<CVCMMap>();
    return m_pAllocData != nullptr && m_pMemData != nullptr ? 1 : 0;
}

int CVMainGlobalMan::Release() {
    // The code-page map frees its tables through the allocator, so it goes
    // while the memory object still exists.
    destroyFreed(m_pCMMap);
    destroyFreed(m_pMemData);
    destroyFreed(m_pAllocData);
    if (m_pCallerBlock != nullptr) {
        std::free(m_pCallerBlock);
        m_pCallerBlock = nullptr;
    }
    return 1;
}

CVMainGlobalMan* GetMainGlobalMan() { return g_mainGlobalMan.load(std::memory_order_acquire); }

CVMainGlobalMan* GetGlobalMan() { return GetMainGlobalMan(); }

void SetMainGlobalMan(CVMainGlobalMan* man) {
    MAPENGINE_ASSERT_MAIN_THREAD();
    // The release store pairs with the acquire load in GetMainGlobalMan: a thread that sees the
    // pointer also sees what Init wrote.
    g_mainGlobalMan.store(man, std::memory_order_release);
}

CVMainGlobalMan* CreateMainGlobalMan() {
    if (CVMainGlobalMan* existing = GetMainGlobalMan()) return existing;
    CVMainGlobalMan* man = createZeroed<CVMainGlobalMan>();
    if (man == nullptr) return nullptr;
    man->Init(nullptr, 0);
    man->m_nPixelDepth = 32;
    SetMainGlobalMan(man);
    return man;
}

void DestroyMainGlobalMan() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    if (man == nullptr) return;
    // Release runs while the object is still published, because EngineFree looks it up again when
    // the code-page map returns its tables.
    man->Release();
    SetMainGlobalMan(nullptr);
    man->~CVMainGlobalMan();
    std::free(man);
}

void* EngineAlloc(int size) {
    // The upper limit keeps size plus header within an int.
    if (size < 1 || size > 0x7FFFFFFF - kEngineBlockHeader) return nullptr;
    CVMainGlobalMan* man = GetGlobalMan();
    if (man == nullptr || man->m_pMemData == nullptr) return nullptr;
    auto* block =
        static_cast<unsigned char*>(man->m_pMemData->Allocate(static_cast<std::size_t>(size) + kEngineBlockHeader));
    if (block == nullptr) return nullptr;
    unsigned char* user = block + kEngineBlockHeader;
    // With a 16-byte header, a request for 10 bytes takes 26 from the heap, returns offset 16 and
    // writes 14 at offset 12.
    reinterpret_cast<int*>(user)[-1] = size + 4;
    return user;
}

void EngineFree(void* p) {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kEngineBlockHeader;
    CVMainGlobalMan* man = GetGlobalMan();
    // Blocks still held when the global object is gone came from the same C
    // heap; freeing them directly beats leaking them.
    if (man == nullptr || man->m_pMemData == nullptr) {
        std::free(block);
        return;
    }
    man->m_pMemData->Free(block, static_cast<std::size_t>(EngineBlockSize(p)));
}

int EngineBlockSize(const void* p) { return p == nullptr ? 0 : reinterpret_cast<const int*>(p)[-1]; }

}  // namespace mapengine
