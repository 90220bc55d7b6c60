/*
 * Moves one shared map view between a screen and the application delegate. A single flag records
 * whether a return is owed: the constructor sets it for a non-null map, a move carries it over,
 * and release() clears it. The links are weak, so a lease keeps neither map, screen nor delegate
 * alive.
 */
#include "Classes/shell/map_view_lease.h"

#include <utility>

#include "Classes/shell/app_delegate.h"
#include "platform/foundation/main_thread_check.h"

MapViewLease::MapViewLease(const std::shared_ptr<DIZMapView>& map, std::weak_ptr<DIZMapViewDelegate> holder,
                           bool showsUserLocation, std::weak_ptr<CorvaneAppDelegate> owner,
                           std::weak_ptr<platform::View> screenView)
    : map_(map), owner_(std::move(owner)), screenView_(std::move(screenView)), held_(map != nullptr) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!map) return;
    map->setDelegate(std::move(holder));
    map->setShowsUserLocation(showsUserLocation);
}

// Clearing the source's flag matters: its destructor still runs, and would otherwise take the map
// from the new lease.
MapViewLease::MapViewLease(MapViewLease&& other) noexcept
    : map_(std::move(other.map_)),
      owner_(std::move(other.owner_)),
      screenView_(std::move(other.screenView_)),
      held_(std::exchange(other.held_, false)) {
    CORVANE_ASSERT_MAIN_THREAD();
}

MapViewLease& MapViewLease::operator=(MapViewLease&& other) noexcept {
    if (this == &other) return *this;
    // Must come before the assignments, since it works on the members they overwrite.
    release();
    map_ = std::move(other.map_);
    owner_ = std::move(other.owner_);
    screenView_ = std::move(other.screenView_);
    held_ = std::exchange(other.held_, false);
    return *this;
}

MapViewLease::~MapViewLease() {
    CORVANE_ASSERT_MAIN_THREAD();
    release();
}

void MapViewLease::release() {
    if (!std::exchange(held_, false)) return;
    auto map = map_.lock();
    if (!map) return;
    auto screen = screenView_.lock();
    // A map that has since moved into another view stays there.
    if (screen && map->superview() == screen) map->removeFromSuperview();
    handBack(*map, owner_);
}

void MapViewLease::handBack(DIZMapView& map, const std::weak_ptr<CorvaneAppDelegate>& owner) {
    // With the owner gone this sets an empty delegate.
    map.setDelegate(std::weak_ptr<DIZMapViewDelegate>(owner.lock()));
    map.setShowsUserLocation(true);
}
