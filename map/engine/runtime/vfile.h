#pragma once

// The engine's file object, path functions, device queries and zip
// extraction. Paths are UTF-16 engine strings; they reach the file system as
// UTF-8 (engine paths are ASCII, so this is the same bytes for them).

#include <atomic>
#include <cstdio>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

// Open flags: low bits 1 read ("rb"); 2 or 4 update an existing file
// ("r+b"); anything else, and 2 or 4 with kFileCreate, create or truncate.
enum : unsigned {
    kFileRead = 1,
    kFileUpdate = 2,
    kFileUpdateAlt = 4,
    kFileCreate = 0x1000,
};

class CVFile {
public:
    CVFile() = default;
    virtual ~CVFile();
    CVFile(const CVFile&) = delete;
    CVFile& operator=(const CVFile&) = delete;

    // Opens the path (closing a file this object already holds); 1 or 0.
    int Open(const CVString& path, unsigned flags);
    bool IsOpened() const { return m_pFile != nullptr; }
    // Closes the file; the handle is dropped whatever the close reports.
    void Close();
    int Read(void* buffer, int n);
    int Write(const void* buffer, int n);
    void Flush();
    // Flushes and makes the written data durable (fdatasync); 1 or 0.
    int Sync();
    // origin 0 start, 1 current, 2 end; the new position (0 without file).
    int Seek(int offset, int origin);
    int GetPosition() const;
    void SeekToBegin();
    int SeekToEnd();
    int GetLength() const;

    // Copies from -> to (creating the target's folders), then removes from.
    static int Rename(const CVString& from, const CVString& to);
    static int Remove(const CVString& path);
    // Creates the folder with its missing parents (mode 0755).
    static int CreateDirectory(const CVString& path);
    static int IsDirectoryExist(const CVString& path);
    // Lists the names in the folder that do not start with "." and contain
    // the extension pattern; backslashes in dir become "/".
    static int FindFiles(CVString& dir, const CVString& extension, CVArray<CVString>& out);

private:
    std::FILE* m_pFile = nullptr;
};

// Path text for the file system (UTF-8, at most 511 bytes); empty when the
// path does not fit.
bool PathToNative(const CVString& path, char (&out)[512]);

// Screen metrics, recorded at start-up by the map SDK.
struct tagScreenInfo {
    int width;
    int height;
    int dpiX;
    int dpiY;
};
void SetScreenMetrics(int width, int height, int dpiX, int dpiY);
int GetScreenInfo(tagScreenInfo* out);

// The stable device identifier kept in the application home.
void GetDeviceId(CVString& out);
// A fixed 15-digit placeholder device number.
void GetImei(CVString& out);

struct tagDiskSpaceInfo {
    long long total;
    double free;
};
int GetDiskSpace(long long* total, double* free);
int GetDiskSpaceInfo(tagDiskSpaceInfo* out);

struct tagZipPackageInfo {
    CVString name;
    int size;
};
// The zip packages in the documents folder (the module path's folder).
int FindZipPackages(int unused, CVArray<tagZipPackageInfo>& out);

// Extracts every entry below target; 1 when all were extracted. Entries with
// absolute names, ".." components or links are refused (result 0).
int UnzipAll(const CVString& zipPath, const CVString& target);
// The same, failing (0) as soon as the bytes actually unpacked pass maxBytes
// or cancel (when given) is set; the entry being written then is removed.
// Declared sizes are not trusted. Cancel is read between chunks of 200 KiB.
int UnzipAll(const CVString& zipPath, const CVString& target, long long maxBytes,
             const std::atomic<bool>* cancel = nullptr);
// Extracts the first entry whose name contains ".cfg".
int UnzipCfg(const CVString& zipPath, const CVString& target, const CVString& unused);

}  // namespace mapengine
