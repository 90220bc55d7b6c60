// The offline record store started over a city file, a version file and a
// log file made of the input, then driven as the download manager drives it:
// finding, queueing, taking the next city, progress, removal, the block
// counts and a merge of what it read. Nothing may crash or leak, and what it
// saves must read back.

#include <algorithm>

#include "fuzz/map_core/fuzz_offline_common.h"
#include "map/engine/core/storage/offline_record_store.h"

using namespace mapengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzoffline::Ready() || size < 2 || size > 1 << 18) return 0;
    const std::string& dir = fuzzoffline::Folder("store");
    // Input: the split of the version and log files (one byte each, in
    // blocks of 16), then the version file, the log file, and the city file.
    const size_t versionLength = std::min<size_t>(static_cast<size_t>(data[0]) * 16, size - 2);
    const size_t logLength = std::min<size_t>(static_cast<size_t>(data[1]) * 16, size - 2 - versionLength);
    size_t at = 2;
    fuzzoffline::WriteFile(dir + COfflineRecordStore::kVersionFile, data + at, versionLength);
    at += versionLength;
    fuzzoffline::WriteFile(dir + COfflineRecordStore::kWifilogFile, data + at, logLength);
    at += logLength;
    fuzzoffline::WriteFile(dir + COfflineRecordStore::kUpdateFile, data + at, size - at);
    for (const char* f :
         {COfflineRecordStore::kVersionFile, COfflineRecordStore::kWifilogFile, COfflineRecordStore::kUpdateFile})
        std::remove((dir + f + ".bad").c_str());

    int posted = 0;
    {
        COfflineRecordStore store(fuzzoffline::Wide(dir), [&posted](int, unsigned, int, int) { ++posted; });
        CVArray<COLUpdateRecord>* cities = nullptr;
        store.Command(COfflineRecordStore::kCityList, nullptr, &cities);
        CVArray<COLUpdateRecord> copy;
        for (int i = 0; cities != nullptr && i < cities->GetSize() && i < 64; ++i) copy.Add((*cities)[i]);
        for (int i = 0; i < copy.GetSize(); ++i) {
            COLUpdateRecord r = copy[i];
            COLUpdateRecord* found = nullptr;
            store.Command(COfflineRecordStore::kFind, &r, &found);
            for (int b = 0; b < r.local.blockNames.GetSize(); ++b) {
                if (!IsOfflineBlockName(r.local.blockNames[b])) __builtin_trap();
                store.Command(COfflineRecordStore::kBlockUsers, &r.local.blockNames[b], nullptr);
            }
            int id = r.local.id;
            store.Command(COfflineRecordStore::kQueue, &id, nullptr);
            COLUpdateRecord next;
            next.local.id = -1;
            store.Command(COfflineRecordStore::kNext, &next, nullptr);
            r.local.ratio = 10000;
            r.local.state = COLUpdateElement::kFinished;
            store.Command(COfflineRecordStore::kProgress, &r, nullptr);
            if (i % 2 == 1) store.Command(COfflineRecordStore::kRemove, &id, nullptr);
        }
        store.Command(COfflineRecordStore::kMerge, &copy, nullptr);
        COLUpdateRecord removed;
        while (store.Command(COfflineRecordStore::kNextRemoved, &removed, nullptr) == 1) {}
        COLVersionRecord version;
        store.Command(COfflineRecordStore::kGetVersion, &version, nullptr);
    }
    // What the store saved on its way out reads back without damage.
    COfflineRecordStore again(fuzzoffline::Wide(dir), nullptr);
    if (!again.LoadError().empty()) __builtin_trap();
    return 0;
}
