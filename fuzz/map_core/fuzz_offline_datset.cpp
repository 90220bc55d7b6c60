// The data-set version list started over a "VerDatset.dat" made of the
// input's first part, then given the rest as the service's list, marked and
// saved; what it saved must read back.

#include <algorithm>

#include "fuzz/map_core/fuzz_offline_common.h"
#include "map/engine/core/storage/offline_ver_datset.h"

using namespace mapengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzoffline::Ready() || size < 1 || size > 1 << 18) return 0;
    const std::string& dir = fuzzoffline::Folder("datset");
    const size_t fileLength = std::min<size_t>(static_cast<size_t>(data[0]) * 32, size - 1);
    fuzzoffline::WriteFile(dir + "VerDatset.dat", data + 1, fileLength);
    std::remove((dir + "VerDatset.dat.bad").c_str());
    {
        CVerDatset list(fuzzoffline::Wide(dir));
        const auto* text = reinterpret_cast<const char*>(data + 1 + fileLength);
        list.ParseServerList(text, static_cast<int>(size - 1 - fileLength));
        for (const char* name : {"OfflineSearch.dat", "OfflineHotcity.dat", "CMRequire.dat"})
            list.MarkUpdated(CVString(name));
        list.Save();
    }
    CVerDatset again(fuzzoffline::Wide(dir));
    if (again.LoadResult() != 0) __builtin_trap();
    return 0;
}
