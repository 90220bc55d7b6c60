/*
 * Gives the engine files, folders, screen and disk figures, and zip extraction on top of C stdio,
 * POSIX calls and minizip. Engine paths are UTF-16, so the path functions first go through
 * PathToNative, where an empty result stands for a path that cannot be used. CVFile owns one stdio
 * stream between Open and Close. For zips, openArchive prepares the target folder, the copy buffer
 * and an Archive positioned on the first entry; extractCurrent then writes one entry, and UnzipAll
 * or UnzipCfg decides which entries it is called for.
 */
#include "map/engine/runtime/vfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "unzip.h"

namespace mapengine {

namespace {

// Engine folders hold the user's data: private to the user.
constexpr mode_t kFolderMode = 0700;

// An empty string means the path was empty or did not fit.
std::string native(const CVString& path) {
    char buf[512];
    if (!PathToNative(path, buf)) return std::string();
    return std::string(buf);
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works like "mkdir -p": for "/a/b" it tries "/a", then "/a/b". Starting at index 1 skips the
// leading slash, which would otherwise give an empty component.
bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    // Every "/" from the second character on ends a component to create.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (part.empty() || isDirectory(part)) continue;
        // EEXIST is accepted when the component is now a folder, since another thread or process
        // may have created it after the check above.
        if (::mkdir(part.c_str(), kFolderMode) != 0 && !(errno == EEXIST && isDirectory(part))) return false;
    }
    return isDirectory(path);
}

// An empty string comes back as "/", the root folder.
std::string withSlash(std::string p) {
    if (p.empty() || p.back() != '/') p.push_back('/');
    return p;
}

}  // namespace

// The first conversion only measures, so a path needing more than the 512 bytes of out is refused
// before any of it is written. On failure out holds an empty string.
bool PathToNative(const CVString& path, char (&out)[512]) {
    out[0] = 0;
    if (path.IsEmpty()) return false;
    int n = WideToMultiByte(kCodePageUtf8, path.GetData(), path.GetLength(), nullptr);
    if (n <= 0 || n > static_cast<int>(sizeof out)) return false;
    WideToMultiByte(kCodePageUtf8, path.GetData(), path.GetLength(), out);
    out[n - 1] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// CVFile

CVFile::~CVFile() { Close(); }

// Only the low three bits and kFileCreate choose the mode: 1 gives "rb", 2 gives "r+b", which
// fails when the file is missing, and 2 with kFileCreate gives "w+b". The low bits are compared as
// a number, so 3 (read and update together) also gives "w+b" and empties an existing file.
int CVFile::Open(const CVString& path, unsigned flags) {
    Close();
    std::string p = native(path);
    if (p.empty()) return 0;
    const unsigned low = flags & 7;
    const char* mode = "w+b";
    if (low == 1) {
        mode = "rb";
    } else if ((low == 2 || low == 4) && (flags & kFileCreate) == 0) {
        mode = "r+b";
    }
    m_pFile = std::fopen(p.c_str(), mode);
    if (m_pFile == nullptr) return 0;
    std::fseek(m_pFile, 0, SEEK_SET);
    return 1;
}

void CVFile::Close() {
    if (m_pFile == nullptr) return;
    // After fclose the stream is gone even when it reports an error, so the
    // handle must never be used again.
    std::fclose(m_pFile);
    m_pFile = nullptr;
}

// A short count means end of file or an error; the two are not told apart. On a stream open for
// update, C requires a Seek between reading and writing, in either direction.
int CVFile::Read(void* buffer, int n) {
    if (m_pFile == nullptr || buffer == nullptr || n <= 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), m_pFile));
}

int CVFile::Write(const void* buffer, int n) {
    if (m_pFile == nullptr || buffer == nullptr || n <= 0) return 0;
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(n), m_pFile));
}

void CVFile::Flush() {
    if (m_pFile != nullptr) std::fflush(m_pFile);
}

// The order matters: fflush hands stdio's buffer to the kernel, and only then can fdatasync push
// those bytes to the device.
int CVFile::Sync() {
    if (m_pFile == nullptr || std::fflush(m_pFile) != 0) return 0;
    return ::fdatasync(::fileno(m_pFile)) == 0 ? 1 : 0;
}

// An origin other than 1 or 2 counts from the start. The result is read back from the stream, so a
// failed seek shows as an unchanged position.
int CVFile::Seek(int offset, int origin) {
    if (m_pFile == nullptr) return 0;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    std::fseek(m_pFile, offset, whence);
    return GetPosition();
}

int CVFile::GetPosition() const {
    if (m_pFile == nullptr) return 0;
    return static_cast<int>(std::ftell(m_pFile));
}

void CVFile::SeekToBegin() { Seek(0, 0); }

int CVFile::SeekToEnd() { return Seek(0, 2); }

// Moves the stream to its end and back, so it must not run while another thread reads or writes
// through this object. The seek also writes out buffered data, which the length therefore
// includes.
int CVFile::GetLength() const {
    if (m_pFile == nullptr) return 0;
    long pos = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_END);
    long len = std::ftell(m_pFile);
    std::fseek(m_pFile, pos, SEEK_SET);
    return static_cast<int>(len);
}

// Copies the bytes instead of calling rename, so source and target may lie on different file
// systems. An existing target is overwritten. The source is removed only after the copy has been
// closed without error.
int CVFile::Rename(const CVString& from, const CVString& to) {
    std::string src = native(from), dst = native(to);
    if (src.empty() || dst.empty()) return 0;
    size_t slash = dst.rfind('/');
    // A slash at index 0 means the parent is the root, which needs no creating.
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dst.substr(0, slash))) return 0;
    std::FILE* in = std::fopen(src.c_str(), "rb");
    if (in == nullptr) return 0;
    std::FILE* out = std::fopen(dst.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return 0;
    }
    std::vector<char> buf(65536);
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (std::fwrite(buf.data(), 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // fclose stands first so that it runs even after a failed copy. It can itself fail, because
    // the last buffered bytes are written there.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::remove(dst.c_str());
        return 0;
    }
    // The result is ignored: 1 means the target is complete, even if the source could not be
    // removed.
    std::remove(src.c_str());
    return 1;
}

int CVFile::Remove(const CVString& path) {
    std::string p = native(path);
    return !p.empty() && ::unlink(p.c_str()) == 0 ? 1 : 0;
}

int CVFile::CreateDirectory(const CVString& path) {
    std::string p = native(path);
    if (p.empty()) return 0;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return makeDirectories(p) ? 1 : 0;
}

int CVFile::IsDirectoryExist(const CVString& path) {
    std::string p = native(path);
    return !p.empty() && isDirectory(withSlash(p)) ? 1 : 0;
}

// Returns the number of names found, in the order the system lists them. The length check comes
// before RemoveAll, so an over-long argument leaves out as it was.
int CVFile::FindFiles(CVString& dir, const CVString& extension, CVArray<CVString>& out) {
    if (dir.GetLength() > 255 || extension.GetLength() > 31) return 0;
    out.RemoveAll();
    dir.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    std::string folder = withSlash(native(dir));
    std::string pattern = native(extension);
    // The pattern may come with or without its dot: "cfg" becomes ".cfg". It is matched anywhere
    // in the name, so "a.cfg.bak" is found too; an empty pattern accepts names without
    // restriction.
    if (!pattern.empty() && pattern[0] != '.') pattern = "." + pattern;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!pattern.empty() && std::strstr(e->d_name, pattern.c_str()) == nullptr) continue;
        unsigned short name[512] = {};
        // Measured first, so that a name which would not fit the 512 units with its terminator is
        // skipped, not cut.
        if (MultiByteToWide(kCodePageUtf8, e->d_name, -1, nullptr) >= 512) continue;
        MultiByteToWide(kCodePageUtf8, e->d_name, -1, name);
        out.Add(CVString(name));
    }
    ::closedir(d);
    return out.GetSize();
}

// ---------------------------------------------------------------------------
// Device

namespace {
// Width, height and the two dpi values reported until SetScreenMetrics is called.
std::atomic<int> g_screen[4] = {320, 480, 163, 163};
}

void SetScreenMetrics(int width, int height, int dpiX, int dpiY) {
    g_screen[0] = width;
    g_screen[1] = height;
    g_screen[2] = dpiX;
    g_screen[3] = dpiY;
}

int GetScreenInfo(tagScreenInfo* out) {
    if (out == nullptr) return 0;
    out->width = g_screen[0];
    out->height = g_screen[1];
    out->dpiX = g_screen[2];
    out->dpiY = g_screen[3];
    return 1;
}

void GetImei(CVString& out) { out = "000000000000000"; }

// Either pointer may be null. When statvfs fails the figures are zero and the result is still 1.
// The free figure uses f_bavail, the blocks open to unprivileged processes, not f_bfree.
int GetDiskSpace(long long* total, double* free) {
    struct statvfs st {};
    std::string home = platform::homeDirectory();
    if (::statvfs(home.c_str(), &st) != 0) st = {};
    if (total != nullptr) *total = static_cast<long long>(st.f_blocks) * static_cast<long long>(st.f_frsize);
    if (free != nullptr) *free = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
    return 1;
}

int GetDiskSpaceInfo(tagDiskSpaceInfo* out) {
    if (out == nullptr) return 0;
    return GetDiskSpace(&out->total, &out->free);
}

// Appends to out without clearing it, and returns only the number added by this call.
int FindZipPackages(int, CVArray<tagZipPackageInfo>& out) {
    unsigned short module[512];
    GetModulePath(module, 512);
    std::string folder = native(CVString(module));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return 0;
    // Cuts the module path after its last slash: "/x/y/z" becomes "/x/y/", ready for a file name
    // to be appended.
    folder.resize(slash + 1);
    // Absolute paths: the process's working directory stays as it is.
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return 0;
    int count = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::strstr(e->d_name, ".zip") == nullptr) continue;
        struct stat st {};
        if (::stat((folder + e->d_name).c_str(), &st) != 0) continue;
        unsigned short name[512] = {};
        if (MultiByteToWide(kCodePageUtf8, e->d_name, -1, nullptr) >= 512) continue;
        MultiByteToWide(kCodePageUtf8, e->d_name, -1, name);
        tagZipPackageInfo info;
        info.name = CVString(name);
        info.size = static_cast<int>(st.st_size);
        out.Add(info);
        ++count;
    }
    ::closedir(d);
    return count;
}

// ---------------------------------------------------------------------------
// Zip extraction

namespace {

// First size tried for the copy buffer, in bytes; openArchive halves it when memory is short.
constexpr int kCopyBuffer = 204800;

// Entry names must stay inside the target: relative, no "..", no empty
// components that would make them absolute.
bool safeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        // Both separators split components, so "a\..\b" is refused like "a/../b", while "a..b" is
        // one ordinary component and passes.
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    return name.find('\0') == std::string::npos;
}

// The high byte of the version field names the system that made the entry. For Unix, the upper 16
// bits of the external attributes hold the st_mode, file type included.
bool isLinkEntry(const unz_file_info64& info) {
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    return host == 3 /* unix */ && (mode & S_IFMT) == S_IFLNK;
}

// State of one extraction. The destructor closes the zip, so the early returns below need no
// cleanup of their own.
struct Archive {
    unzFile file = nullptr;
    std::vector<char> buffer;
    long long unpacked = 0;  // bytes written so far
    long long limit = -1;    // none when negative
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled() const { return cancel != nullptr && cancel->load(); }
    ~Archive() {
        if (file != nullptr) unzClose(file);
    }
};

// On success the first entry is current and folder ends in "/", so entry names can be appended
// directly. A target of "/" fails, because nothing is left once its slash is cut off.
bool openArchive(const CVString& zipPath, const CVString& target, Archive& a, std::string& folder,
                 unz_global_info64& global) {
    std::string zip = native(zipPath);
    folder = native(target);
    if (zip.empty() || folder.empty()) return false;
    a.file = unzOpen64(zip.c_str());
    if (a.file == nullptr || unzGetGlobalInfo64(a.file, &global) != UNZ_OK) return false;
    folder = withSlash(folder);
    if (!makeDirectories(folder.substr(0, folder.size() - 1))) return false;
    // Halves the size after each failed allocation, from 204800 down to 1600 bytes, before giving
    // up.
    for (int size = kCopyBuffer; size >= 1024; size /= 2) {
        try {
            a.buffer.resize(static_cast<size_t>(size));
            break;
        } catch (...) {}
    }
    return !a.buffer.empty();
}

// Writes the current entry below folder and leaves the archive on that same entry; moving on is
// the caller's job.
bool extractCurrent(Archive& a, const std::string& folder, bool removeTmp) {
    char name[257] = {};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(a.file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    std::string entry(name);
    // size_filename is the full stored length, so a name cut to fit the buffer is noticed: 255
    // bytes pass, 256 are refused.
    if (info.size_filename >= sizeof name - 1 || !safeEntryName(entry) || isLinkEntry(info)) return false;
    if (unzOpenCurrentFile(a.file) != UNZ_OK) return false;
    bool ok = true;
    // Makes the parent folders: "a/b/c.txt" creates "a" and "a/b". A folder entry such as "a/b/"
    // is finished by this loop, since its last slash is reached too.
    for (size_t i = 0; i < entry.size() && ok; ++i)
        if (entry[i] == '/') ok = makeDirectories(folder + entry.substr(0, i));
    if (ok && entry.back() != '/') {
        if (removeTmp) ::unlink((folder + "tmp.dat").c_str());
        std::string path = folder + entry;
        // O_NOFOLLOW: a link planted in the target folder is not written through.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
        if (out == nullptr) {
            // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed
            // here.
            if (fd >= 0) ::close(fd);
            ok = false;
        } else {
            for (;;) {
                int n = unzReadCurrentFile(a.file, a.buffer.data(), static_cast<unsigned>(a.buffer.size()));
                if (n == 0) break;
                // The total runs over the whole archive, not one entry. With a limit of 1000,
                // exactly 1000 bytes pass and one more fails before its chunk is written.
                a.unpacked += n > 0 ? n : 0;
                // The test for a read error must stay first: a negative n would turn into a huge
                // size in the fwrite below.
                if (n < 0 || (a.limit >= 0 && a.unpacked > a.limit) || a.cancelled() ||
                    std::fwrite(a.buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
                    ok = false;
                    break;
                }
            }
            ok = std::fclose(out) == 0 && ok;
            if (!ok) ::unlink(path.c_str());
        }
    }
    unzCloseCurrentFile(a.file);
    return ok;
}

}  // namespace

int UnzipAll(const CVString& zipPath, const CVString& target) { return UnzipAll(zipPath, target, -1); }

// Entries extracted before a failure stay in the target. An archive without entries gives 1.
int UnzipAll(const CVString& zipPath, const CVString& target, long long maxBytes, const std::atomic<bool>* cancel) {
    Archive a;
    a.limit = maxBytes;
    a.cancel = cancel;
    std::string folder;
    unz_global_info64 global{};
    if (!openArchive(zipPath, target, a, folder, global)) return 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (a.cancelled() || !extractCurrent(a, folder, true)) return 0;
        // No step after the last entry, where unzGoToNextFile would report the end of the list as
        // an error.
        if (i + 1 < global.number_entry && unzGoToNextFile(a.file) != UNZ_OK) return 0;
    }
    return 1;
}

// Runs without byte limit or cancel flag. The match is on the whole entry name, folders included,
// and the search ends at the first match even if extracting it fails.
int UnzipCfg(const CVString& zipPath, const CVString& target, const CVString&) {
    Archive a;
    std::string folder;
    unz_global_info64 global{};
    if (!openArchive(zipPath, target, a, folder, global)) return 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        char name[257] = {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(a.file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return 0;
        if (std::strstr(name, ".cfg") != nullptr) return extractCurrent(a, folder, false) ? 1 : 0;
        if (i + 1 < global.number_entry && unzGoToNextFile(a.file) != UNZ_OK) return 0;
    }
    return 0;
}

}  // namespace mapengine
