/*
 * Keeps elements in raw engine memory and runs their constructors and destructors by hand. An
 * array holds its elements in one block that growth replaces, so pointers into it do not survive
 * growth. List nodes and map entries come from chained blocks, keep their address while they live
 * and go to a free list when removed; removing the last one gives all blocks back. The three map
 * classes are thin wrappers around one hash map, whose bucket count changes only through
 * InitHashTable.
 */
#pragma once

// The engine's containers: CVArray (dynamic array), CVList (doubly linked
// list) and the hash maps CVMapWordToPtr, CVMapStringToPtr and
// CVMapStringToString. All memory comes from the engine allocator; none of
// them locks.

#include <cstring>
#include <new>
#include <type_traits>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

// A map or list position: null is the end, kBeforeStart the place before the
// first entry.
using VPOSITION = void*;
// The all-ones value cannot be an entry's address, so a map walk can tell "not begun" from the
// null that means "finished". Lists do not need it: their start position is the head node itself.
inline VPOSITION const kBeforeStart = reinterpret_cast<VPOSITION>(~static_cast<std::uintptr_t>(0));

namespace detail {

template <class T>
void constructZeroed(T* p, int n) {
    // A negative count would turn into a huge size in the memset.
    if (n <= 0) return;
    std::memset(static_cast<void*>(p), 0, static_cast<std::size_t>(n) * sizeof(T));
    // The value-initialising T() also sets plain numbers and pointers to zero, so slots added by
    // SetSize hold no stale data.
    for (int i = 0; i < n; ++i) new (p + i) T();
}

template <class T>
void destroyRange(T* p, int n) {
    for (int i = 0; i < n; ++i) p[i].~T();
}

// A block of nodes: {byte size, link to the previous block}, then the nodes,
// which start at an offset that keeps them aligned.
struct CVPlex {
    int m_nBytes;
    CVPlex* m_pNext;

    static constexpr int kHeader = kEngineBlockHeader > static_cast<int>(sizeof(void*) * 2)
                                       ? kEngineBlockHeader
                                       : static_cast<int>(sizeof(void*) * 2);

    void* data() { return reinterpret_cast<unsigned char*>(this) + kHeader; }

    static CVPlex* Create(CVPlex*& head, int count, int elementSize) {
        int bytes = kHeader + count * elementSize;
        auto* p = static_cast<CVPlex*>(EngineAlloc(bytes));
        if (p == nullptr) return nullptr;
        p->m_nBytes = 8 + count * elementSize;
        // New blocks go to the front, so head is the newest block; a failed allocation leaves the
        // chain as it was.
        p->m_pNext = head;
        head = p;
        return p;
    }

    // No element destructors run here. The list and the map destroy their live elements before
    // they call this.
    static void FreeChain(CVPlex*& head) {
        while (head != nullptr) {
            // The link lies inside the block, so it must be read before the block is freed.
            CVPlex* next = head->m_pNext;
            EngineFree(head);
            head = next;
        }
    }

    // Takes a node from `freeList` (nodes linked through pNext), first
    // threading a new block of `count` nodes onto it when it is empty; the
    // block's first node is handed out first. Nothing when memory runs out.
    template <class Node>
    static Node* TakeNode(CVPlex*& head, Node*& freeList, int count) {
        if (freeList == nullptr) {
            CVPlex* block = Create(head, count, static_cast<int>(sizeof(Node)));
            if (block == nullptr) return nullptr;
            auto* nodes = static_cast<Node*>(block->data());
            // Threading from the last node to the first leaves nodes[0] at the front, so a fresh
            // block is handed out in address order.
            for (int i = count - 1; i >= 0; --i) {
                nodes[i].pNext = freeList;
                freeList = &nodes[i];
            }
        }
        Node* node = freeList;
        freeList = node->pNext;
        return node;
    }
};

}  // namespace detail

template <class TYPE, class ARG_TYPE = const TYPE&>
class CVArray {
public:
    CVArray() = default;
    virtual ~CVArray() {
        if (m_pData != nullptr) {
            detail::destroyRange(m_pData, m_nSize);
            EngineFree(m_pData);
        }
    }
    // The array is the sole owner of its block; a member-wise copy would free it twice. Copy and
    // Append duplicate the elements instead.
    CVArray(const CVArray&) = delete;
    CVArray& operator=(const CVArray&) = delete;

    int GetSize() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    int GetCapacity() const { return m_nMaxSize; }
    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }
    // The accessors do not check the index: it must lie between 0 and GetSize() - 1.
    TYPE& ElementAt(int i) { return m_pData[i]; }
    const TYPE& GetAt(int i) const { return m_pData[i]; }
    void SetAt(int i, ARG_TYPE e) { m_pData[i] = e; }
    TYPE& operator[](int i) { return m_pData[i]; }
    const TYPE& operator[](int i) const { return m_pData[i]; }

    // Returns false when memory ran out (the array is unchanged then).
    bool SetSize(int newSize, int growBy = -1) {
        // growBy is remembered for later growth; -1 keeps the current step, and 0 selects the
        // automatic step computed below.
        if (growBy != -1) m_nGrowBy = growBy;
        // Size zero frees the block as well, unlike RemoveAt, which keeps the capacity even when
        // it removes the last element.
        if (newSize <= 0) {
            if (m_pData != nullptr) {
                detail::destroyRange(m_pData, m_nSize);
                EngineFree(m_pData);
                m_pData = nullptr;
            }
            m_nSize = m_nMaxSize = 0;
            return true;
        }
        // The first allocation is exact, with no spare room. Repeated Add calls therefore see
        // capacities of 1, 5, 9 and so on.
        if (m_pData == nullptr) {
            m_pData = allocate(newSize);
            if (m_pData == nullptr) return false;
            detail::constructZeroed(m_pData, newSize);
            m_nSize = m_nMaxSize = newSize;
            return true;
        }
        // Within the capacity nothing moves: growing constructs the new slots, shrinking destroys
        // the tail and keeps the memory.
        if (newSize <= m_nMaxSize) {
            if (newSize > m_nSize) {
                detail::constructZeroed(m_pData + m_nSize, newSize - m_nSize);
            } else if (newSize < m_nSize) {
                detail::destroyRange(m_pData + newSize, m_nSize - newSize);
            }
            m_nSize = newSize;
            return true;
        }
        int step = m_nGrowBy;
        // An eighth of the size, held between 4 and 1024: 20 elements give 4, 100 give 12, 10000
        // give 1024.
        if (step == 0) {
            step = m_nSize / 8;
            if (step < 4) step = 4;
            if (step > 1024) step = 1024;
        }
        // A request beyond one step wins: with capacity 100 and step 12, size 101 allocates 112
        // slots but size 500 allocates 500.
        int newMax = m_nMaxSize + step > newSize ? m_nMaxSize + step : newSize;
        TYPE* data = allocate(newMax);
        if (data == nullptr) return false;
        // Elements move bitwise: none of the engine's element types points
        // into itself.
        std::memcpy(static_cast<void*>(data), static_cast<const void*>(m_pData),
                    static_cast<std::size_t>(m_nSize) * sizeof(TYPE));
        detail::constructZeroed(data + m_nSize, newSize - m_nSize);
        // The old block is freed without destructors, because the bitwise copies now own whatever
        // the elements held.
        EngineFree(m_pData);
        m_pData = data;
        m_nSize = newSize;
        m_nMaxSize = newMax;
        return true;
    }

    void RemoveAll() { SetSize(0); }

    void SetAtGrow(int index, ARG_TYPE e) {
        if (index < 0) return;
        if (index >= m_nSize) {
            // The element may live in this array's storage.
            TYPE copy(e);
            if (!SetSize(index + 1)) return;
            m_pData[index] = copy;
            return;
        }
        m_pData[index] = e;
    }

    // Appends one element; its index, or -1 when memory ran out.
    int Add(ARG_TYPE e) {
        int index = m_nSize;
        // Copied before SetSize, since e may refer to an element of this array and growth frees
        // the old block.
        TYPE copy(e);
        if (!SetSize(index + 1)) return -1;
        m_pData[index] = copy;
        return index;
    }

    // Inserts count copies of e. An index beyond the end first extends the array: index 5 in an
    // array of 3 leaves slots 3 and 4 zeroed and stores from slot 5.
    void InsertAt(int index, ARG_TYPE e, int count = 1) {
        if (index < 0 || count <= 0) return;
        TYPE copy(e);
        if (index < m_nSize) {
            int oldSize = m_nSize;
            if (!SetSize(m_nSize + count)) return;
            // SetSize constructed the new tail slots, but the move below overwrites them bitwise,
            // so they are destroyed first. Inserting 2 at index 1 of a, b, c destroys slots 3 and
            // 4, moves b and c there, then constructs slots 1 and 2 afresh.
            detail::destroyRange(m_pData + oldSize, count);
            std::memmove(static_cast<void*>(m_pData + index + count), static_cast<const void*>(m_pData + index),
                         static_cast<std::size_t>(oldSize - index) * sizeof(TYPE));
            // These slots still hold the bits of elements that now live further up, so they are
            // constructed anew without a destructor call; assigning straight into them would
            // release data the moved elements use.
            detail::constructZeroed(m_pData + index, count);
        } else {
            if (!SetSize(index + count)) return;
        }
        for (int i = 0; i < count; ++i) m_pData[index + i] = copy;
    }

    void RemoveAt(int index, int count = 1) {
        if (index < 0 || count <= 0 || index >= m_nSize) return;
        // Clipped to what exists: index 3, count 10 in an array of 5 removes two elements.
        if (count > m_nSize - index) count = m_nSize - index;
        detail::destroyRange(m_pData + index, count);
        int rest = m_nSize - (index + count);
        if (rest > 0)
            std::memmove(static_cast<void*>(m_pData + index), static_cast<const void*>(m_pData + index + count),
                         static_cast<std::size_t>(rest) * sizeof(TYPE));
        // The vacated tail slots become raw memory. They were either destroyed or moved away, so
        // they must not be destroyed again.
        m_nSize -= count;
    }

    void Copy(const CVArray& other) {
        if (this == &other) return;
        // Copying an empty array frees this one's block. If memory runs out, the old contents
        // stay.
        if (!SetSize(other.m_nSize)) return;
        for (int i = 0; i < m_nSize; ++i) m_pData[i] = other.m_pData[i];
    }

    // Returns the index of the first appended element. The same value comes back when nothing was
    // appended, so a caller that must know compares GetSize().
    int Append(const CVArray& other) {
        int old = m_nSize;
        if (this == &other || !SetSize(m_nSize + other.m_nSize)) return old;
        for (int i = 0; i < other.m_nSize; ++i) m_pData[old + i] = other.m_pData[i];
        return old;
    }

private:
    static TYPE* allocate(int n) {
        // Keeps the byte count within an int: for 8-byte elements the limit is 268435454. A
        // negative n converts to a huge value and is refused too.
        if (static_cast<std::size_t>(n) > 0x7FFFFFF0u / sizeof(TYPE)) return nullptr;
        return static_cast<TYPE*>(EngineAlloc(n * static_cast<int>(sizeof(TYPE))));
    }

    TYPE* m_pData = nullptr;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;
};

template <class TYPE, class ARG_TYPE = const TYPE&>
class CVList {
public:
    struct CVNode {
        CVNode* pNext;
        CVNode* pPrev;
        TYPE data;
    };

    explicit CVList(int blockSize = 10) : m_nBlockSize(blockSize < 1 ? 1 : blockSize) {}
    virtual ~CVList() { RemoveAll(); }
    CVList(const CVList&) = delete;
    CVList& operator=(const CVList&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    // GetHead and GetTail dereference the end node, so the list must not be empty.
    TYPE& GetHead() { return m_pNodeHead->data; }
    TYPE& GetTail() { return m_pNodeTail->data; }
    VPOSITION GetHeadPosition() const { return m_pNodeHead; }
    VPOSITION GetTailPosition() const { return m_pNodeTail; }
    // Returns the element at pos and then steps pos on, which becomes null after the last node.
    // pos must not be null on entry.
    TYPE& GetNext(VPOSITION& pos) {
        auto* node = static_cast<CVNode*>(pos);
        pos = node->pNext;
        return node->data;
    }
    TYPE& GetPrev(VPOSITION& pos) {
        auto* node = static_cast<CVNode*>(pos);
        pos = node->pPrev;
        return node->data;
    }
    TYPE& GetAt(VPOSITION pos) { return static_cast<CVNode*>(pos)->data; }

    // The new node's position, or null when memory ran out.
    VPOSITION AddTail(ARG_TYPE e) {
        CVNode* node = NewNode(m_pNodeTail, nullptr);
        if (node == nullptr) return nullptr;
        node->data = e;
        if (m_pNodeTail != nullptr) {
            m_pNodeTail->pNext = node;
        } else {
            m_pNodeHead = node;
        }
        m_pNodeTail = node;
        return node;
    }

    // The list must not be empty.
    TYPE RemoveHead() {
        CVNode* old = m_pNodeHead;
        // The value is copied out because FreeNode destroys the one in the node.
        TYPE value = old->data;
        m_pNodeHead = old->pNext;
        if (m_pNodeHead != nullptr) {
            m_pNodeHead->pPrev = nullptr;
        } else {
            m_pNodeTail = nullptr;
        }
        FreeNode(old);
        return value;
    }

    void RemoveAll() {
        // Destroying data leaves pNext intact, so the walk can go on; the nodes' memory is
        // released only with the blocks below.
        for (CVNode* n = m_pNodeHead; n != nullptr; n = n->pNext) n->data.~TYPE();
        m_nCount = 0;
        m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
        detail::CVPlex::FreeChain(m_pBlocks);
    }

    // Sets the new node's own links only; the caller must link the neighbours and the head or
    // tail, as AddTail does.
    CVNode* NewNode(CVNode* prev, CVNode* next) {
        CVNode* node = detail::CVPlex::TakeNode(m_pBlocks, m_pNodeFree, m_nBlockSize);
        if (node == nullptr) return nullptr;
        node->pPrev = prev;
        node->pNext = next;
        ++m_nCount;
        detail::constructZeroed(&node->data, 1);
        return node;
    }

private:
    void FreeNode(CVNode* node) {
        node->data.~TYPE();
        node->pNext = m_pNodeFree;
        m_pNodeFree = node;
        // The last removal also frees every block, including the node just put on the free list.
        // RemoveHead has already cleared head and tail, so no element is destroyed twice.
        if (--m_nCount == 0) RemoveAll();
    }

    CVNode* m_pNodeHead = nullptr;
    CVNode* m_pNodeTail = nullptr;
    int m_nCount = 0;
    CVNode* m_pNodeFree = nullptr;
    detail::CVPlex* m_pBlocks = nullptr;
    int m_nBlockSize;
};

namespace detail {

// Sixteen neighbouring keys share a hash: 0x120 to 0x12F all give 18, which is bucket 1 of the
// default 17.
inline unsigned HashWord(unsigned short key) { return static_cast<unsigned>(key) >> 4; }

inline unsigned HashText(const unsigned short* key) {
    unsigned h = 0;
    if (key != nullptr)
        for (; *key != 0; ++key) h = h * 33 + *key;
    return h;
}

inline bool SameText(const CVString& a, const CVString& b) {
    const int n = a.GetLength();
    if (n != b.GetLength()) return false;
    // The length counts 16-bit units, hence the factor 2. For empty texts memcmp is skipped and
    // their data pointers are not used.
    return n == 0 || std::memcmp(a.GetData(), b.GetData(), static_cast<std::size_t>(n) * 2) == 0;
}

// Shared machinery of the three hash maps. KEY is unsigned short or CVString.
template <class KEY, class VALUE>
class CVHashMap {
public:
    struct CAssoc {
        CAssoc* pNext;
        unsigned nHashValue;
        KEY key;
        VALUE value;
    };

    explicit CVHashMap(int blockSize) : m_nBlockSize(blockSize < 1 ? 10 : blockSize) {}
    virtual ~CVHashMap() { RemoveAll(); }
    CVHashMap(const CVHashMap&) = delete;
    CVHashMap& operator=(const CVHashMap&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    int GetHashTableSize() const { return m_nHashTableSize; }
    bool HasHashTable() const { return m_pHashTable != nullptr; }

    // Entries are dropped, not rehashed, so the bucket count should be chosen before filling the
    // map. With allocate false the table is created by the first insertion.
    void InitHashTable(int buckets, bool allocate = true) {
        if (m_nCount > 0) RemoveAll();
        EngineDeleteArray(m_pHashTable);
        m_pHashTable = nullptr;
        if (buckets < 1) buckets = 1;
        m_nHashTableSize = buckets;
        if (allocate) m_pHashTable = EngineNewArray<CAssoc*>(buckets);
    }

    void RemoveAll() {
        if (m_pHashTable != nullptr) {
            // destroyAssoc ends only the key and the value, so pNext is still readable for the
            // next step.
            for (int b = 0; b < m_nHashTableSize; ++b)
                for (CAssoc* a = m_pHashTable[b]; a != nullptr; a = a->pNext) destroyAssoc(a);
            EngineDeleteArray(m_pHashTable);
            // m_nHashTableSize is kept, so the next insertion creates a table with the same number
            // of buckets.
            m_pHashTable = nullptr;
        }
        m_nCount = 0;
        m_pFreeList = nullptr;
        CVPlex::FreeChain(m_pBlocks);
    }

    // A miss leaves out unchanged and, unlike operator[], adds no entry.
    bool Lookup(const KEY& key, VALUE& out) const {
        unsigned bucket = 0;
        CAssoc* a = find(key, bucket);
        if (a == nullptr) return false;
        out = a->value;
        return true;
    }

    // The value slot of the key, created when absent. Throws std::bad_alloc
    // when memory runs out (a reference cannot report it).
    VALUE& operator[](const KEY& key) {
        unsigned bucket = 0;
        CAssoc* a = find(key, bucket);
        if (a != nullptr) return a->value;
        if (m_pHashTable == nullptr) {
            m_pHashTable = EngineNewArray<CAssoc*>(m_nHashTableSize);
            if (m_pHashTable == nullptr) throw std::bad_alloc();
        }
        a = newAssoc();
        if (a == nullptr) throw std::bad_alloc();
        // This is the bucket index rather than the full hash; GetNextAssoc continues its walk from
        // it.
        a->nHashValue = bucket;
        a->key = key;
        a->pNext = m_pHashTable[bucket];
        m_pHashTable[bucket] = a;
        return a->value;
    }

    void SetAt(const KEY& key, const VALUE& value) { (*this)[key] = value; }

    bool RemoveKey(const KEY& key) {
        if (m_pHashTable == nullptr) return false;
        unsigned bucket = hash(key) % static_cast<unsigned>(m_nHashTableSize);
        // link points at the pointer that leads to a, either the bucket slot or the previous
        // entry's pNext, so the first entry of a chain needs no special case.
        CAssoc** link = &m_pHashTable[bucket];
        for (CAssoc* a = *link; a != nullptr; link = &a->pNext, a = a->pNext) {
            if (same(a->key, key)) {
                *link = a->pNext;
                destroyAssoc(a);
                // pNext is reused for the free list, which is why the entry had to be unlinked
                // from its chain first.
                a->pNext = m_pFreeList;
                m_pFreeList = a;
                if (--m_nCount == 0) RemoveAll();
                return true;
            }
        }
        return false;
    }

    // An empty map yields null at once, so a loop that runs while the position is not null has no
    // pass.
    VPOSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : kBeforeStart; }

    void GetNextAssoc(VPOSITION& pos, KEY& key, VALUE& value) const {
        CAssoc* a = static_cast<CAssoc*>(pos);
        if (a == nullptr || m_pHashTable == nullptr) {
            pos = nullptr;
            return;
        }
        if (pos == kBeforeStart) {
            a = nullptr;
            for (int b = 0; b < m_nHashTableSize && a == nullptr; ++b) a = m_pHashTable[b];
            if (a == nullptr) {
                pos = nullptr;
                return;
            }
        }
        // The successor is found before the entry is handed out. The entry just returned may
        // therefore be removed during a walk: the next one keeps its address, and while it exists
        // the blocks are not freed.
        CAssoc* next = a->pNext;
        // At the end of a chain the search goes on in the following buckets. After the last one
        // pos becomes null while key and value still receive the current entry.
        for (int b = static_cast<int>(a->nHashValue) + 1; next == nullptr && b < m_nHashTableSize; ++b)
            next = m_pHashTable[b];
        pos = next;
        key = a->key;
        value = a->value;
    }

private:
    static unsigned hash(unsigned short key) { return HashWord(key); }
    static unsigned hash(const CVString& key) { return HashText(key.GetData()); }
    static bool same(unsigned short a, unsigned short b) { return a == b; }
    static bool same(const CVString& a, const CVString& b) { return SameText(a, b); }

    CAssoc* find(const KEY& key, unsigned& bucket) const {
        // The bucket is computed even without a table, because operator[] uses it after creating
        // the table.
        bucket = hash(key) % static_cast<unsigned>(m_nHashTableSize);
        if (m_pHashTable == nullptr) return nullptr;
        for (CAssoc* a = m_pHashTable[bucket]; a != nullptr; a = a->pNext)
            if (same(a->key, key)) return a;
        return nullptr;
    }

    CAssoc* newAssoc() {
        CAssoc* a = CVPlex::TakeNode(m_pBlocks, m_pFreeList, m_nBlockSize);
        if (a == nullptr) return nullptr;
        ++m_nCount;
        // Entries from the free list are raw or hold a destroyed key and value, so both are
        // constructed here. pNext and nHashValue are left for operator[] to set.
        std::memset(static_cast<void*>(&a->key), 0, sizeof(KEY));
        new (&a->key) KEY();
        std::memset(static_cast<void*>(&a->value), 0, sizeof(VALUE));
        new (&a->value) VALUE();
        return a;
    }

    static void destroyAssoc(CAssoc* a) {
        a->key.~KEY();
        a->value.~VALUE();
    }

    CAssoc** m_pHashTable = nullptr;
    int m_nHashTableSize = 17;
    int m_nCount = 0;
    CAssoc* m_pFreeList = nullptr;
    int m_nBlockSize;
    CVPlex* m_pBlocks = nullptr;
};

}  // namespace detail

// The maps to pointers do not own what the values point to: removing an entry or the whole map
// leaves those objects alone.
class CVMapWordToPtr : public detail::CVHashMap<unsigned short, void*> {
public:
    explicit CVMapWordToPtr(int blockSize = 10) : CVHashMap(blockSize) {}
    ~CVMapWordToPtr() override = default;
};

class CVMapStringToPtr : public detail::CVHashMap<CVString, void*> {
public:
    explicit CVMapStringToPtr(int blockSize = 10) : CVHashMap(blockSize) {}
    ~CVMapStringToPtr() override = default;
};

// Both key and value are strings with destructors, which destroyAssoc runs when an entry or the
// map goes away.
class CVMapStringToString : public detail::CVHashMap<CVString, CVString> {
public:
    explicit CVMapStringToString(int blockSize = 10) : CVHashMap(blockSize) {}
    ~CVMapStringToString() override = default;
};

}  // namespace mapengine
