// The disk tile cache opened over index and data files made of the input's
// bytes, then driven by the rest of them: inserts, finds, removes, reopening
// after a clean close, resets. A tile this run inserted must read back
// with its own bytes whenever it is found; nothing may crash or leak.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "map/engine/core/storage/grid_file_cache.h"
#include "map/engine/runtime/global_man.h"

using namespace mapengine;

namespace {

CVString Wide(const std::string& s) {
    std::vector<unsigned short> u(s.begin(), s.end());
    u.push_back(0);
    return CVString(u.data());
}

std::vector<unsigned char> Bytes(int key, int length) {
    std::vector<unsigned char> b(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) b[static_cast<size_t>(i)] = static_cast<unsigned char>(key * 31 + i * 7);
    return b;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = CreateMainGlobalMan() != nullptr;
    static const std::string dir = [] {
        // A new folder of this process's own (mkdtemp): a name picked here in
        // a folder every user writes in could be someone else's link.
        std::string d = "/tmp/corvane-fuzz-tiles-XXXXXX";
        if (!mkdtemp(d.data())) std::abort();
        return d;
    }();
    if (!ready || size < 4 || size > 1 << 16) return 0;
    // Input: index length (2 bytes), index bytes, data length in blocks of
    // 64 bytes (1 byte), data bytes, then operations.
    const size_t indexLength = std::min<size_t>((data[0] | data[1] << 8) % 4096, size - 2);
    size_t at = 2;
    WriteFile(dir + "/i", data + at, indexLength);
    at += indexLength;
    if (at >= size) return 0;
    const size_t dataLength = std::min<size_t>(static_cast<size_t>(data[at]) * 64, size - at - 1);
    ++at;
    WriteFile(dir + "/d", data + at, dataLength);
    at += dataLength;

    const CVString index = Wide(dir + "/i");
    const CVString file = Wide(dir + "/d");
    const int capacity = 6;
    const int limit = 2048 * 24;
    auto* cache = new CGridDataFileCache();
    cache->Open(index, file, capacity, limit);
    std::map<int, int> mine;  // key number -> length, for tiles this run wrote
    // A bounded number of operations keeps each input quick to run.
    const size_t last = std::min(size, at + 512);
    for (; at + 1 < last; at += 2) {
        const int op = data[at] % 5;
        const int key = data[at + 1] % 16;
        const CVString name = GridKeyString(10, key, key);
        const int length = 1 + (key * 1543 + 11) % 9000;
        if (op == 0) {
            int found = 0;
            if (unsigned char* r = cache->Find(name, found)) {
                EngineFree(r);
                continue;  // the input's own tile: not ours to check
            }
            std::vector<unsigned char> bytes = Bytes(key, length);
            tagGridCacheNode source{};
            source.data = bytes.data();
            source.length = length;
            if (cache->Insert(name, source)) mine[key] = length;
        } else if (op == 1) {
            int found = 0;
            unsigned char* r = cache->Find(name, found);
            if (r == nullptr) continue;
            auto it = mine.find(key);
            if (it != mine.end() && (found != it->second || std::memcmp(r, Bytes(key, it->second).data(), found) != 0))
                std::abort();
            EngineFree(r);
        } else if (op == 2) {
            cache->Remove(name);
            mine.erase(key);
        } else if (op == 3) {
            cache->Close();
            cache->Open(index, file, capacity, limit);
        } else {
            cache->ResetLocked();
            mine.clear();
        }
    }
    delete cache;
    return 0;
}
