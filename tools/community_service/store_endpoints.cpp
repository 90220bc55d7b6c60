// The application store's lookup, which the more menu's version check asks:
// an outside service of its own, answered here so that a local run has one.
// It is reached at "/lookup" (the overlay names this service as STORE_HOST)
// and reports the fixtures' "store" version as the lookup's only result.

#include "tools/community_service/service_internals.h"

namespace community {

void CommunityService::Impl::addStoreEndpoints() {
    add("URL_lookup", Gate::None, [](Impl& s, const RecordedRequest&, cJSON*) {
        Json out(cJSON_CreateObject());
        cJSON* results = cJSON_AddArrayToObject(out.get(), "results");
        const cJSON* store = s.section("store");
        if (const cJSON* version = get(store, "version")) {
            cJSON* entry = cJSON_CreateObject();
            cJSON_AddItemToObject(entry, "version", cJSON_Duplicate(version, true));
            cJSON_AddItemToArray(results, entry);
        }
        cJSON_AddNumberToObject(out.get(), "resultCount", cJSON_GetArraySize(results));
        return out;
    });
}

}  // namespace community
