#include <algorithm>

#include "map/engine/runtime/projection.h"
#include "map/sdk/map_services.h"

DIZCoordinateRegion DIZCoordinateRegionMakeWithDistance(DIZCoordinate center, double latitudinalMeters,
                                                        double longitudinalMeters) {
    DIZCoordinateRegion out;
    out.center = center;
    const double perLatitude =
        mapengine::GetDistance(center.longitude, center.latitude, center.longitude, center.latitude + 1);
    const double perLongitude = mapengine::GetDistance(0, center.latitude, 1, center.latitude);
    // A zero distance is a zero span even where a degree measures nothing;
    // at a pole a degree of longitude measures nothing and the span is the
    // whole circle.
    out.span.latitudeDelta = latitudinalMeters == 0 ? 0 : latitudinalMeters / perLatitude;
    out.span.longitudeDelta = longitudinalMeters == 0
                                  ? 0
                                  : (perLongitude > 1e-6 ? std::min(360.0, longitudinalMeters / perLongitude) : 360.0);
    return out;
}
