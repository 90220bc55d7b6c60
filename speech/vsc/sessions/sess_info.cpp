/*
 * Keeps error and performance records for two session types, carries them between runs in two
 * files, and turns them into packet parts for upload. init_sess_info loads both queues;
 * prepare_info_inst opens a current record per type, the add and append calls fill it, and
 * pushback_current_info_inst queues or resets it. package_sess_info copies queued records into a
 * packet, clear_sess_info frees them, and fini_sess_info writes what is left to disk. Error
 * records and performance records each have their own mutex, taken with a timeout, and a timeout
 * makes the call return -1.
 */
#include "speech/vsc/sessions/sess_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "speech/vsc/port/logger.h"

namespace {

// ---- the fixed layout ------------------------------------------------------

struct Writer {
    // Moves forward past each field written, so the order of calls is the record layout. The
    // buffer must hold the sum of the widths, as nothing here checks its end.
    unsigned char* p;
    void i32(int32_t v) {
        // Lowest byte first whatever the host's byte order: 258 (0x0102) is stored as 02 01 00 00.
        // The unsigned copy gives negative values well-defined shifts.
        auto u = (uint32_t)v;
        for (int i = 0; i < 4; ++i) *p++ = (unsigned char)(u >> (8 * i));
    }
    void text(const char* s, size_t size) {
        // Takes at most size - 1 bytes, so the zero fill below always leaves a terminator. "wifi"
        // in a 16-byte field becomes 4 letters and 12 zeros, and no leftover bytes of the reused
        // buffer reach the file.
        size_t n = strnlen(s, size - 1);
        std::memcpy(p, s, n);
        std::memset(p + n, 0, size - n);
        p += size;
    }
};

// Mirror of Writer: fields must be read in the order and widths they were written, since the data
// holds no tags or lengths.
struct Reader {
    const unsigned char* p;
    int32_t i32() {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= (uint32_t)*p++ << (8 * i);
        return (int32_t)u;
    }
    // Stored texts may come without their terminator: the last byte is
    // always made one.
    void text(char* s, size_t size) {
        std::memcpy(s, p, size);
        s[size - 1] = '\0';
        p += size;
    }
};

// ---- helpers ---------------------------------------------------------------

bool valid_type(int type) { return type == SESS_INFO_SYNTH || type == SESS_INFO_RECOG; }

// Scoped hold of a mutex that may fail to be taken. Test ok() before touching the guarded data;
// the destructor releases only what was really acquired, so an early return is fine on either
// path.
class Lock {
public:
    explicit Lock(ispmutex* m) : m_(m), ok_(ispmutex_acquire(m, SESS_INFO_LOCK_MS) == 0) {}
    ~Lock() {
        if (ok_) ispmutex_release(m_);
    }
    bool ok() const { return ok_; }

private:
    ispmutex* m_;
    bool ok_;
};

// "<data folder>/<md5 hex of appid>", made 0700 when missing.
int info_folder(const char* appid, char* out) {
    // 32 hex digits and the terminator.
    char hash[33];
    // A null appid hashes like an empty one, so both use the same folder.
    const char* id = appid ? appid : "";
    vsp_md5_hex(id, (int)vsp_strlen(id), hash, sizeof hash);
    int ret = vsp_data_path(out, hash);
    if (ret != 0) return ret;
    // An existing folder is the normal case after the first run, hence EEXIST passes. mkdir makes
    // just the last level, so the parent has to exist already.
    if (mkdir(out, 0700) != 0 && errno != EEXIST) return VSP_ERR_OPEN_FILE;
    return 0;
}

// out must have room for VSP_MAX_PATH bytes, as both callers provide. Asking for the path also
// creates the folder, even when the caller only wants to read.
int info_file(const char* appid, const char* name, char* out) {
    int ret = info_folder(appid, out);
    if (ret != 0) return ret;
    return vsp_path_join(out, name) ? 0 : VSP_ERR_NO_ENOUGH_BUFFER;
}

// Appends the file's records to the queue, each allocated here and owned by the queue from then
// on. It reports nothing to its caller: a missing file, a short tail or a failed allocation ends
// the loading, and the records read so far stay.
template <typename Record>
void read_records(const char* appid, const char* name, size_t size, Record** queue, int* count,
                  void (*load)(Record*, const unsigned char*), const char* invalid_line) {
    char path[VSP_MAX_PATH];
    if (info_file(appid, name, path) != 0) return;
    FILE* f = fopen(path, "rb");
    if (!f) {
        logger_info("init_sess_info| open file %s failed.", path);
        return;
    }
    // Shared by both record kinds, so the performance record must not be larger than the error
    // record. write_records depends on the same rule.
    unsigned char buf[SESS_ERR_INFO_SIZE];
    // Records beyond SESS_INFO_MAX are not loaded, and the next write_records, which replaces the
    // file, drops them.
    while (*count < SESS_INFO_MAX) {
        size_t got = fread(buf, 1, size, f);
        if (got == 0) break;
        // A partial record can only be the end of the data. Loading it would mix in bytes left
        // from the previous record.
        if (got < size) {
            logger_warning("%s", invalid_line);
            break;
        }
        auto* rec = static_cast<Record*>(calloc(1, sizeof(Record)));
        if (!rec) break;
        load(rec, buf);
        queue[(*count)++] = rec;
    }
    fclose(f);
}

// Writes the queue whole to a temporary file and renames it over the old
// one, so a crash leaves the old records or the new ones.
template <typename Record>
void write_records(const char* appid, const char* name, size_t size, Record** queue, int count,
                   void (*store)(const Record*, unsigned char*)) {
    char path[VSP_MAX_PATH], tmp[VSP_MAX_PATH + 8];
    if (info_file(appid, name, path) != 0) return;
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // O_TRUNC discards what an interrupted run may have left in the temporary file; 0600 limits
    // the records to the owner.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger_info("fini_sess_info| open file %s failed.", tmp);
        return;
    }
    unsigned char buf[SESS_ERR_INFO_SIZE];
    bool ok = true;
    // With a count of 0 the loop writes nothing and the empty file still replaces the old one.
    // That is how records removed by clear_sess_info disappear from disk.
    for (int i = 0; i < count && ok; ++i) {
        store(queue[i], buf);
        ok = write(fd, buf, size) == (ssize_t)size;
        if (!ok) logger_error("fini_sess_info| write file %s failed.", tmp);
    }
    // Flushed before the rename; otherwise a power loss could leave the final name on a file whose
    // bytes never reached the disk.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (rename(tmp, path) != 0) {
        logger_error("fini_sess_info| replace file %s failed.", path);
        unlink(tmp);
    }
}

// A null text empties the field instead of leaving the old value.
void copy_text(char* field, size_t size, const char* text) { vsp_strlcpy(field, text ? text : "", (int)size); }

// keep starts at 1, so pushback_current_info_inst queues the record even without an error unless
// add_info_item_int sets keep to 0 first. Returns null when out of memory.
sess_err_info* fresh_err(int type) {
    auto* rec = static_cast<sess_err_info*>(calloc(1, sizeof(sess_err_info)));
    if (!rec) return nullptr;
    rec->type = type;
    rec->keep = 1;
    copy_text(rec->cver, sizeof rec->cver, VSC_CLIENT_VERSION);
    vsp_time_string(rec->stime);
    return rec;
}

// Unlike an error record, keep stays 0 from calloc: the record is discarded at pushback unless the
// session sets SESS_ITEM_KEEP. prepare_info_inst fills in the start time.
sess_perf_info* fresh_perf(int type) {
    auto* rec = static_cast<sess_perf_info*>(calloc(1, sizeof(sess_perf_info)));
    if (!rec) return nullptr;
    rec->type = type;
    copy_text(rec->cver, sizeof rec->cver, VSC_CLIENT_VERSION);
    return rec;
}

// Lowercases the copy in the record, leaving the caller's string untouched.
void lower_net_type(char* field, size_t size, const char* net_type) {
    copy_text(field, size, net_type);
    vsp_strlwr(field);
}

int set_part_param(vssp_packet* packet, vssp_content* part, const char* name, const char* value) {
    // The codec carries no empty values: an empty field is left out.
    int length = (int)vsp_strlen(value);
    if (length == 0) return 0;
    return vssp_set_param(packet, name, value, length, part);
}

// Zero goes out as "0", so numbers are present in the part even when unset, while empty texts are
// left out. The longest value, -2147483648, needs 12 bytes with its terminator.
int set_part_int(vssp_packet* packet, vssp_content* part, const char* name, int32_t value) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", value);
    return set_part_param(packet, part, name, digits);
}

}  // namespace

// ---- layout ----------------------------------------------------------------

void sess_err_info_store(const sess_err_info* r, unsigned char* out) {
    // These widths and their order are the file format and must match sess_err_info_load; they add
    // up to 796 bytes. Any change makes files from earlier runs load shifted.
    Writer w{out};
    w.i32(r->type);
    w.text(r->sid, 64);
    w.text(r->stime, 32);
    w.text(r->ntt, 16);
    w.text(r->cver, 32);
    w.text(r->sub, 64);
    w.text(r->efun, 32);
    w.i32(r->ecode);
    // The file holds 512 bytes for the description, though add_info_item_str and append_info_descr
    // stop at 255 characters.
    w.text(r->edes, 512);
    w.text(r->etime, 32);
    w.i32(r->keep);
}

// Each width must fit the struct's field, because Reader::text writes the terminator at the
// field's last byte.
void sess_err_info_load(sess_err_info* r, const unsigned char* in) {
    Reader rd{in};
    r->type = rd.i32();
    rd.text(r->sid, 64);
    rd.text(r->stime, 32);
    rd.text(r->ntt, 16);
    rd.text(r->cver, 32);
    rd.text(r->sub, 64);
    rd.text(r->efun, 32);
    r->ecode = rd.i32();
    rd.text(r->edes, 512);
    rd.text(r->etime, 32);
    r->keep = rd.i32();
}

void sess_perf_info_store(const sess_perf_info* r, unsigned char* out) {
    Writer w{out};
    w.i32(r->type);
    w.text(r->sid, 64);
    w.text(r->stime, 32);
    w.text(r->ntt, 16);
    w.text(r->cver, 32);
    w.text(r->sub, 64);
    // The size of the times array is part of the file format too: adding an entry changes the
    // record size and moves keep.
    for (int32_t t : r->times) w.i32(t);
    w.i32(r->keep);
}

void sess_perf_info_load(sess_perf_info* r, const unsigned char* in) {
    Reader rd{in};
    r->type = rd.i32();
    rd.text(r->sid, 64);
    rd.text(r->stime, 32);
    rd.text(r->ntt, 16);
    rd.text(r->cver, 32);
    rd.text(r->sub, 64);
    for (int32_t& t : r->times) t = rd.i32();
    r->keep = rd.i32();
}

// ---- manager ---------------------------------------------------------------

int init_sess_info(sess_info** slot, const char* appid) {
    logger_debug("init_sess_info| enter.");
    if (!slot) return 0;
    // A second call keeps the existing manager and its records; the appid passed then is ignored.
    if (*slot) return 0;
    auto* info = static_cast<sess_info*>(calloc(1, sizeof(sess_info)));
    if (!info) return VSP_ERR_NO_ENOUGH_BUFFER;
    info->err_mutex = ispmutex_create();
    info->perf_mutex = ispmutex_create();
    if (!info->err_mutex || !info->perf_mutex) {
        ispmutex_destroy(info->err_mutex);
        ispmutex_destroy(info->perf_mutex);
        free(info);
        return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    // No lock is needed yet, because the manager reaches the caller only through the slot
    // assignment at the end. Unreadable files do not fail the start; they just leave the queues
    // empty.
    read_records<sess_err_info>(appid, SESS_ERR_FILE, SESS_ERR_INFO_SIZE, info->err_queue, &info->err_count,
                                sess_err_info_load,
                                "init_sess_info| invalid data in error log file, it will be ignored!");
    read_records<sess_perf_info>(appid, SESS_PERF_FILE, SESS_PERF_INFO_SIZE, info->perf_queue, &info->perf_count,
                                 sess_perf_info_load,
                                 "init_sess_info| invalid data in performance log file, it will be ignored!");
    logger_info("init_sess_info| got total %d error info and %d performance info to upload.", info->err_count,
                info->perf_count);
    *slot = info;
    return 0;
}

// Takes no lock, so no other thread may still be using the manager. The appid must be the one
// given to init_sess_info, or the records land in another folder. The caller must also clear its
// own pointer, since init_sess_info leaves a non-null slot alone.
int fini_sess_info(sess_info* info, const char* appid) {
    logger_debug("fini_sess_info| enter.");
    if (!info) return 0;
    write_records<sess_err_info>(appid, SESS_ERR_FILE, SESS_ERR_INFO_SIZE, info->err_queue, info->err_count,
                                 sess_err_info_store);
    write_records<sess_perf_info>(appid, SESS_PERF_FILE, SESS_PERF_INFO_SIZE, info->perf_queue, info->perf_count,
                                  sess_perf_info_store);
    for (int i = 0; i < info->err_count; ++i) free(info->err_queue[i]);
    for (int i = 0; i < info->perf_count; ++i) free(info->perf_queue[i]);
    // Current records that were not pushed back are freed without being saved. The loop relies on
    // the two session types being the indexes 0 and 1.
    for (int t = 0; t < 2; ++t) {
        free(info->err_current[t]);
        free(info->perf_current[t]);
    }
    ispmutex_destroy(info->err_mutex);
    ispmutex_destroy(info->perf_mutex);
    free(info);
    return 0;
}

int prepare_info_inst(sess_info* info, int type) {
    logger_debug("prepare_info_inst| enter.");
    if (!info || !valid_type(type)) return 0;
    {
        // This scope ends before the performance mutex is taken, so the two are not held together
        // here.
        Lock lock(info->err_mutex);
        if (!lock.ok()) return -1;
        // A reference to the slot, so the assignment below fills the manager's own entry.
        sess_err_info*& err = info->err_current[type];
        if (!err) {
            err = fresh_err(type);
            if (!err) return VSP_ERR_NO_ENOUGH_BUFFER;
        } else if (err->ecode == 0) {
            // A leftover record without an error is reused with a new start time. One that already
            // holds an error keeps the start time of the session that failed.
            vsp_time_string(err->stime);
        }
    }
    Lock lock(info->perf_mutex);
    if (!lock.ok()) return -1;
    sess_perf_info*& perf = info->perf_current[type];
    if (!perf) {
        perf = fresh_perf(type);
        if (!perf) return VSP_ERR_NO_ENOUGH_BUFFER;
    }
    vsp_time_string(perf->stime);
    return 0;
}

// Any kind other than SESS_INFO_ERROR means the performance record. Without a current record the
// call returns VSP_ERR_NULL_HANDLE, so prepare_info_inst must come first; an item the record has
// no field for is ignored and returns 0.
int add_info_item_str(sess_info* info, int type, int kind, int item, const char* text) {
    logger_debug("add_info_item_str| enter.");
    if (!info) return 0;
    if (!valid_type(type)) return VSP_ERR_NULL_HANDLE;
    if (kind == SESS_INFO_ERROR) {
        Lock lock(info->err_mutex);
        if (!lock.ok()) return -1;
        sess_err_info* r = info->err_current[type];
        if (!r) return VSP_ERR_NULL_HANDLE;
        switch (item) {
            case SESS_ITEM_SID: copy_text(r->sid, sizeof r->sid, text); break;
            case SESS_ITEM_STIME: copy_text(r->stime, sizeof r->stime, text); break;
            case SESS_ITEM_SUB: copy_text(r->sub, sizeof r->sub, text); break;
            // Replaces the whole description, within the same 256-byte bound that
            // append_info_descr counts with, not the field's full size.
            case SESS_ITEM_DESCR: copy_text(r->edes, 256, text); break;
            default: break;
        }
        return 0;
    }
    Lock lock(info->perf_mutex);
    if (!lock.ok()) return -1;
    sess_perf_info* r = info->perf_current[type];
    if (!r) return VSP_ERR_NULL_HANDLE;
    switch (item) {
        case SESS_ITEM_SID: copy_text(r->sid, sizeof r->sid, text); break;
        case SESS_ITEM_STIME: copy_text(r->stime, sizeof r->stime, text); break;
        case SESS_ITEM_SUB: copy_text(r->sub, sizeof r->sub, text); break;
        default: break;
    }
    return 0;
}

int add_info_item_int(sess_info* info, int type, int kind, int item, int value) {
    logger_debug("add_info_item_int| enter.");
    if (!info) return 0;
    if (!valid_type(type)) return VSP_ERR_NULL_HANDLE;
    if (kind == SESS_INFO_ERROR) {
        Lock lock(info->err_mutex);
        if (!lock.ok()) return -1;
        sess_err_info* r = info->err_current[type];
        if (!r) return VSP_ERR_NULL_HANDLE;
        // Setting 0 lets pushback_current_info_inst discard the record of a session that had no
        // error.
        if (item == SESS_ITEM_KEEP) r->keep = value;
        return 0;
    }
    Lock lock(info->perf_mutex);
    if (!lock.ok()) return -1;
    sess_perf_info* r = info->perf_current[type];
    if (!r) return VSP_ERR_NULL_HANDLE;
    // The range test protects the array index and needs the item constants from PSSB to PTLA to be
    // consecutive: PSSB maps to times[0], the next item to times[1].
    if (item >= SESS_ITEM_PSSB && item <= SESS_ITEM_PTLA) r->times[item - SESS_ITEM_PSSB] = value;
    if (item == SESS_ITEM_KEEP) r->keep = value;
    return 0;
}

int add_err_info(sess_info* info, int type, const char* function, int code) {
    logger_debug("add_err_info| enter.");
    if (!info) return 0;
    if (!valid_type(type)) return VSP_ERR_NULL_HANDLE;
    Lock lock(info->err_mutex);
    if (!lock.ok()) return -1;
    sess_err_info* r = info->err_current[type];
    if (!r) return VSP_ERR_NULL_HANDLE;
    // With codes 5 and then 7, the record keeps 5 along with its function and time. A code of 0
    // does not count as a failure, so a later call can still overwrite it.
    if (r->ecode != 0) return 0;  // only a session's first failure counts
    copy_text(r->efun, sizeof r->efun, function);
    r->ecode = code;
    vsp_time_string(r->etime);
    return 0;
}

int append_info_descr(sess_info* info, int type, const char* fmt, ...) {
    logger_debug("append_info_descr| enter.");
    if (!info) return 0;
    if (!valid_type(type) || !fmt) return VSP_ERR_NULL_HANDLE;
    // Formatted before the lock is taken, which keeps the hold short. Output is cut at 255
    // characters, and a line that long is dropped below even when the description is empty.
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Lock lock(info->err_mutex);
    if (!lock.ok()) return -1;
    sess_err_info* r = info->err_current[type];
    if (!r) return VSP_ERR_NULL_HANDLE;
    size_t used = strnlen(r->edes, 255);
    // With 250 characters used, room is 5: a 3-character line is added with its newline, a
    // 4-character one fits without a newline, and a 5-character one is dropped. In both fitting
    // cases the terminator lands at index 254.
    size_t room = 255 - used, length = vsp_strlen(line);
    // A line that does not fit is dropped whole.
    if (length >= room) return 0;
    std::memcpy(r->edes + used, line, length);
    used += length;
    if (room - length > 1) r->edes[used++] = '\n';
    r->edes[used] = '\0';
    return 0;
}

// Closes the current record of a session. If it is queued, the queue owns it and the slot becomes
// null, so the add calls fail until prepare_info_inst runs again; if it is reset, the slot stays
// usable.
int pushback_current_info_inst(sess_info* info, int type, int kind, const char* net_type) {
    logger_debug("pushback_current_info_inst| enter.");
    if (!info || !valid_type(type)) return 0;
    if (kind == SESS_INFO_ERROR) {
        Lock lock(info->err_mutex);
        if (!lock.ok()) return -1;
        sess_err_info*& r = info->err_current[type];
        if (!r) return 0;
        lower_net_type(r->ntt, sizeof r->ntt, net_type);
        // An error code is enough to queue the record, even if keep was set to 0.
        if (r->ecode != 0 || r->keep != 0) {
            if (info->err_count < SESS_INFO_MAX) {
                info->err_queue[info->err_count++] = r;
            } else {
                // A full queue keeps its older records and gives up the new one.
                logger_warning("pushback_current_info_inst| leave, the error array has reached its maximum size!");
                free(r);
            }
            r = nullptr;
        } else {
            // Reset in place rather than freed. keep goes back to 1, the same default fresh_err
            // gives.
            std::memset(r, 0, sizeof *r);
            r->type = type;
            r->keep = 1;
        }
        return 0;
    }
    Lock lock(info->perf_mutex);
    if (!lock.ok()) return -1;
    sess_perf_info*& r = info->perf_current[type];
    if (!r) return 0;
    lower_net_type(r->ntt, sizeof r->ntt, net_type);
    // Only keep decides here, as a performance record carries no error code.
    if (r->keep != 0) {
        if (info->perf_count < SESS_INFO_MAX) {
            info->perf_queue[info->perf_count++] = r;
        } else {
            logger_warning("pushback_current_info_inst| leave, the performance array has reached its maximum size!");
            free(r);
        }
        r = nullptr;
    } else {
        std::memset(r, 0, sizeof *r);
        r->type = type;
    }
    return 0;
}

int clear_sess_info(sess_info* info, int type) {
    logger_debug("clear_sess_info| enter.");
    if (!info) return 0;
    // Both mutexes are held at once, error first. Other code that nests them must use the same
    // order to avoid a deadlock. Taking both before any change means a timeout leaves both queues
    // as they were.
    Lock err_lock(info->err_mutex);
    if (!err_lock.ok()) return -1;
    Lock perf_lock(info->perf_mutex);
    if (!perf_lock.ok()) return -1;
    int kept = 0;
    // Compacts in place, keeping the order: kept never passes i, so no unread entry is
    // overwritten. Clearing type 0 from types 0, 1, 0 frees the first and third, moves the second
    // to index 0 and leaves a count of 1. Pointers beyond the count are not read again.
    for (int i = 0; i < info->err_count; ++i) {
        if (info->err_queue[i]->type == type)
            free(info->err_queue[i]);
        else
            info->err_queue[kept++] = info->err_queue[i];
    }
    info->err_count = kept;
    kept = 0;
    for (int i = 0; i < info->perf_count; ++i) {
        if (info->perf_queue[i]->type == type)
            free(info->perf_queue[i]);
        else
            info->perf_queue[kept++] = info->perf_queue[i];
    }
    info->perf_count = kept;
    return 0;
}

// Adds one part per queued record of the type and leaves the queues alone; clear_sess_info removes
// the records afterwards. size sums the stored record sizes, not the bytes the parts take in the
// packet. After an error the packet may already hold some parts, and size counts the finished
// ones.
int package_sess_info(sess_info* info, int type, vssp_packet* packet, int* size) {
    logger_debug("package_sess_info| enter.");
    if (size) *size = 0;
    if (!info) return 0;
    if (!packet || !size) return VSP_ERR_NULL_HANDLE;
    {
        Lock lock(info->err_mutex);
        if (!lock.ok()) return -1;
        for (int i = 0; i < info->err_count; ++i) {
            const sess_err_info* r = info->err_queue[i];
            if (r->type != type) continue;
            vssp_content* part = vssp_new_content(packet, "text/log+err", nullptr);
            if (!part) {
                logger_error("package_sess_info| leave, create vssp content failed!");
                return VSP_ERR_NO_ENOUGH_BUFFER;
            }
            int ret = 0;
            // Each step runs only while ret is 0, so the first failure skips the remaining
            // parameters. The caller gets VSP_ERR_NO_ENOUGH_BUFFER whatever the codec returned.
            ret = ret ? ret : set_part_param(packet, part, "sid", r->sid);
            ret = ret ? ret : set_part_param(packet, part, "stime", r->stime);
            ret = ret ? ret : set_part_param(packet, part, "ntt", r->ntt);
            ret = ret ? ret : set_part_param(packet, part, "cver", r->cver);
            ret = ret ? ret : set_part_param(packet, part, "sub", r->sub);
            ret = ret ? ret : set_part_param(packet, part, "efun", r->efun);
            ret = ret ? ret : set_part_int(packet, part, "ecode", r->ecode);
            ret = ret ? ret : set_part_param(packet, part, "edes", r->edes);
            ret = ret ? ret : set_part_param(packet, part, "etime", r->etime);
            if (ret != 0) {
                logger_error("package_sess_info| leave, create vssp content failed!");
                return VSP_ERR_NO_ENOUGH_BUFFER;
            }
            *size += SESS_ERR_INFO_SIZE;
        }
    }
    Lock lock(info->perf_mutex);
    if (!lock.ok()) return -1;
    static const char* const kRecog[] = {"pssb", "psbse", "pfafr", "plalr"};
    static const char* const kSynth[] = {"pssb", "psbse", "ptfa", "ptla"};
    for (int i = 0; i < info->perf_count; ++i) {
        const sess_perf_info* r = info->perf_queue[i];
        if (r->type != type) continue;
        vssp_content* part = vssp_new_content(packet, "text/log+perf", nullptr);
        if (!part) {
            logger_error("package_sess_info| leave, create vssp content failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        int ret = 0;
        ret = ret ? ret : set_part_param(packet, part, "sid", r->sid);
        ret = ret ? ret : set_part_param(packet, part, "stime", r->stime);
        ret = ret ? ret : set_part_param(packet, part, "ntt", r->ntt);
        ret = ret ? ret : set_part_param(packet, part, "cver", r->cver);
        ret = ret ? ret : set_part_param(packet, part, "sub", r->sub);
        bool recog = type == SESS_INFO_RECOG;
        // The first two times are common to both types; recognition then uses entries 2 and 3,
        // synthesis 4 and 5. So for synthesis times[4] is sent as "ptfa" and times[5] as "ptla".
        // The order must match the name tables above.
        int times[4] = {r->times[0], r->times[1], recog ? r->times[2] : r->times[4], recog ? r->times[3] : r->times[5]};
        for (int k = 0; k < 4 && ret == 0; ++k)
            ret = set_part_int(packet, part, recog ? kRecog[k] : kSynth[k], times[k]);
        if (ret != 0) {
            logger_error("package_sess_info| leave, create vssp content failed!");
            return VSP_ERR_NO_ENOUGH_BUFFER;
        }
        *size += SESS_PERF_INFO_SIZE;
    }
    return 0;
}
