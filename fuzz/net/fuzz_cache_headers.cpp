// A cache's headers file may be damaged or replaced on disk: whatever it
// holds, reading it back and deciding whether the entry is current gives an
// answer, never a crash.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "net/download_cache.h"

namespace {

struct Setup {
    std::shared_ptr<NetDownloadCache> cache = std::make_shared<NetDownloadCache>();
    NetHTTPRequestPtr request;
    std::string headersPath, dataPath;
    platform::URL url = *platform::URL::parse("http://127.0.0.1:9/shops/list.json?page=1");

    Setup() {
        char folder[] = "/tmp/fuzz_cache_headers.XXXXXX";
        if (!mkdtemp(folder)) abort();
        cache->setStoragePath(folder);
        request = NetHTTPRequest::requestWithURL(url, cache, 0);
        request->setCacheStoragePolicy(NetCachePermanentlyCacheStoragePolicy);
        headersPath = cache->pathToStoreCachedResponseHeadersForRequest(*request);
        dataPath = cache->pathToStoreCachedResponseDataForRequest(*request);
        std::ofstream(dataPath) << "{}";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup s;
    std::ofstream(s.headersPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (auto headers = s.cache->cachedResponseHeadersForURL(s.url)) {
        volatile std::size_t total = 0;
        for (const auto& [name, value] : *headers) total = total + name.size() + value.size();
    }
    s.cache->isCachedDataCurrentForRequest(*s.request);
    s.cache->canUseCachedDataForRequest(*s.request);
    return 0;
}
