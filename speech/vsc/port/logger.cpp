#include "speech/vsc/port/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "speech/vsc/port/ini.h"

namespace {

const char* const kLevelNames[7] = {"UNK", "ERR", "WAN", "INF", "VBS", "PRF", "DBG"};

// The open log file. A writer takes a reference under the mutex and writes
// its line without it; the descriptor closes when the last reference goes, so
// a line in flight while the log rotates or closes lands whole in the old file.
struct log_file {
    explicit log_file(int descriptor) : fd(descriptor) {}
    ~log_file() { close(fd); }
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;
    const int fd;
};

// One logger per process. It is never freed: a thread that logs while another
// closes the log must find a valid (closed) logger, not freed memory.
//
// The mutex guards which file is open, its configuration and the size count;
// it is held while the file is opened or rotated (and for the header and
// trailer written then), never while a line is written. A line is formatted
// without it and goes out in one write(2) on the O_APPEND descriptor, so lines
// of concurrent writers never mix.
struct logger_instance {
    std::mutex mutex;
    std::shared_ptr<log_file> file;  // guarded by mutex
    logger_config cfg = {};          // written under mutex while output is 0
    char path[VSP_MAX_PATH] = "";    // resolved file name, guarded by mutex
    // Bytes in the file as of the last line handed out, and those of headers
    // and trailers written since (counted with the next line); guarded by mutex.
    int64_t size = 0;
    int64_t unsized = 0;
    std::atomic<int> output{0};
    std::atomic<int> level{0};
    std::atomic<int> style{0};
    std::atomic<int> flush{0};
    int header = 1;
};

logger_instance& instance() {
    static logger_instance* inst = new logger_instance;
    return *inst;
}

bool header_enabled(const logger_instance& li) { return li.file && li.header && li.cfg.style != 256; }

// The whole text in one write where the system allows (a short write, as on a
// full disk, continues with the rest).
void write_text(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= (size_t)w;
    }
}

// Appends to the open file. Under the mutex (opening, rotating).
void append_locked(logger_instance& li, const char* text, size_t n) {
    if (!li.file) return;
    write_text(li.file->fd, text, n);
    li.unsized += (int64_t)n;
}

// The header or trailer block, formatted into `out`; its length.
size_t format_block(char* out, size_t capacity, const logger_instance& li, const char* created, const char* end) {
    char rule[62];
    vsp_memset(rule, '=', 61);
    rule[61] = '\0';
    char now[64];
    vsp_time_string(now);
    int n;
    if (created) {
        n = snprintf(
            out, capacity,
            "%s\n\tVox log file\n\tSubject : %s\n\t%s-Time: %s\n\tApplication: %s\n\tPID: %d Version: %s\n%s\n", rule,
            li.cfg.title, created, now, "", (int)vsp_getpid(), now, rule);
    } else {
        n = snprintf(out, capacity, "%s\n\t%s %s-Time: %s\n%s\n", rule, li.cfg.title, end ? end : "", now, rule);
    }
    return n < 0 ? 0 : (size_t)n < capacity ? (size_t)n : capacity - 1;
}

// Under the mutex.
void write_header_locked(logger_instance& li, const char* created) {
    if (!header_enabled(li)) return;
    char block[512];
    append_locked(li, block, format_block(block, sizeof block, li, created, nullptr));
}

void write_trailer_locked(logger_instance& li, const char* end) {
    if (!header_enabled(li)) return;
    char block[256];
    append_locked(li, block, format_block(block, sizeof block, li, nullptr, end));
}

std::shared_ptr<log_file> open_log_file(const char* path) {
    // Created 0600: the log may hold session details of the user.
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_shared<log_file>(fd);
}

int rotate_locked(logger_instance& li) {
    write_trailer_locked(li, "Continue");
    li.file.reset();
    if (li.cfg.overwrite == 0) {
        char base[VSP_MAX_PATH];
        vsp_strlcpy(base, li.path, VSP_MAX_PATH);
        char* dot = const_cast<char*>(vsp_strrchr(base, '.'));
        char* slash = const_cast<char*>(vsp_strrchr(base, '/'));
        if (dot && (!slash || dot > slash)) *dot = '\0';
        vsp_localtime_rec t;
        vsp_localtime(&t);
        // Zero-padded stamp plus a sequence number: two rotations within one
        // second must not overwrite each other's file.
        for (int seq = 0; seq < 1000; ++seq) {
            char target[VSP_MAX_PATH + 64];
            snprintf(target, sizeof target, "%s_%03d%02d%02d_%02d%02d%02d_%03d.log", base, t.year, t.month, t.day,
                     t.hour, t.minute, t.second, seq);
            if (link(li.path, target) == 0) {
                unlink(li.path);
                break;
            }
            if (errno != EEXIST) {
                // A file system without hard links: move the file unless the name
                // is taken, in which case the next sequence number is tried.
                if (access(target, F_OK) == 0) continue;
                rename(li.path, target);
                break;
            }
        }
    } else {
        vsp_unlink(li.path);
    }
    li.size = 0;
    li.unsized = 0;
    li.file = open_log_file(li.path);
    if (!li.file) return VSP_ERR_OPEN_FILE;
    write_header_locked(li, "Continued");
    return 0;
}

bool is_secret_name(const char* p) {
    static const char* const names[] = {"pwd", "usr", "uid", "key"};
    for (const char* n : names)
        if (vsp_strnicmp(p, n, 3) == 0) return true;
    return false;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_value(char c) {
    return c == '\0' || c == '&' || c == ',' || c == ';' || c == '\n' || c == '\r' || c == ' ' || c == '"' ||
           c == '\'' || c == '\t';
}

void format_and_output(int mask, int flush_always, const char* fmt, va_list ap) {
    logger_instance& li = instance();
    if (li.output.load(std::memory_order_relaxed) == 0 || (li.level.load(std::memory_order_relaxed) & mask) == 0)
        return;
    char message[LOGGER_LINE_SIZE];
    vsnprintf(message, sizeof message, fmt, ap);
    logger_output(nullptr, mask, 0, message);
    if (flush_always || li.flush.load(std::memory_order_relaxed)) logger_flush();
}

// The layers below the logger report through the portability layer's hook.
void log_hook(int level, const char* fmt, va_list ap) {
    format_and_output(level, level == LOGGER_LVL_ERROR || level == LOGGER_LVL_WARNING, fmt, ap);
}

}  // namespace

void logger_redact(char* text, size_t capacity) {
    if (!text || capacity == 0) return;
    char out[LOGGER_LINE_SIZE * 2];
    size_t o = 0;
    const size_t cap = (capacity < sizeof out ? capacity : sizeof out) - 1;
    const char* p = text;
    while (*p && o < cap) {
        if ((p == text || !is_name_char(p[-1])) && is_secret_name(p) && !is_name_char(p[3])) {
            const char* q = p + 3;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '=') {
                ++q;
                while (*q == ' ' || *q == '\t') ++q;
                const char* v = q;
                while (!ends_value(*v)) ++v;
                size_t keep = (size_t)(q - p);
                for (size_t i = 0; i < keep && o < cap; ++i) out[o++] = p[i];
                if (v > q)
                    for (const char* s = "***"; *s && o < cap; ++s) out[o++] = *s;
                p = v;
                continue;
            }
        }
        out[o++] = *p++;
    }
    out[o] = '\0';
    vsp_strcpy(text, out);
}

void logger_default_config(logger_config* cfg) {
    if (!cfg) return;
    vsp_memset(cfg, 0, sizeof *cfg);
    vsp_strcpy(cfg->file, "vsc.log");
    vsp_strcpy(cfg->title, "Running Information");
    cfg->maxsize = 10485760;
    cfg->overwrite = 0;
    cfg->output = 1;
    cfg->level = 15;
    cfg->style = -1;
    cfg->subjects = -1;
    cfg->flush = 0;
    cfg->spare = 0;
}

int logger_read_config(logger_config* cfg, const char* cfg_path, const char* section) {
    if (!cfg) return VSP_ERR_NULL_HANDLE;
    logger_default_config(cfg);
    if (!section) section = "logger";
    ini_object* ini = ini_object_new();
    if (!ini) return VSP_ERR_NO_ENOUGH_BUFFER;
    int ret = ini_load_file(ini, cfg_path);
    if (ret != 0) {
        ini_object_free(ini);
        return ret;
    }
    const int kMax = 2147483647, kMin = -2147483647 - 1;
    ini_get_int(ini, section, "output", &cfg->output, kMin, kMax);
    ini_get_int(ini, section, "level", &cfg->level, kMin, kMax);
    ini_get_int(ini, section, "subjects", &cfg->subjects, kMin, kMax);
    ini_get_int(ini, section, "maxsize", &cfg->maxsize, 1024, kMax);
    ini_get_int(ini, section, "overwrite", &cfg->overwrite, kMin, kMax);
    ini_get_int(ini, section, "flush", &cfg->flush, kMin, kMax);
    ini_get_int(ini, section, "style", &cfg->style, kMin, kMax);
    int len = sizeof cfg->title;
    ini_get_string(ini, section, "title", cfg->title, &len, nullptr);
    len = sizeof cfg->file;
    ini_get_string(ini, section, "file", cfg->file, &len, nullptr);
    ini_object_free(ini);
    return 0;
}

int logger_open(const logger_config* record, const char* cfg_path, const char* section, const char* app_dir) {
    logger_config cfg;
    int ret = -1;
    if (cfg_path) ret = logger_read_config(&cfg, cfg_path, section);
    if (ret != 0) {
        if (record)
            cfg = *record;
        else
            logger_default_config(&cfg);
    }
    char path[VSP_MAX_PATH];
    if (vsp_path_is_absolute(cfg.file)) {
        vsp_strlcpy(path, cfg.file, VSP_MAX_PATH);
    } else if (app_dir && cfg_path) {
        vsp_path_dir(path, cfg_path);
        if (!vsp_path_join(path, cfg.file)) vsp_strlcpy(path, cfg.file, VSP_MAX_PATH);
    } else if (vsp_data_path(path, cfg.file) != 0) {
        vsp_strlcpy(path, cfg.file, VSP_MAX_PATH);
    }

    logger_close();
    vsp_set_log_hook(log_hook);
    logger_instance& li = instance();
    std::lock_guard<std::mutex> lock(li.mutex);
    li.cfg = cfg;
    li.cfg.output = 1;
    vsp_strlcpy(li.path, path, VSP_MAX_PATH);
    li.file = open_log_file(path);
    if (!li.file) return VSP_ERR_OPEN_FILE;
    struct stat info {};
    li.unsized = 0;
    li.size = fstat(li.file->fd, &info) == 0 && S_ISREG(info.st_mode) ? (int64_t)info.st_size : 0;
    char last = '\n';
    if (li.size > 0 && pread(li.file->fd, &last, 1, (off_t)(li.size - 1)) == 1 && last != '\n')
        append_locked(li, "\n", 1);
    write_header_locked(li, "Created");
    li.level.store(li.cfg.level);
    li.style.store(li.cfg.style);
    li.flush.store(li.cfg.flush);
    li.output.store(li.cfg.output);
    return 0;
}

int logger_close() {
    logger_instance& li = instance();
    std::lock_guard<std::mutex> lock(li.mutex);
    li.output.store(0);
    if (li.file) {
        write_trailer_locked(li, "End");
        li.file.reset();
    }
    li.size = 0;
    li.unsized = 0;
    return 0;
}

int logger_rotate() {
    logger_instance& li = instance();
    std::lock_guard<std::mutex> lock(li.mutex);
    return rotate_locked(li);
}

// Every line reaches the file with its own write: nothing is held back to flush.
void logger_flush() {}

void logger_write_header(const char* created) {
    logger_instance& li = instance();
    std::lock_guard<std::mutex> lock(li.mutex);
    write_header_locked(li, created);
}

void logger_write_trailer(const char* end) {
    logger_instance& li = instance();
    std::lock_guard<std::mutex> lock(li.mutex);
    write_trailer_locked(li, end);
}

void logger_output(const char* subject, int level, int style, const char* message) {
    logger_instance& li = instance();
    int output = li.output.load(std::memory_order_relaxed);
    if (output == 0 || (li.level.load(std::memory_order_relaxed) & level) == 0) return;
    if (style == 0) style = li.style.load(std::memory_order_relaxed);

    char line[LOGGER_LINE_SIZE + 8];
    int n = 0;
    const int kLimit = LOGGER_LINE_SIZE - 5;  // 1019 characters of text
    if (style & 2) {
        char now[64];
        n += snprintf(line + n, sizeof line - n, "[%s]", vsp_time_string(now));
    }
    if (style & (2 | 16)) {
        int index = 0;
        while (index < 6 && !(level & (1 << index))) ++index;
        n += snprintf(line + n, sizeof line - n, "[%s]", kLevelNames[index < 6 ? index + 1 : 0]);
    }
    if ((style & 1) && subject) n += snprintf(line + n, sizeof line - n, "[%-8.8s]", subject);
    if (style & (1 | 16)) n += snprintf(line + n, sizeof line - n, "[Px%04x]", vsp_getpid());
    if (style & 8) n += snprintf(line + n, sizeof line - n, "[Tx%04x]", vsp_gettid());
    line[n++] = ' ';

    char text[LOGGER_LINE_SIZE * 2];
    vsp_strlcpy(text, message ? message : "", LOGGER_LINE_SIZE);
    logger_redact(text, sizeof text);
    for (const char* m = text; *m && n < kLimit; ++m) line[n++] = *m;
    if (n == kLimit) {
        vsp_memcpy(line + n, "...", 3);
        n += 3;
    }
    if ((style & 4) && line[n - 1] != '\n' && line[n - 1] != '\r') line[n++] = '\n';
    line[n] = '\0';

    if (output & 1) {
        std::shared_ptr<log_file> file;
        {
            std::lock_guard<std::mutex> lock(li.mutex);
            if (li.file && li.cfg.maxsize < li.size + LOGGER_LINE_SIZE) rotate_locked(li);
            if (li.file) {
                file = li.file;
                li.size += li.unsized + n;
                li.unsized = 0;
            }
        }
        if (file) write_text(file->fd, line, (size_t)n);
    }
    if (output & 2) fwrite(line, 1, (size_t)n, stderr);
}

#define LOGGER_LEVEL_FN(name, mask, always)       \
    void name(const char* fmt, ...) {             \
        va_list ap;                               \
        va_start(ap, fmt);                        \
        format_and_output(mask, always, fmt, ap); \
        va_end(ap);                               \
    }

LOGGER_LEVEL_FN(logger_error, LOGGER_LVL_ERROR, 1)
LOGGER_LEVEL_FN(logger_warning, LOGGER_LVL_WARNING, 1)
LOGGER_LEVEL_FN(logger_info, LOGGER_LVL_INFO, 0)
LOGGER_LEVEL_FN(logger_verbose, LOGGER_LVL_VERBOSE, 0)
LOGGER_LEVEL_FN(logger_perf, LOGGER_LVL_PERF, 0)
LOGGER_LEVEL_FN(logger_debug, LOGGER_LVL_DEBUG, 0)
