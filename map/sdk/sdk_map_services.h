#pragma once
// The map SDK as the application's MapServices provider: the real map
// manager, map view and search object. The application installs it at
// launch (MapServices::install); the map view yields nothing until a
// manager has built the engine.

#include <memory>

#include "map/sdk/map_services.h"

namespace mapsdk {

class SdkMapServices : public MapServices {
public:
    std::shared_ptr<::DIZMapManager> makeMapManager() override;
    std::shared_ptr<::DIZMapView> makeMapView() override;
    std::shared_ptr<::DIZSearch> makeSearch() override;
};

}  // namespace mapsdk
