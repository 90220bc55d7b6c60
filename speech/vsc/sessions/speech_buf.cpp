/*
 * Stores audio bytes in heap blocks, either in one linear buffer that fills until it has no room,
 * or in a chain of equal blocks. In the chain, data_in_mngr tops up the newest block of the speech
 * list, then appends more, taking emptied blocks from the garbage list before allocating. Blocks
 * come back through speech_buf_recycle. A block is owned by the list that holds it or by the code
 * that popped it.
 */
#include "speech/vsc/sessions/speech_buf.h"

#include <cstdlib>

#include "speech/vsc/port/logger.h"

// A capacity of 0 gives a valid buffer without data memory; speech_data_in then finds length 0 >=
// capacity 0 and reports it full.
speech_buf* speech_buf_init(uint32_t capacity) {
    auto* buf = static_cast<speech_buf*>(calloc(1, sizeof(speech_buf)));
    if (!buf) {
        logger_error("speech_buf_init| malloc memory for speech buffer failed!");
        return nullptr;
    }
    if (capacity > 0) {
        buf->data = static_cast<char*>(malloc(capacity));
        if (!buf->data) {
            logger_error("speech_buf_init| malloc memory for speech data failed!");
            free(buf);
            return nullptr;
        }
        buf->data[0] = 0;
    }
    buf->capacity = capacity;
    return buf;
}

void speech_buf_free(speech_buf* buf) {
    if (!buf) return;
    free(buf->data);
    free(buf);
}

// Copies only what fits: with 90 of 100 bytes used, a write of 20 stores 10 and returns 0. The
// full error comes only when no byte is free at the start of the call.
int speech_data_in(speech_buf* buf, const void* data, uint32_t length) {
    if (!buf || !data || length == 0) return 0;
    if (buf->length >= buf->capacity) {
        logger_warning("speech_data_in| there is no enough memory to store more audio data!");
        return VSP_ERR_SPEECH_FULL;
    }
    uint32_t space = buf->capacity - buf->length;
    uint32_t n = space < length ? space : length;
    vsp_memcpy(buf->data + buf->length, data, (int)n);
    buf->length += n;
    logger_debug("speech_data_in| data length = %u, free space = %u, copied = %u.", buf->length, space, n);
    return 0;
}

void speech_buf_reset(speech_buf* buf) {
    if (!buf) return;
    buf->length = 0;
    if (buf->data) buf->data[0] = 0;
}

speech_mngr* new_speech_mngr(int max_count, uint32_t block_size) {
    if (max_count <= 0) return nullptr;
    auto* m = static_cast<speech_mngr*>(calloc(1, sizeof(speech_mngr)));
    if (!m) return nullptr;
    m->block_size = block_size;
    m->speech_list = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(max_count));
    m->garbage_list = isplist_create(nullptr, ISPLIST_BLOCK_SIZE(max_count));
    if (!m->speech_list || !m->garbage_list) {
        isplist_destroy(m->speech_list);
        isplist_destroy(m->garbage_list);
        free(m);
        return nullptr;
    }
    return m;
}

// The blocks are freed before the lists, because clear_mngr reaches them by popping.
void release_speech_mngr(speech_mngr* mngr) {
    if (!mngr) return;
    clear_mngr(mngr);
    isplist_destroy(mngr->speech_list);
    isplist_destroy(mngr->garbage_list);
    free(mngr);
}

// With a block size of 100 and 80 bytes in the newest block, a write of 250 puts 20 there, then
// queues blocks of 100, 100 and 30.
int data_in_mngr(speech_mngr* mngr, const void* data, uint32_t length) {
    logger_debug("data_in_mngr| enter, data_len=%d.", (int)length);
    if (!mngr) return VSP_ERR_NULL_HANDLE;
    if (!data || length == 0) return 0;
    auto* src = static_cast<const char*>(data);
    auto* last = static_cast<speech_buf*>(isplist_peek_back(mngr->speech_list));
    if (last && last->length < last->capacity) {
        uint32_t space = last->capacity - last->length;
        uint32_t n = space < length ? space : length;
        vsp_memcpy(last->data + last->length, src, (int)n);
        last->length += n;
        src += n;
        length -= n;
    }
    while (length > 0) {
        auto* block = static_cast<speech_buf*>(isplist_pop_front(mngr->garbage_list));
        if (!block) block = speech_buf_init(mngr->block_size);
        if (!block) {
            logger_error("data_in_mngr| malloc memory for speech block failed, the memory must be exhausted!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        // The bound is block_size, not the block's own capacity, so a recycled block must have
        // been made with this manager's block size.
        uint32_t n = length < mngr->block_size ? length : mngr->block_size;
        vsp_memcpy(block->data, src, (int)n);
        block->length = n;
        if (!isplist_push_back(mngr->speech_list, block)) {
            logger_error("data_in_mngr| numbers of speech block in speech list has reached its maximum number!");
            // The refused block is still owned here. Bytes queued by earlier rounds stay queued
            // although the call fails.
            speech_buf_free(block);
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        src += n;
        length -= n;
    }
    return 0;
}

void speech_buf_recycle(speech_mngr* mngr, speech_buf* buf) {
    if (!mngr || !buf) return;
    speech_buf_reset(buf);
    // A full garbage list means the block is freed, so the caller must not touch it after this
    // call.
    if (!isplist_push_back(mngr->garbage_list, buf)) speech_buf_free(buf);
}

void reset_mngr(speech_mngr* mngr) {
    if (!mngr) return;
    while (auto* block = static_cast<speech_buf*>(isplist_pop_front(mngr->speech_list)))
        speech_buf_recycle(mngr, block);
}

void clear_mngr(speech_mngr* mngr) {
    if (!mngr) return;
    while (auto* block = static_cast<speech_buf*>(isplist_pop_front(mngr->speech_list))) speech_buf_free(block);
    while (auto* block = static_cast<speech_buf*>(isplist_pop_front(mngr->garbage_list))) speech_buf_free(block);
}
