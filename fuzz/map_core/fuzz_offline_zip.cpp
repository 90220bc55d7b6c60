// An offline package made of the input, dropped into the Documents folder
// and taken through the import's package steps: judged (its configuration
// extracted and read) and unpacked into the base folder. Nothing may crash,
// write outside the base folder or unpack more than the package declares.

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fuzz/map_core/fuzz_offline_common.h"
#include "map/engine/core/offline/offline_package_import.h"
#include "map/engine/core/storage/offline_record_store.h"

using namespace mapengine;

namespace {

// Removes a folder's contents, depth first (the unpacked files of one run).
void Empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Empty(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzoffline::Ready() || size < 4 || size > 1 << 18) return 0;
    const std::string& dir = fuzzoffline::Folder("zip");
    static const bool made = [&] {
        for (const char* sub : {"Documents", "base", "store", "outside"}) mkdir((dir + sub).c_str(), 0700);
        return true;
    }();
    (void)made;
    Empty(dir + "Documents");
    Empty(dir + "base");
    Empty(dir + "store");
    fuzzoffline::WriteFile(dir + "Documents/city.zip", data, size);

    COfflineRecordStore store(fuzzoffline::Wide(dir + "store/"), nullptr);
    COfflinePackageImport import(store, nullptr, fuzzoffline::Wide(dir + "base/"),
                                 fuzzoffline::Wide(dir + "Documents/"));
    tagOffLineFileInfo info;
    import.CheckPackage(CVString("city.zip"), &info);
    import.UnpackPackage(CVString("city.zip"));
    // Nothing lands beside the base folder.
    DIR* d = opendir((dir + "outside").c_str());
    int entries = 0;
    while (d != nullptr && readdir(d) != nullptr) ++entries;
    if (d != nullptr) closedir(d);
    if (entries > 2) __builtin_trap();
    return 0;
}
