/*
 * Builds a whole map engine inside a test process, drives it by hand and compares what it draws
 * with stored PNG images. The constructor sets up the globals and the root, and the destructor
 * undoes that in order. Between the two, the pump methods dispatch queued messages on the caller's
 * thread, and these come back through UiProc, which draws, steps or records. UiProc is static, so
 * it reaches its object through g_sdk, which allows one live EngineSdk at a time. The PNG
 * functions at the end use no engine state.
 */
#include "tests/map_core/engine_sdk.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "map/engine/runtime/vfile.h"
#include "map/engine/search/search_man.h"
#include "tests/support/scratch_folder.h"
#include "tools/png_writer/png_writer.h"

namespace mapengine::testing {

namespace {

std::atomic<EngineSdk*> g_sdk{nullptr};

CVString Ascii(const std::string& s) { return CVString(s.c_str()); }

}  // namespace

EngineSdk::EngineSdk(const EngineSdkOptions& options) {
    CreateMainGlobalMan();
    InitScreenMetrics();
    SetScreenMetrics(320, 480, options.dpiX, options.dpiY);
    InitAppPaths();
    InitCodePages();

    root_ = EngineNew<CEngineRoot>();
    // Cuts the data path after its last slash and appends the SDK folder there: "/a/b" becomes
    // "/a/VururMapSdk/", while "/a/b/" keeps both parts.
    unsigned short caches[512];
    GetDataPath(caches, 512);
    CVString folder(caches);
    folder.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    folder = folder.Left(folder.ReverseFind('/') + 1);
    folder += "VururMapSdk/";
    if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
    char native[512];
    PathToNative(folder, native);
    sdkFolder_ = native;
    root_->m_sysInfo.sdkFolder = folder;
    if (!options.tileAddress.empty()) root_->SetMapTileAddress(Ascii(options.tileAddress));
    // The handler is in place before Init, but g_sdk is still null then, so a message sent that
    // early gets 0 and is not recorded.
    root_->SetUiMsgProc(&EngineSdk::UiProc);
    root_->Init();
    if (options.withLocationControl) {
        location_ = EngineNew<CLocationControl>();
        if (options.locationWorker) location_->ReplaceWorker(options.locationWorker());
        root_->m_pLocationControl = location_;
    }
    if (options.withSearchManager) {
        auto* man = EngineNew<CSearchMan>();
        man->Init();
        root_->m_pSearchMan = man;
    }
    g_sdk = this;
}

EngineSdk::~EngineSdk() {
    // The map manager's teardown: stop, then the working objects, then the root.
    root_->Stop();
    if (map_ != nullptr) {
        map_->DestroyLayers();
        EngineDeleteArray(map_);
        root_->m_pMapWnd = nullptr;
        map_ = nullptr;
    }
    if (location_ != nullptr) {
        location_->Stop();
        EngineDeleteArray(location_);
        root_->m_pLocationControl = nullptr;
    }
    // Taken from the root because this class keeps no pointer of its own to the search manager.
    if (CSearchMan* man = root_->m_pSearchMan) {
        man->Release();
        EngineDeleteArray(man);
        root_->m_pSearchMan = nullptr;
    }
    root_->Release();
    // Cleared after the root's Release, so notices raised during the teardown still find the
    // object, and before the root is deleted.
    g_sdk = nullptr;
    EngineDeleteArray(root_);
    GetMainGlobalMan()->m_pWnd = nullptr;
    DestroyMainGlobalMan();
}

// Must run before control() is used, which dereferences map_. The root learns of the map window
// before AttachWindow runs.
CMapWnd* EngineSdk::AttachMap(int width, int height, int centreX, int centreY, int level) {
    window_.Create(this);
    map_ = EngineNew<CMapWnd>();
    root_->m_pMapWnd = map_;
    root_->AttachWindow(&window_, centreX, centreY, CVRect(0, 0, 5, 5), level);
    map_->SetWindowRect(0, 0, width, height);
    return map_;
}

int EngineSdk::Start() { return root_->Start(); }

std::vector<HarnessMessage> EngineSdk::mapMessages() const {
    std::vector<HarnessMessage> out;
    for (const HarnessMessage& m : ui_)
        if (m.msg != EMSG_NET_STATE && m.msg != kTileRequestRingId) out.push_back(m);
    return out;
}

// Location notices never count here, since UiProc returns before recording them in ui_.
int EngineSdk::count(unsigned msg) const {
    int n = 0;
    for (const HarnessMessage& m : ui_) n += m.msg == msg;
    return n;
}

int EngineSdk::Pump(int limit) {
    int n = 0;
    // The queue is asked again on each turn, so messages posted by a handler are dispatched too;
    // the limit ends a chain that keeps feeding itself.
    while (n < limit && root_->m_msgQueue.Waiting() > 0) {
        root_->m_msgQueue.DispatchMessage();
        ++n;
    }
    return n;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. The second test, after Pump, avoids a needless wait when dispatching was enough.
bool EngineSdk::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pump();
        if (pred()) return true;
        root_->WaitForPasses(root_->Passes() + 1, 5);
    }
    return true;
}

int EngineSdk::RunGlide(int limit) {
    int n = 0;
    while (pendingGlideSteps > 0 && n < limit) {
        // Taken off before the step, because the Pump below may add the next one through UiProc.
        // With one step pending and each step posting another, the loop runs until the glide stops
        // posting or the limit is reached.
        --pendingGlideSteps;
        control().MoveSmoothStep();
        ++n;
        Pump();
    }
    return n;
}

// Returns a copy, or an empty vector while the window has no bitmap. Rows are read as width 32-bit
// pixels without padding.
std::vector<std::uint32_t> EngineSdk::WindowPixels() const {
    CVDC* dc = const_cast<CVWnd&>(window_).GetDC();
    const tagSoftBitmap* bm = dc->GetSafeHdc() != nullptr ? dc->GetSafeHdc()->bitmap : nullptr;
    if (bm == nullptr) return {};
    const auto* bits = reinterpret_cast<const std::uint32_t*>(bm->bits);
    return std::vector<std::uint32_t>(bits, bits + static_cast<std::size_t>(bm->width) * bm->height);
}

int EngineSdk::locationNotices(int lParam) const { return notices_[lParam == kLocationFailed ? 1 : 0].load(); }

int EngineSdk::UiProc(void*, unsigned msg, int w, int l) {
    EngineSdk* sdk = g_sdk.load();
    if (sdk == nullptr) return 0;
    // These can arrive on the timer thread, so they touch only the atomic counters and return
    // before ui_, which has no lock.
    if (msg == kMsgLocationChanged) {
        sdk->notices_[l == kLocationFailed ? 1 : 0].fetch_add(1);
        return 1;
    }
    sdk->ui_.push_back({2, msg, w, l});
    switch (msg) {
        case EMSG_REDRAW:
            if (sdk->map_ != nullptr) {
                sdk->map_->Draw(sdk->window_.GetDC());
                sdk->window_.Invalidate();
            }
            // Runs even when no map is attached.
            if (sdk->onRedraw) sdk->onRedraw();
            return 1;
        case EMSG_SLIDE_STEP:
            if (sdk->map_ != nullptr) {
                sdk->map_->Control().SlideStep();
                sdk->slideVelocities.push_back(sdk->map_->Control().GetSlideVelocity());
            }
            return 1;
        // Only counted here; RunGlide performs the step.
        case EMSG_ANIM_STEP: ++sdk->pendingGlideSteps; return 1;
        case EMSG_TRACK_STEP:
            if (sdk->map_ != nullptr) sdk->map_->Control().TrackStep(w, l);
            return 1;
        case EMSG_SEARCH_RESULT:
        case EMSG_LOCATION_UPDATE:
        case EMSG_ANIM_END:
        case EMSG_OFFLINE_STATE: return 1;
        default: return 0;
    }
}

bool WritePngFile(const std::string& path, const std::vector<std::uint32_t>& pixels, int w, int h) {
    return pngwriter::writeFile(path, pngwriter::encodeRgb(w, h, pixels));
}

// If the file cannot be opened as a PNG, the outputs stay untouched; if decoding fails later,
// width, height and pixels have already been overwritten.
bool ReadPngFile(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Bytes in B, G, R, A order read as 0xAARRGGBB in a little-endian word.
    image.format = PNG_FORMAT_BGRA;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// An empty result means a match, or a golden successfully rewritten. pixels must hold width *
// height entries, as the loop below indexes both images together.
std::string CompareWithGolden(const std::string& name, const std::vector<std::uint32_t>& pixels, int width,
                              int height) {
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    const std::string golden = std::string(root == nullptr ? "." : root) + "/tests/map_core/golden/" + name + ".png";
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        return WritePngFile(golden, pixels, width, height) ? "" : "cannot write " + golden;
    }
    std::vector<std::uint32_t> expected;
    int w = 0;
    int h = 0;
    if (!ReadPngFile(golden, expected, w, h)) {
        const std::string actual = testsupport::failureFolder() + "/" + name + ".actual.png";
        WritePngFile(actual, pixels, width, height);
        return "no golden image " + golden + "; the render is in " + actual;
    }
    if (w != width || h != height) return "golden " + golden + " has another size";
    int wrong = 0;
    // Alpha is forced to opaque on both sides, so 0x00112233 equals 0xFF112233.
    for (std::size_t i = 0; i < pixels.size(); ++i) wrong += (pixels[i] | 0xFF000000u) != (expected[i] | 0xFF000000u);
    if (wrong == 0) return "";
    const std::string actual = testsupport::failureFolder() + "/" + name + ".actual.png";
    WritePngFile(actual, pixels, width, height);
    return std::to_string(wrong) + " pixels differ from " + golden + "; see " + actual;
}

}  // namespace mapengine::testing
