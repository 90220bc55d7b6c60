#pragma once
// The map SDK as the application sees it: map manager, shared map view,
// annotations and the search object with its delegates. The SDK supplies the
// objects through a MapServices provider; while none is installed, the map
// engine counts as not started and the application runs without a map.
//
// Every delegate callback arrives on the main thread. Delegates are held
// weakly. The search keeps ONE delegate for the whole process: the delegate
// set last receives the results of every search object.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/sdk/annotation_view.h"
#include "map/sdk/map_types.h"
#include "map/sdk/search_results.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/value.h"
#include "platform/location/location_manager.h"
#include "platform/ui/view.h"

// The user's position as an annotation. The map view owns one and keeps it
// current while it shows the user's location; `location` is the last fix in
// the map's datum, or nothing before the first. `updating` is true while
// locating is on and no fix is current.
class DIZUserLocation : public DIZAnnotation {
public:
    DIZCoordinate coordinate() const override {
        return location ? location->coordinate : DIZCoordinate{kNoPosition, kNoPosition};
    }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> t) { title_ = std::move(t); }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    void setSubtitle(std::optional<std::string> s) { subtitle_ = std::move(s); }
    bool isUpdating() const { return updating_; }
    void setUpdating(bool u) { updating_ = u; }

    // Latitude and longitude before the first fix.
    static constexpr double kNoPosition = -180;
    std::shared_ptr<const platform::Location> location;

private:
    std::optional<std::string> title_ = std::string("\u6211\u7684\u4f4d\u7f6e");
    std::optional<std::string> subtitle_;
    bool updating_ = false;
};

// The region centred on `center` whose spans cover `latitudinalMeters`
// north-south and `longitudinalMeters` east-west, measured on the earth's
// ellipsoid along the centre's meridian and parallel (0 metres give a zero
// span). Near a pole, where a degree of longitude shrinks to nothing, the
// east-west span is capped at 360 degrees.
DIZCoordinateRegion DIZCoordinateRegionMakeWithDistance(DIZCoordinate center, double latitudinalMeters,
                                                        double longitudinalMeters);

class DIZMapView;

namespace mapsdk {
class DIZOverlay;
class DIZOverlayView;
}  // namespace mapsdk

// Every method is optional; the map view calls each on the main thread.
class DIZMapViewDelegate {
public:
    virtual ~DIZMapViewDelegate() = default;
    virtual void mapViewRegionWillChangeAnimated(DIZMapView&, bool) {}
    virtual void mapViewRegionDidChangeAnimated(DIZMapView&, bool) {}
    // Nothing: the map shows a red pin for the annotation.
    virtual std::shared_ptr<DIZAnnotationView> mapViewViewForAnnotation(DIZMapView&,
                                                                        const std::shared_ptr<DIZAnnotation>&) {
        return nullptr;
    }
    virtual void mapViewDidAddAnnotationViews(DIZMapView&, const std::vector<std::shared_ptr<DIZAnnotationView>>&) {}
    virtual void mapViewDidSelectAnnotationView(DIZMapView&, DIZAnnotationView&) {}
    virtual void mapViewDidDeselectAnnotationView(DIZMapView&, DIZAnnotationView&) {}
    virtual void mapViewWillStartLocatingUser(DIZMapView&) {}
    virtual void mapViewDidStopLocatingUser(DIZMapView&) {}
    virtual void mapViewDidUpdateUserLocation(DIZMapView&, const std::shared_ptr<DIZUserLocation>&) {}
    virtual void mapViewDidFailToLocateUserWithError(DIZMapView&, const platform::LocationError&) {}
    virtual void mapViewAnnotationViewDidChangeDragState(DIZMapView&, DIZAnnotationView&, unsigned /*newState*/,
                                                         unsigned /*oldState*/) {}
    // The callout of this view was tapped (and closed).
    virtual void mapViewAnnotationViewForBubble(DIZMapView&, DIZAnnotationView&) {}
    // Nothing: the overlay is not drawn.
    virtual std::shared_ptr<mapsdk::DIZOverlayView> mapViewViewForOverlay(DIZMapView&,
                                                                          const std::shared_ptr<mapsdk::DIZOverlay>&) {
        return nullptr;
    }
    virtual void mapViewDidAddOverlayViews(DIZMapView&, const std::vector<std::shared_ptr<mapsdk::DIZOverlayView>>&) {}
};

class DIZMapView : public platform::View {
public:
    std::string className() const override { return "DIZMapView"; }
    virtual void setDelegate(std::weak_ptr<DIZMapViewDelegate> delegate) = 0;
    virtual void setShowsUserLocation(bool shows) = 0;
    virtual bool showsUserLocation() const = 0;
    virtual void setCenterCoordinate(DIZCoordinate c) = 0;
    virtual DIZCoordinateRegion region() const = 0;
    virtual DIZCoordinateRegion regionThatFits(const DIZCoordinateRegion& r) const = 0;
    virtual void setRegion(const DIZCoordinateRegion& r) = 0;
    virtual std::vector<std::shared_ptr<DIZAnnotation>> annotations() const = 0;
    virtual void addAnnotation(const std::shared_ptr<DIZAnnotation>& a) = 0;
    virtual void removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) = 0;
    virtual void removeAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as) {
        for (const auto& a : as) removeAnnotation(a);
    }
};

// The search delegate's callbacks; a delegate answers respondsTo(callback)
// false for one it does not take, and the SDK then converts nothing for it.
enum class DIZSearchCallback {
    PoiResult,
    TransitRouteResult,
    DrivingRouteResult,
    WalkingRouteResult,
    AddrResult,
    SuggestionResult,
    BusDetailResult,
};

// Every result object is nullptr when errorCode is not 0 (except a plan
// result with code 4, which carries the route's candidate ends); an address
// with an error is an empty DIZAddrInfo.
class DIZSearchDelegate {
public:
    virtual ~DIZSearchDelegate() = default;
    virtual bool respondsTo(DIZSearchCallback) const { return true; }
    virtual void onGetPoiResult(const std::shared_ptr<DIZPoiResultList>&, int /*searchType*/, int /*errorCode*/) {}
    virtual void onGetTransitRouteResult(const std::shared_ptr<DIZPlanResult>&, int /*errorCode*/) {}
    virtual void onGetDrivingRouteResult(const std::shared_ptr<DIZPlanResult>&, int /*errorCode*/) {}
    virtual void onGetWalkingRouteResult(const std::shared_ptr<DIZPlanResult>&, int /*errorCode*/) {}
    virtual void onGetAddrResult(const DIZAddrInfo&, int /*errorCode*/) {}
    virtual void onGetSuggestionResult(const std::shared_ptr<DIZSuggestionResult>&, int /*errorCode*/) {}
    virtual void onGetBusDetailResult(const std::shared_ptr<DIZBusLineResult>&, int /*errorCode*/) {}
};

class DIZSearch {
public:
    virtual ~DIZSearch() = default;
    // Process-wide: the delegate set last receives every search's results.
    virtual void setDelegate(std::weak_ptr<DIZSearchDelegate> delegate) = 0;
    // True when the request was issued; the answer comes through onGetAddrResult.
    virtual bool reverseGeocode(DIZCoordinate c) = 0;
    virtual bool geocode(const std::string& address, const std::string& city) = 0;
};

class DIZGeneralDelegate {
public:
    virtual ~DIZGeneralDelegate() = default;
    virtual void onGetNetworkState(int /*state*/) {}
};

class DIZMapManager {
public:
    virtual ~DIZMapManager() = default;
    // True when the engine started. The general delegate hears of network
    // conditions (onGetNetworkState) only when the engine reports one, for
    // instance when tile requests start failing; a start alone sends nothing.
    virtual bool start(const std::string& key, std::weak_ptr<DIZGeneralDelegate> generalDelegate) = 0;
    // False when there is no engine to stop.
    virtual bool stop() { return false; }
};

// Makes the SDK's objects. makeMapView yields nothing while the engine's
// state does not exist.
class MapServices {
public:
    virtual ~MapServices() = default;
    virtual std::shared_ptr<DIZMapManager> makeMapManager() = 0;
    virtual std::shared_ptr<DIZMapView> makeMapView() = 0;
    virtual std::shared_ptr<DIZSearch> makeSearch() = 0;

    // The installed provider, or nullptr (no map SDK: the engine never starts).
    static std::shared_ptr<MapServices> current() { return slot(); }
    static void install(std::shared_ptr<MapServices> services) { slot() = std::move(services); }

private:
    // Never destroyed: a provider going at exit would take the engine with it
    // while its threads may still run.
    static std::shared_ptr<MapServices>& slot() {
        static platform::NoDestructor<std::shared_ptr<MapServices>> s;
        return *s;
    }
};
