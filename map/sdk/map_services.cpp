/*
 * Backs the application's map interfaces with the SDK's own classes: managers and searches are new
 * objects on each call, while the view comes from DIZMapView::create.
 */
#include "map/sdk/map_services.h"

#include "map/sdk/map_manager.h"
#include "map/sdk/map_view.h"
#include "map/sdk/sdk_map_services.h"
#include "map/sdk/search.h"

namespace mapsdk {

std::shared_ptr<::DIZMapManager> SdkMapServices::makeMapManager() { return std::make_shared<DIZMapManager>(); }

std::shared_ptr<::DIZMapView> SdkMapServices::makeMapView() { return DIZMapView::create(); }

std::shared_ptr<::DIZSearch> SdkMapServices::makeSearch() { return std::make_shared<DIZSearch>(); }

}  // namespace mapsdk
