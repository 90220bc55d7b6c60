// Audio held between the caller's writes and the requests that carry it:
// a linear block (`speech_buf`) and a manager that queues fixed-size blocks
// for the encoding thread and keeps emptied blocks for reuse (`speech_mngr`).
// Linear blocks are not locked (the recognizer holds its speech mutex); the
// manager's two lists lock themselves.
#pragma once

#include <cstdint>

#include "speech/vsc/port/vsp_port.h"

struct speech_buf {
    char* data;
    uint32_t capacity;
    uint32_t length;
};

struct speech_mngr {
    isplist* speech_list;
    isplist* garbage_list;
    uint32_t block_size;
};

speech_buf* speech_buf_init(uint32_t capacity);
void speech_buf_free(speech_buf* buf);
int speech_data_in(speech_buf* buf, const void* data, uint32_t length);
void speech_buf_reset(speech_buf* buf);

speech_mngr* new_speech_mngr(int max_count, uint32_t block_size);
void release_speech_mngr(speech_mngr* mngr);
int data_in_mngr(speech_mngr* mngr, const void* data, uint32_t length);
void reset_mngr(speech_mngr* mngr);
void clear_mngr(speech_mngr* mngr);
void speech_buf_recycle(speech_mngr* mngr, speech_buf* buf);
