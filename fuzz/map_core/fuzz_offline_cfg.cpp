// An offline package's configuration and check list made of the input: the
// configuration is parsed from memory and from a file, the check list from a
// file. Whatever they accept must be what the import can use safely: block
// names of two numbers, digests that fit, sizes that are not negative.

#include <algorithm>
#include <cstring>

#include "fuzz/map_core/fuzz_offline_common.h"
#include "map/engine/core/offline/offline_import.h"

using namespace mapengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzoffline::Ready() || size < 1 || size > 1 << 18) return 0;
    const std::string& dir = fuzzoffline::Folder("cfg");
    // Input: one byte splits it into the configuration and the check list
    // (in blocks of 64 bytes).
    const size_t cfgLength = std::min<size_t>(static_cast<size_t>(data[0]) * 64, size - 1);
    const auto* cfg = reinterpret_cast<const char*>(data + 1);
    COLUpdateRecord record;
    if (ParseOfflineCfg(cfg, static_cast<int>(cfgLength), record) == 1) {
        for (const COLUpdateElement* e : {&record.local, &record.server}) {
            if (e->blockNames.GetSize() < 1) __builtin_trap();
            for (int i = 0; i < e->blockNames.GetSize(); ++i)
                if (!IsOfflineBlockName(e->blockNames[i])) __builtin_trap();
            if (e->ratio < 0 || e->ratio > 10000) __builtin_trap();
        }
    }
    fuzzoffline::WriteFile(dir + "c.cfg", data + 1, cfgLength);
    COLUpdateRecord fromFile;
    ReadOfflineCfg(fuzzoffline::Wide(dir + "c.cfg"), fromFile);

    fuzzoffline::WriteFile(dir + "c.chk", data + 1 + cfgLength, size - 1 - cfgLength);
    CVArray<tag_CheckInfo> checks;
    ReadOfflineChk(fuzzoffline::Wide(dir + "c.chk"), checks);
    for (int i = 0; i < checks.GetSize(); ++i) {
        const tag_CheckInfo& c = checks[i];
        if (c.size < 0 || std::strlen(c.smd5) >= sizeof c.smd5 || std::strlen(c.emd5) >= sizeof c.emd5)
            __builtin_trap();
        CVString folder;
        if (TileBlockFolder(c.name, folder)) {
            for (int k = 0; k < c.name.GetLength(); ++k)
                if (c.name[k] == '/' || c.name[k] == '\\') __builtin_trap();
        }
    }
    return 0;
}
