#pragma once
// The search object: places, routes, bus lines, suggestions, geocodes and
// reverse geocodes through the engine's one search manager. Each request
// checks its arguments, converts texts (UTF-16 keys, GBK cities and names)
// and coordinates (Mercator metres), and answers whether the request was
// accepted; the answer arrives later on the main thread through the one
// process-wide search delegate. A newer request of any kind supersedes one
// still under way.
//
// Lengths are counted in UTF-16 units. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/sdk/map_services.h"

namespace mapsdk {

class DIZSearch : public ::DIZSearch {
public:
    // Creates the engine's search manager on first use; the page capacity
    // goes back to 10.
    DIZSearch();
    // Clears the process-wide search delegate, whoever set it.
    ~DIZSearch() override;
    DIZSearch(const DIZSearch&) = delete;
    DIZSearch& operator=(const DIZSearch&) = delete;

    void setDelegate(std::weak_ptr<DIZSearchDelegate> delegate) override;
    std::weak_ptr<DIZSearchDelegate> delegate() const { return delegate_; }

    int transitPolicy() const { return transitPolicy_; }
    // 3 to 6; any other value is ignored.
    void setTransitPolicy(int policy);
    int drivingPolicy() const { return drivingPolicy_; }
    // 0 to 2; any other value is ignored.
    void setDrivingPolicy(int policy);
    static int getPageCapacity();
    // 1 to 50; any other value is ignored.
    static void setPageCapacity(int capacity);
    // The capacity the latest place search was sent with; its answer is
    // paged by it even when the capacity changed meanwhile (a new search
    // object resets it to 10).
    static int requestPageCapacity();
    // A new engine has sent no place search: until one is sent, answers are
    // paged by 10 (StartMapEngine calls it, so no capacity of an earlier
    // engine's search outlives it).
    static void forgetSentSearch();

    bool poiSearchInCity(const std::optional<std::string>& city, const std::optional<std::string>& key, int pageIndex);
    bool poiSearchInbounds(const std::optional<std::string>& key, DIZCoordinate leftBottom, DIZCoordinate rightTop,
                           int pageIndex);
    bool poiMultiSearchInbounds(const std::optional<std::vector<std::string>>& keys, DIZCoordinate leftBottom,
                                DIZCoordinate rightTop, int pageIndex);
    bool poiSearchNearBy(const std::optional<std::string>& key, DIZCoordinate center, int radius, int pageIndex);
    bool poiMultiSearchNearBy(const std::optional<std::vector<std::string>>& keys, DIZCoordinate center, int radius,
                              int pageIndex);
    bool transitSearch(const std::optional<std::string>& city, const std::shared_ptr<DIZPlanNode>& start,
                       const std::shared_ptr<DIZPlanNode>& end);
    bool drivingSearch(const std::optional<std::string>& startCity, const std::shared_ptr<DIZPlanNode>& start,
                       const std::optional<std::string>& endCity, const std::shared_ptr<DIZPlanNode>& end);
    bool walkingSearch(const std::optional<std::string>& startCity, const std::shared_ptr<DIZPlanNode>& start,
                       const std::optional<std::string>& endCity, const std::shared_ptr<DIZPlanNode>& end);
    bool reverseGeocode(DIZCoordinate c) override;
    bool geocode(const std::string& address, const std::string& city) override;
    bool suggestionSearch(const std::optional<std::string>& key);
    bool busLineSearch(const std::optional<std::string>& city, const std::optional<std::string>& key);

private:
    std::weak_ptr<DIZSearchDelegate> delegate_;
    int transitPolicy_ = 3;
    int drivingPolicy_ = 0;
};

}  // namespace mapsdk
