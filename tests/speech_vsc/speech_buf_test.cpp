/*
 * Checks how audio is gathered in blocks of fixed capacity. A single block takes what fits and
 * refuses once full; a manager fills its last block, then adds further ones up to its limit. A
 * reset moves the used blocks to a second list, from which later writes take them back before new
 * ones are needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/vsc/sessions/speech_buf.h"

namespace {

// Copies each block by its length, since the data need not end in a null.
std::vector<std::string> blocks(speech_mngr* m) {
    std::vector<std::string> out;
    for (isplist_node* n = isplist_first(m->speech_list); n; n = isplist_next(m->speech_list, n)) {
        auto* b = static_cast<speech_buf*>(isplist_data(n));
        out.emplace_back(b->data, b->length);
    }
    return out;
}

TEST(SpeechBuf, LinearBlockCutsAtCapacityThenRefuses) {
    speech_buf* b = speech_buf_init(10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(speech_data_in(b, "12345678", 8), 0);
    // 8 of 10 bytes are taken, so 2 fit and 3 are lost, yet the result is 0. Only length shows the
    // cut; the error comes with the next write.
    EXPECT_EQ(speech_data_in(b, "abcde", 5), 0);  // 2 of 5 stored
    EXPECT_EQ(std::string(b->data, b->length), "12345678ab");
    EXPECT_EQ(speech_data_in(b, "z", 1), VSP_ERR_SPEECH_FULL);
    EXPECT_EQ(speech_data_in(b, "z", 0), 0);  // empty writes change nothing
    EXPECT_EQ(b->length, 10u);
    speech_buf_reset(b);
    EXPECT_EQ(b->length, 0u);
    EXPECT_EQ(b->data[0], 0);
    speech_buf_free(b);
    speech_buf_free(nullptr);

    speech_buf* empty = speech_buf_init(0);
    ASSERT_NE(empty, nullptr);
    // A capacity of 0 gives a valid block without memory, which is full from the start.
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(speech_data_in(empty, "x", 1), VSP_ERR_SPEECH_FULL);
    speech_buf_free(empty);
}

TEST(SpeechMngr, SpreadsWritesOverBlocks) {
    speech_mngr* m = new_speech_mngr(8, 4);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(data_in_mngr(m, "", 0), 0);
    EXPECT_TRUE(blocks(m).empty());
    EXPECT_EQ(data_in_mngr(m, "0123456789", 10), 0);
    EXPECT_EQ(blocks(m), (std::vector<std::string>{"0123", "4567", "89"}));
    EXPECT_EQ(data_in_mngr(m, "abc", 3), 0);
    // "a" and "b" top up the half-filled "89" before "c" opens a fourth block.
    EXPECT_EQ(blocks(m), (std::vector<std::string>{"0123", "4567", "89ab", "c"}));
    release_speech_mngr(m);
}

TEST(SpeechMngr, FullListKeepsEarlierBlocks) {
    speech_mngr* m = new_speech_mngr(2, 4);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(data_in_mngr(m, "01234567", 8), 0);
    // 2 blocks of 4 are full after 8 bytes, so nothing of "xy" is stored.
    EXPECT_EQ(data_in_mngr(m, "xy", 2), VSP_ERR_NO_ENOUGH_BUFFER);
    EXPECT_EQ(blocks(m), (std::vector<std::string>{"0123", "4567"}));
    release_speech_mngr(m);
}

TEST(SpeechMngr, ResetRecyclesBlocksForReuse) {
    speech_mngr* m = new_speech_mngr(4, 4);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(data_in_mngr(m, "01234567", 8), 0);
    // The addresses are kept only to be compared after the reset.
    std::vector<void*> before;
    for (isplist_node* n = isplist_first(m->speech_list); n; n = isplist_next(m->speech_list, n))
        before.push_back(isplist_data(n));
    reset_mngr(m);
    EXPECT_TRUE(isplist_empty(m->speech_list));
    EXPECT_EQ(isplist_count(m->garbage_list), 2);
    ASSERT_EQ(data_in_mngr(m, "abcdef", 6), 0);
    std::vector<void*> after;
    for (isplist_node* n = isplist_first(m->speech_list); n; n = isplist_next(m->speech_list, n))
        after.push_back(isplist_data(n));
    EXPECT_EQ(after, before);  // the same blocks, in the order they were recycled
    EXPECT_EQ(blocks(m), (std::vector<std::string>{"abcd", "ef"}));
    EXPECT_TRUE(isplist_empty(m->garbage_list));
    release_speech_mngr(m);
}

}  // namespace
