/*
 * Shows a shared map engine inside a platform view and turns view calls into engine calls. The
 * engine window, map window and location control hang off global objects: the first view makes
 * them, later views reuse and resize them, and no view frees them. create must build a view,
 * because setUp makes the internal object that the other methods lean on. Frames travel from the
 * engine's paint notification to updateMap, which converts the engine bitmap into an image for the
 * image view. Positions travel from degrees through Mercator units and engine pixels to view
 * points, and back again.
 */
#include "map/sdk/map_view.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/location_providers.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/projection.h"
#include "map/sdk/engine_msg_dispatcher.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/map_view_internal.h"
#include "map/sdk/user_location.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// Cuts toward zero, so 10.9 gives 10 and -10.9 gives -10. Casting a double that int cannot hold is
// undefined in C++, hence the clamp before the cast and the 0 for NaN and infinities. The range is
// symmetric, so a result can be negated without overflow.
int Trunc(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Brings 64-bit sums back into int range by saturating instead of wrapping: 2147483650 becomes
// 2147483647.
int ClampInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// std::clamp lets NaN through, so callers test with this before they use Clamped or hand a
// coordinate to the projection.
bool Finite(DIZCoordinate c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); }

// A coordinate the projection takes: inside the world's Mercator band.
DIZCoordinate Clamped(DIZCoordinate c) {
    // Latitude 89.5 becomes 85 and longitude 200 becomes 180; longitude is cut at the edge, not
    // wrapped round to -160.
    return {std::clamp(c.latitude, -85.0, 85.0), std::clamp(c.longitude, -180.0, 180.0)};
}

// Posts a message and returns without drawing anything itself. Before the engine's queue exists
// the request is silently dropped. redrawNow is the way to draw within the call.
void SendRedraw() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pMsgQueue != nullptr) g->m_pMsgQueue->PostMessage(MSG_QUEUE_UI, EMSG_REDRAW, 0, 0);
}

// Blue, green, red and a skipped byte become red, green, blue and an opaque
// alpha: one byte shuffle a pixel group where the processor has it, else
// masks and shifts four pixels a step, the tail one pixel at a time.
void BgrxToRgbaTail(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int x, int count) {
    // x is where the caller's vector loop stopped, so at most 15 pixels remain after the AVX2 loop
    // and at most 3 after the SSE2 one. Without SSE2 the plain version starts at 0 and this loop
    // converts the whole row.
    for (; x < count; ++x) {
        std::uint32_t p;
        // memcpy reads the word without requiring the row to be 4-byte aligned and without
        // breaking the aliasing rules.
        std::memcpy(&p, src + 4 * static_cast<std::size_t>(x), 4);
        // Worked on a little-endian word: bytes 10 20 30 00 (blue, green, red, skipped) load as
        // 0x00302010. Green stays in place, red and blue swap ends and the top byte is forced on,
        // giving 0xFF102030, which is stored as bytes 30 20 10 FF.
        p = 0xFF000000u | (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        std::memcpy(dst + 4 * static_cast<std::size_t>(x), &p, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets this one function use AVX2 while the rest of the file is built for the
// baseline processor. It must therefore be reached through BgrxToRgba, which asks the processor
// first; elsewhere it could stop on an illegal instruction.
__attribute__((target("avx2"))) void BgrxToRgbaAvx2(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                                                    int count) {
    // The 256-bit byte shuffle works within each 128-bit half separately, so the same 16 indexes
    // are given twice. Each group of four swaps bytes 0 and 2 and keeps 1 and 3.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // Each step handles 16 pixels, that is 64 bytes in two registers. Testing x + 16 against count
    // keeps the loads and stores inside the row; a row of 37 pixels takes two steps and leaves 5
    // for the tail.
    for (; x + 16 <= count; x += 16) {
        const auto* s = reinterpret_cast<const __m256i*>(src + 4 * static_cast<std::size_t>(x));
        auto* d = reinterpret_cast<__m256i*>(dst + 4 * static_cast<std::size_t>(x));
        const __m256i a = _mm256_loadu_si256(s);
        const __m256i b = _mm256_loadu_si256(s + 1);
        _mm256_storeu_si256(d, _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha));
        _mm256_storeu_si256(d + 1, _mm256_or_si256(_mm256_shuffle_epi8(b, order), alpha));
    }
    BgrxToRgbaTail(src, dst, x, count);
}
#endif

void BgrxToRgbaPlain(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int count) {
    int x = 0;
#if defined(__SSE2__)
    // The same masks and shifts as the tail loop, applied to four words at once. SSE2 has no
    // general byte shuffle, so red and blue are moved with 16-bit shifts. A change to the pixel
    // order has to be made here, in the tail and in the AVX2 index table alike.
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i low = _mm_set1_epi32(0x000000FF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * static_cast<std::size_t>(x)));
        const __m128i q = _mm_or_si128(
            _mm_or_si128(alpha, _mm_and_si128(p, green)),
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low), _mm_slli_epi32(_mm_and_si128(p, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * static_cast<std::size_t>(x)), q);
    }
#endif
    BgrxToRgbaTail(src, dst, x, count);
}

using RowConversion = void (*)(const std::uint8_t*, std::uint8_t*, int);

RowConversion BgrxToRgba() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once: a function-local static is initialised on the first call,
    // safely even if two threads arrive together, and later calls just return the pointer.
    static const RowConversion chosen = __builtin_cpu_supports("avx2") ? BgrxToRgbaAvx2 : BgrxToRgbaPlain;
    return chosen;
#else
    return BgrxToRgbaPlain;
#endif
}

// The engine map's own bitmap when drawing the map into the window would copy
// it whole (32-bit, no alpha plane, the window's size, at its origin): the
// window's bitmap would then be a copy nothing else reads, so the view takes
// its frame from the map's and the copy is skipped. Null otherwise.
const tagSoftBitmap* MapFrameFillingWindow(CMapWnd* map, CVWnd* window) {
    // DrawEngineFrame and WindowImage both decide through this test. They have to agree, since the
    // first chooses whether the window's bitmap gets filled and the second chooses which bitmap to
    // read; if they differed, the view could show a stale window bitmap.
    if (map == nullptr || window == nullptr) return nullptr;
    const CSoftDC* own = map->Control().GetMapDC().GetSafeHdc();
    const CSoftDC* win = window->GetDC()->GetSafeHdc();
    if (own == nullptr || win == nullptr || own->bitmap == nullptr || win->bitmap == nullptr) return nullptr;
    const tagSoftBitmap* src = own->bitmap;
    const tagSoftBitmap* dst = win->bitmap;
    const tagMapViewStatus& st = GetMapViewStatus();
    if (src->bitsPerPixel != 32 || dst->bitsPerPixel != 32 || src->alpha != nullptr || src->bits == nullptr)
        return nullptr;
    // The map's screen area and both bitmaps must match exactly. With a 640 by 480 window, a map
    // bitmap of 640 by 480 at (0, 0) qualifies, while the same bitmap at (0, 10) or one pixel
    // narrower falls back to the window's bitmap.
    if (st.screenRect.left != 0 || st.screenRect.top != 0 || st.screenSize.cx != dst->width ||
        st.screenSize.cy != dst->height || src->width != dst->width || src->height != dst->height)
        return nullptr;
    return src;
}

// The engine's last frame as an image (a copy: the engine replaces its
// bitmaps when the window is resized), from the map's own bitmap when the
// window's would be its copy, else from the window's. `shown` is the image
// the view shows now: when nothing else holds it and it has the frame's size,
// it is drawn anew in place and returned, so a redraw allocates and clears
// nothing.
std::shared_ptr<const platform::Image> WindowImage(const std::shared_ptr<const platform::Image>& shown) {
    static_assert(std::endian::native == std::endian::little, "the engine's bitmap words are little-endian");
    CVMainGlobalMan* g = GetMainGlobalMan();
    // A null result means there is no frame to take, and updateMap then leaves the image already
    // on screen in place.
    if (g == nullptr || g->m_pWnd == nullptr) return nullptr;
    const tagSoftBitmap* bm = MapFrameFillingWindow(EngineMapWindow(), g->m_pWnd);
    if (bm == nullptr) {
        CSoftDC* dc = g->m_pWnd->GetDC()->GetSafeHdc();
        bm = dc != nullptr ? dc->bitmap : nullptr;
    }
    if (bm == nullptr || bm->bits == nullptr || bm->width == 0 || bm->height == 0 || bm->bitsPerPixel != 32)
        return nullptr;
    const int w = bm->width;
    const int h = bm->height;
    // A stride of 0 is read as tightly packed rows, so a bitmap 100 pixels wide steps 400 bytes a
    // row. The output is tightly packed whatever the source stride is, which is why the two row
    // offsets are computed separately.
    const std::size_t stride = bm->stride != 0 ? bm->stride : static_cast<std::size_t>(w) * 4;
    const double scale = EnginePixelsPerPoint();
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const RowConversion convert = BgrxToRgba();
    // A non-null pointer means the shown image may be overwritten, and the same shared pointer
    // goes back to the caller. Otherwise a new buffer is filled and moved into a new image, so
    // other holders of the old one never see its pixels change.
    if (std::uint8_t* out = platform::Image::pixelsToRedraw(shown, w, h, scale)) {
        for (int y = 0; y < h; ++y) convert(bm->bits + stride * y, out + row * y, w);
        return shown;
    }
    std::vector<std::uint8_t> rgba(row * h);
    for (int y = 0; y < h; ++y) convert(bm->bits + stride * y, rgba.data() + row * y, w);
    return platform::Image::fromPixels(w, h, std::move(rgba), scale);
}

}  // namespace

// Null until initWindowAndMapControl has made the map window. Look it up for each use and test it,
// as the callers here do, rather than keeping the pointer.
CMapWnd* EngineMapWindow() {
    CEngineRoot* root = GetEngineRoot();
    return root != nullptr ? root->m_pMapWnd : nullptr;
}

// Null until initLocationControl has run. The control belongs to the engine root and is shared by
// the map views.
CLocationControl* EngineLocationControl() {
    CEngineRoot* root = GetEngineRoot();
    return root != nullptr ? root->m_pLocationControl : nullptr;
}

// Passing no device context leaves the frame in the map's own bitmap, where WindowImage will find
// it by the same test. Otherwise the map is drawn into the window's bitmap.
void DrawEngineFrame(CMapWnd* map, CVWnd* window) {
    if (map == nullptr || window == nullptr) return;
    map->Draw(MapFrameFillingWindow(map, window) != nullptr ? nullptr : window->GetDC());
}

// Measures the scale by converting the point (1, 1) and reading x back. The floor of 1 keeps the
// image scale from becoming zero or negative.
int EnginePixelsPerPoint() {
    int x = 1;
    int y = 1;
    PointToEnginePixels(x, y);
    return std::max(1, x);
}

// Gives no value for a rectangle with a NaN, an infinity or a negative size, and otherwise cuts it
// to the world. The corners are clamped, not the size: x -10 with width 30 becomes x 0 with width
// 20. A rectangle wholly outside collapses to zero width or height on the nearest edge, and is
// still a value.
std::optional<DIZMapRect> SaneMapRect(const DIZMapRect& r) {
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height) || r.size.width < 0 || r.size.height < 0)
        return std::nullopt;
    const DIZMapSize world = WorldMapSize();
    const double x1 = std::clamp(r.origin.x, 0.0, world.width);
    const double y1 = std::clamp(r.origin.y, 0.0, world.height);
    const double x2 = std::clamp(r.origin.x + r.size.width, 0.0, world.width);
    const double y2 = std::clamp(r.origin.y + r.size.height, 0.0, world.height);
    return DIZMapRect{{x1, y1}, {x2 - x1, y2 - y1}};
}

// --- creation

std::shared_ptr<DIZMapView> DIZMapView::create(const platform::Rect& frame) {
    // The engine must be running first; without it the caller gets null instead of a view that is
    // only partly built.
    if (GetMainGlobalMan() == nullptr || GetEngineRoot() == nullptr) return nullptr;
    RegisterMapOutline();
    auto view = std::make_shared<DIZMapView>(Passkey{});
    // setUp cannot move into the constructor: it calls shared_from_this, which works only once
    // make_shared has handed the object to a shared pointer.
    view->setUp(frame);
    return view;
}

std::shared_ptr<DIZMapView> DIZMapView::createWithCoder(const platform::Value& archive, const platform::Rect& frame) {
    auto view = create(frame);
    if (!view) return nullptr;
    const platform::Value& rect = archive["MapRect"];
    // The rectangle is four raw doubles, 4 times 8 bytes, in the order x, y, width, height that
    // encodeWithCoder writes. Data of another size is ignored and the start-up position stays. The
    // values go through the public setter, which turns down non-finite or negative ones.
    if (rect.isData() && rect.asData().size() == 32) {
        double v[4];
        std::memcpy(v, rect.asData().data(), sizeof v);
        view->setVisibleMapRect({{v[0], v[1]}, {v[2], v[3]}});
    }
    // Missing keys leave the new view's defaults alone; without this test an absent entry would be
    // read as a value and applied.
    if (archive.contains("MapType")) view->setMapType(static_cast<unsigned>(archive["MapType"].intValue()));
    if (archive.contains("MAP_SHOW_LOCATION")) view->setShowsUserLocation(archive["MAP_SHOW_LOCATION"].boolValue());
    return view;
}

platform::Value DIZMapView::encodeWithCoder() const {
    const DIZMapRect r = visibleMapRect();
    // The order and count must stay in step with createWithCoder, which accepts exactly 32 bytes.
    // They are stored in the machine's own byte order.
    const double v[4] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
    platform::Value archive = platform::Value::dictionary();
    archive.set("MapRect", platform::Value::data(v, sizeof v));
    archive.set("MapType", static_cast<int>(mapType()));
    archive.set("MAP_SHOW_LOCATION", showsUserLocation());
    return archive;
}

// The order matters. The internal object comes first because the later steps use it, and the
// engine window comes before the location control, which links itself to the map window if there
// is one. The engine is resized last, once it has a window to resize.
void DIZMapView::setUp(const platform::Rect& frame) {
    internal_ = std::make_shared<DIZMapViewInternal>(std::static_pointer_cast<DIZMapView>(shared_from_this()));
    // Calls the base class directly. This class's own setFrame would see internal_ already set and
    // lay out subviews that initSubView has not made yet.
    platform::View::setFrame(frame);
    setBackgroundColor(platform::Color::white());
    setOpaque(true);
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(true);
    internal_->initSubView(*this, frame);
    userLocationInternal_ = DIZUserLocationInternal::create(internal_->userLocation());
    initWindowAndMapControl();
    initLocationControl();
    registerNotification();
    adjustMapWindowWithFrame(frame);
}

DIZMapView::~DIZMapView() {
    CORVANE_ASSERT_MAIN_THREAD();
    unRegisterNotification();
    // The shared engine window stays; it only shrinks to the start-up size.
    adjustMapWindowWithFrame({0, 0, 5, 5});
}

// Safe to repeat: each object is made only when its global pointer is still null, so a second view
// finds both and returns true. False means the engine is missing or an allocation failed.
bool DIZMapView::initWindowAndMapControl() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    CEngineRoot* root = GetEngineRoot();
    if (g == nullptr || root == nullptr) return false;
    if (g->m_pWnd == nullptr) {
        CVWnd* wnd = EngineNewArray<CVWnd>(1);
        if (wnd == nullptr) return false;
        // The engine only asks whether a view is bound; the map view's own
        // lifetime is independent of the window's.
        static int boundView = 0;
        // The address of a static stays valid for the life of the program, so the window never
        // holds a dangling pointer when a view goes away.
        wnd->Create(&boundView);
        g->m_pWnd = wnd;
    }
    // The map window is stored in the root before AttachWindow runs, and the engine window was
    // ensured just above because it is passed in here. The 5 by 5 rectangle is a placeholder until
    // adjustMapWindowWithFrame sets the real size.
    if (root->m_pMapWnd == nullptr) {
        CMapWnd* map = EngineNewArray<CMapWnd>(1);
        if (map == nullptr) return false;
        root->m_pMapWnd = map;
        root->AttachWindow(g->m_pWnd, kStartCentreX, kStartCentreY, CVRect(0, 0, 5, 5), kStartLevel);
    }
    return true;
}

bool DIZMapView::initLocationControl() {
    CEngineRoot* root = GetEngineRoot();
    if (root == nullptr) return false;
    if (root->m_pLocationControl == nullptr) {
        CLocationControl* location = EngineNewArray<CLocationControl>(1);
        if (location == nullptr) return false;
        root->m_pLocationControl = location;
        // The map control keeps its own pointer to the location control, so both places must be
        // set together.
        if (root->m_pMapWnd != nullptr) root->m_pMapWnd->Control().m_pLocationControl = location;
        location->Start();
        // Starts with locating off. willMoveToWindow later picks the mode from the view's
        // show-location flag.
        location->SetMode(LOC_MODE_OFF);
    }
    return true;
}

// Repeats the point-to-pixel conversion of adjustMapWindowWithFrame, so the two must change
// together. Having no engine window counts as not equal.
bool DIZMapView::isEngineWindowEqualsFrame(const platform::Rect& frame) const {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g == nullptr || g->m_pWnd == nullptr || EngineMapWindow() == nullptr) return false;
    int x = Trunc(frame.origin.x), y = Trunc(frame.origin.y);
    int w = Trunc(frame.width()), h = Trunc(frame.height());
    PointToEnginePixels(x, y);
    SizeToEnginePixels(w, h);
    CVRect client;
    // The right and bottom edges are summed in 64 bits and then saturated, because x + w can pass
    // the int limit for a far-off frame.
    g->m_pWnd->GetClientRect(&client);
    return client.left == x && client.top == y && client.right == ClampInt(static_cast<long long>(x) + w) &&
           client.bottom == ClampInt(static_cast<long long>(y) + h);
}

// Returns true only when the window was moved or resized. False covers both a frame that already
// fits and a missing engine, so it does not by itself mean failure.
bool DIZMapView::adjustMapWindowWithFrame(const platform::Rect& frame) {
    CVMainGlobalMan* g = GetMainGlobalMan();
    CMapWnd* map = EngineMapWindow();
    if (g == nullptr || g->m_pWnd == nullptr || map == nullptr) return false;
    if (!isEngineWindowEqualsFrame(frame)) {
        int x = Trunc(frame.origin.x), y = Trunc(frame.origin.y);
        int w = Trunc(frame.width()), h = Trunc(frame.height());
        PointToEnginePixels(x, y);
        SizeToEnginePixels(w, h);
        // The engine keeps its 16-bit bitmap sizes; an empty view keeps one pixel.
        w = std::clamp(w, 1, 8192);
        h = std::clamp(h, 1, 8192);
        // The engine window and the map's screen rectangle get the same pixel area in one go.
        // MapFrameFillingWindow compares their sizes, and a mismatch sends frames the slower way
        // through the window's bitmap.
        g->m_pWnd->MoveWindow(x, y, CVSize(w, h));
        map->SetWindowRect(x, y, x + w, y + h);
        map->Control().UpdateLayers();
        return true;
    }
    // The frame is unchanged, so nothing was resized, yet the layers are still refreshed and a
    // redraw is asked for. A view coming back to a window therefore gets a current picture.
    map->Control().UpdateLayers();
    SendRedraw();
    return false;
}

void DIZMapView::setFrame(const platform::Rect& frame) {
    platform::View::setFrame(frame);
    // The base class has its frame by now. Before setUp there are no subviews to lay out and no
    // engine window to move.
    if (!internal_) return;
    internal_->layoutForFrame(frame);
    adjustMapWindowWithFrame(frame);
}

void DIZMapView::willMoveToWindow(platform::Window* window) {
    platform::View::willMoveToWindow(window);
    if (!internal_) return;
    // Leaving the window stops the notifications, so a view off screen no longer copies frames or
    // forwards engine events. Moving to a window registers them again.
    if (window == nullptr) {
        unRegisterNotification();
        return;
    }
    registerNotification();
    // The engine window is shared, so another map view may have resized it while this one was
    // away.
    adjustMapWindowWithFrame(frame());
    setMapType(mapType_);
    // Locating follows the flag again (the engine may have been switched meanwhile).
    if (CLocationControl* location = EngineLocationControl())
        location->SetMode(internal_->showsUserLocation() ? LOC_MODE_GPS_OR_NET : LOC_MODE_OFF);
}

// The flag makes repeated calls harmless. Both setUp and willMoveToWindow come here, and a second
// set of observers would handle each event twice.
void DIZMapView::registerNotification() {
    if (!internal_ || internal_->notificationsRegistered()) return;
    internal_->setNotificationsRegistered(true);
    auto self = std::static_pointer_cast<DIZMapView>(shared_from_this());
    // The callbacks hold the view weakly. A strong pointer would let the stored observers keep the
    // view alive, and its destructor, which removes them, would never run.
    std::weak_ptr<DIZMapView> weak = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto& tokens = internal_->observers();
    // Notifications from other threads reach the main thread without making
    // their poster wait: it may hold what the main thread waits for.
    const auto onMain = [weak](std::function<void(DIZMapView&)> fn) {
        // On the main thread the handler runs at once, within the post. From another thread it is
        // queued, and the weak pointer is locked only when the job runs, since the view may be
        // gone by then.
        return [weak, fn = std::move(fn)](const platform::Notification&) {
            if (platform::isMainThread()) {
                if (auto s = weak.lock()) fn(*s);
                return;
            }
            platform::performOnMainThread(
                [weak, fn] {
                    if (auto s = weak.lock()) fn(*s);
                },
                false);
        };
    };
    const std::weak_ptr<const void> owner = self;
    tokens.push_back(
        center.addObserver(owner, kNotificationMainMapPaint, nullptr, onMain([](DIZMapView& v) { v.updateMap(); })));
    tokens.push_back(
        center.addObserver(owner, kNotificationLocationDidUpdate, nullptr, [weak](const platform::Notification& n) {
            auto s = weak.lock();
            // User locations of other map views post under the same name, so the sender is
            // compared with this view's own object.
            if (!s || n.object != s->internal_->userLocation().get()) return;
            if (auto d = s->delegate()) d->mapViewDidUpdateUserLocation(*s, s->internal_->userLocation());
        }));
    tokens.push_back(
        center.addObserver(owner, kNotificationLocationFail, nullptr, [weak](const platform::Notification& n) {
            // The error is copied out field by field because the queued job can run after this
            // callback has returned, when the notification it refers to may no longer exist.
            platform::LocationError error;
            const platform::Value& e = n.userInfo["error"];
            if (e["domain"].isString()) error.domain = e["domain"].asString();
            error.code = e["code"].intValue();
            error.message = e["message"].stringValue();
            platform::performOnMainThread(
                [weak, error] {
                    auto s = weak.lock();
                    if (!s) return;
                    if (auto d = s->delegate()) d->mapViewDidFailToLocateUserWithError(*s, error);
                },
                false);
        }));
    tokens.push_back(center.addObserver(owner, kNotificationEngineAnimationBegin, nullptr,
                                        onMain([](DIZMapView& v) { v.internal_->forbiddenUserInputForMap(); })));
    // Input blocked at the start of the animation is given back before the delegate hears about
    // the change. This is also where an animated setCenterCoordinate gets its did-change call, as
    // that method sends only the will-change one.
    tokens.push_back(center.addObserver(owner, kNotificationEngineAnimationEnd, nullptr, onMain([](DIZMapView& v) {
                                            v.internal_->restoreUserInputForMap();
                                            v.internal_->delegateRegionDidChangeAnimated(true);
                                        })));
    tokens.push_back(center.addObserver(owner, kNotificationClearBubble, nullptr,
                                        onMain([](DIZMapView& v) { v.internal_->clearBubble(); })));
    // The annotation views post these with themselves as the sender.
    const auto senderView = [](DIZMapView& v, const void* sender) -> std::shared_ptr<DIZAnnotationView> {
        // The sender is compared by address alone and never dereferenced, so a pointer to a view
        // that is not placed on this map is harmless: it matches nothing and the event is ignored.
        for (const auto& view : v.internal_->placedAnnotationViews())
            if (view.get() == sender) return view;
        return nullptr;
    };
    tokens.push_back(center.addObserver(owner, kNotificationUpdateAnnotationCoordinate, nullptr,
                                        [weak, senderView](const platform::Notification& n) {
                                            auto s = weak.lock();
                                            if (!s) return;
                                            if (auto view = senderView(*s, n.object))
                                                s->internal_->updateAnnotationCoordinate(view);
                                        }));
    tokens.push_back(center.addObserver(owner, kNotificationSelectAnnotationView, nullptr,
                                        [weak, senderView](const platform::Notification& n) {
                                            auto s = weak.lock();
                                            if (!s) return;
                                            if (auto view = senderView(*s, n.object))
                                                s->internal_->selectAnnotationView(view, true, true);
                                        }));
}

// Clearing the tokens and the flag together lets registerNotification start afresh, and makes a
// second call, such as the destructor's after the view has left its window, do nothing.
void DIZMapView::unRegisterNotification() {
    if (!internal_ || !internal_->notificationsRegistered()) return;
    for (const auto& token : internal_->observers())
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    internal_->observers().clear();
    internal_->setNotificationsRegistered(false);
}

// --- drawing

void DIZMapView::updateMap() {
    if (!internal_) return;
    const auto& sv = internal_->scrollView();
    // While the user is zooming or dragging, or the scroll view is still slowing down, the frame
    // is skipped and the current image stays. Replacing it and restoring the scroll view's status
    // would cut across the gesture.
    if (sv->isZooming() || sv->isDragging() || sv->isDecelerating() || GetMainGlobalMan() == nullptr) return;
    internal_->checkOverlayViews();
    internal_->checkAnnotationViews();
    // The shown image is passed in so that its pixels can be reused. When that happens the same
    // object comes back and is set again.
    if (auto image = WindowImage(internal_->mapImageView()->getMapImage()))
        internal_->mapImageView()->setMapImage(std::move(image));
    // Comes after the image is set, so the scroll view is put back only once the new frame is in
    // place.
    internal_->restoreScrollViewStatus();
}

// Draws within the call instead of posting a redraw message, then takes the frame over. updateMap
// still skips the frame while a gesture is under way.
void DIZMapView::redrawNow() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    CMapWnd* map = EngineMapWindow();
    if (g != nullptr && g->m_pWnd != nullptr && map != nullptr) DrawEngineFrame(map, g->m_pWnd);
    updateMap();
}

std::string DIZMapView::outlineText() const {
    std::ostringstream s;
    const DIZCoordinate c = centerCoordinate();
    // Fixed notation with five decimals keeps the text uniform: centre (1.5, -2) at level 12 gives
    // "map centre 1.50000,-2.00000 level 12". The level is an integer and is not affected.
    s.setf(std::ios::fixed);
    s.precision(5);
    s << "map centre " << c.latitude << "," << c.longitude << " level " << zoomLevel();
    return s.str();
}

// --- delegate, type, level

void DIZMapView::setDelegate(std::weak_ptr<DIZMapViewDelegate> delegate) {
    internal_->setMapViewDelegate(std::move(delegate));
}

// Can be null, so the notification handlers test the result before each call.
std::shared_ptr<DIZMapViewDelegate> DIZMapView::delegate() const { return internal_->mapViewDelegate(); }

unsigned DIZMapView::mapType() const { return mapType_; }

void DIZMapView::setMapType(unsigned type) {
    CMapWnd* map = EngineMapWindow();
    if (type == DIZMapTypeStandard) {
        mapType_ = DIZMapTypeStandard;
        if (map) map->ShowLayer(LAYER_ID_BASE_MAP, LAYER_SHOWN);
    } else if (type == DIZMapTypeTrafficOn) {
        // Traffic is a bit added to the current type, so the base kind recorded in mapType_ is
        // kept.
        mapType_ |= DIZMapTypeTrafficOn;
        if (map) map->ShowLayer(LAYER_ID_TRAFFIC, LAYER_SHOWN);
    } else if (type == DIZMapTypeSatellite) {
        mapType_ = DIZMapTypeSatellite;
        if (map) map->ShowLayer(LAYER_ID_SATELLITE, LAYER_SHOWN);
    } else {
        mapType_ &= ~static_cast<unsigned>(DIZMapTypeTrafficOn);
        if (map) map->ShowLayer(LAYER_ID_TRAFFIC, LAYER_HIDDEN);
    }
    SendRedraw();
}

// Without a map window the answer is 0 rather than an error.
int DIZMapView::zoomLevel() const {
    CMapWnd* map = EngineMapWindow();
    return map ? map->GetLevel() : 0;
}

void DIZMapView::setZoomLevel(int level) {
    // Levels outside the engine's range are cut to its nearest end, not refused. The change is an
    // immediate jump; with no map window the call does nothing.
    if (CMapWnd* map = EngineMapWindow())
        map->SetLevel(std::clamp(level, kMinMapLevel, kMaxMapLevel), LEVEL_JUMP, LEVEL_REDRAW);
}

bool DIZMapView::zoomIn() { return internal_->zoomIn(); }
bool DIZMapView::zoomOut() { return internal_->zoomOut(); }

// --- centre and region

DIZCoordinate DIZMapView::centerCoordinate() const {
    CMapWnd* map = EngineMapWindow();
    if (map == nullptr) return {};
    // The engine keeps its centre in whole Mercator units, so the coordinate read back can differ
    // slightly from the one that was set.
    const CVPoint c = map->GetCenter();
    return CoordinateFromMercator(c.x, c.y);
}

void DIZMapView::setCenterCoordinate(DIZCoordinate c) { setCenterCoordinate(c, false); }

void DIZMapView::setCenterCoordinate(DIZCoordinate c, bool animated) {
    // A coordinate with a NaN or an infinity is dropped before the delegate is told, so no
    // will-change call goes out for a move that never happens.
    if (!Finite(c)) return;
    internal_->delegateRegionWillChangeAnimated(animated);
    internal_->setCenterCoordinate(c, animated);
    // An unanimated move is finished here and reported at once. For an animated one the report
    // waits for the engine's animation-end notification.
    if (!animated) internal_->delegateRegionDidChangeAnimated(false);
}

DIZMapRect DIZMapView::visibleMapRect() const {
    const tagMapViewStatus& st = GetMapViewStatus();
    if (EngineMapWindow() == nullptr) return {};
    // The engine's y grows northward while a map point's y grows southward, so top is the larger
    // engine value. The conversion expects the edges in the order left, top, right, bottom.
    return EngineRectToMapRect({st.viewLeft, st.viewTop, st.viewRight, st.viewBottom});
}

void DIZMapView::setVisibleMapRect(const DIZMapRect& r) { setVisibleMapRect(r, false); }

void DIZMapView::setVisibleMapRect(const DIZMapRect& r, bool animated) {
    // Used only as a validity test: the rectangle is passed on as given, not cut to the world.
    if (!SaneMapRect(r)) return;
    if (animated) {
        internal_->setVisibleMapRect(r, true);
        return;
    }
    internal_->delegateRegionWillChangeAnimated(false);
    internal_->setVisibleMapRect(r, false);
    internal_->delegateRegionDidChangeAnimated(false);
}

void DIZMapView::setVisibleMapRect(const DIZMapRect& r, const platform::EdgeInsets& padding, bool animated) {
    setVisibleMapRect(mapRectThatFits(r, padding), animated);
}

DIZCoordinateRegion DIZMapView::region() const { return RegionFromMapRect(visibleMapRect()); }

void DIZMapView::setRegion(const DIZCoordinateRegion& r) {
    CORVANE_ASSERT_MAIN_THREAD();
    setRegion(r, false);
}

void DIZMapView::setRegion(const DIZCoordinateRegion& region, bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!Finite(region.center) || !std::isfinite(region.span.latitudeDelta) ||
        !std::isfinite(region.span.longitudeDelta))
        return;
    DIZCoordinateRegion k = region;
    k.center = Clamped(region.center);
    // A negative span counts as its size, so -20 means 20, and the limits are the whole globe: 180
    // degrees of latitude and 360 of longitude.
    k.span.latitudeDelta = std::clamp(std::abs(k.span.latitudeDelta), 0.0, 180.0);
    k.span.longitudeDelta = std::clamp(std::abs(k.span.longitudeDelta), 0.0, 360.0);
    DIZMapRect r = MapRectFromRegion(k);
    const DIZMapPoint p = MapPointFromCoordinate(k.center);
    // Mercator stretches toward the poles, so the middle latitude of a region is not the middle of
    // its rectangle. The rectangle is shifted until the centre asked for is in its middle: with
    // origin y 100, height 40 and the centre at 126, the middle is 120 and the origin moves to
    // 106.
    r = OffsetMapRect(r, p.x - (r.origin.x + r.size.width * 0.5), p.y - (r.origin.y + r.size.height * 0.5));
    setVisibleMapRect(r, animated);
}

DIZCoordinateRegion DIZMapView::regionThatFits(const DIZCoordinateRegion& region) const {
    if (!Finite(region.center) || !std::isfinite(region.span.latitudeDelta) ||
        !std::isfinite(region.span.longitudeDelta))
        return region;
    // Only the span comes from the fitted rectangle; the caller's centre is put back unchanged.
    // Input with a NaN or an infinity is returned as it came.
    const DIZMapRect f = mapRectThatFits(MapRectFromRegion(region));
    DIZCoordinateRegion out = RegionFromMapRectCorners(f);
    out.center = region.center;
    return out;
}

DIZMapRect DIZMapView::mapRectThatFits(const DIZMapRect& r) const { return mapRectThatFits(r, {}); }

DIZMapRect DIZMapView::mapRectThatFits(const DIZMapRect& rect, const platform::EdgeInsets& padding) const {
    // The rectangle is cut to the world before fitting; one that cannot be made sane is returned
    // unchanged, so callers still have to validate the result.
    const std::optional<DIZMapRect> sane = SaneMapRect(rect);
    if (!sane) return rect;
    const EngineRect e = MapRectToEngineRect(*sane);
    if (e.right < e.left || e.top < e.bottom) return rect;
    // The difference of two ints may not fit in an int: from -2000000000 to 2000000000 is
    // 4000000000. Hence the 64-bit arithmetic until ClampInt at the end.
    long long w = std::llabs(static_cast<long long>(e.right) - e.left);
    long long h = std::llabs(static_cast<long long>(e.bottom) - e.top);
    const platform::Rect f = frame();
    // Insets that take the whole view (or more, or are not numbers) leave no
    // room: nothing is halved against them.
    const double padW = f.width() - padding.left - padding.right;
    const double padH = f.height() - padding.top - padding.bottom;
    // The clamp keeps the cast within range. A negative limit switches halving off for that axis.
    const long long W = std::isfinite(padW) ? static_cast<long long>(std::clamp(padW, -1.0, 1e9)) : -1;
    const long long H = std::isfinite(padH) ? static_cast<long long>(std::clamp(padH, -1.0, 1e9)) : -1;
    int kx = 0;
    int ky = 0;
    // Counts the halvings needed to bring each side within the view. With a 320 by 480 view and no
    // padding, a 5000 by 1000 rectangle goes 2500, 1250, 625, 312 across, so kx is 4, and 500, 250
    // down, so ky is 2.
    while (W >= 0 && w > W) {
        w >>= 1;
        ++kx;
    }
    while (H >= 0 && h > H) {
        h >>= 1;
        ++ky;
    }
    // The larger count wins so that both sides fit. In the same example k is 4 and s is 16, which
    // gives a result of 5120 by 7680 units.
    const int k = std::max(kx, ky);
    const double s = std::ldexp(1.0, k);
    const long long cx = (static_cast<long long>(e.left) + e.right) / 2;
    const long long cy = (static_cast<long long>(e.top) + e.bottom) / 2;
    // Scales the full frame, not the padded one: padding can raise the number of halvings, but the
    // result keeps the view's proportions and stays centred on the rectangle.
    const long long width = static_cast<long long>(std::clamp(f.width() * s, 0.0, 4e9));
    const long long height = static_cast<long long>(std::clamp(f.height() * s, 0.0, 4e9));
    // In engine units north is up, so the top edge is the centre plus half the height and the
    // bottom edge is the centre minus it.
    return EngineRectToMapRect(
        {ClampInt(cx - width / 2), ClampInt(cy + height / 2), ClampInt(cx + width / 2), ClampInt(cy - height / 2)});
}

bool DIZMapView::isZoomEnabled() const { return internal_ && internal_->zoomEnabled(); }
void DIZMapView::setZoomEnabled(bool enabled) { internal_->setZoomEnabled(enabled); }
bool DIZMapView::isScrollEnabled() const { return internal_->scrollEnabled(); }
void DIZMapView::setScrollEnabled(bool enabled) { internal_->setScrollEnabled(enabled); }

// --- user location

void DIZMapView::setShowsUserLocation(bool shows) { internal_->setShowsUserLocation(shows); }
bool DIZMapView::showsUserLocation() const { return internal_->showsUserLocation(); }
std::shared_ptr<DIZUserLocation> DIZMapView::userLocation() const { return internal_->userLocation(); }

bool DIZMapView::isUserLocationVisible() const {
    const auto& user = internal_->userLocation();
    // A location that is still updating, or has no fix yet, counts as not visible, even if an
    // older position would be on screen.
    if (!showsUserLocation() || !user || user->isUpdating() || !user->location) return false;
    if (!Finite(user->location->coordinate)) return false;
    return MapRectContainsMapPoint(visibleMapRect(), MapPointFromCoordinate(Clamped(user->location->coordinate)));
}

// --- conversions

platform::Point DIZMapView::convertCoordinate(DIZCoordinate c, const platform::View* toView) const {
    if (!Finite(c) || EngineMapWindow() == nullptr) return {};
    const DIZCoordinate k = Clamped(c);
    // The projection takes longitude first, then latitude, the reverse of the coordinate type's
    // order, and its output array comes before its input.
    double in[2] = {k.longitude, k.latitude};
    double out[2] = {};
    LonLatToMercator(out, in);
    const CVPoint s = MapToScreenF(GetMapViewStatus(), out[0], out[1]);
    int x = s.x;
    int y = s.y;
    // Screen positions are engine pixels; they are turned into this view's points before the last
    // step moves them into the other view's space.
    PointFromEnginePixels(x, y);
    return convertPointToView({double(x), double(y)}, toView);
}

DIZCoordinate DIZMapView::convertPoint(platform::Point p, const platform::View* fromView) const {
    if (EngineMapWindow() == nullptr) return {};
    const platform::Point q = convertPointFromView(p, fromView);
    // The point is cut to whole view points before it is scaled to pixels, so 10.2 and 10.9 give
    // the same coordinate. A round trip through convertCoordinate is therefore not exact.
    int x = Trunc(q.x);
    int y = Trunc(q.y);
    PointToEnginePixels(x, y);
    const CVPoint m = ScreenToMap(GetMapViewStatus(), x, y);
    return CoordinateFromMercator(m.x, m.y);
}

platform::Rect DIZMapView::convertMapRect(const DIZMapRect& r, const platform::View* toView) const {
    const std::optional<DIZMapRect> sane = SaneMapRect(r);
    if (!sane || EngineMapWindow() == nullptr) return {};
    const EngineRect e = MapRectToEngineRect(*sane);
    const tagMapViewStatus& st = GetMapViewStatus();
    // The two opposite corners are converted separately, north-west then south-east, and the size
    // is taken from their difference after the change to points.
    CVPoint a = MapToScreen(st, e.left, e.top);
    CVPoint b = MapToScreen(st, e.right, e.bottom);
    int x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
    PointFromEnginePixels(x1, y1);
    PointFromEnginePixels(x2, y2);
    double w = static_cast<double>(x2) - x1;
    double h = static_cast<double>(y2) - y1;
    // A rectangle smaller than one point has both corners on the same value, say 50 and 50, and
    // would come out empty; it is given a side of 1 instead.
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    return convertRectToView({double(x1), double(y1), w, h}, toView);
}

platform::Rect DIZMapView::convertRegion(const DIZCoordinateRegion& r, const platform::View* toView) const {
    return convertMapRect(MapRectFromRegion(r), toView);
}

DIZMapRect DIZMapView::convertRectToMapRect(const platform::Rect& r, const platform::View* fromView) const {
    if (EngineMapWindow() == nullptr) return {};
    const platform::Rect q = convertRectFromView(r, fromView);
    // Both edges are cut to whole points separately, instead of cutting origin and size. With x
    // 0.6 and width 0.6 the edges are 0 and 1, whereas cutting the width alone would give 0.
    int x1 = Trunc(q.origin.x), y1 = Trunc(q.origin.y);
    int x2 = Trunc(q.origin.x + q.width()), y2 = Trunc(q.origin.y + q.height());
    PointToEnginePixels(x1, y1);
    PointToEnginePixels(x2, y2);
    const tagMapViewStatus& st = GetMapViewStatus();
    const CVPoint a = ScreenToMap(st, x1, y1);
    const CVPoint b = ScreenToMap(st, x2, y2);
    return EngineRectToMapRect({a.x, a.y, b.x, b.y});
}

DIZCoordinateRegion DIZMapView::convertRectToRegion(const platform::Rect& r, const platform::View* fromView) const {
    return RegionFromMapRectCorners(convertRectToMapRect(r, fromView));
}

// The overloads that take a view by reference are for callers that always have one; they pass its
// address to the pointer versions, which do the work.
platform::Point DIZMapView::convertCoordinateToPoint(DIZCoordinate c, const platform::View& toView) const {
    return convertCoordinate(c, &toView);
}

DIZCoordinate DIZMapView::convertPointToCoordinate(platform::Point p, const platform::View& fromView) const {
    return convertPoint(p, &fromView);
}

platform::Rect DIZMapView::convertMapRectToRect(const DIZMapRect& r, const platform::View& toView) const {
    return convertMapRect(r, &toView);
}

DIZMapRect DIZMapView::convertRectToMapRect(const platform::Rect& r, const platform::View& fromView) const {
    return convertRectToMapRect(r, &fromView);
}

// --- annotations and overlays

std::vector<std::shared_ptr<DIZAnnotation>> DIZMapView::annotations() const { return internal_->annotations(); }
void DIZMapView::addAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    CORVANE_ASSERT_MAIN_THREAD();
    internal_->addAnnotation(a);
}
void DIZMapView::addAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as) {
    internal_->addAnnotations(as);
}
void DIZMapView::removeAnnotation(const std::shared_ptr<DIZAnnotation>& a) {
    CORVANE_ASSERT_MAIN_THREAD();
    internal_->removeAnnotation(a);
}
void DIZMapView::removeAnnotations(const std::vector<std::shared_ptr<DIZAnnotation>>& as) {
    // A copy: the caller may pass the map's own list.
    const auto copy = as;
    for (const auto& a : copy) internal_->removeAnnotation(a);
}
// The lookup goes by the annotation's address, so an equal but separate annotation object does not
// find the view.
std::shared_ptr<DIZAnnotationView> DIZMapView::viewForAnnotation(const std::shared_ptr<DIZAnnotation>& a) const {
    return internal_->viewForAnnotation(a.get());
}
std::shared_ptr<DIZAnnotationView> DIZMapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
    return internal_->dequeueReusableAnnotationViewWithIdentifier(identifier);
}
// The flag is unnamed and unused, so true and false behave the same here and in
// deselectAnnotation.
void DIZMapView::selectAnnotation(const std::shared_ptr<DIZAnnotation>& a, bool) { internal_->selectAnnotation(a); }
void DIZMapView::deselectAnnotation(const std::shared_ptr<DIZAnnotation>& a, bool) { internal_->deselectAnnotation(a); }

std::vector<std::shared_ptr<DIZOverlay>> DIZMapView::overlays() const { return internal_->overlays(); }
void DIZMapView::addOverlay(const std::shared_ptr<DIZOverlay>& o) { internal_->addOverlay(o); }
void DIZMapView::addOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os) { internal_->addOverlays(os); }
void DIZMapView::removeOverlay(const std::shared_ptr<DIZOverlay>& o) { internal_->removeOverlay(o); }
void DIZMapView::removeOverlays(const std::vector<std::shared_ptr<DIZOverlay>>& os) {
    // Copied before the loop so that removing an overlay cannot change the vector being walked.
    const auto copy = os;
    for (const auto& o : copy) internal_->removeOverlay(o);
}
void DIZMapView::insertOverlay(const std::shared_ptr<DIZOverlay>& o, std::size_t index) {
    internal_->insertOverlay(o, index);
}
void DIZMapView::exchangeOverlay(std::size_t i, std::size_t j) { internal_->exchangeOverlay(i, j); }
void DIZMapView::insertOverlayAbove(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& s) {
    internal_->insertOverlayAbove(o, s);
}
void DIZMapView::insertOverlayBelow(const std::shared_ptr<DIZOverlay>& o, const std::shared_ptr<DIZOverlay>& s) {
    internal_->insertOverlayBelow(o, s);
}
std::shared_ptr<DIZOverlayView> DIZMapView::viewForOverlay(const std::shared_ptr<DIZOverlay>& o) const {
    return internal_->viewForOverlay(o.get());
}

// This and the next two accessors hand out shared pointers to the internal subviews, so a caller
// that keeps one can make it outlive the map view.
std::shared_ptr<platform::ScrollView> DIZMapView::scrollView() const { return internal_->scrollView(); }
std::shared_ptr<TapDetectingView> DIZMapView::canvas() const { return internal_->canvas(); }
std::shared_ptr<VururMapView> DIZMapView::mapImageView() const { return internal_->mapImageView(); }

}  // namespace mapsdk
