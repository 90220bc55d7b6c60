// The device location: GPS fixes through the provider to the location
// record, modes and start/stop, the network position against the map
// service fake, the cell cache file, the notification timing on the manual
// clock, and the timer thread beside the main thread.

#include "map/engine/core/location/location_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/projection.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/location/location_manager.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_core/engine_sdk.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

using namespace std::chrono_literals;

// Narrows each character with a plain cast, which keeps text intact only while it is ASCII, as the
// strings compared below are.
std::string Native(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
    return out;
}

// Runs the main loop until the work queued so far has run (the GPS
// provider starts and receives fixes there).
void Drain() {
    // The marker task is queued behind whatever already waits on the main loop, so once the flag
    // is set the earlier work has run. The 10 s only bound the wait.
    bool done = false;
    platform::RunLoop::main().perform([&done] { done = true; });
    platform::RunLoop::main().runUntil([&done] { return done; }, 10s);
}

// Hands the location timer message straight to the engine's message procedure on the calling
// thread, so its effects can be checked on the next line without the timer thread.
void Tick() { EngineMsgProc(nullptr, EMSG_TIMER, TIMER_ID_LOCATION, 0); }

// Builds a usable fix, status 3, with every other field zero, speed included. Longitude comes
// first here, while injectLocation takes latitude first.
CGpsDetailInfo Fix(float lon, float lat) {
    CGpsDetailInfo fix{};
    fix.status = 3;
    fix.longitude = lon;
    fix.latitude = lat;
    fix.accuracy = 30;
    return fix;
}

class LocationFormats : public EngineTest {};

TEST_F(LocationFormats, UploadIntervalsAndSampleTexts) {
    // The slow rows follow 360000 / speed: 2 gives 180000, 10 gives 36000 and 0.0002 gives
    // 1800000000. At 0.00011 the quotient is about 3.27 billion, more than an int holds, and the
    // largest int is expected. Zero and negative speeds share the fixed 120000. The rows for 30,
    // 50 and 150 do not fit that quotient (30 would give 12000), so they pin the faster bands.
    const struct {
        double speed;
        int ms;
    } intervals[] = {{10, 36000}, {0, 120000}, {-1, 120000}, {250, 60000},         {2, 180000},
                     {30, 24000}, {50, 36000}, {150, 24000}, {0.0002, 1800000000}, {0.00011, 2147483647}};
    for (const auto& c : intervals) EXPECT_EQ(UploadIntervalForSpeed(c.speed), c.ms) << c.speed;

    tagCellInfo cell{};
    // An all-zero cell formats to an empty text, not to zeros joined by bars.
    EXPECT_TRUE(FormatCellString(cell).IsEmpty());
    cell.mcc = 460;
    cell.mnc = 1;
    cell.lac = 4321;
    cell.cellId = 98765;
    EXPECT_EQ(Native(FormatCellString(cell)), "460|1|4321|98765");
    // With a zero position the whole ll, s and d part is dropped, although a speed of 3 and a
    // direction of 4 are passed.
    EXPECT_EQ(Native(FormatUploadRecord(CVString("c"), CVString("w"), 0, 0, 3, 4)), "&cl=c&wf=w");
    // The arguments are latitude then longitude, but the text puts longitude first.
    EXPECT_EQ(Native(FormatUploadRecord(CVString("c"), CVString("w"), 39.5, 116.25, 3, 90)),
              "&cl=c&ll=116.250000|39.500000&s=3.000000&d=90.000000&wf=w");
}

TEST(LocationConversions, FixesBecomeServiceCoordinatesAndFallBackOutsideTheRegion) {
    const CGpsDetailInfo fix = Fix(116.404f, 39.915f);
    double own[2], offset[2], md[2], units[2];
    // The last argument selects the result: 0 passes the fix through, 1 gives the offset datum and
    // 2 the service's own coordinates.
    ConvertFixCoordinate(own, fix, 0);
    // Compared with the field, not the literal 116.404, because a float cannot hold that decimal
    // exactly.
    EXPECT_DOUBLE_EQ(own[0], fix.longitude);
    ConvertFixCoordinate(offset, fix, 1);
    ConvertFixCoordinate(md, fix, 2);
    // The offset datum lies a few hundred metres off, the service's plane further.
    EXPECT_NEAR(offset[0] - fix.longitude, 0.006, 0.003);
    EXPECT_NEAR(offset[1] - fix.latitude, 0.0013, 0.001);
    EXPECT_NEAR(md[0] - offset[0], 0.0065, 0.002);
    EXPECT_NEAR(md[1] - offset[1], 0.006, 0.002);
    ConvertGpsFix(units, fix, 1);
    double expected[2];
    // Projecting the kind 2 degrees by hand must land within 5 units of what ConvertGpsFix gives
    // directly, so the two routes cannot drift apart.
    LonLatToMercator(expected, md);
    EXPECT_NEAR(units[0], expected[0], 5);
    EXPECT_NEAR(units[1], expected[1], 5);

    // West of the transform's region (a negative longitude, which as units
    // would not even convert), and a fix whose height is not a number: the
    // fix's own coordinates.
    CGpsDetailInfo west = Fix(-74.0f, 40.7f);
    GpsToOffsetDatum(offset, west);
    EXPECT_DOUBLE_EQ(offset[0], west.longitude);
    EXPECT_DOUBLE_EQ(offset[1], west.latitude);
    CGpsDetailInfo odd = fix;
    odd.reserved = std::nanf("");
    GpsToOffsetDatum(offset, odd);
    // The not-a-number value does not stop the transform: the longitude still shifts by about
    // 0.006, as it does for the plain fix.
    EXPECT_NEAR(offset[0] - fix.longitude, 0.006, 0.003);
}

class CellCacheTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        cache.SetFolder(CVString((home.path() + "/").c_str()));
    }
    // Writes a raw cache file: four 32-bit header values, then the record structs as they lie in
    // memory. The header's count is independent of the records really written, so a test can make
    // the two disagree. Record i holds x = i, y = 2i, cell 100 + i, area 7 and radius 50.
    void WriteFile(int count, int version, int records, int extraBytes = 0) {
        std::FILE* f = std::fopen(home.file("loc.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const int32_t head[4] = {count, version, 460, 0};
        std::fwrite(head, sizeof head, 1, f);
        for (int i = 0; i < records; ++i) {
            const CCellCache::Record r{1.0 * i, 2.0 * i, 100 + i, 7, 50};
            std::fwrite(&r, sizeof r, 1, f);
        }
        // Padding changes the file's length without adding a complete record.
        for (int i = 0; i < extraBytes; ++i) std::fputc(0, f);
        std::fclose(f);
    }
    // The defaults match the area and country that WriteFile stores, so a test can change one of
    // them and expect a miss.
    static tagCellInfo Cell(int id, int lac = 7, int mcc = 460) {
        tagCellInfo c{};
        c.mcc = mcc;
        c.lac = lac;
        c.cellId = id;
        return c;
    }
    testsupport::TempHome home;
    CCellCache cache;
};

TEST_F(CellCacheTest, LoadsOnlyWellFormedFiles) {
    // Only the first row is accepted. The others are an older version number, a third record cut
    // short, an empty file, a count above the hundred the cache keeps, and one record more than
    // the header announces.
    const struct {
        int count, version, records, extra, loaded;
    } cases[] = {{3, 14, 3, 0, 3}, {3, 13, 3, 0, 0},   {3, 14, 2, 16, 0},
                 {0, 14, 0, 0, 0}, {101, 14, 3, 0, 0}, {3, 14, 4, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count * 100 + c.version);
        WriteFile(c.count, c.version, c.records, c.extra);
        // A new cache per row, so records loaded by an earlier row cannot be counted again.
        CCellCache fresh;
        fresh.SetFolder(CVString((home.path() + "/").c_str()));
        fresh.Load();
        EXPECT_EQ(fresh.GetCount(), c.loaded);
    }
    WriteFile(3, 14, 3);
    double point[2];
    int radius = 0;
    // The folder was set before this file existed and Load is not called here, so the lookup
    // itself reads the file. Cell 102 is record 2, hence x = 2.
    ASSERT_TRUE(cache.Lookup(Cell(102), point, radius));
    EXPECT_EQ(point[0], 2.0);
    EXPECT_EQ(radius, 50);
    EXPECT_FALSE(cache.Lookup(Cell(102, 8), point, radius)) << "another area";
    EXPECT_FALSE(cache.Lookup(Cell(102, 7, 461), point, radius)) << "another country";
    EXPECT_FALSE(cache.Lookup(Cell(0), point, radius));
}

TEST_F(CellCacheTest, KeepsTheNewestHundredCellsOfOneNetwork) {
    // Cell i gets x = i and radius i, so a later lookup shows which entry it found. The 101st cell
    // is one more than the cache keeps.
    for (int i = 1; i <= 101; ++i) {
        const double p[2] = {1.0 * i, 0};
        cache.AddCell(Cell(i), p, i);
    }
    EXPECT_EQ(cache.GetCount(), 100);
    double point[2];
    int radius = 0;
    EXPECT_FALSE(cache.Lookup(Cell(1), point, radius)) << "the oldest went";
    const double moved[2] = {555, 666};
    cache.AddCell(Cell(50), moved, 9);
    EXPECT_EQ(cache.GetCount(), 100);
    // With cell 1 gone, index 0 holds cell 2, so cell 50 sits at 50 - 2 = 48. An update must keep
    // that place and not move the cell to the end.
    EXPECT_EQ(cache.GetRecords()[48].cellId, 50) << "updated in place";
    EXPECT_EQ(cache.GetRecords()[48].x, 555);

    CCellCache reread;
    reread.SetFolder(CVString((home.path() + "/").c_str()));
    // A second cache on the same folder finds the newest cell, which shows that AddCell writes the
    // file without a separate save call.
    ASSERT_TRUE(reread.Lookup(Cell(101), point, radius));
    EXPECT_EQ(radius, 101);
    EXPECT_EQ(reread.GetCount(), 100);

    // A cell of another network starts the cache afresh.
    cache.AddCell(Cell(7, 7, 310), moved, 1);
    EXPECT_EQ(cache.GetCount(), 1);
    EXPECT_FALSE(cache.Lookup(Cell(101), point, radius));
}

// ---- the control in a running engine ----

// A worker whose radios see one cell (the providers here deliver none).
class RadioLocation : public CAppLocation {
public:
    tagCellInfo cell{};

protected:
    // Returns whatever the test last assigned to cell, so a test sets up the radio by filling that
    // field before it ticks.
    tagCellInfo ReadCell() override { return cell; }
};

class LocationControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LocationSource::reset();
        // With automatic delivery off, the fixes are those a test injects.
        platform::LocationSource::setAutomatic(false);
        // The GPS manager is one shared instance that outlives a test, so a fix left by an earlier
        // test must not be found here.
        DeviceGPSMan::destroyInstance();
        CHttpClient::SetRelayAddress("127.0.0.1", service.port());
    }
    // The engine goes first, while the fake service still runs. Drain then lets main-loop work it
    // left behind finish before the GPS manager is destroyed. The relay address is static, so it
    // is pointed away from the fake's port before the service stops.
    void TearDown() override {
        sdk.reset();
        Drain();
        DeviceGPSMan::destroyInstance();
        platform::LocationSource::reset();
        CHttpClient::SetRelayAddress("maprelay.invalid", 80);
        service.stop();
    }
    void Make(bool radio = false) {
        EngineSdkOptions options;
        if (radio)
            options.LocationControl([this] { return radio_ = EngineNew<RadioLocation>(); });
        else
            options.LocationControl();
        sdk = std::make_unique<EngineSdk>(options);
        // Set before Start, so that even the first location request goes to the fake's /loc.
        sdk->root()->m_urlTranslater.SetLocationAddress(
            CVString(("http://127.0.0.1:" + std::to_string(service.port()) + "/loc").c_str()));
        sdk->AttachMap(320, 480);
        ASSERT_EQ(sdk->Start(), 1);
        sdk->Pump();
    }
    CLocationControl& loc() { return *sdk->location(); }
    // The control's start without its timer: these tests tick by hand.
    void StartByHand(int mode) {
        ASSERT_EQ(loc().App().Start(), 1);
        // Start would derive the mode from the stored setting; here the test names the mode
        // itself.
        loc().SetMode(mode);
    }
    // The location requests (the map's own tile requests reach the service too).
    std::vector<fakes::MapRequest> locRequests() const {
        std::vector<fakes::MapRequest> out;
        for (const fakes::MapRequest& r : service.requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }
    // Every value is a quoted string, the numbers included. The tests pair error 161 with a usable
    // point and 167 with a failure.
    static std::string Reply(const char* error, const char* x, const char* y, const char* radius) {
        return std::string("{\"result\":{\"error\":\"") + error + "\"},\"content\":{\"radius\":\"" + radius +
               "\",\"point\":{\"x\":\"" + x + "\",\"y\":\"" + y + "\"}}}";
    }

    fakes::MapService service;
    std::unique_ptr<EngineSdk> sdk;
    // Filled by the factory in Make(true) and null otherwise. The fixture never deletes it, and it
    // must not be used after sdk is reset.
    RadioLocation* radio_ = nullptr;
};

TEST_F(LocationControlTest, StartAppliesTheSettingAndStopEndsTheTimer) {
    Make();
    // The setting's numbers are not the mode's numbers: 3 becomes mode 2, 0 becomes 1 and 2
    // becomes 3. The unknown setting 7 gets the same mode 2 as setting 3.
    const struct { int setting, mode; } starts[] = {{3, 2}, {0, 1}, {2, 3}, {1, 5}, {7, 2}};
    CMsgQueue& queue = sdk->root()->m_msgQueue;
    // The queue may already hold other timers, so the checks are relative to this count. Repeating
    // start and stop also shows that no timer is left over.
    const int timers = queue.GetTimerCount();
    for (const auto& c : starts) {
        SCOPED_TRACE(c.setting);
        loc().SetSetting(c.setting);
        EXPECT_EQ(loc().Start(), 1);
        EXPECT_EQ(loc().GetMode(), c.mode);
        EXPECT_EQ(queue.GetTimerCount(), timers + 1);
        loc().Stop();
        EXPECT_EQ(loc().GetMode(), 1);
        EXPECT_EQ(queue.GetTimerCount(), timers);
    }
    EXPECT_EQ(sdk->control().m_pLocationControl, sdk->location()) << "handed to the map control";

    EXPECT_EQ(loc().SetMode(4), 1);
    EXPECT_EQ(loc().GetMode(), 3) << "4 is kept as network only";
    // An unknown mode is refused with 0 and the current one stays, unlike an unknown setting,
    // which is mapped to mode 2.
    EXPECT_EQ(loc().SetMode(7), 0);
    EXPECT_EQ(loc().GetMode(), 3);
    EXPECT_EQ(loc().SetMode(3), 1) << "the same mode again";
    loc().SetMode(1);
    const tagLocationInfo off = loc().GetLocation();
    // While off, the record names mode 1 as its source, and status 2 marks it as holding no
    // position.
    EXPECT_EQ(off.source, 1);
    EXPECT_EQ(off.status, 2);
}

TEST_F(LocationControlTest, GpsFixesReachTheRecordInTheServicesCoordinates) {
    Make();
    StartByHand(5);
    // The provider starts on the main loop, so this must run before a fix is injected for the
    // provider to receive it.
    Drain();
    tagLocationInfo none = loc().GetLocation();
    EXPECT_EQ(none.status, 2) << "no fix yet";

    platform::LocationSource::injectLocation(39.915, 116.404, 65);
    Drain();
    const tagLocationInfo r = loc().GetLocation();
    EXPECT_EQ(r.source, 5);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.radius, 65);
    // A GPS record carries no cell.
    EXPECT_EQ(r.cellId, 0);
    // The expected shift is the sum of both conversion steps: 0.006 + 0.0065 = 0.0125 degrees of
    // longitude and 0.0013 + 0.006 = 0.0073 of latitude.
    EXPECT_NEAR(r.longitude, 116.404 + 0.0125, 0.004);
    EXPECT_NEAR(r.latitude, 39.915 + 0.0073, 0.003);
    double units[2];
    const double lonLat[2] = {r.longitude, r.latitude};
    LonLatToMercator(units, lonLat);
    EXPECT_NEAR(r.mapX, units[0], 5);
    EXPECT_NEAR(r.mapY, units[1], 5);
    // Near the map's own default centre, which is in the same plane.
    EXPECT_NEAR(r.mapX, 12958162, 3000);
    EXPECT_NEAR(r.mapY, 4825907, 3000);

    // The coordinate kind chooses the record's longitude/latitude.
    loc().App().SetCoordinateKind(0);
    const tagLocationInfo wgs = loc().GetLocation();
    EXPECT_NEAR(wgs.longitude, 116.404, 1e-5);
    // Only the degrees follow the coordinate kind; the map units stay in the service's plane.
    EXPECT_NEAR(wgs.mapX, r.mapX, 5);

    // Mode 2 without a fix hands out the network record instead.
    loc().SetMode(2);
    // Destroying the GPS manager takes the injected fix with it, which leaves mode 2 without one.
    DeviceGPSMan::destroyInstance();
    const tagLocationInfo fallback = loc().GetLocation();
    EXPECT_EQ(fallback.source, 0);
    EXPECT_EQ(fallback.status, 1) << "the reset network record";
}

TEST_F(LocationControlTest, NotifiesAtMostOnceASecondAndEveryTenMinutes) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Make();
    StartByHand(5);
    Drain();
    platform::LocationSource::injectLocation(39.915, 116.404, 65);
    Drain();
    // An hour puts any time noted during the start well past both the one-second and the
    // ten-minute limit, so neither holds back the first notice.
    clock.advance(1h);

    // A new position is told at once, then not again within the second.
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 1);
    Tick();
    clock.advance(999ms);
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 1);
    // 999 + 1 = 1000 ms, so the limit includes the full second. The notice is due without a new
    // fix because the converted coordinates vary a little between reads.
    clock.advance(1ms);
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 2);

    // Unchanged (plain WGS-84 has no jitter): only the ten-minute reminder.
    loc().App().SetCoordinateKind(0);
    // This read moves the record over to kind 0 now, so that the next tick finds nothing new to
    // tell.
    loc().GetLocation();
    clock.advance(599s);
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 2);
    // 599 + 1 = 600 s since the second notice, so the reminder counts from the last notice. The
    // tick after it stays silent because the reminder starts the interval anew.
    clock.advance(1s);
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 3);
    Tick();
    EXPECT_EQ(sdk->locationNotices(0), 3);
    sdk.reset();  // before the clock goes
}

TEST_F(LocationControlTest, NetworkPositionIsAskedForTheCellAndCached) {
    service.set("/loc", fakes::MapReply::text(Reply("161", "12958000.5", "4825800.25", "2400")));
    Make(true);
    ASSERT_NE(radio_, nullptr);
    // The cell is filled in before the start, so the first tick already has something to ask
    // about.
    radio_->cell.mcc = 460;
    radio_->cell.lac = 4321;
    radio_->cell.cellId = 98765;
    StartByHand(3);

    Tick();
    EXPECT_EQ(loc().App().IsRequestPending(), 1);
    // The reply is taken in through the message queue, so the request stays pending until the test
    // pumps.
    ASSERT_TRUE(sdk->PumpUntil([&] { return loc().App().IsRequestPending() == 0; }));
    ASSERT_EQ(locRequests().size(), 1u);
    const fakes::MapRequest req = locRequests()[0];
    EXPECT_EQ(req.target, "/loc");
    EXPECT_EQ(req.method, "POST");
    // Searching backwards from position 0 can match only at the start, so this checks the body's
    // prefix.
    EXPECT_EQ(req.body.rfind("bloc=", 0), 0u) << req.body;

    tagLocationInfo r = loc().GetLocation();
    EXPECT_EQ(r.source, 3);
    EXPECT_EQ(r.status, 3);
    // The fractions .5 and .25 are exact in a double, so the parsed values can be compared without
    // a tolerance.
    EXPECT_EQ(r.mapX, 12958000.5);
    EXPECT_EQ(r.mapY, 4825800.25);
    EXPECT_EQ(r.radius, 2000) << "2400 is handed out as 2000";
    // The cap applies to the copy handed out; the stored network record keeps the service's 2400.
    EXPECT_EQ(loc().App().GetNetworkRecord().radius, 2400);
    EXPECT_EQ(r.cellId, 98765);
    EXPECT_EQ(r.lac, 4321);
    // The reply carries only map units, so the degrees are computed back from them.
    EXPECT_NEAR(r.longitude, 116.40, 0.02);
    EXPECT_EQ(sdk->locationNotices(0), 1);
    EXPECT_EQ(loc().App().CellCache().GetCount(), 1);

    // The same cell is not asked again...
    for (int i = 0; i < 4; ++i) Tick();
    sdk->Pump();
    EXPECT_EQ(locRequests().size(), 1u);
    // ...until a lost connection makes the client forget it: two ticks later
    // it asks once more, answered from the parsed-reply cache.
    EngineMsgProc(nullptr, 1100, 2, 0);
    Tick();
    EXPECT_EQ(loc().App().IsRequestPending(), 0);
    Tick();
    EXPECT_EQ(loc().App().IsRequestPending(), 1);
    ASSERT_TRUE(sdk->PumpUntil([&] { return loc().App().IsRequestPending() == 0; }));
    EXPECT_EQ(locRequests().size(), 1u);
    EXPECT_EQ(loc().GetLocation().mapX, 12958000.5);
}

TEST_F(LocationControlTest, AFailedNetworkPositionIsReportedOncePerCell) {
    service.set("/loc", fakes::MapReply::text(Reply("167", "0", "0", "0")));
    Make(true);
    radio_->cell.mcc = 460;
    radio_->cell.lac = 1;
    radio_->cell.cellId = 55;
    StartByHand(3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first round asks on its first tick, the second only two ticks after the cell was
        // forgotten; three ticks cover both. Ticks during a pending request send nothing more, as
        // the total of two requests shows.
        Tick();
        Tick();
        Tick();
        ASSERT_EQ(loc().App().IsRequestPending(), 1);
        ASSERT_TRUE(sdk->PumpUntil([&] { return loc().App().IsRequestPending() == 0; }));
        EngineMsgProc(nullptr, 1100, 2, 0);  // forget the cell: ask again
    }
    // Unlike a good reply, the failed one is not served from a cache: the second round reaches the
    // service again. Its failure is not told again because the cell is the same.
    EXPECT_EQ(locRequests().size(), 2u);
    EXPECT_EQ(sdk->locationNotices(kLocationFailed), 1);
    const tagLocationInfo r = loc().GetLocation();
    EXPECT_NE(r.status, 3);
    EXPECT_EQ(r.cellId, 55);

    // A request ended by an error status is not left pending.
    Tick();
    Tick();
    ASSERT_EQ(loc().App().IsRequestPending(), 1);
    EngineMsgProc(nullptr, EMSG_NET_BAD_HEADER, 2, 0);
    EXPECT_EQ(loc().App().IsRequestPending(), 0);
}

TEST_F(LocationControlTest, RadioSamplesAreUploadedInBatchesAndKeptWhenTheUploadFails) {
    service.set("/loc", fakes::MapReply::text("{}"));
    Make();
    CLocationUploader uploader;
    ASSERT_EQ(uploader.Init(), 1);
    tagCellInfo cell{};
    cell.mcc = 460;
    cell.lac = 9;
    // An all-zero fix has speed 0, which is why the interval below is the 120000 ms of a device
    // standing still.
    const CGpsDetailInfo noFix{};
    cell.cellId = 1;
    EXPECT_EQ(uploader.Sample(cell, noFix, CVString()), 120000) << "standing still: two minutes";
    EXPECT_EQ(uploader.PendingCount(), 1);
    EXPECT_EQ(uploader.InFlightCount(), 0) << "a sample waits for the two minutes";
    // No clock is moved here: the interval returned by the first sample counts as elapsed when the
    // second one arrives, and that fills the two minutes.
    cell.cellId = 2;
    EXPECT_EQ(uploader.Sample(cell, noFix, CVString()), 120000);
    // Two minutes gone by: the batch goes out.
    EXPECT_EQ(uploader.PendingCount(), 0);
    EXPECT_EQ(uploader.InFlightCount(), 2);
    // The service sees the request before the client has finished with the reply, so both
    // conditions are needed before the next upload.
    ASSERT_TRUE(sdk->PumpUntil([&] { return locRequests().size() == 1 && !uploader.Client().IsBusy(); }));
    const std::string body = locRequests()[0].body;
    EXPECT_NE(body.find("cldc"), std::string::npos) << body;

    // A failed upload puts its samples back; the next sample (a repeated
    // cell adds nothing) sends them again.
    uploader.OnNetMessage(EMSG_NET_CONNECT_FAIL);
    EXPECT_EQ(uploader.InFlightCount(), 0);
    EXPECT_EQ(uploader.PendingCount(), 2);
    uploader.Sample(cell, noFix, CVString());
    EXPECT_EQ(uploader.PendingCount(), 0);
    EXPECT_EQ(uploader.InFlightCount(), 2);
    ASSERT_TRUE(sdk->PumpUntil([&] { return locRequests().size() == 2 && !uploader.Client().IsBusy(); }));
    uploader.OnNetMessage(EMSG_NET_DONE);
    EXPECT_EQ(uploader.InFlightCount(), 0);
    EXPECT_EQ(uploader.PendingCount(), 0);
    // A moving fix samples sooner; the same place again waits 30 s.
    CGpsDetailInfo moving = Fix(116.4f, 39.9f);
    moving.speed = 10;
    cell.cellId = 10;
    // Speed 10 gives the same 36000 ms as in the interval table.
    EXPECT_EQ(uploader.Sample(cell, moving, CVString()), 36000);
    EXPECT_EQ(uploader.Sample(cell, moving, CVString()), 30000);
}

TEST_F(LocationControlTest, TimerThreadAndMainThreadShareTheLocation) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Make();
    loc().Start();
    loc().SetMode(2);
    Drain();
    CMsgQueue& queue = sdk->root()->m_msgQueue;
    for (int i = 0; i < 20; ++i) {
        // Each round moves the fix 0.001 degrees north, from 39.9 to 39.919, so the timer thread
        // keeps finding a new position.
        platform::LocationSource::injectLocation(39.9 + i * 0.001, 116.4, 30);
        Drain();
        // Read before the clock advances. Read afterwards, it could already include the pass that
        // this advance causes, and the wait would then be for one that does not come while the
        // clock stands still.
        const unsigned long passes = queue.TimerPasses();
        clock.advance(1000ms);
        // Runs while the timer thread may be in its own pass, which is the overlap this test is
        // after.
        const tagLocationInfo r = loc().GetLocation();
        EXPECT_EQ(r.status, 3);
        // Switches to mode 5 at i = 4 and 14 and back to mode 2 at 9 and 19. Both hand out the GPS
        // fix, so status 3 holds throughout.
        if (i % 5 == 4) loc().SetMode(i % 10 == 4 ? 5 : 2);
        ASSERT_TRUE(queue.WaitForTimerPasses(passes + 1, 10s));
    }
    // How many notices are counted depends on the thread timing, so only a lower bound is checked.
    EXPECT_GE(sdk->locationNotices(0), 1);
    loc().Stop();
    sdk.reset();  // before the clock goes
}

}  // namespace
}  // namespace mapengine::testing
