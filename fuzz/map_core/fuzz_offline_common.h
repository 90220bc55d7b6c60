#pragma once

// What the offline file targets share: the engine's global object and code
// pages, a private folder, and writing the input into a file there.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"

namespace fuzzoffline {

inline bool Ready() {
    static const bool ready = mapengine::CreateMainGlobalMan() != nullptr && mapengine::InitCodePages() == 1;
    return ready;
}

// A new folder of this process's own (mkdtemp: a name picked here in a folder
// every user writes in could be someone else's link), ending with "/".
inline const std::string& Folder(const char* what) {
    static const std::string dir = [what] {
        std::string d = std::string("/tmp/corvane-fuzz-") + what + "-XXXXXX";
        if (!mkdtemp(d.data())) std::abort();
        return d + "/";
    }();
    return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline mapengine::CVString Wide(const std::string& s) { return mapengine::CVString(s.c_str()); }

}  // namespace fuzzoffline
