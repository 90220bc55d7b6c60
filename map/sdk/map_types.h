#pragma once
// The map SDK's plain geometry values. A map point has its origin at the
// world's top-left corner with y growing southward; one map point is one
// engine map unit. Conversions live in map/sdk/map_geometry.h.

#include "platform/location/location_manager.h"

using DIZCoordinate = platform::LocationCoordinate;
using CLLocationCoordinate2D = platform::LocationCoordinate;

struct DIZCoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};

struct DIZCoordinateRegion {
    DIZCoordinate center;
    DIZCoordinateSpan span;
};

struct DIZMapPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DIZMapPoint&) const = default;
};

struct DIZMapSize {
    double width = 0;
    double height = 0;
    bool operator==(const DIZMapSize&) const = default;
};

struct DIZMapRect {
    DIZMapPoint origin;
    DIZMapSize size;
    bool operator==(const DIZMapRect&) const = default;
};
