/*
 * Checks the process-wide engine object and the allocator that depends on it. The first test walks
 * the order the engine needs: allocation yields null until the object is created, a second
 * creation hands back the same object, and destroying it clears the accessor. The AllocatorTest
 * cases then check the size word kept in front of a block, its alignment, and the order in which
 * array elements are built and destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine {
namespace {

TEST(GlobalManTest, LifecycleCreatesAndClearsTheAccessor) {
    ASSERT_EQ(GetMainGlobalMan(), nullptr);
    EXPECT_EQ(EngineAlloc(10), nullptr) << "no allocation without global object";
    CVMainGlobalMan* man = CreateMainGlobalMan();
    ASSERT_NE(man, nullptr);
    EXPECT_EQ(GetMainGlobalMan(), man);
    EXPECT_EQ(GetGlobalMan(), man);
    EXPECT_EQ(man->m_nPixelDepth, 32);
    EXPECT_NE(man->m_pAllocData, nullptr);
    EXPECT_NE(man->m_pMemData, nullptr);
    EXPECT_NE(man->m_pCMMap, nullptr);
    EXPECT_EQ(CreateMainGlobalMan(), man) << "a second creation returns the existing object";
    DestroyMainGlobalMan();
    EXPECT_EQ(GetMainGlobalMan(), nullptr);
    // Creation has to work again after a destroy. The second destroy matters too, because the
    // first assertion of this test expects a process with no object left over.
    CVMainGlobalMan* again = CreateMainGlobalMan();
    ASSERT_NE(again, nullptr);
    DestroyMainGlobalMan();
}

TEST(GlobalManTest, ReleaseTwiceFreesNothingTheSecondTime) {
    CVMainGlobalMan man;
    ASSERT_EQ(man.Init(std::malloc(7), 0), 1);
    EXPECT_EQ(man.Release(), 1);
    // Release nulls its pointers, so the second call below finds nothing left to free and still
    // returns 1.
    EXPECT_EQ(man.m_pMemData, nullptr);
    EXPECT_EQ(man.m_pCallerBlock, nullptr);
    EXPECT_EQ(man.Release(), 1);
}

class AllocatorTest : public testing::EngineTest {};

TEST_F(AllocatorTest, BlocksCarryTheirSizeAndStayAligned) {
    EXPECT_EQ(EngineAlloc(0), nullptr);
    EXPECT_EQ(EngineAlloc(-5), nullptr);
    for (int size : {1, 10, 17, 4096}) {
        void* p = EngineAlloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(EngineBlockSize(p), size + 4);
        // The int just before the block holds the requested size plus its own 4 bytes, so a
        // request for 10 reads 14.
        EXPECT_EQ(reinterpret_cast<const int*>(p)[-1], size + 4);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        EngineFree(p);
    }
    EngineFree(nullptr);
}

struct Counted {
    // The destructor writes through this pointer, so it must be set before any Counted dies.
    static std::vector<int>* log;
    int index = 0;
    long double wide = 0;  // needs the strictest alignment
    Counted() {
        static int next = 0;
        index = next++;
    }
    ~Counted() { log->push_back(index); }
};
std::vector<int>* Counted::log = nullptr;

TEST_F(AllocatorTest, ObjectArraysConstructAndDestroyInIndexOrder) {
    std::vector<int> log;
    Counted::log = &log;
    Counted* arr = EngineNewArray<Counted>(3);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(EngineArrayCount(arr), 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arr) % alignof(std::max_align_t), 0u);
    // The index counter is static and keeps running between objects, so the checks are relative to
    // the first element.
    const int first = arr[0].index;
    EXPECT_EQ(arr[1].index, first + 1);
    EXPECT_EQ(arr[2].wide, 0);
    EngineDeleteArray(arr);
    // Elements die from index 0 upwards, the reverse of what a plain delete[] does.
    EXPECT_EQ(log, (std::vector<int>{first, first + 1, first + 2}));
    EXPECT_EQ(EngineNewArray<Counted>(0), nullptr);
}

}  // namespace
}  // namespace mapengine
