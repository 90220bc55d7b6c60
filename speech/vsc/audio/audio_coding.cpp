/*
 * Maps an algorithm name to a handle whose function pointers do the coding. Start fills those
 * pointers only for the two Speex names, and the later calls recognise a handle without a coder by
 * its null pointers. Options are split into text items on each call; while encoding they can set
 * the quality, and options that do not split cost a warning rather than the call. Each handle that
 * Start returns has to go through AudioCodingEnd once.
 */
#include "speech/vsc/audio/audio_coding.h"

#include <cstdlib>
#include <new>

#include "speech/vsc/port/logger.h"
#include "speech/vsc/port/vsp_port.h"

// Lookup stops at the null name, so that entry must stay last.
const audio_coding_entry audio_coding_table[7] = {
    {0, "amr"}, {1, "amr-fx"}, {2, "amr-wb"}, {3, "amr-wb-fx"}, {4, "speex"}, {5, "speex-wb"}, {-1, nullptr},
};

namespace {

// These must match the ids of the "speex" and "speex-wb" entries in the table.
constexpr int kSpeexNarrow = 4;
constexpr int kSpeexWide = 5;
constexpr int kMaxOptions = 5;

// Splits options into at most kMaxOptions items; false (and no items) when
// the text does not split. The items are freed by free_items.
bool split_options(const char* options, const char* separators, char** items, int* count, const char* warning) {
    *count = kMaxOptions;
    // `count` goes in as the capacity of `items` and comes back as the number of items.
    int ret = vsp_split_str(options, items, count, separators, 1);
    if (ret == 0) return true;
    // The bound on kMaxOptions keeps the loop inside the array whatever count the failed split
    // left behind.
    for (int i = 0; i < kMaxOptions && i < *count; ++i) free(items[i]);
    *count = 0;
    logger_warning(warning, ret);
    return false;
}

void free_items(char** items, int count) {
    for (int i = 0; i < count; ++i) free(items[i]);
}

}  // namespace

int AudioCodingInit(const char* /*libraries*/, const char* /*app_dir*/) { return 0; }

int AudioCodingFini() { return 0; }

// Returns -1 for a null name as well as an unknown one, so callers need only test for a negative
// id.
int audio_coding_id(const char* name) {
    if (!name) return -1;
    for (const audio_coding_entry* e = audio_coding_table; e->name; ++e)
        if (vsp_stricmp(e->name, name) == 0) return e->id;
    return -1;
}

// Reads the number after the first separator, skipping a run of them: "mode=7" and "mode==7" both
// give 7. An item with no separator, or with nothing after it, is an error and leaves *value
// unchanged.
int audio_coding_int_param(const char* item, const char* separators, int* value) {
    if (!item || !value) return VSP_ERR_INVALID_PARA;
    const char* p = vsp_strpbrk(item, separators ? separators : "=");
    if (!p) return VSP_ERR_INVALID_PARA_VALUE;
    while (*p && vsp_strchr(separators ? separators : "=", *p)) ++p;
    if (!*p) return VSP_ERR_INVALID_PARA_VALUE;
    *value = (int)vsp_strtol(p, nullptr, 10);
    return 0;
}

int AudioCodingStart(AudioCodingHandle** out, const char* name, const char* options) {
    if (!out || !name) {
        logger_error("AudioCodingStart| coding handle or algorithm_name: NULL pointer!");
        return VSP_ERR_INVALID_PARA;
    }
    // The empty braces zero every field. The null function pointers this leaves are what marks a
    // handle without a coder.
    auto* handle = new (std::nothrow) AudioCodingHandle{};
    if (!handle) {
        logger_error("AudioCodingStart| malloc memory for coding-handle failed!");
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    int id = audio_coding_id(name);
    if (id < 0) {
        logger_error("AudioCodingStart| invalid algorithm name: %s!", name);
        delete handle;
        return VSP_ERR_INVALID_PARA_VALUE;
    }
    handle->id = id;
    if (options) {
        // No option changes the coder; a bad one only warns.
        char* items[kMaxOptions];
        int count = 0;
        if (split_options(options, ",\n", items, &count,
                          "AudioCodingStart| split param string failed, code is %d, default value of param(s) will be "
                          "used!"))
            free_items(items, count);
    }
    // The AMR names succeed here with all pointers still null; the error comes only when the
    // handle is used or closed. *out is written on the success paths alone, so after a failure the
    // caller must not rely on it.
    if (id != kSpeexNarrow && id != kSpeexWide) {
        *out = handle;
        return 0;
    }
    handle->encode = AuEncode;
    handle->decode = AuDecode;
    handle->encode_fini = AuEncodeFini;
    handle->decode_fini = AuDecodeFini;
    int wide = id == kSpeexWide;
    int ret = AuEncodeInit(&handle->encoder, wide);
    if (ret != 0) {
        logger_error("AudioCodingStart| initialize speex encoder failed, code is %d!", ret);
        // The encoder needs no closing here, since a failed AuEncodeInit has already released its
        // own memory.
        delete handle;
        return ret;
    }
    ret = AuDecodeInit(&handle->decoder, wide);
    if (ret != 0) {
        logger_error("AudioCodingStart| initialize speex decoder failed, code is %d!", ret);
        // The encoder is open by now and deleting the handle would not close it.
        AuEncodeFini(handle->encoder);
        delete handle;
        return ret;
    }
    *out = handle;
    return 0;
}

int AudioCodingEncode(AudioCodingHandle* handle, const void* pcm, int pcm_bytes, void* out, int* out_size,
                      const char* options) {
    if (!handle) {
        logger_error("AudioCodingEncode| the encoder and decoder has not been initialized yet!");
        return VSP_ERR_NULL_HANDLE;
    }
    // Quality stays 0, the lowest level, when there are no options, they do not split, or no
    // usable mode is given.
    int quality = 0;
    if (options) {
        char* items[kMaxOptions];
        int count = 0;
        if (split_options(options, ",;\n", items, &count,
                          "AudioCodingEncode| split param string failed, code is %d, default value of params will be "
                          "used!")) {
            for (int i = 0; i < count; ++i) {
                // Compares just the first four characters, and the first item that matches ends
                // the search even if its number cannot be read. "mode=7,mode=3" gives 7. The level
                // is not range-checked here: "mode=15" is passed on as 15 and AuEncode lowers it
                // to 10.
                if (vsp_strnicmp(items[i], "mode", 4) != 0) continue;
                int level = 0;
                if (audio_coding_int_param(items[i], "=", &level) == 0) quality = level;
                break;
            }
            free_items(items, count);
        }
    }
    if (!handle->encode) {
        // An AMR handle has no coder to call.
        logger_error("AudioCodingEncode| call function AuEncode failed, code is %d!", VSP_ERR_NOT_INIT);
        return VSP_ERR_NOT_INIT;
    }
    int ret = handle->encode(handle->encoder, pcm, pcm_bytes, out, out_size, quality);
    if (ret != 0) logger_error("AudioCodingEncode| call function AuEncode failed, code is %d!", ret);
    return ret;
}

int AudioCodingEnd(AudioCodingHandle* handle) {
    if (!handle) {
        logger_error("AudioCodingEnd| the encoder and decoder has not been initialized yet!");
        return VSP_ERR_NULL_HANDLE;
    }
    // The handle is gone after this call even though an error is returned, so the caller must not
    // close it again.
    if (!handle->encode_fini) {
        // Nothing was opened for an AMR name: free the handle, say so.
        delete handle;
        return VSP_ERR_NOT_INIT;
    }
    int ret = handle->encode_fini(handle->encoder);
    if (ret != 0) logger_error("AudioCodingFini| call function AuEncodeFini failed, code is %d!", ret);
    ret = handle->decode_fini(handle->decoder);
    if (ret != 0) logger_error("AudioCodingFini| call function AuDecodeFini failed, code is %d!", ret);
    // Freed whatever the two closing calls returned, so a failed close must not be retried either.
    delete handle;
    return ret;
}
