#pragma once

// Files of the application: whole-file reads, atomic writes, folders, unique
// temporary files and the containment check for paths from outside input.
//
// Everything that writes goes through one seam, FileSystem: the real one calls
// POSIX; FaultyFileSystem (below) makes a chosen operation fail or simulates
// the process dying at that point, so tests can prove that an interrupted
// atomic write leaves either the old or the new file, never a mixture.
//
// Failures are returned as std::error_code (errno values in the generic
// category); nothing here throws.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The operating-system calls an atomic write is made of. Each returns 0 (or a
// descriptor / byte count) on success and -1 with errno set on failure, like
// the POSIX call it stands for.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // A new file named by `pathTemplate` (ending in "XXXXXX", replaced in
    // place until the name is free, as mkstemp does), made with `mode` less
    // what the umask (or the folder's default ACL) takes away, as the kernel
    // makes any new file: the umask is never read or set for it, which no
    // thread could do without racing the others. Returns the open descriptor.
    virtual int makeTemporary(std::string& pathTemplate, mode_t mode);
    // Sets the permission bits of an open file to `mode` exactly.
    virtual int setMode(int fd, mode_t mode);
    // Gives an open file to `owner` and `group` (fchown).
    virtual int setOwner(int fd, uid_t owner, gid_t group);
    virtual ssize_t write(int fd, const void* bytes, size_t count);
    virtual int syncFile(int fd);
    virtual int close(int fd);
    virtual int rename(const std::string& from, const std::string& to);
    // rename that fails with EEXIST when something is at `to` already.
    virtual int renameNoReplace(const std::string& from, const std::string& to);
    // Swaps the entries at `a` and `b` in one step, whatever kind each is
    // (renameat2 with RENAME_EXCHANGE): ENOENT when either is missing, EINVAL
    // or ENOSYS where the file system or the kernel cannot swap entries.
    virtual int renameExchange(const std::string& a, const std::string& b);
    virtual int syncDirectory(const std::string& folder);
    virtual int unlink(const std::string& path);
    virtual int makeDirectory(const std::string& path, mode_t mode);

    // The file system in use: the real one unless a ScopedFileSystem replaced it.
    static FileSystem& current();
};

// Installs `replacement` as FileSystem::current() while it lives.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// The real calls, with faults on demand. Operations are counted from 0 in the
// order they are made (makeTemporary, setOwner when the owner or group
// changes, setMode, each write, syncFile, close, rename, renameExchange or
// renameNoReplace, syncDirectory, unlink, makeDirectory).
//   failAt(n, err): operation n fails with errno `err`; later ones work.
//   crashAt(n): operation n and every later one fail with EIO and do
//     nothing, as if the process had died just before n: no clean-up happens.
//   writeLimit(bytes): writes stop with ENOSPC once `bytes` bytes in total
//     have been written (a short write first, then the error).
//   shortWrites(chunk): each write takes at most `chunk` bytes, as a pipe
//     or a signal may make it, so one file takes several writes.
class FaultyFileSystem : public FileSystem {
public:
    void failAt(int operation, int err = EIO);
    void crashAt(int operation);
    void writeLimit(size_t bytes);
    void shortWrites(size_t chunk);
    void failRenames(int err = EIO);
    int operationCount() const { return count_.load(); }
    bool crashed() const { return crashed_.load(); }

    int makeTemporary(std::string& pathTemplate, mode_t mode) override;
    int setMode(int fd, mode_t mode) override;
    int setOwner(int fd, uid_t owner, gid_t group) override;
    ssize_t write(int fd, const void* bytes, size_t count) override;
    int syncFile(int fd) override;
    int close(int fd) override;
    int rename(const std::string& from, const std::string& to) override;
    int renameNoReplace(const std::string& from, const std::string& to) override;
    int renameExchange(const std::string& a, const std::string& b) override;
    int syncDirectory(const std::string& folder) override;
    int unlink(const std::string& path) override;
    int makeDirectory(const std::string& path, mode_t mode) override;

private:
    // True when this operation must fail; sets errno.
    bool fault();
    // fault(), or a rename while renames are made to fail; sets errno.
    bool renameFails();

    std::atomic<int> count_{0};
    std::atomic<int> failAt_{-1};
    std::atomic<int> failErrno_{EIO};
    std::atomic<int> crashAt_{-1};
    std::atomic<bool> crashed_{false};
    std::atomic<bool> failRenames_{false};
    std::atomic<int> renameErrno_{EIO};
    std::atomic<size_t> writeLimit_{SIZE_MAX};
    std::atomic<size_t> written_{0};
    std::atomic<size_t> chunk_{SIZE_MAX};
};

// Writes `bytes` to `path` so that a crash at any moment leaves either the old
// file or the complete new one: a temporary file made in the same folder,
// every byte written, the file synced and closed, renamed over `path`, the
// folder synced. The folder must exist. On failure before the rename the
// temporary file is removed and the old file is untouched. When only the
// final folder sync fails, the new file is in place but its rename may not
// survive a power cut: that is reported as an error too.
//
// Whose file it is decides what the new file may take the place of, what
// mode it gets and whose it is. The application's own files take the place
// of whatever is there and get `mode` (0600 by default) less what the umask
// takes away, whatever mode the old file had: a private file stays private,
// and the umask can only take bits away. A file the user names (a snapshot)
// takes only the place of a regular file or of nothing: a FIFO, a symbolic
// link, a device or a folder there is left as it is and the write fails with
// file_exists, before anything is written or, for one that turns up
// meanwhile, at the rename (the two entries are swapped, what came out is
// looked at, and anything but a regular file is swapped back; an empty place
// is taken only while it still is). What the swap back takes out is removed
// only when it is the file this write made: should another writer have put
// its own file in the place meanwhile (and been told it is written), that
// file goes back in its place and what the first swap took out stays under
// the temporary name. A new file of the user's gets `mode` less the umask. A
// regular file replaced keeps its own permission bits, and its owner and
// group where the writer may set them, as when a tool rewrites a file in
// place: a writer that is not root may not give a file away and keeps it as
// its own (with the group, where it belongs to it), and only root failing to
// give it back is an error. The temporary file is never more open than the
// file it becomes: one that replaces a user's file is its writer's alone
// until it has that file's owner and group, and only then gets its mode.
// Where the file system cannot swap entries (renameat2 answers EINVAL or
// ENOSYS), the place is looked at just before the rename instead, and what is
// put there between that look and the rename is replaced.
enum class Replacing { Anything, RegularFileOnly };
std::error_code writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                                    Replacing replacing = Replacing::Anything);
// What is at `path` when something is there that is no regular file, in
// words that follow "...: " ("it is a FIFO, not a regular file", "it is a
// symbolic link, not a regular file", "it is a folder"); a symbolic link is
// not followed. Nothing for a regular file or for nothing there.
std::string notRegularFile(const std::string& path);
// Removes what atomic writes of `path` left behind when their process died
// mid-write: files named ".<name>.tmp-<pid>-<start>-XXXXXX" in the file's own
// folder whose writer (the process with that pid and start time) no longer
// runs, so no writer of this process and no live writer of another loses its
// file, whatever the file's (coarse) time stamp says. Files of the older
// naming ".<name>.tmp-XXXXXX" go when last changed before this process
// started. Nothing else is touched: a name whose pid or start is not a number
// as a writer writes it (out of range, signed, with leading zeros or empty) is
// not a leftover. It never throws, so no write fails for what lies beside its
// file. Returns how many went. writeFileAtomically calls it once per path and
// process; stores call it when they open.
size_t removeStaleTemporaries(const std::string& path);

// The mkstemp template for a temporary file beside `path` that
// removeStaleTemporaries recognises and credits to this process:
// "<folder>/.<name>.tmp-<pid>-<start>-XXXXXX".
std::string temporaryTemplateFor(const std::string& path);

// The whole content of a regular file, or nothing (with `error` set when
// given). The one way to read a file that a setting, an option or another
// outside hand names: it never waits (a FIFO or a device is refused at once,
// is_a_directory for a folder, invalid_argument for anything else that is no
// regular file) and reads no more than `maxBytes` (file_too_large past it).
std::optional<std::string> readFile(const std::string& path, std::error_code* error = nullptr,
                                    std::uint64_t maxBytes = UINT64_MAX);
// Why readFile refused `path` with `error`, in words that follow "...: " in
// a refusal ("it is a folder", "it is a FIFO, not a regular file", "there is
// no such file", "it is larger than 16 MiB", ...).
std::string readFileProblem(const std::string& path, std::error_code error, std::uint64_t maxBytes = UINT64_MAX);

// Whether a new file can be made in `folder`, tried with one (made and
// removed at once), since permission bits alone do not tell: nothing, or the
// error (no_such_file_or_directory for a folder that takes no new files, such
// as /proc).
std::error_code tryNewFileIn(const std::string& folder);

// Why `path` cannot take appended lines (a log a setting names), in words
// that follow "... cannot be written: ", or nothing. Makes nothing: a file
// that is there is opened for writing and written no bytes (a file of the
// kernel's that takes none refuses then); one that is not needs a folder that
// takes new files.
std::string appendProblem(const std::string& path);

// Size in bytes of a regular file, or nothing when it does not exist or is not one.
std::optional<uint64_t> fileSize(const std::string& path);

bool fileExists(const std::string& path);  // any kind of entry (a dangling symlink counts)
bool isDirectory(const std::string& path);

// Creates `path` and every missing parent with `mode`. An existing folder is success.
std::error_code createDirectories(const std::string& path, mode_t mode = 0700);

// Removes a file, a symlink (not its target) or a folder with everything in it.
// A missing item is reported as no_such_file_or_directory.
std::error_code removeItem(const std::string& path);

// Renames `from` to `to`; fails with file_exists when `to` already exists.
std::error_code moveItem(const std::string& from, const std::string& to);

// Renames a file that cannot be used to the first free "<path>.corrupt",
// "<path>.corrupt-2", ... so that it is neither lost nor overwritten by the
// next write. Returns the new path, or "" when it could not be moved.
std::string moveAside(const std::string& path);

// Names of the entries of a folder (no "." or ".."), sorted; nothing when it
// cannot be read.
std::optional<std::vector<std::string>> listDirectory(const std::string& folder, std::error_code* error = nullptr);

// Creates a new empty file "<folder>/<prefix>XXXXXX" as mkstemp does (mode 0600),
// and returns its path (the file is closed). `prefix` must not contain "/".
std::optional<std::string> createTemporaryFile(const std::string& folder, std::string_view prefix = "tmp",
                                               std::error_code* error = nullptr);

// What a walk through a path's symbolic links asks of each link it meets,
// before it follows it: `link` is the link's path and `folder` the folder
// holding it, both absolute with every link above them already followed. A
// reason stops the walk; nothing lets it go on.
using LinkCheck = std::function<std::optional<std::string>(const std::string& link, const std::string& folder)>;

// The components of `path` ("/" first, then one name each) made absolute,
// with "." and ".." applied and every symbolic link replaced by its target,
// as the kernel walks it; components that do not exist are taken as they
// are, and a dangling link counts as a link. Each link met is given to
// `check`, when there is one, before it is followed. Empty when the walk
// cannot be made (a loop of links, a link that cannot be read, no working
// folder for a relative path) or when `check` stopped it, its reason then in
// `stopped` (when given). The one resolver of a path through its links.
std::vector<std::string> resolvedComponents(const std::string& path, const LinkCheck& check = nullptr,
                                            std::string* stopped = nullptr);

// True when `path` lies strictly inside `folder`. A relative `path` is taken
// relative to `folder`. ".." and "." are resolved lexically and symlinks are
// followed as far as the path exists, so neither "a/../../x" nor a link that
// points out of the folder passes. Empty paths and paths holding a NUL byte
// are never inside.
bool isInside(const std::string& folder, const std::string& path);

// `folder` joined with the outside-supplied relative `name`, when the result
// stays inside `folder` (isInside); nothing otherwise.
std::optional<std::string> resolveInside(const std::string& folder, const std::string& name);

// The entries of a colon-separated path list (as in an environment setting),
// in order; empty entries are dropped.
std::vector<std::string> splitPathList(std::string_view list);

}  // namespace platform
