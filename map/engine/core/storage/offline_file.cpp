/*
 * Carries text between the engine's UTF-16 strings, the GBK files on disk and the UTF-8 that cJSON
 * reads. A read goes from the file's bytes through ParseOfflineJson to a cJSON tree, from which
 * JsonText and JsonInt fetch members. A write goes the other way: the Append helpers build one
 * string, WriteOfflineText converts it and writeWhole puts it on disk. The Append helpers add no
 * commas or braces, so the caller has to place these itself. No state is kept between calls; the
 * parsed tree belongs to the caller.
 */
#include "map/engine/core/storage/offline_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map/engine/runtime/vfile.h"

namespace mapengine {

namespace {

// An empty result stands for a path that could not be converted; the callers test for it before
// they touch the file system.
std::string nativePath(const CVString& path) {
    char native[512];
    if (!PathToNative(path, native)) return {};
    return native;
}

std::string utf16ToUtf8(const unsigned short* text, int units) {
    if (text == nullptr || units <= 0) return {};
    std::vector<unsigned short> copy(text, text + units);
    copy.push_back(0);
    // This first call passes no output buffer and yields the size; the second call fills a buffer
    // of that size.
    const int n = WideToMultiByte(kCodePageUtf8, copy.data(), units, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideToMultiByte(kCodePageUtf8, copy.data(), units, out.data());
    // Cuts off the trailing zero bytes, so the size handed on to cJSON counts text alone.
    out.resize(std::strlen(out.c_str()));
    return out;
}

void assignUtf8(CVString& out, const char* utf8) {
    out.Empty();
    if (utf8 == nullptr || *utf8 == 0) return;
    const int len = static_cast<int>(std::strlen(utf8));
    // The buffer starts zeroed and no UTF-8 byte yields more than one unit,
    // so the converted text always ends with a zero unit.
    std::vector<unsigned short> units(static_cast<size_t>(len) + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8, len, units.data());
    out = units.data();
}

// The temporary name is fixed for each path, so two writers of one path must not run at the same
// time; the caller has to serialise them. It lies in the same folder as the target, which keeps
// the rename within one file system.
int writeWhole(const std::string& path, const void* bytes, size_t length) {
    if (path.empty()) return 0;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, p + done, length - done);
        // A signal may interrupt the write before any byte went out; that is retried. Short writes
        // are normal too: the loop goes on from `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The sync has to come before the rename. In the other order a crash could leave the final
    // name on a file whose bytes had not reached the disk.
    const bool ok = done == length && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

cJSON* ParseOfflineJson(const char* gbk, int length) {
    if (gbk == nullptr || length <= 0 || length > kOfflineFileLimit) return nullptr;
    // A GBK character is at most one UTF-16 unit per byte.
    std::vector<unsigned short> wide(static_cast<size_t>(length) + 1, 0);
    // If the conversion yields no units, the UTF-8 text is empty and cJSON answers null, so a
    // failed conversion ends like a syntax error.
    const int units = MultiByteToWide(kCodePageGbk, gbk, length, wide.data());
    const std::string utf8 = utf16ToUtf8(wide.data(), units);
    return cJSON_ParseWithLength(utf8.data(), utf8.size());
}

OfflineReadResult ReadOfflineJson(const CVString& path, cJSON** root) {
    *root = nullptr;
    const std::string native = nativePath(path);
    std::FILE* f = native.empty() ? nullptr : std::fopen(native.c_str(), "rb");
    // ENOENT is kept apart because callers take a missing file as a fresh start, but move a
    // damaged one aside.
    if (f == nullptr) return errno == ENOENT ? kOfflineReadMissing : kOfflineReadDamaged;
    std::vector<char> bytes;
    char chunk[8192];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before the chunk is added, so the buffer stays within the limit: a file of
        // exactly 8388608 bytes passes, one byte more is refused.
        if (bytes.size() + n > static_cast<size_t>(kOfflineFileLimit)) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge || readError) return kOfflineReadDamaged;
    // The stored text ends with a zero byte; the text is what comes before.
    const size_t textLength = std::strlen(std::string(bytes.begin(), bytes.end()).c_str());
    *root = ParseOfflineJson(bytes.data(), static_cast<int>(textLength));
    // An empty file has text length 0, which ParseOfflineJson refuses, so it counts as damaged and
    // not as missing.
    return *root == nullptr ? kOfflineReadDamaged : kOfflineReadOk;
}

int KeepDamagedFile(const CVString& path) {
    const std::string native = nativePath(path);
    if (native.empty()) return 0;
    // The rename replaces an earlier ".bad" file of the same name, so one damaged copy is kept per
    // file.
    return ::rename(native.c_str(), (native + ".bad").c_str()) == 0 ? 1 : 0;
}

int WriteOfflineText(const CVString& path, const CVString& text) {
    const int units = text.GetLength();
    // GBK needs at most two bytes per UTF-16 unit: 3 units get 7 bytes, 6 for the characters and 1
    // for the closing zero. An empty text is written as that one zero byte.
    std::vector<char> gbk(static_cast<size_t>(units) * 2 + 1, 0);
    int n = 0;
    if (units > 0) n = WideToMultiByte(kCodePageGbk, text.GetData(), units, gbk.data());
    gbk[static_cast<size_t>(n)] = 0;
    return writeWhole(nativePath(path), gbk.data(), static_cast<size_t>(n) + 1);
}

int WriteOfflineBytes(const CVString& path, const void* bytes, int length) {
    // A null pointer is accepted with length 0, which writes an empty file; no zero byte is added
    // here.
    if (length < 0 || (bytes == nullptr && length > 0)) return 0;
    return writeWhole(nativePath(path), bytes, static_cast<size_t>(length));
}

void AppendQuoted(CVString& out, const char* key, const CVString& text) {
    out += "\"";
    out += key;
    out += "\":\"";
    const int n = text.GetLength();
    std::vector<unsigned short> escaped;
    escaped.reserve(static_cast<size_t>(n) + 8);
    for (int i = 0; i < n; ++i) {
        const unsigned short c = text[i];
        if (c == '"' || c == '\\') {
            escaped.push_back('\\');
            escaped.push_back(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            for (const char* h = hex; *h != 0; ++h) escaped.push_back(static_cast<unsigned short>(*h));
        } else {
            escaped.push_back(c);
        }
    }
    escaped.push_back(0);
    out += escaped.data();
    out += "\"";
}

void AppendQuotedInt(CVString& out, const char* key, int value) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%s\":\"%d\"", key, value);
    out += text;
}

void AppendBareInt(CVString& out, const char* key, int value) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%s\":%d", key, value);
    out += text;
}

bool JsonText(const cJSON* object, const char* key, CVString& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item)) return false;
    assignUtf8(value, item->valuestring);
    return true;
}

bool JsonInt(const cJSON* object, const char* key, int& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (cJSON_IsNumber(item)) {
        const double d = item->valuedouble;
        // The range is tested before the cast, because converting a double outside the range of
        // int is undefined. A fraction is cut off: 3.9 gives 3.
        if (d < -2147483648.0 || d > 2147483647.0) return false;
        value = static_cast<int>(d);
        return true;
    }
    if (!cJSON_IsString(item)) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(item->valuestring, &end, 10);
    // Text without leading digits, such as an empty string, is refused, while "12ab" gives 12. The
    // limits are tested as well as errno because long may have 64 bits.
    if (end == item->valuestring || errno != 0 || v < -2147483648L || v > 2147483647L) return false;
    value = static_cast<int>(v);
    return true;
}

// Comparing numbers puts "10" after "9", which a comparison of the texts would reverse. The values
// are compared and not subtracted, so no difference can overflow.
int CompareVersions(const CVString& a, const CVString& b) {
    const long long x = a.IsEmpty() ? 0 : WcsToInt(a.GetData());
    const long long y = b.IsEmpty() ? 0 : WcsToInt(b.GetData());
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace mapengine
