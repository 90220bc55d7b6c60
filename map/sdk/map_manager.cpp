/*
 * Builds the map engine, starts and stops it, and tears it down for DIZMapManager. Constructing a
 * manager creates the engine if no global manager exists; start then installs the message handler
 * and starts the root, and destruction stops and frees everything. The engine is reached through
 * its global manager and not through a member, so start and stop look the root up and return false
 * when there is none. Set-up runs from the global manager through screen metrics and paths to the
 * root, and teardown frees the global manager last.
 */
#include "map/sdk/map_manager.h"

#include <filesystem>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/control/map_control.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/vdc.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/runtime/vstring.h"
#include "map/engine/search/search_man.h"
#include "map/sdk/device_info.h"
#include "map/sdk/engine_msg_dispatcher.h"
#include "map/sdk/notifier.h"
#include "map/sdk/search.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/paths.h"

using namespace mapengine;

namespace mapsdk {

namespace {

CVString Utf16(const std::string& utf8) {
    // One unit per byte plus a terminator is always enough, because UTF-8 never uses fewer bytes
    // for a character than UTF-16 uses units.
    std::vector<unsigned short> units(utf8.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8.c_str(), -1, units.data());
    return CVString(units.data());
}

}  // namespace

void ApplyMapServiceSettings(CEngineRoot& root) {
    const platform::Bundle& bundle = platform::Bundle::main();
    const std::string tiles = bundle.localizedString("MAP_TILE_URL", "");
    // An empty setting leaves the address the root already has.
    if (!tiles.empty()) root.SetMapTileAddress(Utf16(tiles));
    const std::string search = bundle.localizedString("MAP_SEARCH_URL", "");
    if (!search.empty()) {
        root.m_urlTranslater.SetBaseAddress(Utf16(search));
        root.m_urlTranslater.SetReverseGeocodeAddress(Utf16(search));
    }
    // "host:port"; anything else leaves the relay as it is.
    const std::string relay = bundle.localizedString("MAP_RELAY", "");
    // For "relay:8080" the colon is at 5, the host is "relay" and the port 8080. The checks below
    // reject an empty host, an empty port and a host longer than 120 characters.
    const std::size_t colon = relay.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= relay.size() || colon > 120) return;
    const std::string digits = relay.substr(colon + 1);
    // At most five characters, all digits, means stoi cannot throw. Values up to 99999 still pass,
    // hence the range check after it.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const int port = std::stoi(digits);
    if (port < 1 || port > 65535) return;
    CHttpClient::SetRelayAddress(relay.substr(0, colon).c_str(), port);
}

void InitScreenMetrics() {
    const int dpi = DeviceInfo::isRetinaScreen() ? 326 : 163;
    // These sizes are used on systems before 3.2, where the platform's screen size is not
    // consulted.
    int width = 320;
    int height = 480;
    if (SystemVersionValue() >= 3.2) {
        const double scale = platform::Device::screenScale();
        width = static_cast<int>(platform::Device::screenWidth() * scale);
        height = static_cast<int>(platform::Device::screenHeight() * scale);
    }
    SetScreenMetrics(width, height, dpi, dpi);
}

void InitAppPaths() {
    SetModulePath(Utf16(platform::documentsDirectory() + "/").GetData());
    // The trailing slash matters: InitEngineRoot cuts the data path after its last slash, and
    // without it the caches directory's own name would be lost.
    SetDataPath(Utf16(platform::cachesDirectory() + "/").GetData());
}

bool InitEngineRoot() {
    if (CreateMainGlobalMan() == nullptr) return false;
    DIZNotifier::initDelegate();
    InitScreenMetrics();
    InitAppPaths();
    InitCodePages();

    auto* root = EngineNew<CEngineRoot>();
    if (root == nullptr) {
        // The global manager has to go too. The DIZMapManager constructor takes its presence to
        // mean that an engine exists, and would otherwise not try again.
        DestroyMainGlobalMan();
        return false;
    }
    // The engine keeps its tile and location caches in "<Caches>/VururMapSdk/".
    unsigned short caches[512];
    GetDataPath(caches, 512);
    CVString folder(caches);
    folder.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    // Keeps everything up to and including the last slash, so "/x/Caches/" leads to
    // "/x/Caches/VururMapSdk/".
    folder = folder.Left(folder.ReverseFind('/') + 1);
    folder += "VururMapSdk/";
    root->m_sysInfo.sdkFolder = folder;
    if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
    // The cache folder and the service addresses are in place before Init runs.
    ApplyMapServiceSettings(*root);
    root->Init();
    return true;
}

int StartMapEngine() {
    DIZSearch::forgetSentSearch();
    // The dispatcher is created only for an engine that came up. After a failure there is no root,
    // and DIZMapManager::start returns false.
    if (InitEngineRoot()) EngineMsgDispatcher::getInstance();
    return 1;
}

void DestroyMapEngine() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    if (man == nullptr) return;
    if (CEngineRoot* root = man->m_pEngineRoot) {
        root->Stop();
        // The root's Release joins the timer and socket threads before it
        // lets go of the layers, the location control and the search client;
        // the working objects are freed only after it, since both threads
        // reach them until they end.
        root->Release();
        if (CMapWnd* wnd = root->m_pMapWnd) {
            // The root's pointer is cleared before the object is deleted, here and for the two
            // below, so a lookup through the root finds null and not freed memory.
            root->m_pMapWnd = nullptr;
            EngineDeleteArray(wnd);
        }
        if (CLocationControl* location = root->m_pLocationControl) {
            root->m_pLocationControl = nullptr;
            EngineDeleteArray(location);
        }
        if (CSearchMan* search = root->m_pSearchMan) {
            root->m_pSearchMan = nullptr;
            EngineDeleteArray(search);
        }
        EngineDeleteArray(root);
    }
    // The window surface the first map view made goes with the engine;
    // map views that outlive it find none and draw nothing.
    if (CVWnd* wnd = man->m_pWnd) {
        man->m_pWnd = nullptr;
        EngineDeleteArray(wnd);
    }
    // Comes last because the root and the window surface are both reached through the global
    // manager.
    DestroyMainGlobalMan();
}

DIZMapManager::DIZMapManager() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (GetMainGlobalMan() == nullptr) StartMapEngine();
}

DIZMapManager::~DIZMapManager() {
    CORVANE_ASSERT_MAIN_THREAD();
    // DestroyMapEngine stops the root once more, so Stop has to tolerate being called twice in a
    // row.
    stop();
    DestroyMapEngine();
}

bool DIZMapManager::start(const std::string&, std::weak_ptr<DIZGeneralDelegate> generalDelegate) {
    CEngineRoot* root = GetEngineRoot();
    if (root == nullptr) return false;
    // The handler is set before Start, so messages raised while the engine starts already have
    // somewhere to go.
    root->SetUiMsgProc(&OnEngineUIMessage);
    if (root->Start() == 0) return false;
    // Reached only after a successful start; a failed one leaves the previously set delegate in
    // place.
    DIZNotifier::setGeneralDelegate(std::move(generalDelegate));
    return true;
}

bool DIZMapManager::stop() {
    CEngineRoot* root = GetEngineRoot();
    if (root == nullptr) return false;
    root->Stop();
    return true;
}

}  // namespace mapsdk
