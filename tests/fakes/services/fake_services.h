/*
 * Stands in for the service factories the application calls, and for the objects they make. Each
 * factory fake hands out fakes and keeps shared pointers to what the test must drive later: every
 * voice control and reader in a `made` list, but just the latest map view. Map managers and
 * searches hold no state of their own; they write into the FakeMapServices that made them.
 * ScopedFakeServices ties the four factories to one scope, and its public members are the very
 * objects the application is served by.
 */
#pragma once
// Scriptable neighbouring services. A test installs them, lets the
// application call in, then plays the other side: a location fix, a failed
// fix, a reverse-geocode answer, a network-state report, a scanned code, a
// recognised phrase. Everything is recorded for assertions. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "analytics/mob_stat.h"
#include "barcode/qr_reader.h"
#include "map/sdk/map_services.h"
#include "speech/Source/vox_recognize_control.h"

namespace fakes {

class FakeMapServices;

class FakeMapView : public DIZMapView {
public:
    void setDelegate(std::weak_ptr<DIZMapViewDelegate> d) override { delegate_ = std::move(d); }
    // Null once the delegate has gone or when none was set, so callers test the result before use.
    // The returned pointer keeps the delegate alive during the call.
    std::shared_ptr<DIZMapViewDelegate> delegate() const { return delegate_.lock(); }
    void setShowsUserLocation(bool shows) override;
    bool showsUserLocation() const override { return shows_; }
    void setCenterCoordinate(DIZCoordinate c) override;
    DIZCoordinateRegion region() const override { return region_; }
    // Gives the region back unchanged, so a test can compare region() with exactly what the
    // application computed.
    DIZCoordinateRegion regionThatFits(const DIZCoordinateRegion& r) const override { return r; }
    void setRegion(const DIZCoordinateRegion& r) override;
    std::vector<std::shared_ptr<DIZAnnotation>> annotations() const override;
    void addAnnotation(const std::shared_ptr<DIZAnnotation>& a) override;
    void removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) override;

    // --- the map's side
    // A fix: the user location is updated and the delegate told.
    void deliverLocation(double latitude, double longitude);
    // The delegate is told with no user location at all.
    void deliverEmptyLocation();
    void deliverLocationFailure(int code = platform::kLocationErrorUnknown);

    // The views the delegate gave for the annotations added, in order.
    std::vector<std::shared_ptr<DIZAnnotationView>> annotationViews;

private:
    // Weak, because lastMapView may keep this view alive after the application's controller has
    // gone; the delegate must not be kept with it.
    std::weak_ptr<DIZMapViewDelegate> delegate_;
    bool shows_ = false;
    DIZCoordinateRegion region_;
    // Set while the user location is shown, or from the first deliverLocation() on; null again
    // after the location is switched off.
    std::shared_ptr<DIZUserLocation> user_;
    // Holds the user location too while it is shown. That entry is put in directly, without asking
    // the delegate for a view.
    std::vector<std::shared_ptr<DIZAnnotation>> annotations_;
};

// Every search made by one FakeMapServices shares that object's delegate and logs, so setting a
// delegate on one search replaces it for the others.
class FakeSearch : public DIZSearch {
public:
    explicit FakeSearch(FakeMapServices& owner) : owner_(owner) {}
    void setDelegate(std::weak_ptr<DIZSearchDelegate> d) override;
    bool reverseGeocode(DIZCoordinate c) override;
    bool geocode(const std::string& address, const std::string& city) override;

private:
    // A plain reference that owns nothing: the FakeMapServices must outlive each search made from
    // it.
    FakeMapServices& owner_;
};

class FakeMapManager : public DIZMapManager {
public:
    explicit FakeMapManager(FakeMapServices& owner) : owner_(owner) {}
    bool start(const std::string& key, std::weak_ptr<DIZGeneralDelegate> general) override;

private:
    // Same rule as in FakeSearch: the owner must outlive the manager.
    FakeMapServices& owner_;
};

class FakeMapServices : public MapServices, public std::enable_shared_from_this<FakeMapServices> {
public:
    std::shared_ptr<DIZMapManager> makeMapManager() override;
    std::shared_ptr<DIZMapView> makeMapView() override;
    std::shared_ptr<DIZSearch> makeSearch() override;

    // --- script
    bool startSucceeds = true;
    // Sets just the value reverseGeocode() returns; the request is logged either way.
    bool reverseGeocodeAccepted = true;

    // --- what happened
    int managersMade = 0;
    // Counts failed starts as well. While it is 0, makeMapView() returns null.
    int starts = 0;
    std::vector<DIZCoordinate> reverseGeocodes;
    // Address and city of the accepted requests, in call order; refused addresses do not appear.
    std::vector<std::pair<std::string, std::string>> geocodes;
    // Owned here as well, so the test can still inspect the view after the application drops it. A
    // further makeMapView() replaces it.
    std::shared_ptr<FakeMapView> lastMapView;

    // --- the map's side
    void reportNetworkState(int state);
    // Answers the process-wide search delegate.
    void answerAddress(const DIZAddrInfo& info, int errorCode);

private:
    // The two friends store the delegates they are given in the private slots below.
    friend class FakeSearch;
    friend class FakeMapManager;
    std::weak_ptr<DIZSearchDelegate> searchDelegate_;
    // Taken from the latest start(), which replaces the one before.
    std::weak_ptr<DIZGeneralDelegate> general_;
};

// All calls go into one list as text, so a test can check their order as well as their values, for
// example "channel=x" before "start=key".
class FakeMobStat : public VururMobStat {
public:
    void startWithAppId(const std::string& key) override;
    void setEnableExceptionLog(bool e) override { calls.push_back(std::string("exceptionLog=") + (e ? "YES" : "NO")); }
    void setChannelId(const std::string& c) override { calls.push_back("channel=" + c); }
    void setLogSendWifiOnly(bool w) override { calls.push_back(std::string("wifiOnly=") + (w ? "YES" : "NO")); }
    std::vector<std::string> calls;
    // Makes later starts do nothing: their keys are not logged, while the setters go on logging.
    bool started = false;
};

// Visibility doubles as the session state: hidden is idle, start() shows the control and
// recognise() hides it again.
class FakeVoxRecognizeControl : public VoxRecognizeControl {
public:
    FakeVoxRecognizeControl(platform::Point origin, std::string initParam);
    void setEngine(const std::string& e, const std::string& p, const std::string& g) override;
    void setSampleRate(int hertz) override { sampleRate = hertz; }
    void setDelegate(std::weak_ptr<VoxRecognizeControlDelegate> d) override { delegate_ = std::move(d); }
    bool start() override;
    long getUpflow() const override { return upflow; }
    long getDownflow() const override { return downflow; }

    // The recogniser's side: one result item, then the normal end.
    void recognise(const std::string& text, int score = 90);

    std::string initParam, engine, engineParam, grammarId;
    int sampleRate = 0;
    int startCount = 0;
    // Traffic figures the test sets by hand; nothing in this class changes them.
    long upflow = 0, downflow = 0;

private:
    std::weak_ptr<VoxRecognizeControlDelegate> delegate_;
};

class FakeVoiceInput : public VoiceInputServices {
public:
    std::shared_ptr<VoxRecognizeControl> makeControl(platform::Point origin, const std::string& initParam) override;
    // In order of creation. The shared pointers keep each control usable by the test after the
    // application lets go of it.
    std::vector<std::shared_ptr<FakeVoxRecognizeControl>> made;
};

class FakeQRSymbol : public QRSymbol {
public:
    explicit FakeQRSymbol(std::string d) : data_(std::move(d)) {}
    std::string data() const override { return data_; }

private:
    std::string data_;
};

class FakeQRScanner : public QRImageScanner {
public:
    // Each call is appended as one triple, so repeated settings for a symbology all remain, in
    // order. They do not filter what scan() delivers.
    void setSymbology(int s, int c, int v) override { settings.push_back({s, c, v}); }
    std::vector<std::vector<int>> settings;
};

class FakeQRReader : public QRReaderViewController {
public:
    FakeQRReader() : QRReaderViewController("QRReaderViewController") {}
    void setReaderDelegate(std::weak_ptr<QRReaderDelegate> d) override { delegate_ = std::move(d); }
    void setScanCrop(const platform::Rect& r) override { crop = r; }
    void setSupportedOrientationsMask(unsigned m) override { orientations = m; }
    void setShowsQRControls(bool s) override { showsControls = s; }
    // The same scanner on each call, so settings made through separate calls gather in one list.
    std::shared_ptr<QRImageScanner> scanner() override { return scanner_; }
    // The camera's side: the given texts were read.
    void scan(const std::vector<std::string>& texts);

    platform::Rect crop;
    unsigned orientations = 0;
    // Starts true, so a false seen by a test shows that the application switched the controls off.
    bool showsControls = true;
    std::shared_ptr<FakeQRScanner> scanner_ = std::make_shared<FakeQRScanner>();

private:
    std::weak_ptr<QRReaderDelegate> delegate_;
};

class FakeBarcode : public BarcodeServices {
public:
    std::shared_ptr<QRReaderViewController> makeReader() override;
    std::vector<std::shared_ptr<FakeQRReader>> made;
};

// Installs every fake for its lifetime and removes them afterwards.
struct ScopedFakeServices {
    ScopedFakeServices();
    ~ScopedFakeServices();
    // The initialisers here run before the constructor's body, so the fakes exist by the time they
    // are installed.
    std::shared_ptr<FakeMapServices> map = std::make_shared<FakeMapServices>();
    std::shared_ptr<FakeMobStat> stat = std::make_shared<FakeMobStat>();
    std::shared_ptr<FakeVoiceInput> voice = std::make_shared<FakeVoiceInput>();
    std::shared_ptr<FakeBarcode> barcode = std::make_shared<FakeBarcode>();
};

}  // namespace fakes
