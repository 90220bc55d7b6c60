// Audio coding front of the speech client library: names a compression
// algorithm by text, opens a coder for it, turns PCM into the compressed
// frame stream and closes the coder. Only the two Speex names have coders;
// the AMR names are known but open a handle without one, which encodes and
// closes with an error. A handle belongs to one session and one thread at a
// time.
#pragma once

#include "speech/vsc/audio/au_speex.h"

struct audio_coding_entry {
    int id;
    const char* name;
};

// In table order, ended by id -1 and no name.
extern const audio_coding_entry audio_coding_table[7];

typedef int (*AuEncodeFn)(AuCoder*, const void*, int, void*, int*, int);
typedef int (*AuDecodeFn)(AuCoder*, const void*, int, void*, int*);
typedef int (*AuFiniFn)(AuCoder*);

struct AudioCodingHandle {
    int id;
    AuCoder* encoder;
    AuCoder* decoder;
    AuEncodeFn encode;
    AuDecodeFn decode;
    AuFiniFn encode_fini;
    AuFiniFn decode_fini;
};

// The configured coding libraries are never loaded: the coders are built in.
int AudioCodingInit(const char* libraries, const char* app_dir);
int AudioCodingFini();
int AudioCodingStart(AudioCodingHandle** handle, const char* name, const char* options);
// Options carry the level as "mode=N"; *out_size is the capacity on entry
// and the bytes written on return.
int AudioCodingEncode(AudioCodingHandle* handle, const void* pcm, int pcm_bytes, void* out, int* out_size,
                      const char* options);
int AudioCodingEnd(AudioCodingHandle* handle);

int audio_coding_id(const char* name);
int audio_coding_int_param(const char* item, const char* separators, int* value);
