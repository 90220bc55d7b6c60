// The search overlays: the converters from search results to geometry
// elements (numbering, kinds, styles, joins, selections, and results that
// break the usual relations), the overlay layer's sets and hit tests, the
// geometry display's style tables and placements, the POI background
// layer's blocks and hit test, and the location layer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "map/engine/core/tiles/bkg_layer.h"
#include "map/engine/core/tiles/data_disp.h"
#include "map/engine/core/tiles/geo_builders.h"
#include "map/engine/core/location/loc_layer.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/core/tiles/vector_layer.h"
#include "map/engine/search/search_man.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

// Map state: level 18 (one unit per pixel), a 320 x 480 screen.
void SetView(int cx, int cy, int level = 18, int width = 320, int height = 480) {
    tagMapViewStatus& st = GetMapViewStatus();
    st = tagMapViewStatus();
    st.level = level;
    st.unitsPerPixel = UnitsPerPixelOfLevel(level);
    st.centre = CVPoint(cx, cy);
    st.screenSize = CVSize(width, height);
    st.screenRect = CVRect(0, 0, width, height);
    // The derived values come after the plain fields they depend on. The grid has two tiles more
    // than the screen holds whole: 320 x 480 gives 3 x 3, and 512 x 256 gives 4 x 3.
    UpdateStatus(st, width / 256 + 2, height / 256 + 2);
    UpdateGridOffset(st);
}

// Points of search records are in hundredths of map units.
CComplexPt At(int x, int y) { return CComplexPt(x * 100, y * 100); }

// Builds a one-part line from points that are already in hundredths of map units, unlike At, which
// scales its arguments.
CComplexPt Line(std::initializer_list<_VPoint> points) {
    CComplexPt g;
    g.m_nType = CComplexPt::kLine;
    CVPointArray part;
    bool first = true;
    for (const _VPoint& p : points) {
        part.Add(p);
        // The bounds start as the first point itself. Growing them from their default corners
        // instead could pull the origin into every line's bounds.
        if (first) g.m_bound.first = g.m_bound.second = p;
        first = false;
        GrowMbr(g.m_bound, p);
    }
    g.AddPart(&part);
    return g;
}

// Position arguments are whole map units and are scaled by At. At most one byte less than each
// field's size is copied, so a long name cannot overwrite the last byte.
tag_PoiInfo Poi(const char* name, const char* uid, int kind, int x, int y) {
    tag_PoiInfo p;
    std::strncpy(p.name, name, sizeof p.name - 1);
    std::strncpy(p.uid, uid, sizeof p.uid - 1);
    p.kind = kind;
    p.point = At(x, y);
    return p;
}

// Collects the styles in array order, which lets a single comparison check the number of elements,
// their order and their styles.
std::vector<int> Styles(const tagElementSet& set) {
    std::vector<int> out;
    for (int i = 0; i < set.elements.GetSize(); ++i) out.push_back(set.elements[i].attr.styleId);
    return out;
}

std::vector<int> Indexes(const tagElementSet& set) {
    std::vector<int> out;
    for (int i = 0; i < set.elements.GetSize(); ++i) out.push_back(set.elements[i].attr.index);
    return out;
}

class OverlayTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        man = EngineNew<CSearchMan>();
        SetView(100000, 200000);
    }
    void TearDown() override {
        // The manager keeps pointers to the route, transit and bus line records and does not own
        // them. They belong to the fixture or to the body of a test, so the pointers are dropped
        // before the manager goes away.
        for (int type : {SRT_TRANSIT, SRT_DRIVING, SRT_WALKING, SRT_BUS_LINE, SRT_REVERSE_GEOCODE, SRT_POI_DETAIL})
            man->SetResult(nullptr, type);
        EngineDeleteArray(man);
        EngineTest::TearDown();
    }
    void SetPois(std::vector<tag_PoiInfo> pois, std::vector<tag_PoiInfo> centre = {}) {
        tag_PoiListRst list;
        for (const tag_PoiInfo& p : pois) list.pois.Add(p);
        for (const tag_PoiInfo& p : centre) list.centerPois.Add(p);
        // The count is one more than the number of records added. The expected elements follow the
        // size of the array, so a converter that looped up to the count would read past its end.
        list.count = static_cast<int>(pois.size()) + 1;
        // The list is a local variable, so the manager must keep its own copy of this kind of
        // result, unlike the route records, which it reads in place.
        man->SetResult(&list, SRT_POI_IN_CITY);
    }
    // Two rides (the second a subway) and three changes.
    void SetTransit(int changes = 3) {
        auto plan = std::make_unique<tag_BusRoute>();
        CRecordArray<tag_BusLine> rides;
        for (int j = 0; j < 2; ++j) {
            tag_BusLine ride;
            ride.lineType = j == 1 ? 1 : 0;
            // Ride 0 runs from 0 to 500 and ride 1 from 1000 to 1500. They do not touch; the walks
            // of the changes lie between them.
            ride.geometry = Line({{j * 1000, 0}, {j * 1000 + 500, 0}});
            rides.Add(ride);
        }
        CRecordArray<tag_BusTransStop> stops;
        for (int j = 0; j < changes; ++j) {
            tag_BusTransStop c;
            // Numbered ids show which change an element was made from. Change j is where ride j is
            // boarded and ride j - 1 is left, so two rides need three changes: one before, one
            // between and one after.
            std::snprintf(c.getOnUid, sizeof c.getOnUid, "on%d", j);
            std::snprintf(c.getOffUid, sizeof c.getOffUid, "off%d", j);
            c.getOnPoint = At(j * 10, 1);
            c.getOffPoint = At(j * 10, 2);
            c.walkGeometry = Line({{j, 0}, {j, 5}});
            c.text3 = CVString("board");
            c.text4 = CVString("leave");
            stops.Add(c);
        }
        // A plan holds a list of alternatives, each with its own rides and changes. These arrays
        // become alternative 0, the only one.
        plan->rides.Add(rides);
        plan->stops.Add(stops);
        transit = std::make_unique<tag_BusRouteRst>();
        transit->plans.Add(*plan);
        std::strcpy(transit->start.uid, "start");
        std::strcpy(transit->end.uid, "end");
        transit->start.point = At(1, 1);
        transit->end.point = At(9, 9);
        man->SetResult(transit.get(), SRT_TRANSIT);
    }
    // Three links and `keyPoints` key points.
    void SetRoute(int type, int keyPoints = 4) {
        route = std::make_unique<tag_CarRouteRst>();
        for (int i = 0; i < 3; ++i) {
            tag_Link link;
            // Link i ends at i * 100 + 50 with y 7 while the next begins at (i + 1) * 100 with y
            // 0. The gap is what makes the joining of sections visible.
            link.geometry = Line({{i * 100, 0}, {i * 100 + 50, 7}});
            route->route.links.Add(link);
        }
        for (int k = 0; k < keyPoints; ++k) {
            tag_CarRouteKeyPt kp;
            // The value counts steps of 30 degrees, so key point k should be turned by (k + 1) *
            // 30 degrees.
            kp.a = k + 1;
            kp.point = At(k, k);
            route->route.keyPoints.Add(kp);
        }
        man->SetResult(route.get(), type);
    }

    CSearchMan* man = nullptr;
    // Both records live in the fixture because the manager goes on reading them after they are
    // set. Tests use this to change a record without setting it again.
    std::unique_ptr<tag_BusRouteRst> transit;
    std::unique_ptr<tag_CarRouteRst> route;
};

TEST_F(OverlayTest, PoiListIsNumberedSkippingHiddenKindsThenCentrePois) {
    // Kinds 2 and 4 are hidden, so u0, u2 and u3 remain. Their styles count on without gaps as 1,
    // 2, 3, while their indexes 0, 2, 3 remain positions in the full list. Centre points share
    // style 12 and count their indexes from 0.
    SetPois({Poi("a", "u0", 0, 10, 20), Poi("b", "u1", 2, 11, 21), Poi("c", "u2", 1, 5, 30), Poi("d", "u3", 3, 40, 22),
             Poi("e", "u4", 4, 12, 24)},
            {Poi("x", "c0", 0, 50, 60), Poi("y", "c1", 0, 1, 2)});
    tagElementSet set;
    EXPECT_TRUE(BuildPoiListElements(*man, set));
    EXPECT_EQ(Styles(set), (std::vector<int>{1, 2, 3, 12, 12}));
    EXPECT_EQ(Indexes(set), (std::vector<int>{0, 2, 3, 0, 1}));
    EXPECT_STREQ(set.elements[1].attr.uid, "u2");
    EXPECT_EQ(set.elements[0].attr.kind, kElemListPoi);
    EXPECT_EQ(set.elements[3].attr.kind, kElemCentrePoi);
    EXPECT_EQ(set.elements[0].attr.displayKind, kDisplayPoint);
    EXPECT_EQ(set.elements[2].attr.name.Compare("d"), 0);
    // Bounds of the list and centre points (hidden kinds excluded), in hundredths.
    EXPECT_EQ(set.bounds.first.x, 100);
    EXPECT_EQ(set.bounds.first.y, 200);
    EXPECT_EQ(set.bounds.second.x, 5000);
    EXPECT_EQ(set.bounds.second.y, 6000);

    tagElementSet empty;
    SetPois({});
    // A list without records is a valid result with nothing to draw, so the builder reports
    // success and not failure.
    EXPECT_TRUE(BuildPoiListElements(*man, empty));
}

TEST_F(OverlayTest, SelectedPoiKeepsTheListNumber) {
    struct Case {
        std::vector<int> kinds;
        int selected;
        bool ok;
        int style;
    };
    // Refused are a POI of a hidden kind, an index equal to the size of the list and a negative
    // index. A hidden POI elsewhere in the list does not prevent the selection.
    for (const Case& k : {Case{{4, 0, 0}, 0, false, 0}, Case{{0, 2, 0}, 0, true, 0}, Case{{2, 0, 0, 0}, 3, true, 3},
                          Case{{0, 0, 0}, 2, true, 3}, Case{{0, 0}, 2, false, 0}, Case{{0, 0}, -1, false, 0},
                          Case{{0, 2, 0}, 1, false, 0}}) {
        std::vector<tag_PoiInfo> pois;
        for (std::size_t i = 0; i < k.kinds.size(); ++i) pois.push_back(Poi("p", "u", k.kinds[i], 1, 1));
        SetPois(pois);
        tagElementSet set;
        EXPECT_EQ(BuildSelectedPoiElement(*man, set, k.selected), k.ok) << k.selected;
        ASSERT_EQ(set.elements.GetSize(), k.ok ? 1 : 0);
        if (k.ok) {
            EXPECT_EQ(set.elements[0].attr.styleId, k.style) << k.selected;
            // The index is the position in the full list, hidden records included, so it can be
            // used to look up the record again.
            EXPECT_EQ(set.elements[0].attr.index, k.selected);
        }
    }
}

TEST_F(OverlayTest, RouteSectionsJoinAndKeyPointsTurn) {
    SetRoute(SRT_DRIVING);
    // Changed after the result was set; the builder still finds the name because the manager
    // refers to this same record.
    std::strcpy(route->start.name, "S");
    route->end.point = At(3, 4);
    tagElementSet set;
    EXPECT_FALSE(BuildRouteElements(*man, set, true)) << "no walking route held";
    ASSERT_TRUE(BuildRouteElements(*man, set, false));
    // The order is also the drawing order: three sections first, then four key points, and the
    // start and end markers last, so the markers lie on top of the lines.
    EXPECT_EQ(Styles(set), (std::vector<int>{63, 63, 63, 20, 20, 20, 20, 17, 18}));
    // The second section starts with the last point of the first.
    ASSERT_EQ(set.elements[1].geometry.GetPartPtCount(0), 3);
    EXPECT_EQ(set.elements[1].geometry.GetPartPt(0, 0).x, 50);
    EXPECT_EQ(set.elements[1].geometry.GetPartPt(0, 0).y, 7);
    EXPECT_EQ(set.elements[0].geometry.GetPartPtCount(0), 2);
    EXPECT_EQ(route->route.links[1].geometry.GetPartPtCount(0), 2) << "the record is never changed";
    // Key point angle values are in 30-degree steps.
    EXPECT_EQ(set.elements[5].attr.angle, 90);
    EXPECT_EQ(set.elements[5].attr.kind, kElemKeyPoint);
    EXPECT_EQ(set.elements[7].attr.kind, kElemRouteStart);
    EXPECT_EQ(set.elements[7].attr.name.Compare("S"), 0);
    EXPECT_EQ(set.elements[8].attr.kind, kElemRouteEnd);
    EXPECT_EQ(set.elements[7].attr.uid[0], 0);
}

TEST_F(OverlayTest, RouteStepHighlightsTheSectionAfterAKeyPoint) {
    SetRoute(SRT_WALKING);
    struct Case {
        int step;
        bool ok;
        std::vector<int> indexes;
    };
    // Step k shows section k + 1 and the key points k and k + 1 at its ends, so step 0 gives
    // indexes 1, 0, 1. Step -1 is the first section, which has a key point only at its far end.
    // Step 2 would need a fourth section, and -2 lies before the first.
    for (const Case& k : {Case{-1, true, {0, 0}}, Case{0, true, {1, 0, 1}}, Case{1, true, {2, 1, 2}},
                          Case{2, false, {}}, Case{-2, false, {}}}) {
        tagElementSet set;
        EXPECT_EQ(BuildRouteStepElements(*man, set, true, k.step), k.ok) << k.step;
        EXPECT_EQ(Indexes(set), k.indexes) << k.step;
        if (k.ok) {
            EXPECT_EQ(set.elements[0].attr.styleId, kStyleSelectedStep);
        }
    }
    tagElementSet joined;
    ASSERT_TRUE(BuildRouteStepElements(*man, joined, true, 0));
    EXPECT_EQ(joined.elements[0].geometry.GetPartPt(0, 0).x, 50) << "joined to the section before";

    // Fewer key points than sections: only the key points that exist.
    SetRoute(SRT_WALKING, 2);
    tagElementSet shortKeys;
    ASSERT_TRUE(BuildRouteStepElements(*man, shortKeys, true, 1));
    // Step 1 shows section 2 and would take key points 1 and 2. Only two key points exist, so
    // number 2 is left out and the step still succeeds.
    EXPECT_EQ(Indexes(shortKeys), (std::vector<int>{2, 1}));
}

TEST_F(OverlayTest, TransitPlanElementsInOrder) {
    SetTransit();
    tagElementSet set;
    ASSERT_TRUE(BuildTransitPlanElements(*man, set, 7, 3)) << "out-of-range plan and alternative fall back to 0";
    // Three walks come first, one for each change. Each ride follows as a line with its boarding
    // and leaving stops, styled 15 for the bus and 16 for the subway. The start and end markers
    // close the list.
    EXPECT_EQ(Styles(set), (std::vector<int>{62, 62, 62, 61, 15, 15, 61, 16, 16, 17, 18}));
    EXPECT_STREQ(set.elements[4].attr.uid, "on0");
    // A ride is boarded at the change with its own number and left at the next one, so ride 0
    // pairs on0 with off1, and ride 1 pairs on1 with off2.
    EXPECT_STREQ(set.elements[5].attr.uid, "off1");
    EXPECT_STREQ(set.elements[8].attr.uid, "off2");
    EXPECT_EQ(set.elements[8].attr.index, 1);
    EXPECT_EQ(set.elements[4].attr.name.Compare("board"), 0);
    EXPECT_EQ(set.elements[5].attr.name.Compare("leave"), 0);
    EXPECT_STREQ(set.elements[9].attr.uid, "start");
    EXPECT_STREQ(set.elements[10].attr.uid, "end");

    tagElementSet none;
    man->SetResult(nullptr, SRT_TRANSIT);
    EXPECT_FALSE(BuildTransitPlanElements(*man, none, 0, 0));
    EXPECT_EQ(none.elements.GetSize(), 0);
}

TEST_F(OverlayTest, TransitSelectionOfRidesAndChanges) {
    SetTransit();
    struct Case {
        int part, step;
        bool ok;
        std::vector<int> styles;
        std::vector<std::string> uids;
    };
    // Part 0 selects a ride and part 1 a change. The first change leads from the start of the plan
    // to on0 and the last from off2 to its end; the one between joins off1 to on1. Refused are
    // ride 2 of two, change 3 of three and the unknown parts 2 and -1.
    for (const Case& k :
         {Case{1, 0, true, {68, 17, 15}, {"", "start", "on0"}}, Case{1, 2, true, {68, 18, 16}, {"", "end", "off2"}},
          Case{1, 1, true, {68, 16, 16}, {"", "off1", "on1"}}, Case{0, 1, true, {67, 16, 16}, {"", "on1", "off2"}},
          Case{0, 2, false, {}, {}}, Case{1, 3, false, {}, {}}, Case{2, 0, false, {}, {}},
          Case{-1, 0, false, {}, {}}}) {
        tagElementSet set;
        EXPECT_EQ(BuildTransitSelectionElements(*man, set, 0, 0, k.part, k.step), k.ok) << k.part << "/" << k.step;
        EXPECT_EQ(Styles(set), k.styles) << k.part << "/" << k.step;
        std::vector<std::string> uids;
        for (int i = 0; i < set.elements.GetSize(); ++i) uids.emplace_back(set.elements[i].attr.uid);
        EXPECT_EQ(uids, k.uids);
    }
}

TEST_F(OverlayTest, TransitPlanWithTooFewChangesReadsOnlyWhatExists) {
    // Two rides but only two changes: the second ride has no change to leave it at.
    SetTransit(2);
    tagElementSet set;
    ASSERT_TRUE(BuildTransitPlanElements(*man, set, 0, 0));
    // Ride 1 would be left at change 2, which is missing, so it has only its boarding stop. The
    // builder still succeeds and leaves out just that element.
    EXPECT_EQ(Styles(set), (std::vector<int>{62, 62, 61, 15, 15, 61, 16, 17, 18}));
    tagElementSet ride;
    ASSERT_TRUE(BuildTransitSelectionElements(*man, ride, 0, 0, 0, 1));
    EXPECT_EQ(Styles(ride), (std::vector<int>{67, 16}));
    tagElementSet last;
    ASSERT_TRUE(BuildTransitSelectionElements(*man, last, 0, 0, 1, 1));
    // With two changes, number 1 is the last, so it leads to the end of the plan. It starts where
    // the bus of ride 0 is left, which gives the bus stop style 15.
    EXPECT_EQ(Styles(last), (std::vector<int>{68, 18, 15}));
}

TEST_F(OverlayTest, BusLineAndResultPoi) {
    tag_BusLineRst lines;
    tagElementSet none;
    // The manager keeps the address of this local record. The line added further down is therefore
    // seen by the next build without setting the result again.
    man->SetResult(&lines, SRT_BUS_LINE);
    EXPECT_FALSE(BuildBusLineElements(*man, none));
    tag_BusLineDetail line;
    line.geometry = Line({{0, 0}, {400, 900}});
    tag_BusStationInfo stop;
    std::strcpy(stop.uid, "s1");
    stop.point = At(2, 9);
    line.stops.Add(stop);
    line.stops.Add(stop);
    lines.lines.Add(line);
    tagElementSet set;
    ASSERT_TRUE(BuildBusLineElements(*man, set));
    // The same stop is listed twice and gives two elements with indexes 0 and 1: stops are
    // numbered by position and repeats are not merged.
    EXPECT_EQ(Styles(set), (std::vector<int>{61, 14, 14}));
    EXPECT_EQ(set.elements[2].attr.index, 1);
    EXPECT_EQ(set.elements[2].attr.kind, kElemBusStop);
    EXPECT_EQ(set.bounds.second.y, 900);

    // Overlay type 7 follows the pending search: a reverse geocode's POI ...
    tag_AddrInfoRst address;
    address.pois.Add(Poi("first", "g0", 0, 3, 3));
    address.pois.Add(Poi("second", "g1", 0, 4, 4));
    address.pois.Add(Poi("third", "g2", 0, 5, 5));
    // Starting the search is what makes the reverse geocode the pending kind. The answer is then
    // supplied directly, without a service.
    man->ReverseGeocode(1, 1);
    man->SetResult(&address, SRT_REVERSE_GEOCODE);
    tagElementSet geo;
    ASSERT_TRUE(BuildResultPoiElement(*man, geo, 0));
    ASSERT_EQ(geo.elements.GetSize(), 1);
    EXPECT_EQ(geo.elements[0].attr.styleId, kStyleResultPoi);
    EXPECT_EQ(geo.elements[0].attr.kind, kElemResultPoi);
    EXPECT_STREQ(geo.elements[0].attr.uid, "g0");
    tagElementSet outOfRange;
    // Index 3 is one past the last of three POIs and is a failure. Below, a pending search of
    // another kind counts as success with no elements, so callers can tell the two apart.
    EXPECT_FALSE(BuildResultPoiElement(*man, outOfRange, 3));
    // ... and another search: nothing.
    tag_RPNode a;
    tag_RPNode b;
    man->DrivingSearch(-1, -1, -1, a, b, 0, "", "", "");
    tagElementSet other;
    EXPECT_TRUE(BuildResultPoiElement(*man, other, 0));
    EXPECT_EQ(other.elements.GetSize(), 0);
    // The record ends with this test, so the manager must let go of it here.
    man->SetResult(nullptr, SRT_BUS_LINE);
}

// ---- the overlay layer ----

struct VectorLayerFixture {
    // Drawer and requester are handed to the layer and are not deleted by this fixture. The drawer
    // only points at the display member, and a null manager is allowed.
    explicit VectorLayerFixture(CSearchMan* man, int type) {
        layer = EngineNew<CVectorLayer>();
        auto* drawer = EngineNew<CVectorDraw>();
        drawer->SetDataDisp(&disp);
        layer->SetDrawer(drawer);
        layer->SetRequester(EngineNew<CVectorReq>(), man);
        layer->SetOverlayType(type);
    }
    // The layer is deleted in the destructor's body, which runs before the members are destroyed,
    // so the drawer's pointer to the display stays valid for the life of the layer.
    ~VectorLayerFixture() { EngineDeleteArray(layer); }
    CDataDisp disp;
    CVectorLayer* layer = nullptr;
};

TEST_F(OverlayTest, PoiListLayerDrawsTheSelectedPoiLastAndFollowsTheMap) {
    SetPois({Poi("a", "u0", 0, 100010, 200020), Poi("b", "u1", 0, 100030, 199990)});
    VectorLayerFixture f(man, kOverlayPoiList);
    f.layer->Update();
    tagElementSet& display = f.layer->GetDisplaySet();
    // The source holds two elements and the display set three: the selected POI, number 0 here, is
    // added again at the end so that its pin covers its neighbours.
    EXPECT_EQ(Styles(display), (std::vector<int>{1, 2, 1}));
    const tagMapViewStatus& st = GetMapViewStatus();
    const CVPoint w = MapToScreen(st, 100010, 200020);
    // Display positions are window pixels shifted by the grid offset, not map units, so both parts
    // are needed to work out the expected value.
    EXPECT_EQ(display.elements[0].geometry.GetPartPt(0, 0).x, w.x + st.gridOffset.cx);
    EXPECT_EQ(display.elements[2].geometry.GetPartPt(0, 0).x, w.x + st.gridOffset.cx);
    // The map moves: positions follow at the next update, the source stays.
    SetView(100000 + 7, 200000);
    f.layer->Update();
    EXPECT_EQ(f.layer->GetSourceSet().elements.GetSize(), 2);
    EXPECT_EQ(display.elements.GetSize(), 3);

    // Hidden: updates and the hit test do nothing.
    f.layer->Show(0);
    SetPois({Poi("c", "u9", 0, 1, 1)});
    // The new result and the call to invalidate would lead to a rebuild with one element if the
    // layer were shown. The two old elements show that a hidden layer does not even fetch.
    f.layer->Invalidate();
    f.layer->Update();
    EXPECT_EQ(f.layer->GetSourceSet().elements.GetSize(), 2);
    Attribute hit;
    EXPECT_EQ(f.layer->HitTest(160, 240, hit), 0);
}

TEST_F(OverlayTest, EmptyPoiListAndNoSearchManager) {
    SetPois({});
    VectorLayerFixture f(man, kOverlayPoiList);
    f.layer->Update();
    EXPECT_EQ(f.layer->GetSourceSet().elements.GetSize(), 0);
    EXPECT_EQ(f.layer->GetDisplaySet().elements.GetSize(), 0);

    // Without a search manager the display set is still rebuilt from the working set.
    VectorLayerFixture orphan(nullptr, kOverlayBusLine);
    CGeoElement e;
    e.attr.displayKind = kDisplayPoint;
    e.geometry = At(100000, 200000);
    // The element is put straight into the requester's working set, where a search result would
    // otherwise arrive. This shows that the projection to the screen does not depend on the
    // manager.
    orphan.layer->GetRequester()->m_working.elements.Add(e);
    orphan.layer->Update();
    ASSERT_EQ(orphan.layer->GetDisplaySet().elements.GetSize(), 1);
    const tagMapViewStatus& st = GetMapViewStatus();
    EXPECT_EQ(orphan.layer->GetDisplaySet().elements[0].geometry.GetPartPt(0, 0).y,
              MapToScreen(st, 100000, 200000).y + st.gridOffset.cy);
}

TEST_F(OverlayTest, HitTestsPinsAboveTheirAnchorAndOnlyPoints) {
    const int x = 100000;
    const int y = 200000;
    // Three pins share one position, so a tap hits all of them and the test can tell which one the
    // layer prefers.
    SetPois({Poi("pin", "p", 0, x, y), Poi("pin2", "q", 0, x, y), Poi("pin3", "r", 0, x, y)});
    VectorLayerFixture f(man, kOverlayPoiList);
    f.layer->Show(1);
    f.layer->Update();
    // Window point of the anchor: the screen centre at level 18.
    struct Case {
        int dx, dy;  // window pixels from the anchor (dy < 0: above)
        bool hits;
    };
    // The pin's area reaches 10 pixels to either side and 21 up from the anchor, but not below it
    // by 15. So (-10, 0) and (0, -21) hit, while (11, 0) and (0, -22) just miss.
    for (const Case& k : {Case{0, -15, true}, Case{0, 15, false}, Case{10, -20, true}, Case{11, 0, false},
                          Case{0, -22, false}, Case{0, -21, true}, Case{-10, 0, true}}) {
        Attribute out;
        EXPECT_EQ(f.layer->HitTest(160 + k.dx, 240 + k.dy, out), k.hits ? 1 : 0) << k.dx << "," << k.dy;
        if (k.hits) {
            EXPECT_STREQ(out.uid, "p") << "the first element in array order";
            // The position comes back in map units, not in the hundredths of the record or the
            // pixels of the display set.
            EXPECT_EQ(out.position, CVPoint(x, y));
        }
    }
    // A centred marker (style 12) is hit only around its anchor.
    SetPois({Poi("hidden", "h", 2, 0, 0)}, {Poi("centre", "c", 0, x, y)});
    f.layer->Invalidate();
    f.layer->Update();
    Attribute out;
    EXPECT_EQ(f.layer->HitTest(160, 240 - 15, out), 0);
    EXPECT_EQ(f.layer->HitTest(160, 240 + 9, out), 1);

    // Lines are never hit.
    SetRoute(SRT_DRIVING, 0);
    for (int i = 0; i < 3; ++i) route->route.links[i].geometry = Line({{x * 100, y * 100}, {x * 100 + 1, y * 100}});
    VectorLayerFixture lines(man, kOverlayDriving);
    lines.layer->Update();
    EXPECT_EQ(lines.layer->HitTest(160, 240 - 200, out), 0);
    route->start.point = At(0, 0);
    route->end.point = At(0, 0);
}

// ---- the geometry display ----

class DisplayTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        target.CreateBitmap(320, 480, 1, 32, nullptr);
        dc.CreateCompatibleDC();
        // The bitmap that was selected before is kept, because it has to be put back before the
        // target bitmap is destroyed.
        stock = dc.SelectObject(&target);
        dc.FillSolidRect(CVRect(0, 0, 320, 480), 0xFFFFFFFF);
    }
    void TearDown() override {
        SelectSoftBitmap(dc.GetSafeHdc(), stock);
        // The table that a test installs here is a local variable and is already gone by now, so
        // the global pointer must not outlive the test.
        GetMainGlobalMan()->m_pImageTable = nullptr;
        EngineTest::TearDown();
    }
    std::uint32_t Pixel(int x, int y) const {
        // The top byte is forced to full, so comparisons depend on the colour alone and not on
        // what a drawing call leaves in the alpha byte.
        return reinterpret_cast<const std::uint32_t*>(target.GetBits())[y * 320 + x] | 0xFF000000u;
    }
    // Counts the pixels that differ from the white background. Anything drawn in white would not
    // be counted, so the tests draw in other colours.
    int Painted() const {
        int n = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 320; ++x) n += Pixel(x, y) != 0xFFFFFFFFu;
        return n;
    }
    static CGeoElement Element(int display, int style, CComplexPt g) {
        CGeoElement e;
        e.attr.displayKind = display;
        e.attr.styleId = style;
        e.geometry = g;
        return e;
    }

    // Declared before the device context, so it is destroyed after it.
    CVBitmap target;
    CVDC dc;
    tagSoftBitmap* stock = nullptr;
    CDataDisp disp;
};

TEST_F(DisplayTest, StyleIdsAreKeysWithTheirOwnBase) {
    CDrawParam& p = disp.m_param;
    p.m_points.SetSize(25);
    p.m_lines.SetSize(10);
    p.m_surfaces.SetSize(2);
    p.m_texts.SetSize(3);
    struct Case {
        const void* got;
        const void* want;
    };
    // Point styles start at id 1, lines and surfaces at 60 and texts at 30. Point 25 is therefore
    // entry 24, and with ten lines the ids 60 to 69 are valid and 70 is not. An id outside its
    // table gives null instead of a neighbouring entry.
    for (const Case& k : {Case{p.GetPointStyle(0), nullptr}, Case{p.GetPointStyle(-3), nullptr},
                          Case{p.GetPointStyle(1), &p.m_points[0]}, Case{p.GetPointStyle(25), &p.m_points[24]},
                          Case{p.GetPointStyle(26), nullptr}, Case{p.GetLineStyle(59), nullptr},
                          Case{p.GetLineStyle(60), &p.m_lines[0]}, Case{p.GetLineStyle(70), nullptr},
                          Case{p.GetSurfaceStyle(61), &p.m_surfaces[1]}, Case{p.GetTextStyle(30), &p.m_texts[0]},
                          Case{p.GetTextStyle(29), nullptr}})
        EXPECT_EQ(k.got, k.want);
    disp.Clear();
    EXPECT_EQ(p.m_points.GetSize(), 0);
}

TEST_F(DisplayTest, EmptyTablesDrawNothing) {
    // With empty tables no style is found for any display kind, and that must end the drawing
    // quietly. Missing elements and a missing device context are accepted in the same way.
    for (int kind = 0; kind <= 5; ++kind) {
        const CGeoElement e = Element(kind, 3, Line({{10, 10}, {100, 100}}));
        disp.Draw(&dc, &e);
    }
    disp.Draw(&dc, nullptr);
    disp.Draw(nullptr, nullptr);
    EXPECT_EQ(Painted(), 0);
}

TEST_F(DisplayTest, PinsSitOnTheirAnchorOtherIconsAreCentred) {
    CImageTable table;
    auto* entry = EngineNew<tagImageEntry>();
    entry->bitmap.CreateBitmap(64, 64, 1, 32, nullptr);
    // Zeroed pixels are black, so every pixel the icon covers stands out against the white
    // background.
    std::memset(entry->bitmap.GetBits(), 0, 64 * 64 * 4);
    entry->width = 64;
    entry->height = 64;
    entry->resident = 1;
    table.AddEntry(7, entry);
    GetMainGlobalMan()->m_pImageTable = &table;
    disp.m_param.m_points.SetSize(12);
    // Style 3 is a pin and 12 a centred marker. Both use the same image and size, so any
    // difference in placement comes from the style id. Entry id - 1 is used because point ids
    // start at 1.
    for (int id : {3, 12}) {
        disp.m_param.m_points[id - 1].imageId = 7;
        disp.m_param.m_points[id - 1].width = 20;
        disp.m_param.m_points[id - 1].height = 30;
    }
    const CGeoElement pin = Element(kDisplayPoint, 3, CComplexPt(100, 200));
    disp.Draw(&dc, &pin);
    // The image is 64 x 64, yet 600 pixels are painted: the size comes from the style's 20 x 30.
    EXPECT_EQ(Painted(), 20 * 30);
    // For the anchor (100, 200) the pin covers x 90 to 109 and y 170 to 199. Its bottom edge ends
    // just above the anchor, so row 200 stays white.
    EXPECT_NE(Pixel(90, 170), 0xFFFFFFFFu);
    EXPECT_NE(Pixel(109, 199), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(110, 199), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(100, 200), 0xFFFFFFFFu);

    dc.FillSolidRect(CVRect(0, 0, 320, 480), 0xFFFFFFFF);
    const CGeoElement centred = Element(kDisplayPoint, 12, CComplexPt(100, 200));
    disp.Draw(&dc, &centred);
    EXPECT_EQ(Painted(), 20 * 30);
    // The same size centred on the anchor covers y 185 to 214, which is 15 rows to each side, so
    // row 184 is still white.
    EXPECT_NE(Pixel(90, 185), 0xFFFFFFFFu);
    EXPECT_NE(Pixel(109, 214), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(100, 184), 0xFFFFFFFFu);

    // An image id the table does not hold draws nothing.
    dc.FillSolidRect(CVRect(0, 0, 320, 480), 0xFFFFFFFF);
    // Entry 2 belongs to style 3, the style of the pin drawn next.
    disp.m_param.m_points[2].imageId = 8;
    disp.Draw(&dc, &pin);
    EXPECT_EQ(Painted(), 0);
}

TEST_F(DisplayTest, ArrowPointsAndLineOpacity) {
    struct Case {
        int angle;
        _VPoint tip;
    };
    // Angle 0 points up and angles grow clockwise, with y running down the screen. For size 10 the
    // tip lies 6 pixels from the centre, so 90 degrees gives (106, 100).
    for (const Case& k : {Case{90, {106, 100}}, Case{0, {100, 94}}, Case{180, {100, 106}}, Case{270, {94, 100}}}) {
        _VPoint pts[3];
        ArrowPoints(100, 100, 10, k.angle, pts);
        EXPECT_EQ(pts[1].x, k.tip.x) << k.angle;
        EXPECT_EQ(pts[1].y, k.tip.y) << k.angle;
    }
    // An angle of 400 gives the angles 40, 160 and 280.
    _VPoint a[3];
    _VPoint b[3];
    // The points are 120 degrees apart, so point 1 must match the tip of an arrow at 40 and point
    // 2 that of an arrow at 160. The large size makes a small error in the angle show up as whole
    // pixels.
    ArrowPoints(0, 0, 100, 400, a);
    ArrowPoints(0, 0, 100, 40, b);
    EXPECT_EQ(a[1].x, b[1].x);
    _VPoint c[3];
    ArrowPoints(0, 0, 100, 160, c);
    EXPECT_EQ(a[2].x, c[1].x);
    EXPECT_EQ(a[2].y, c[1].y);

    disp.m_param.m_lines.SetSize(3);
    // Entry 1 is line style 61, since line ids start at 60.
    tagLineStyle& half = disp.m_param.m_lines[1];
    half.colour = 0xFF000000;
    half.width = 3;  // one-pixel lines are drawn without alpha
    half.opacity = 0.5f;
    const CGeoElement line = Element(kDisplayLine, 61, Line({{10, 50}, {200, 50}}));
    disp.Draw(&dc, &line);
    const std::uint32_t p = Pixel(100, 50);
    // A black line at half opacity over white must be neither colour. Checking both ends avoids
    // depending on the exact result of the blending.
    EXPECT_NE(p, 0xFFFFFFFFu);
    EXPECT_NE(p, 0xFF000000u) << "drawn at alpha 127, not opaque";

    // A surface whose border has no line style draws nothing, not even the fill.
    dc.FillSolidRect(CVRect(0, 0, 320, 480), 0xFFFFFFFF);
    disp.m_param.m_surfaces.SetSize(2);
    // The border is a line style id. With three line styles only 60 to 62 exist, so 75 finds
    // nothing; changing it to 60 below is enough to make the fill appear.
    disp.m_param.m_surfaces[0].border = 75;
    disp.m_param.m_surfaces[0].fill = 0xFF00FF00;
    CComplexPt area = Line({{10, 10}, {100, 10}, {100, 100}, {10, 100}});
    const CGeoElement surface = Element(kDisplaySurface, 60, area);
    disp.Draw(&dc, &surface);
    EXPECT_EQ(Painted(), 0);
    disp.m_param.m_surfaces[0].border = 60;
    disp.Draw(&dc, &surface);
    EXPECT_EQ(Pixel(50, 50), 0xFF00FF00u);
}

// ---- the POI background layer ----

class PoiBackgroundTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        // 512 x 256 pixels at level 18: the view covers tile columns 9 to 11 and rows 20 and 21.
        SetView(256 * 10 + 128, 256 * 20 + 200, 18, 512, 256);
        layer = EngineNew<CBKGLayer>();
        layer->SetDrawer(EngineNew<CBKGDraw>());
        req = EngineNew<CBKGReq>();
        layer->SetRequester(req, man);
        // The grid matches what SetView works out for this screen: 512 / 256 + 2 columns and 256 /
        // 256 + 2 rows.
        req->SetGrid(4, 3);
    }
    void TearDown() override {
        // The layer goes first, because its requester was given the manager that the base class
        // deletes.
        EngineDeleteArray(layer);
        OverlayTest::TearDown();
    }
    CBKGLayer* layer = nullptr;
    CBKGReq* req = nullptr;
};

TEST_F(PoiBackgroundTest, WithoutKeywordNothingHappens) {
    layer->Update();
    EXPECT_EQ(layer->GetBlocks().GetSize(), 0);
    // Without a keyword the update stops before it sets up the block states, so there are none at
    // all, not a grid of zeros.
    EXPECT_EQ(req->BlockStateCount(), 0);
}

TEST_F(PoiBackgroundTest, ListsTheViewsBlocksAndAsksAgainUntilAnswered) {
    req->SetKeyword(CVString("bank"));
    layer->Update();
    // The view spans x 2432 to 2944 and y 5192 to 5448. Divided by 256 that touches columns 9, 10
    // and 11 and rows 20 and 21, six blocks in all.
    ASSERT_EQ(layer->GetBlocks().GetSize(), 6);
    for (int i = 0; i < 6; ++i) {
        const tag_PoiBkgDataElem& b = layer->GetBlocks()[i];
        EXPECT_EQ(b.level, 18);
        // Blocks are listed column by column: (9, 20), (9, 21), (10, 20) and so on. State 2 marks
        // a block that has been asked for and not yet answered.
        EXPECT_EQ(b.x, 9 + i / 2);
        EXPECT_EQ(b.y, 20 + i % 2);
        EXPECT_EQ(req->BlockState(b.x, b.y), 2);
    }
    // The states cover the grid (4 x 3) of the view.
    EXPECT_EQ(req->BlockStateCount(), 12);
    // This cell belongs to the grid but lies outside the columns and rows in view, so it is
    // tracked and not requested.
    EXPECT_EQ(req->BlockState(12, 19), 0);
    // No answer came: the next update wants and lists them again.
    layer->Update();
    EXPECT_EQ(layer->GetBlocks().GetSize(), 6);
}

TEST_F(PoiBackgroundTest, HitTestLooksInTheTapsOwnBlockOnly) {
    const tagMapViewStatus& st = GetMapViewStatus();
    const CVPoint centre = st.centre;  // in block (10, 20)
    tag_PoiBkgDataElem block;
    block.level = 18;
    // The centre (2688, 5320) divided by 256 gives column 10 and row 20. At level 18 one map unit
    // is one pixel, so a tile spans 256 units.
    block.x = centre.x / 256;
    block.y = centre.y / 256;
    tag_PoiBkgBaseData poi{};
    std::strcpy(poi.name, "ATM");
    std::strcpy(poi.uid, "bkg1");
    poi.x = centre.x;
    poi.y = centre.y;
    block.pois.Add(poi);
    layer->GetBlocks().Add(block);
    // A POI just across the tile edge, in a block the array does not hold.
    Attribute out;
    struct Case {
        int dx, dy;
        bool hits;
    };
    // The window centre (256, 128) shows the POI. A tap counts while it is less than 10 pixels
    // away on both axes, so 9 hits and 10 misses.
    for (const Case& k : {Case{9, 9, true}, Case{-9, -9, true}, Case{10, 0, false}, Case{0, -10, false}}) {
        EXPECT_EQ(layer->HitTest(256 + k.dx, 128 + k.dy, out), k.hits ? 1 : 0) << k.dx << "," << k.dy;
    }
    ASSERT_EQ(layer->HitTest(256, 128, out), 1);
    EXPECT_EQ(out.kind, 4);
    EXPECT_STREQ(out.uid, "bkg1");
    EXPECT_EQ(out.name.Compare("ATM"), 0);
    EXPECT_EQ(out.position, centre);
    // A tap in another tile finds no block; after a zoom the level differs.
    EXPECT_EQ(layer->HitTest(256 + 100, 128, out), 0);
    // The block in the array was made for level 18. After the zoom the tap is looked up at level
    // 17, so the block does not match although the POI is still at the centre.
    SetView(centre.x, centre.y, 17, 512, 256);
    EXPECT_EQ(layer->HitTest(256, 128, out), 0);
    layer->Show(0);
    // The level goes back to 18, so hiding the layer is the only reason left for the miss.
    SetView(centre.x, centre.y, 18, 512, 256);
    EXPECT_EQ(layer->HitTest(256, 128, out), 0);
}

// ---- the location layer ----

TEST_F(OverlayTest, LocationLayerCopiesTheRecordWhileShownAndNeverDraws) {
    CLocationControl control;  // mode 1: no source, not located
    auto* layer = EngineNew<CLocLayer>();
    layer->SetRequester(EngineNew<CLocReq>(), &control);
    layer->SetDrawer(EngineNew<CLocDraw>());
    layer->Update();
    EXPECT_EQ(layer->GetRecord().source, 1);
    EXPECT_EQ(layer->GetRecord().status, 2);
    // Hidden: the last record stays, drawing still reaches the drawer.
    layer->Show(0);
    control.ResetLocState();
    control.SetMode(4);  // network only: the reset network record
    // Makes sure that the control really holds another status than the layer's 2. Otherwise the
    // check after the update could pass even if a hidden layer had copied the record.
    ASSERT_EQ(control.GetLocation().status, 1);
    layer->Update();
    EXPECT_EQ(layer->GetRecord().status, 2);
    layer->Draw(nullptr);
    // Hiding the layer stops the copying of records but not the calls to the drawer, and the call
    // is counted even without a device context.
    EXPECT_EQ(layer->GetDrawer()->Draws(), 1);
    EngineDeleteArray(layer);

    // Without a location control the record stays all zero.
    auto* orphan = EngineNew<CLocLayer>();
    // The missing control must be tolerated by the update, which then leaves the record untouched.
    orphan->SetRequester(EngineNew<CLocReq>(), nullptr);
    orphan->SetDrawer(EngineNew<CLocDraw>());
    orphan->Update();
    EXPECT_EQ(orphan->GetRecord().status, 0);
    EngineDeleteArray(orphan);
}

}  // namespace
}  // namespace mapengine::testing
