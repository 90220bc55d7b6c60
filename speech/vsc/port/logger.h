// The speech client library's one text log ("vsc.log" by default). Any
// thread may log; lines are filtered by level, stamped and each written whole
// in one append, with no lock held while it is written; the file is rotated
// past a size limit. Values of the parameters "pwd",
// "usr", "uid" and "key" never reach the file: they are written as "***".
#pragma once

#include <cstddef>
#include <cstdint>

#include "speech/vsc/port/vsp_port.h"

#define LOGGER_LINE_SIZE 1024

struct logger_config {
    char file[VSP_MAX_PATH];
    char title[64];
    int32_t maxsize;
    int32_t overwrite;
    int32_t output;  // 1 file, 2 standard error
    int32_t level;
    int32_t style;
    int32_t subjects;
    int32_t flush;
    int32_t spare;
};

enum logger_level_mask {
    LOGGER_LVL_ERROR = 1,
    LOGGER_LVL_WARNING = 2,
    LOGGER_LVL_INFO = 4,
    LOGGER_LVL_VERBOSE = 8,
    LOGGER_LVL_PERF = 16,
    LOGGER_LVL_DEBUG = 32,
};

void logger_default_config(logger_config* cfg);
int logger_read_config(logger_config* cfg, const char* cfg_path, const char* section);

// A relative log file name is placed in the library's data directory (or
// next to the configuration file when an application directory is given).
int logger_open(const logger_config* cfg, const char* cfg_path, const char* section, const char* app_dir);
int logger_close();
int logger_rotate();
void logger_flush();
void logger_write_header(const char* created);
void logger_write_trailer(const char* end);
void logger_output(const char* subject, int level, int style, const char* message);

void logger_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logger_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logger_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logger_verbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logger_perf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logger_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces the values of secret parameters in text (in place; the text may
// grow up to capacity bytes with the terminator).
void logger_redact(char* text, size_t capacity);
