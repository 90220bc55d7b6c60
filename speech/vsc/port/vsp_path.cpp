/*
 * Builds the paths the library uses and creates the data folder behind relative names.
 * vsp_find_config_file tries a given directory first and falls back to vsp_data_path, which asks
 * vsp_data_dir for the folder and appends the name with vsp_path_join. The override set by
 * vsp_set_data_dir is the state shared between threads, read and written under its mutex. Paths
 * are built in caller buffers of VSP_MAX_PATH bytes, and backslashes become slashes before
 * joining.
 */
#include "speech/vsc/port/vsp_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "speech/vsc/port/vsp_string.h"

namespace {
std::mutex g_data_dir_mutex;
// Guarded by g_data_dir_mutex; never destroyed (the library's threads may
// still look it up while the process exits).
std::string& g_data_dir_override = *new std::string;
}  // namespace

void vsp_set_data_dir(const char* dir) {
    std::lock_guard<std::mutex> lock(g_data_dir_mutex);
    // Null is stored as an empty string, which vsp_data_dir takes to mean that no override is set.
    g_data_dir_override = dir ? dir : "";
}

// Creates each level in turn, since mkdir makes one level at a time. For "/a/b" the search from
// index 1 skips the leading slash, so the calls are for "/a" and then "/a/b". A level that already
// exists is accepted through EEXIST.
static int make_dirs(const std::string& path, mode_t mode) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int vsp_data_dir(char* out) {
    std::string dir;
    {
        // The string is copied out under the lock, so the file system calls below run without
        // holding it.
        std::lock_guard<std::mutex> lock(g_data_dir_mutex);
        dir = g_data_dir_override;
    }
    if (dir.empty()) {
        const char* home = getenv("CORVANE_HOME");
        if (home && *home) {
            dir = home;
        } else {
            const char* user_home = getenv("HOME");
            dir = std::string(user_home && *user_home ? user_home : ".") + "/.local/share/corvane";
        }
        // Appended to the environment and home defaults alone; an override is used exactly as
        // given.
        dir += "/speech";
    }
    // The copy into out has no bound of its own, so this check keeps it within the buffer: 259
    // characters and the terminator are the most that fit.
    if (dir.size() >= VSP_MAX_PATH) return VSP_ERR_OPEN_FILE;
    if (make_dirs(dir, 0700) != 0) return VSP_ERR_OPEN_FILE;
    // The library keeps user ids and logs here: only the owner may look in.
    chmod(dir.c_str(), 0700);
    vsp_strcpy(out, dir.c_str());
    return 0;
}

// An absolute name is copied unchanged and does not cause the data folder to be created. For a
// relative one, out first receives the folder and is then extended in place, so after a failed
// join it still holds the folder.
int vsp_data_path(char* out, const char* name) {
    if (!out || !name) return VSP_ERR_NULL_HANDLE;
    if (vsp_path_is_absolute(name)) {
        if (vsp_strlen(name) >= VSP_MAX_PATH) return VSP_ERR_NO_ENOUGH_BUFFER;
        vsp_strcpy(out, name);
        return 0;
    }
    int ret = vsp_data_dir(out);
    if (ret != 0) return ret;
    if (!vsp_path_join(out, name)) return VSP_ERR_NO_ENOUGH_BUFFER;
    return 0;
}

const char* vsp_get_app_dir() { return nullptr; }
int vsp_mkdir(const char* path, int mode) { return mkdir(path, (mode_t)mode); }
int vsp_access(const char* path, int mode) { return access(path, mode); }
int vsp_rename(const char* from, const char* to) {
    rename(from, to);
    return 0;
}
int vsp_unlink(const char* path) {
    unlink(path);
    return 0;
}

// Tests by opening for reading, so a file that this process may not read counts as absent.
int vsp_file_exists(const char* path) {
    if (!path) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

// Works in place and keeps the length, which lets vsp_path_join go on using a length taken
// earlier.
int vsp_path_normalize(char* path) {
    if (!path) return VSP_ERR_NULL_HANDLE;
    for (char* p = path; *p; ++p)
        if (*p == '\\') *p = '/';
    return 0;
}

// Besides a leading slash or a double backslash, a colon at any position makes a name absolute,
// which covers drive forms such as "C:\x".
int vsp_path_is_absolute(const char* path) {
    if (!path) return 0;
    if (path[0] == '/') return 1;
    if (path[0] == '\\' && path[1] == '\\') return 1;
    return vsp_strchr(path, ':') ? 1 : 0;
}

// Cuts at the last slash, so "a/b" gives "a", "/a" gives an empty string, and a name without a
// slash comes back whole.
char* vsp_path_dir(char* out, const char* path) {
    if (!out || !path) return nullptr;
    vsp_strlcpy(out, path, VSP_MAX_PATH);
    vsp_path_normalize(out);
    char* slash = const_cast<char*>(vsp_strrchr(out, '/'));
    if (slash) *slash = '\0';
    return out;
}

char* vsp_path_join(char* dir, const char* name) {
    if (!dir || !name) return nullptr;
    size_t dl = vsp_strlen(dir), nl = vsp_strlen(name);
    // One byte for a "/" and one for the terminator must fit the path buffer.
    if (dl + nl + 2 > VSP_MAX_PATH) return nullptr;
    vsp_path_normalize(dir);
    // One trailing slash is dropped and one is added below unless name brings its own, so "a/"
    // with "b" and "a" with "/b" both give "a/b".
    if (dl > 0 && dir[dl - 1] == '/') dir[--dl] = '\0';
    char tmp[VSP_MAX_PATH];
    vsp_strlcpy(tmp, name, VSP_MAX_PATH);
    vsp_path_normalize(tmp);
    if (tmp[0] != '/') vsp_strcat(dir, "/");
    vsp_strcat(dir, tmp);
    return dir;
}

int vsp_find_config_file(char* out, const char* name, const char* directory) {
    if (!out || !name) return VSP_ERR_NULL_HANDLE;
    if (directory && directory[0]) {
        // The attempt is made in a separate buffer, so out is not written until the file has been
        // found.
        char candidate[VSP_MAX_PATH];
        vsp_strlcpy(candidate, directory, VSP_MAX_PATH);
        if (vsp_path_join(candidate, name) && vsp_file_exists(candidate)) {
            vsp_strcpy(out, candidate);
            return 0;
        }
    }
    return vsp_data_path(out, name);
}
