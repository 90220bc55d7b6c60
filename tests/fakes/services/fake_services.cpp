/*
 * Plays the far side of the map, analytics, voice and barcode services in a test. What the
 * application asks for is stored in plain fields and lists; the test then calls a deliver, report,
 * answer, recognise or scan method, which calls the stored delegate directly, before it returns.
 * Delegates are locked at each use, so one that has gone is skipped. Map views depend on an
 * earlier manager start.
 */
#include "tests/fakes/services/fake_services.h"

#include <algorithm>

#include "platform/foundation/text.h"

namespace fakes {

// --- map view

void FakeMapView::setShowsUserLocation(bool shows) {
    // A repeated value returns here, so one switch on adds one user annotation and makes one
    // delegate call.
    if (shows == shows_) return;
    shows_ = shows;
    auto d = delegate();
    if (shows) {
        user_ = std::make_shared<DIZUserLocation>();
        annotations_.push_back(user_);
        if (d) d->mapViewWillStartLocatingUser(*this);
    } else {
        // The user's annotation is found by pointer; the cast gives std::erase the list's element
        // type. After the reset the next switch on begins with a new object, not the last fix.
        std::erase(annotations_, std::static_pointer_cast<DIZAnnotation>(user_));
        user_.reset();
        if (d) d->mapViewDidStopLocatingUser(*this);
    }
}

void FakeMapView::setCenterCoordinate(DIZCoordinate c) {
    region_.center = c;
    if (auto d = delegate()) d->mapViewRegionDidChangeAnimated(*this, false);
}

void FakeMapView::setRegion(const DIZCoordinateRegion& r) {
    region_ = r;
    if (auto d = delegate()) d->mapViewRegionDidChangeAnimated(*this, false);
}

std::vector<std::shared_ptr<DIZAnnotation>> FakeMapView::annotations() const { return annotations_; }

void FakeMapView::addAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    annotations_.push_back(a);
    // Without a live delegate the annotation is kept but no view is recorded, so indexes in
    // annotationViews can fall behind those in annotations().
    if (auto d = delegate()) annotationViews.push_back(d->mapViewViewForAnnotation(*this, a));
}

void FakeMapView::removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) { std::erase(annotations_, a); }

void FakeMapView::deliverLocation(double latitude, double longitude) {
    // A fix may come while the user location is not shown; the object made here then stays out of
    // annotations().
    if (!user_) user_ = std::make_shared<DIZUserLocation>();
    auto fix = std::make_shared<platform::Location>();
    fix->coordinate = {latitude, longitude};
    user_->location = fix;
    if (auto d = delegate()) d->mapViewDidUpdateUserLocation(*this, user_);
}

void FakeMapView::deliverEmptyLocation() {
    if (auto d = delegate()) d->mapViewDidUpdateUserLocation(*this, nullptr);
}

void FakeMapView::deliverLocationFailure(int code) {
    platform::LocationError e;
    e.code = code;
    if (auto d = delegate()) d->mapViewDidFailToLocateUserWithError(*this, e);
}

// --- search and manager

void FakeSearch::setDelegate(std::weak_ptr<DIZSearchDelegate> d) { owner_.searchDelegate_ = std::move(d); }

bool FakeSearch::reverseGeocode(DIZCoordinate c) {
    // Recorded before the verdict, so refused requests are listed too. No answer follows until the
    // test calls answerAddress().
    owner_.reverseGeocodes.push_back(c);
    return owner_.reverseGeocodeAccepted;
}

bool FakeSearch::geocode(const std::string& address, const std::string& city) {
    // The limit counts UTF-16 units: 99 pass and 100 are refused, so 50 characters that each need
    // a surrogate pair are too many. A refused address is not recorded.
    if (address.empty() || platform::utf16Length(address) > 99) return false;
    owner_.geocodes.emplace_back(address, city);
    return true;
}

bool FakeMapManager::start(const std::string&, std::weak_ptr<DIZGeneralDelegate> general) {
    // The count and the delegate are kept even when the start is scripted to fail, so
    // reportNetworkState() still reaches that delegate.
    ++owner_.starts;
    owner_.general_ = std::move(general);
    return owner_.startSucceeds;
}

std::shared_ptr<DIZMapManager> FakeMapServices::makeMapManager() {
    ++managersMade;
    return std::make_shared<FakeMapManager>(*this);
}

std::shared_ptr<DIZMapView> FakeMapServices::makeMapView() {
    // startSucceeds is read at this moment, not as it stood at start(), so clearing it later stops
    // new views. lastMapView then keeps its old value.
    if (starts == 0 || !startSucceeds) return nullptr;
    lastMapView = std::make_shared<FakeMapView>();
    return lastMapView;
}

std::shared_ptr<DIZSearch> FakeMapServices::makeSearch() { return std::make_shared<FakeSearch>(*this); }

void FakeMapServices::reportNetworkState(int state) {
    if (auto g = general_.lock()) g->onGetNetworkState(state);
}

void FakeMapServices::answerAddress(const DIZAddrInfo& info, int errorCode) {
    if (auto d = searchDelegate_.lock()) d->onGetAddrResult(info, errorCode);
}

// --- analytics

void FakeMobStat::startWithAppId(const std::string& key) {
    if (started) return;
    started = true;
    calls.push_back("start=" + key);
}

// --- voice input

FakeVoxRecognizeControl::FakeVoxRecognizeControl(platform::Point origin, std::string param)
    : initParam(std::move(param)) {
    setFrame({origin.x, origin.y, kWidth, kHeight});
    setBackgroundColor(platform::Color::clear());
    setHidden(true);
}

void FakeVoxRecognizeControl::setEngine(const std::string& e, const std::string& p, const std::string& g) {
    engine = e;
    engineParam = p;
    grammarId = g;
}

bool FakeVoxRecognizeControl::start() {
    // Visible means a session is running: a second start is refused and startCount stays as it
    // was.
    if (!isHidden()) return false;
    ++startCount;
    setHidden(false);
    return true;
}

void FakeVoxRecognizeControl::recognise(const std::string& text, int score) {
    // Hidden before the callbacks, so a delegate that calls start() from one of them is accepted
    // and the control stays visible.
    setHidden(true);
    auto d = delegate_.lock();
    if (!d) return;
    auto items = platform::Value::array();
    // The score travels as text: the default 90 becomes "90" in the single dictionary of the
    // array.
    items.append(platform::Value::dictionary({{"NAME", text}, {"SCORE", std::to_string(score)}}));
    d->onResult(*this, items);
    d->onRecognizeEnd(*this, kVoxRecognizeEndNormal);
}

std::shared_ptr<VoxRecognizeControl> FakeVoiceInput::makeControl(platform::Point origin, const std::string& param) {
    auto c = std::make_shared<FakeVoxRecognizeControl>(origin, param);
    made.push_back(c);
    return c;
}

// --- barcode

void FakeQRReader::scan(const std::vector<std::string>& texts) {
    QRReaderResult r;
    for (const auto& t : texts) r.symbols.push_back(std::make_shared<FakeQRSymbol>(t));
    // An empty list of texts still reaches the delegate, with a result to which no symbol was
    // added.
    if (auto d = delegate_.lock()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, r);
}

std::shared_ptr<QRReaderViewController> FakeBarcode::makeReader() {
    auto r = std::make_shared<FakeQRReader>();
    made.push_back(r);
    return r;
}

ScopedFakeServices::ScopedFakeServices() {
    MapServices::install(map);
    VururMobStat::install(stat);
    VoiceInputServices::install(voice);
    BarcodeServices::install(barcode);
}

ScopedFakeServices::~ScopedFakeServices() {
    // The slots are set to null, not back to what they held before, and this runs before the
    // members release the fakes.
    MapServices::install(nullptr);
    VururMobStat::install(nullptr);
    VoiceInputServices::install(nullptr);
    BarcodeServices::install(nullptr);
}

}  // namespace fakes
