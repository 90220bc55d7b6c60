#pragma once
// The map SDK's entry object. Creating the first manager builds the map
// engine for the process (global object, screen metrics, application paths,
// code pages, the engine root with its data folder "<Caches>/VururMapSdk/",
// the message dispatcher); start registers the engine's two message handlers
// and the application's general delegate; stop halts the engine's timers;
// destroying any manager tears the shared engine down, so every later call
// of the other managers fails until a new manager builds it again.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "map/sdk/map_services.h"
#include "map/sdk/sdk_resources.h"

namespace mapengine {
class CEngineRoot;
}

namespace mapsdk {

class DIZMapManager : public ::DIZMapManager {
public:
    // Builds the engine when none exists.
    DIZMapManager();
    ~DIZMapManager() override;
    DIZMapManager(const DIZMapManager&) = delete;
    DIZMapManager& operator=(const DIZMapManager&) = delete;

    // False without an engine or engine root, or when the message system
    // cannot take the handlers; otherwise the general delegate is set.
    bool start(const std::string& key, std::weak_ptr<DIZGeneralDelegate> generalDelegate) override;
    bool stop() override;
};

// The start-up steps, in the order the first manager runs them.
int StartMapEngine();
// False when the engine could not be built (nothing of it is left then).
bool InitEngineRoot();
// Points the engine at the map service named by the application's string
// table: "MAP_TILE_URL" (the tile address), "MAP_SEARCH_URL" (searches and
// reverse geocoding) and "MAP_RELAY" ("host:port" of the relay every GET
// goes through). A missing or malformed entry leaves the engine's own value.
void ApplyMapServiceSettings(mapengine::CEngineRoot& root);
// Width and height in pixels and dpi of the device's screen, for the engine.
void InitScreenMetrics();
// "<Documents>/" and "<Caches>/" for the engine's path accessors.
void InitAppPaths();
// Destroys the engine the first manager built; nothing without one.
void DestroyMapEngine();

}  // namespace mapsdk
