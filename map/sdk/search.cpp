/*
 * Turns search requests into calls on the engine's one search manager. A request checks its
 * arguments, looks the manager up, converts texts and coordinates, and returns what the manager's
 * call returns; a failed check or an absent manager gives false with nothing sent. Place searches
 * go through SendPaged, which notes the page capacity they were sent with, and route searches
 * share the builders of route ends. The two capacities are process-wide, while the policies belong
 * to one search object. Constructing a search object creates the manager if the engine exists
 * without one; before the engine exists, it creates none.
 */
#include "map/sdk/search.h"

#include <cmath>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/projection.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/search/place_records.h"
#include "map/engine/search/route_records.h"
#include "map/engine/search/search_man.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/notifier.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// These limits are in UTF-16 units, as Length counts them, not in bytes of the UTF-8 input.
constexpr int kMaxKeyUnits = 99;
constexpr int kMaxCityUnits = 16;
constexpr int kMaxNameUnits = 49;
constexpr int kDefaultSuggestionCity = 131;

int g_pageCapacity = 10;
// The capacity the place search under way was sent with: its pages are
// counted by it, whatever the capacity is when the answer arrives.
int g_requestPageCapacity = 10;

// Runs `send` with the current page capacity noted as the request's; the old
// note stays when nothing was sent.
template <class Send>
bool SendPaged(Send send) {
    const int previous = g_requestPageCapacity;
    // With 10 noted and a current capacity of 20, the note is 20 while `send` runs and goes back
    // to 10 if the search is refused, so an earlier search's answer is still paged by 10.
    g_requestPageCapacity = g_pageCapacity;
    const bool sent = send();
    if (!sent) g_requestPageCapacity = previous;
    return sent;
}

// A coordinate the service can be asked about: finite, on the globe.
bool CoordinateUsable(DIZCoordinate c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
           c.longitude >= -180 && c.longitude <= 180;
}

std::vector<unsigned short> Units(const std::string& utf8) {
    // UTF-8 never yields more UTF-16 units than it has bytes (three bytes give one unit, four give
    // two), so this size always suffices, with a zero left at the end.
    std::vector<unsigned short> units(utf8.size() + 1, 0);
    const int consumed = MultiByteToWide(kCodePageUtf8, utf8.c_str(), static_cast<int>(utf8.size()), units.data());
    (void)consumed;
    // The length is found by scanning for the first zero, so a text with a zero inside it is cut
    // there. The result carries no terminator.
    std::size_t n = 0;
    while (n < units.size() && units[n] != 0) ++n;
    units.resize(n);
    return units;
}

// A character outside the basic plane is a surrogate pair and counts as two.
int Length(const std::string& utf8) { return static_cast<int>(Units(utf8).size()); }

CVString KeyText(const std::string& utf8) {
    std::vector<unsigned short> units = Units(utf8);
    // Units drops the terminator and CVString is given no length here, so the zero has to be put
    // back.
    units.push_back(0);
    return CVString(units.data());
}

// A city of at most 16 units: at most 32 GBK bytes and the zero.
struct CityText {
    // Zeroed from the start, so a city that is never filled in reads as an empty text.
    char bytes[33] = {};
};

CityText MakeCity(const std::string& utf8) {
    CityText city;
    std::vector<unsigned short> units = Units(utf8);
    // The conversion is not told the size of its target, so this test is what keeps it inside the
    // array: 17 units could need 34 bytes. A city that is too long comes back empty.
    if (units.size() > static_cast<std::size_t>(kMaxCityUnits)) return city;
    WideToMultiByte(kCodePageGbk, units.data(), static_cast<int>(units.size()), city.bytes);
    return city;
}

void ToMercator(DIZCoordinate c, double& x, double& y) {
    // The projection takes longitude first, the reverse of the usual latitude and longitude order;
    // swapping them would put the point elsewhere without any error.
    double in[2] = {c.longitude, c.latitude};
    double out[2] = {};
    LonLatToMercator(out, in);
    x = out[0];
    y = out[1];
}

CSearchMan* SearchMan() {
    // Looked up for each request rather than kept, so a request uses the manager the engine root
    // holds at that moment.
    CEngineRoot* root = GetEngineRoot();
    return root == nullptr ? nullptr : root->m_pSearchMan;
}

// An absent key fails but an empty one passes, whereas the geocode, suggestion and bus line
// requests refuse an empty text themselves.
bool ValidKey(const std::optional<std::string>& key) { return key && Length(*key) <= kMaxKeyUnits; }

// The keys joined with "$$"; nothing when the rules refuse them.
std::optional<std::string> JoinKeys(const std::optional<std::vector<std::string>>& keys) {
    if (!keys || keys->size() < 2 || keys->size() > 10) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const std::string& key = (*keys)[i];
        // A key containing the separator would read as two keys and no longer agree with the key
        // count sent beside the text.
        if (Length(key) > kMaxKeyUnits || key.find("$$") != std::string::npos) return std::nullopt;
        if (i > 0) joined += "$$";
        joined += key;
    }
    // The separators count too: keys of 49 and 48 units join to 99 and pass, while two keys of 49
    // make 100 and are refused.
    if (Length(joined) >= 100) return std::nullopt;
    return joined;
}

bool PointUsable(const std::shared_ptr<DIZPlanNode>& node) {
    // Both values must be above zero, so a node at (0, 0) counts as having no point. So does one
    // south of the equator or west of Greenwich, which then needs a usable name.
    return node && node->pt.latitude > 0 && node->pt.longitude > 0 && CoordinateUsable(node->pt);
}

bool NameUsable(const std::shared_ptr<DIZPlanNode>& node) {
    if (!node || !node->name) return false;
    const int n = Length(*node->name);
    // A name that is too long counts as no name, so the end can still be sent by its point.
    return n >= 1 && n <= kMaxNameUnits;
}

bool CityUsable(const std::optional<std::string>& city) {
    if (!city) return false;
    const int n = Length(*city);
    return n >= 1 && n <= kMaxCityUnits;
}

// Fills one route end; `useName` says whether its name is sent.
tag_RPNode MakeEnd(const std::shared_ptr<DIZPlanNode>& node, bool useName) {
    tag_RPNode end;
    // Kind 2 stands for an end without a usable point; a point makes it 1, even when a name is
    // sent along with it.
    end.kind = 2;
    if (PointUsable(node)) {
        ToMercator(node->pt, end.x, end.y);
        end.kind = 1;
    }
    // `useName` may be true only if NameUsable accepted the node: the name is dereferenced
    // unchecked, and that 49-unit limit is the only bound on what is written to end.name.
    if (useName) {
        std::vector<unsigned short> units = Units(*node->name);
        WideToMultiByte(kCodePageGbk, units.data(), static_cast<int>(units.size()), end.name);
    }
    return end;
}

}  // namespace

DIZSearch::DIZSearch() {
    CORVANE_ASSERT_MAIN_THREAD();
    CEngineRoot* root = GetEngineRoot();
    if (root != nullptr && root->m_pSearchMan == nullptr) {
        // The manager is stored in the engine root, so it outlives this search object and later
        // ones reuse it. If the allocation fails, the root stays without one and requests return
        // false.
        if (auto* man = EngineNew<CSearchMan>()) {
            root->m_pSearchMan = man;
            man->Init();
        }
    }
    // Only the capacity for coming searches is reset; the noted one stays, so an answer under way
    // keeps its paging.
    g_pageCapacity = 10;
}

DIZSearch::~DIZSearch() {
    CORVANE_ASSERT_MAIN_THREAD();
    delegate_.reset();
    DIZNotifier::setSearchDelegate({});
}

void DIZSearch::setDelegate(std::weak_ptr<DIZSearchDelegate> delegate) {
    // Copied here before the next line moves it; in the other order delegate_ would end up empty.
    delegate_ = delegate;
    DIZNotifier::setSearchDelegate(std::move(delegate));
}

void DIZSearch::setTransitPolicy(int policy) {
    if (policy >= 3 && policy <= 6) transitPolicy_ = policy;
}

void DIZSearch::setDrivingPolicy(int policy) {
    if (policy >= 0 && policy <= 2) drivingPolicy_ = policy;
}

int DIZSearch::getPageCapacity() { return g_pageCapacity; }

int DIZSearch::requestPageCapacity() { return g_requestPageCapacity; }

void DIZSearch::forgetSentSearch() { g_requestPageCapacity = 10; }

void DIZSearch::setPageCapacity(int capacity) {
    if (capacity >= 1 && capacity <= 50) g_pageCapacity = capacity;
}

bool DIZSearch::poiSearchInCity(const std::optional<std::string>& city, const std::optional<std::string>& key,
                                int pageIndex) {
    if (!ValidKey(key) || pageIndex < 0) return false;
    // A city that is too long refuses the search here, while an absent or empty one is sent as
    // null.
    if (city && Length(*city) > kMaxCityUnits) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    const bool withCity = city && !city->empty();
    // The manager gets a pointer into this local, which therefore has to live until the call has
    // returned.
    const CityText text = withCity ? MakeCity(*city) : CityText{};
    return SendPaged([&] {
        return man->PoiSearchInCity(KeyText(*key), -1, pageIndex, g_pageCapacity, withCity ? text.bytes : nullptr);
    });
}

bool DIZSearch::poiSearchInbounds(const std::optional<std::string>& key, DIZCoordinate leftBottom,
                                  DIZCoordinate rightTop, int pageIndex) {
    if (!ValidKey(key) || pageIndex < 0) return false;
    if (!CoordinateUsable(leftBottom) || !CoordinateUsable(rightTop)) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ToMercator(leftBottom, x1, y1);
    ToMercator(rightTop, x2, y2);
    return SendPaged(
        [&] { return man->PoiSearchInBounds(KeyText(*key), x1, y1, x2, y2, -1, pageIndex, g_pageCapacity, nullptr); });
}

bool DIZSearch::poiMultiSearchInbounds(const std::optional<std::vector<std::string>>& keys, DIZCoordinate leftBottom,
                                       DIZCoordinate rightTop, int pageIndex) {
    if (!keys || pageIndex < 0) return false;
    const std::optional<std::string> joined = JoinKeys(keys);
    if (!joined) return false;
    if (!CoordinateUsable(leftBottom) || !CoordinateUsable(rightTop)) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ToMercator(leftBottom, x1, y1);
    ToMercator(rightTop, x2, y2);
    return SendPaged([&] {
        // The number of keys travels with the joined text: "a" and "b" go out as "a$$b" with 2.
        return man->PoiMultiSearchInBounds(KeyText(*joined), static_cast<int>(keys->size()), x1, y1, x2, y2, -1,
                                           pageIndex, g_pageCapacity, nullptr);
    });
}

bool DIZSearch::poiSearchNearBy(const std::optional<std::string>& key, DIZCoordinate center, int radius,
                                int pageIndex) {
    if (!key || radius < 1 || pageIndex < 0 || !ValidKey(key) || !CoordinateUsable(center)) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    double x = 0, y = 0;
    ToMercator(center, x, y);
    // The radius becomes half the side of a square in Mercator metres: 500 around (1000, 2000)
    // searches 500 to 1500 by 1500 to 2500. The corners lie about 1.41 radii away, and a Mercator
    // metre covers less ground away from the equator, about half a metre at latitude 60.
    const double r = radius;
    return SendPaged([&] {
        return man->PoiSearchInBounds(KeyText(*key), x - r, y - r, x + r, y + r, -1, pageIndex, g_pageCapacity,
                                      nullptr);
    });
}

bool DIZSearch::poiMultiSearchNearBy(const std::optional<std::vector<std::string>>& keys, DIZCoordinate center,
                                     int radius, int pageIndex) {
    if (!keys || radius < 1 || pageIndex < 0 || !CoordinateUsable(center)) return false;
    const std::optional<std::string> joined = JoinKeys(keys);
    if (!joined) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    double x = 0, y = 0;
    ToMercator(center, x, y);
    // The same square around the centre as in the search for a single key.
    const double r = radius;
    return SendPaged([&] {
        return man->PoiMultiSearchInBounds(KeyText(*joined), static_cast<int>(keys->size()), x - r, y - r, x + r, y + r,
                                           -1, pageIndex, g_pageCapacity, nullptr);
    });
}

bool DIZSearch::transitSearch(const std::optional<std::string>& city, const std::shared_ptr<DIZPlanNode>& start,
                              const std::shared_ptr<DIZPlanNode>& end) {
    // The city is required even when both ends have points, unlike in driving and walking.
    if (!CityUsable(city)) return false;
    if (!PointUsable(start) && !NameUsable(start)) return false;
    if (!PointUsable(end) && !NameUsable(end)) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    const CityText text = MakeCity(*city);
    // A usable name is sent even when the end also has a point, since the city needed to read it
    // is already known to be there.
    return man->TransitSearch(MakeEnd(start, NameUsable(start)), MakeEnd(end, NameUsable(end)), transitPolicy_, -1,
                              text.bytes);
}

namespace {

// Driving and walking: a name counts only together with its end's city.
struct RouteEnds {
    tag_RPNode start;
    tag_RPNode end;
    // A city stays an empty text unless its end's name is sent.
    CityText startCity;
    CityText endCity;
};

std::optional<RouteEnds> MakeRouteEnds(const std::optional<std::string>& startCity,
                                       const std::shared_ptr<DIZPlanNode>& start,
                                       const std::optional<std::string>& endCity,
                                       const std::shared_ptr<DIZPlanNode>& end) {
    // A name without a usable city is dropped, but the end's point may still carry the request: a
    // start with a point, a name and no city goes by its point alone.
    const bool startNamed = NameUsable(start) && CityUsable(startCity);
    const bool endNamed = NameUsable(end) && CityUsable(endCity);
    if (!PointUsable(start) && !startNamed) return std::nullopt;
    if (!PointUsable(end) && !endNamed) return std::nullopt;
    RouteEnds ends;
    ends.start = MakeEnd(start, startNamed);
    ends.end = MakeEnd(end, endNamed);
    // The optional city can be read here because the flag includes CityUsable, which also
    // guarantees that MakeCity does not return it empty for its length.
    if (startNamed) ends.startCity = MakeCity(*startCity);
    if (endNamed) ends.endCity = MakeCity(*endCity);
    return ends;
}

}  // namespace

bool DIZSearch::drivingSearch(const std::optional<std::string>& startCity, const std::shared_ptr<DIZPlanNode>& start,
                              const std::optional<std::string>& endCity, const std::shared_ptr<DIZPlanNode>& end) {
    const std::optional<RouteEnds> ends = MakeRouteEnds(startCity, start, endCity, end);
    if (!ends) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    // Unused cities go to the manager as empty texts, not as null pointers.
    return man->DrivingSearch(-1, -1, -1, ends->start, ends->end, drivingPolicy_, nullptr, ends->startCity.bytes,
                              ends->endCity.bytes);
}

bool DIZSearch::walkingSearch(const std::optional<std::string>& startCity, const std::shared_ptr<DIZPlanNode>& start,
                              const std::optional<std::string>& endCity, const std::shared_ptr<DIZPlanNode>& end) {
    const std::optional<RouteEnds> ends = MakeRouteEnds(startCity, start, endCity, end);
    if (!ends) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    // Both ends follow the same rules as for driving, but no policy is passed, so setDrivingPolicy
    // has no effect on walking.
    return man->WalkingSearch(-1, -1, -1, ends->start, ends->end, nullptr, ends->startCity.bytes, ends->endCity.bytes);
}

bool DIZSearch::reverseGeocode(DIZCoordinate c) {
    CORVANE_ASSERT_MAIN_THREAD();
    // A position that is not on the globe has no address to ask for.
    if (!CoordinateUsable(c)) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    double x = 0, y = 0;
    ToMercator(c, x, y);
    // This request takes its point in engine units, where the place searches pass the Mercator
    // metres as they are.
    return man->ReverseGeocode(ToEngineUnits(x), ToEngineUnits(y));
}

bool DIZSearch::geocode(const std::string& address, const std::string& city) {
    CORVANE_ASSERT_MAIN_THREAD();
    const int n = Length(address);
    if (n == 0 || n > kMaxKeyUnits) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    // A city too long for the service is left out, not refused.
    const int cityUnits = Length(city);
    // An empty city and one that is too long both become a null city, and the address is searched
    // without it.
    const bool withCity = cityUnits >= 1 && cityUnits <= kMaxCityUnits;
    const CityText text = withCity ? MakeCity(city) : CityText{};
    return man->Geocode(KeyText(address), -1, withCity ? text.bytes : nullptr);
}

bool DIZSearch::suggestionSearch(const std::optional<std::string>& key) {
    if (!key || key->empty() || Length(*key) > kMaxKeyUnits) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    int cityCode = kDefaultSuggestionCity;
    tag_CityRst current;
    // The current city's code is used only if the manager reports one that is not 0; otherwise the
    // default code stays.
    if (man->GetCurrentCity(current) && current.code != 0) cityCode = current.code;
    return man->SuggestionSearch(KeyText(*key), 0, cityCode);
}

bool DIZSearch::busLineSearch(const std::optional<std::string>& city, const std::optional<std::string>& key) {
    if (!city || city->empty() || !key || key->empty()) {
        platform::logDebug("nil");
        return false;
    }
    // With the length checked here, MakeCity cannot drop the city for being too long, so the text
    // it returns holds the caller's city.
    if (Length(*city) > kMaxCityUnits || Length(*key) > kMaxKeyUnits) return false;
    CSearchMan* man = SearchMan();
    if (man == nullptr) return false;
    const CityText text = MakeCity(*city);
    return man->BusLineSearch(-1, KeyText(*key), text.bytes);
}

}  // namespace mapsdk
