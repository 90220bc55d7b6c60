#pragma once
// The answers of the search object as its delegate receives them: places,
// addresses, suggestions, route plans with their rides, walks and steps, and
// bus lines; and the route ends a caller builds as input. Plain value holders:
// a text or list that the answer did not carry is std::nullopt (an empty text
// is a text), an object the answer did not carry is nullptr.
//
// Only the map SDK fills them; the application reads them on the main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/sdk/map_types.h"

struct DIZGeocoderAddressComponent {
    std::string streetNumber;
    std::string streetName;
    std::string district;
    std::string city;
    std::string province;
};

struct DIZCityListInfo {
    std::optional<std::string> city;
    int num = 0;
};

struct DIZPoiInfo {
    std::optional<std::string> name;
    std::optional<std::string> uid;
    std::optional<std::string> address;
    std::optional<std::string> city;
    std::optional<std::string> phone;
    std::optional<std::string> postcode;
    int epoitype = 0;
    DIZCoordinate pt;
};

using DIZPoiInfoList = std::vector<std::shared_ptr<DIZPoiInfo>>;
using DIZCityList = std::vector<std::shared_ptr<DIZCityListInfo>>;

// An address. The screens read the texts as they are, so a part the answer
// did not carry is an empty text here; `strAddr` empty means no address.
struct DIZAddrInfo {
    std::string strAddr;
    DIZCoordinate geoPt;
    DIZGeocoderAddressComponent addressComponent;
    // False for a geocode, which carries no address parts.
    bool hasAddressComponent = false;
    // Places around a reverse-geocoded point.
    std::optional<DIZPoiInfoList> poiList;
};

struct DIZPoiResult {
    int totalPoiNum = 0;
    int currPoiNum = 0;
    int pageNum = 0;
    int pageIndex = 0;
    std::optional<DIZPoiInfoList> poiInfoList;
    std::optional<DIZCityList> cityList;
};

using DIZPoiResultList = std::vector<std::shared_ptr<DIZPoiResult>>;

struct DIZSuggestionResult {
    // Parallel: the n-th city text belongs to the n-th keyword.
    std::optional<std::vector<std::string>> keyList;
    std::optional<std::vector<std::string>> cityList;
};

struct DIZPlanNode {
    std::optional<std::string> name;
    DIZCoordinate pt;
};

// A public-transport ride.
struct DIZLine {
    std::optional<std::string> title;
    std::optional<std::string> tip;
    int distance = 0;
    int type = 0;
    int viaStopsNum = 0;
    std::shared_ptr<DIZPoiInfo> getOnStopPoiInfo;
    std::shared_ptr<DIZPoiInfo> getOffStopPoiInfo;
    // The ride's shape; pointsCount is its number of map points.
    int pointsCount = 0;
    std::vector<DIZMapPoint> points;
};

struct DIZStep {
    DIZCoordinate pt;
    std::optional<std::string> content;
    int degree = 0;
};

// A route's shape is held per part: every part has its own points.
class DIZRoute {
public:
    int distance = 0;
    // 2 the walk of a transit plan, 3 a bus line, 0 a driving or walking route.
    int type = 0;
    std::optional<std::string> tip;
    std::optional<std::vector<std::shared_ptr<DIZStep>>> steps;
    DIZCoordinate startPt;
    DIZCoordinate endPt;

    int pointsCount() const { return static_cast<int>(parts_.size()); }
    // n parts, all empty; n <= 0 changes nothing.
    void setPointsCount(int n);
    // Part i's points; ignored outside 0..pointsCount()-1.
    void setPoints(std::vector<DIZMapPoint> points, int i);
    // Part i's number of points; ignored for a negative count or outside the parts.
    void setPointsNum(int count, int i);
    // Part i's points, or nullptr outside the parts or for a part never set.
    const std::vector<DIZMapPoint>* getPoints(int i) const;
    int getPointsNum(int i) const;

private:
    struct Part {
        std::optional<std::vector<DIZMapPoint>> points;
        int count = 0;
    };
    std::vector<Part> parts_;
};

struct DIZTransitRoutePlan {
    int distance = 0;
    std::optional<std::string> content;
    std::optional<std::vector<std::shared_ptr<DIZLine>>> lines;
    std::optional<std::vector<std::shared_ptr<DIZRoute>>> routes;
    DIZCoordinate startPt;
    DIZCoordinate endPt;
};

struct DIZRoutePlan {
    int distance = 0;
    std::optional<std::vector<std::shared_ptr<DIZRoute>>> routes;
};

struct DIZRouteAddrResult {
    std::optional<DIZPoiInfoList> startPoiList;
    std::optional<DIZPoiInfoList> endPoiList;
    std::optional<DIZCityList> startCityList;
    std::optional<DIZCityList> endCityList;
};

struct DIZPlanResult {
    std::shared_ptr<DIZPlanNode> startNode;
    std::shared_ptr<DIZPlanNode> endNode;
    // Transit answers hold transit plans, driving and walking answers route plans.
    std::optional<std::vector<std::shared_ptr<DIZTransitRoutePlan>>> transitPlans;
    std::optional<std::vector<std::shared_ptr<DIZRoutePlan>>> routePlans;
    std::shared_ptr<DIZRouteAddrResult> routeAddrResult;
};

struct DIZBusLineResult {
    std::optional<std::string> mCompany;
    std::optional<std::string> mBusName;
    std::optional<std::string> mStartTime;
    std::optional<std::string> mEndTime;
    int mIsMonTicket = 0;
    std::shared_ptr<DIZRoute> mBusRoute;
};
