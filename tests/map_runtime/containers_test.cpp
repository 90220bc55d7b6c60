/*
 * Checks the engine's arrays, list and hash maps, and then its points, sizes and rectangles. The
 * container tests run on EngineTest, which loads the code pages, as some of them build CVString
 * from GBK bytes; S turns such text into std::u16string for comparison. Many expected values pin
 * down exact growth steps and iteration order, so a change of those policies shows up here even
 * when the contents stay right. The geometry test uses no engine state and runs without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vtypes.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine {
namespace {

using testing::S;

class ContainersTest : public testing::EngineTest {};

TEST_F(ContainersTest, ArrayGrowthFollowsTheAutomaticStep) {
    CVArray<int, int> a;
    // Index 5 in an empty array makes 6 elements with room for exactly 6. Index 6 then needs more
    // room: 6 / 8 is below the smallest step of 4, so the capacity becomes 6 + 4 = 10.
    a.SetAtGrow(5, 7);
    EXPECT_EQ(a.GetSize(), 6);
    EXPECT_EQ(a.GetCapacity(), 6);
    EXPECT_EQ(a[0], 0) << "new elements are zero-filled";
    a.SetAtGrow(6, 8);
    EXPECT_EQ(a.GetCapacity(), 10);
    EXPECT_EQ(a[6], 8);

    // Size 0 gives the storage back, so the next SetSize allocates exactly 3 places and does not
    // keep the earlier 10.
    a.SetSize(0);
    EXPECT_EQ(a.GetData(), nullptr);
    a.SetSize(3);
    EXPECT_EQ(a.GetCapacity(), 3);

    CVArray<int, int> big;
    big.SetSize(64);
    big.SetAtGrow(64, 1);
    EXPECT_EQ(big.GetCapacity(), 72) << "size / 8 above 32 elements";
    CVArray<int, int> fixedStep;
    // The second argument replaces the automatic step, so the third element takes the capacity
    // from 2 to 2 + 100.
    fixedStep.SetSize(2, 100);
    fixedStep.SetAtGrow(2, 1);
    EXPECT_EQ(fixedStep.GetCapacity(), 102);
}

TEST_F(ContainersTest, ArrayInsertRemoveCopyAppendWithStrings) {
    CVArray<CVString> a;
    a.Add(CVString("a"));
    a.Add(CVString("b"));
    a.InsertAt(0, CVString("e"), 2);
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_EQ(S(a[0]), u"e");
    EXPECT_EQ(S(a[1]), u"e");
    EXPECT_EQ(S(a[2]), u"a");
    EXPECT_EQ(S(a[3]), u"b");
    a.RemoveAt(1, 2);
    ASSERT_EQ(a.GetSize(), 2);
    EXPECT_EQ(S(a[0]), u"e");
    EXPECT_EQ(S(a[1]), u"b");
    // Index 5 lies past the end of the 2 elements, so 2 to 4 are filled with empty strings before
    // z goes in, which makes 6.
    a.InsertAt(5, CVString("z"));
    EXPECT_EQ(a.GetSize(), 6);
    EXPECT_TRUE(a[3].IsEmpty());
    EXPECT_EQ(S(a[5]), u"z");
    // Growing with an element of the array itself.
    a.SetAtGrow(40, a[0]);
    // The new value came from a[0], in storage that growing replaces, so it has to survive the
    // move to the larger block.
    EXPECT_EQ(S(a[40]), u"e");

    CVArray<CVString> b;
    b.Copy(a);
    EXPECT_EQ(b.GetSize(), a.GetSize());
    // Append returns the index of the first element it added, which is the old size 41. The array
    // then holds 82, and b[81] is the copy of a[40].
    EXPECT_EQ(b.Append(a), 41);
    EXPECT_EQ(S(b[81]), u"e");
    a.RemoveAt(100);  // out of range: nothing
    EXPECT_EQ(a.GetSize(), 41);
}

TEST_F(ContainersTest, ListAddAndRemove) {
    CVList<int, int> list(10);
    for (int i = 0; i < 25; ++i) list.AddTail(i);
    EXPECT_EQ(list.GetCount(), 25);
    std::vector<int> seen;
    // GetNext returns the element at p and moves p on, to null after the tail, so the loop has no
    // step of its own.
    for (VPOSITION p = list.GetHeadPosition(); p != nullptr;) seen.push_back(list.GetNext(p));
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 24);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(list.RemoveHead(), i);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    // An emptied list must work again; its one new node is both head and tail.
    list.AddTail(99);
    EXPECT_EQ(list.GetHead(), 99);
    EXPECT_EQ(list.GetTail(), 99);
}

TEST_F(ContainersTest, WordMapBucketsAndEmptying) {
    CVMapWordToPtr map(10);
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    // Values are key + 1, so key 0 does not store a null that would look like a missing entry.
    for (unsigned short k = 0; k <= 12; ++k) map[k] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(k + 1));
    EXPECT_EQ(map.GetCount(), 13);
    for (unsigned short k = 0; k <= 12; ++k) {
        void* v = nullptr;
        ASSERT_TRUE(map.Lookup(k, v));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v), k + 1u);
    }
    void* v = nullptr;
    EXPECT_FALSE(map.Lookup(13, v));
    EXPECT_FALSE(map.RemoveKey(200));
    for (unsigned short k = 0; k <= 12; ++k) EXPECT_TRUE(map.RemoveKey(k));
    EXPECT_FALSE(map.HasHashTable()) << "losing the last entry frees the bucket table";
    // The table freed above is there again once an entry is added, now with 31 buckets. The null
    // value stored still counts as an entry.
    map.InitHashTable(31, false);
    map[3] = nullptr;
    EXPECT_TRUE(map.HasHashTable());
    EXPECT_EQ(map.GetHashTableSize(), 31);
}

TEST_F(ContainersTest, TextMapsIterateByBucketNewestFirst) {
    CVMapStringToPtr map(4);
    // "a" and "r" share bucket 97 % 17 == 114 % 17 == 12; "b" lies in 13.
    map.SetAt(CVString("a"), reinterpret_cast<void*>(1));
    map.SetAt(CVString("b"), reinterpret_cast<void*>(2));
    map.SetAt(CVString("r"), reinterpret_cast<void*>(3));
    std::vector<std::u16string> order;
    CVString key;
    void* value = nullptr;
    for (VPOSITION p = map.GetStartPosition(); p != nullptr;) {
        map.GetNextAssoc(p, key, value);
        order.push_back(S(key));
    }
    // Bucket 12 is walked first, where r was put in front of a, and then bucket 13 with b,
    // although the order of insertion was a, b, r.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"r", u"a", u"b"}));

    CVMapStringToString names;
    names[CVString("\xB1\xB1\xBE\xA9")] = CVString("Beijing");
    CVString out;
    // This key is a new object made from the same bytes, so the lookup must compare the text and
    // not the address.
    ASSERT_TRUE(names.Lookup(CVString("\xB1\xB1\xBE\xA9"), out));
    EXPECT_EQ(S(out), u"Beijing");
    EXPECT_TRUE(names.RemoveKey(CVString("\xB1\xB1\xBE\xA9")));
    EXPECT_FALSE(names.Lookup(CVString("\xB1\xB1\xBE\xA9"), out));
    names[CVString("k")] = CVString("v");
    names.RemoveAll();
    EXPECT_EQ(names.GetCount(), 0);
}

TEST(VTypesTest, PointsSizesRects) {
    // The low 16 bits are x and the high 16 bits y, each taken as signed: 0x0001 gives 1 and
    // 0xFFFF gives -1.
    CVPoint packed(0xFFFF0001u);
    EXPECT_EQ(packed.x, 1);
    EXPECT_EQ(packed.y, -1);
    CVPoint p(5, 7);
    EXPECT_EQ(p - CVPoint(2, 3), CVSize(3, 4));
    EXPECT_EQ(p + CVSize(1, 1), CVPoint(6, 8));
    p -= CVSize(5, 7);
    EXPECT_EQ(p, CVPoint());
    EXPECT_EQ(CVSize(1, 2) + CVPoint(3, 4), CVPoint(4, 6));
    CVRect r(-3, 0, 0, 0);
    // (-3 + 0) / 2 is -1 because integer division truncates toward zero; a right shift would give
    // -2.
    EXPECT_EQ(r.CenterPoint().x, -1);
    CVRect q(CVPoint(1, 2), CVPoint(11, 22));
    EXPECT_EQ(q.Width(), 10);
    EXPECT_EQ(q.Height(), 20);
    EXPECT_EQ(q.Size(), CVSize(10, 20));
    EXPECT_EQ(q.BottomRight(), CVPoint(11, 22));
}

}  // namespace
}  // namespace mapengine
