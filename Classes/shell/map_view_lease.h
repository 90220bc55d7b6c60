#pragma once
// A screen's hold on the application delegate's one map view. While the lease
// is held the screen is the map's delegate and has it in its view. Ending the
// lease, by release() or by the lease going away with its screen on whatever
// path the screen leaves, gives the view back: out of the screen's view if it
// is still there, and the delegate and the user's location back to the
// application delegate, which then hears of the device's position again.
// Main thread only.

#include <memory>

#include "map/sdk/map_services.h"
#include "platform/ui/view.h"

class CorvaneAppDelegate;

class MapViewLease {
public:
    MapViewLease() = default;
    // Takes `map` for `holder` (its delegate from now on), showing the user's
    // location or not; `screenView` is the view the screen puts the map in.
    MapViewLease(const std::shared_ptr<DIZMapView>& map, std::weak_ptr<DIZMapViewDelegate> holder,
                 bool showsUserLocation, std::weak_ptr<CorvaneAppDelegate> owner,
                 std::weak_ptr<platform::View> screenView);
    MapViewLease(const MapViewLease&) = delete;
    MapViewLease& operator=(const MapViewLease&) = delete;
    MapViewLease(MapViewLease&& other) noexcept;
    // Gives back what this lease held, then takes over the other's.
    MapViewLease& operator=(MapViewLease&& other) noexcept;
    ~MapViewLease();

    bool held() const { return held_; }
    // Gives the view back now; later calls do nothing.
    void release();

    // What giving the view back means for the map itself, also for a screen
    // that takes it back for the application delegate as it appears.
    static void handBack(DIZMapView& map, const std::weak_ptr<CorvaneAppDelegate>& owner);

private:
    std::weak_ptr<DIZMapView> map_;
    std::weak_ptr<CorvaneAppDelegate> owner_;
    std::weak_ptr<platform::View> screenView_;
    bool held_ = false;
};
