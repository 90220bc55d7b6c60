/*
 * Sets up, runs and tears down the engine root, and sorts the events that reach it. Init publishes
 * the root's members through the global object, where GetEngineRoot and EnginePostMessage look
 * them up later; AttachWindow then chooses the tile kinds and sizes the screen bitmap, and Start
 * installs the message handlers. EngineMsgProc sends timer ticks and map steps straight to their
 * object, while network events pass through OnNetMessage, which finds the owner by client type and
 * keeps the network flag. Release ends the threads before it frees what they reach.
 */
#include "map/engine/core/control/engine_root.h"

#include "map/engine/core/control/map_control.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/storage/offline_record_store.h"
#include "map/engine/runtime/common_http_client.h"
#include "map/engine/runtime/engine_owner.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/search/search_man.h"

namespace mapengine {

namespace {

// A name that never resolves: the real address is a setting.
constexpr const char* kDefaultMapTileAddress = "http://maptile.invalid/tile/";

// Bad replies and redirects are grouped with success: OnNetMessage marks the network as working
// and still hands over the message, so the owner must tell them apart by number.
bool isSuccess(unsigned msg) {
    return msg == 1000 || msg == 1001 || msg == EMSG_NET_DATA || msg == EMSG_NET_DONE || msg == EMSG_NET_BAD_REPLY ||
           msg == EMSG_NET_REDIRECT;
}

bool isFailure(unsigned msg) {
    return msg == EMSG_NET_CONNECT_FAIL || msg == EMSG_NET_TIMEOUT || msg == EMSG_NET_RECV_FAIL;
}

// Looks the root up when called, so the registered stop does nothing once the destructor has
// cleared the global pointer.
void stopRunningEngine() {
    if (CEngineRoot* root = GetEngineRoot()) root->StopThreads();
}

}  // namespace

void ReplaceSelectedBitmap(CVDC& dc, CVBitmap& bitmap, int width, int height) {
    // A 1 x 1 bitmap holds the context while the old pixels go.
    CVBitmap tiny;
    tiny.CreateBitmap(1, 1, 1, 32, nullptr);
    dc.SelectObject(&tiny);
    bitmap.DeleteObject();
    // Sizes of zero or below become 1, so 0 x 480 gives a 1 x 480 bitmap and there is something to
    // select.
    bitmap.CreateBitmap(width > 0 ? width : 1, height > 0 ? height : 1, 1, 32, nullptr);
    // The new bitmap is selected before tiny is deleted; otherwise the context would still hold
    // freed pixels.
    dc.SelectObject(&bitmap);
    tiny.DeleteObject();
}

// Release does not clear the pointer, so a released root is still returned until its destructor
// runs.
CEngineRoot* GetEngineRoot() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    return g == nullptr ? nullptr : g->m_pEngineRoot;
}

CEngineRoot::CEngineRoot() : m_strMapTileAddress(kDefaultMapTileAddress) {}

CEngineRoot::~CEngineRoot() {
    Release();
    // Unpublish what the global object still points at in this root.
    CVMainGlobalMan* g = GetMainGlobalMan();
    // If another root has published itself since, the global pointers are its own and must stay.
    if (g != nullptr && g->m_pEngineRoot == this) {
        g->m_pEngineRoot = nullptr;
        g->m_pSocketMan = nullptr;
        g->m_pHttpClientRegistry = nullptr;
        g->m_pUrlTranslater = nullptr;
        g->m_pSysInfo = nullptr;
        g->m_pMsgQueue = nullptr;
        g->m_pHostCache = nullptr;
    }
}

int CEngineRoot::Init() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr) {
        // Published before the threads start: EngineMsgProc finds the root only through the global
        // object and drops messages while there is none.
        g->m_pEngineRoot = this;
        g->m_pSocketMan = this;
        g->m_pHttpClientRegistry = &m_registry;
        g->m_pUrlTranslater = &m_urlTranslater;
        g->m_pSysInfo = &m_sysInfo;
        g->m_pMsgQueue = &m_msgQueue;
        g->m_pHostCache = &m_hostCache;
    }
    RegisterEngineThreadOwner("map engine", &stopRunningEngine);
    m_msgQueue.StartTimerThread();
    m_sysInfo.InitDeviceInfo();
    // The qualifier matters: the root has its own Start, which a plain call would reach instead.
    CVSocketMan::Start();
    CVSocketMan::Init(kSocketCapacity);
    return 1;
}

void CEngineRoot::StopThreads() {
    if (m_bReleased) return;
    // The import first: its progress goes through the queue.
    if (m_pMapWnd != nullptr) m_pMapWnd->Control().OfflineMan().AbandonImport();
    // A false stop means this root was destroyed on the timer thread while
    // the stop waited: nothing of it may be touched after that.
    if (!m_msgQueue.SuspendTimerThread()) return;
    CVSocketMan::StopThread();
}

// Needs m_pMapWnd set beforehand; without it, or without a window, it returns 0 before changing
// anything.
int CEngineRoot::AttachWindow(CVWnd* window, int centreX, int centreY, const CVRect& screen, int level) {
    if (window == nullptr || m_pMapWnd == nullptr) return 0;
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr) {
        g->m_pWnd = window;
        g->m_nPixelDepth = 32;
    }
    CVArray<CVString> domains;
    domains.Add(m_strMapTileAddress);
    // Both axes must be within the limit of 180 for the normal tiles: 160 x 160 takes M256, while
    // 160 x 240 takes M256H.
    if (m_sysInfo.dpiX <= kNormalDpiLimit && m_sysInfo.dpiY <= kNormalDpiLimit)
        m_urlTranslater.SetMapDomain(domains, MAP_IMAGE_M256, SATE_IMAGE_SATE);
    else
        m_urlTranslater.SetMapDomain(domains, MAP_IMAGE_M256H, SATE_IMAGE_SATEH);

    const int w = screen.right - screen.left;
    const int h = screen.bottom - screen.top;
    if (!m_screenDC.IsValid()) {
        m_screenDC.CreateCompatibleDC();
        m_screenBitmap.CreateBitmap(w > 0 ? w : 1, h > 0 ? h : 1, 1, 32, nullptr);
        // SelectObject hands back the bitmap the context held before; it is freed here, as nothing
        // keeps it.
        DeleteSoftBitmap(m_screenDC.SelectObject(&m_screenBitmap));
    } else {
        // A later attach keeps the context and only swaps its pixels, since the screen size may
        // have changed.
        ReplaceSelectedBitmap(m_screenDC, m_screenBitmap, w, h);
    }

    m_pMapWnd->Create(centreX, centreY, screen, level);
    return 1;
}

int CEngineRoot::Start() {
    // The 1 lets the first map failure after Start swap the flag to 0 and report itself; see
    // OnNetMessage.
    m_nNetworkOk.store(1);
    // Both are jobs for the threads: after the process-wide stop (or Stop)
    // they start them again; before Init, or after Release, they are refused.
    if (!m_msgQueue.SetMsgProc(&EngineMsgProc, m_pfnUiProc)) return 0;
    CVSocketMan::Wake();
    if (m_pMapWnd != nullptr) {
        CMapControl& control = m_pMapWnd->Control();
        // CMapControl::Create appends the base map layer first, so the head is normally that
        // layer.
        if (!control.IsEmpty() && control.GetHead() != nullptr) control.GetHead()->Update();
        m_msgQueue.SendMessage(MSG_QUEUE_UI, EMSG_REDRAW, 0, 0);
    }
    if (m_pLocationControl != nullptr) m_pLocationControl->ResetLocState();
    return 1;
}

// Touches the message queue alone; the socket manager is stopped by StopThreads or Release.
int CEngineRoot::Stop() { return m_msgQueue.Stop(); }

void CEngineRoot::Release() {
    if (m_bReleased) return;
    // Set before the work, so a second call, such as the destructor's, returns at once and
    // StopThreads does nothing from here on.
    m_bReleased = true;
    // Every thread reaches objects freed below (timer handlers reach the
    // location control, the socket thread the HTTP clients' buffers, the
    // import the record store): they end first.
    if (m_pMapWnd != nullptr) m_pMapWnd->Control().OfflineMan().AbandonImport();
    m_msgQueue.Stop();
    m_msgQueue.StopTimerThread();
    CVSocketMan::Stop();

    // CMapControl::Create handed the search manager and the location control to the layers, so the
    // layers go before either is stopped or released.
    if (m_pMapWnd != nullptr) m_pMapWnd->DestroyLayers();
    m_screenDC.DeleteDC();
    m_screenBitmap.DeleteObject();
    if (m_pLocationControl != nullptr) m_pLocationControl->Stop();
    if (m_pSearchMan != nullptr) m_pSearchMan->Release();
    // The store saves its city file as it goes.
    delete m_pOfflineRecordStore;
    m_pOfflineRecordStore = nullptr;
}

void CEngineRoot::SetOfflineRecordStore(COfflineRecordStore* store) {
    // Handing in the store already held must not delete it.
    if (store == m_pOfflineRecordStore) return;
    delete m_pOfflineRecordStore;
    m_pOfflineRecordStore = store;
    if (store == nullptr) return;
    // Runs under the store's lock: the manager's stop touches no store command.
    store->SetStopManager([] {
        // Looked up when the hook runs instead of captured, so the store keeps no pointer to a
        // root that has gone.
        CEngineRoot* root = GetEngineRoot();
        if (root != nullptr && root->m_pMapWnd != nullptr) root->m_pMapWnd->Control().OfflineMan().Stop();
    });
}

void EnginePostMessage(int queue, unsigned msg, int wParam, int lParam) {
    CVMainGlobalMan* g = GetMainGlobalMan();
    if (g != nullptr && g->m_pMsgQueue != nullptr) g->m_pMsgQueue->PostMessage(queue, msg, wParam, lParam);
}

CVDC* CEngineRoot::GetScreenDC() {
    CVMainGlobalMan* g = GetMainGlobalMan();
    CVRect client;
    if (g != nullptr && g->m_pWnd != nullptr) g->m_pWnd->GetClientRect(&client);
    const CVSize size = m_screenBitmap.GetBitmapDimension();
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    // An empty client area keeps the current bitmap. Any other difference, such as 320 x 480
    // against 480 x 320, makes a new one and loses what was drawn.
    if (w > 0 && h > 0 && (w != size.cx || h != size.cy)) ReplaceSelectedBitmap(m_screenDC, m_screenBitmap, w, h);
    return &m_screenDC;
}

CEngineRoot::NetOwner CEngineRoot::NetOwnerOf(int clientType) {
    switch (clientType) {
        case 0:
        case 3: return NetOwner::kSearch;
        case 1:
        case 11:
        // CMapControl::Create gives type 12 to its satellite client.
        case 12: return NetOwner::kMap;
        case kLocationClientType:
        case kLocationUploadClientType: return NetOwner::kLocation;
        case CCommonHttpClient::kClientType: return NetOwner::kCommon;
        // DeliverNetMessage drops messages of unknown types, though a success among them still
        // sets the network flag.
        default: return NetOwner::kNone;
    }
}

void CEngineRoot::DeliverNetMessage(NetOwner owner, unsigned msg, int clientType, int requestId) {
    switch (owner) {
        case NetOwner::kSearch:
            if (m_pSearchMan != nullptr)
                m_pSearchMan->OnNetMessage(static_cast<int>(msg), clientType, static_cast<unsigned>(requestId));
            break;
        case NetOwner::kMap:
            if (m_pMapWnd != nullptr) m_pMapWnd->OnMessage(msg, clientType, requestId);
            break;
        case NetOwner::kLocation:
            if (m_pLocationControl != nullptr) m_pLocationControl->OnMessage(msg, clientType, requestId);
            break;
        case NetOwner::kCommon:
            if (m_pCommonClient != nullptr) m_pCommonClient->MsgProc(msg, clientType, requestId);
            break;
        case NetOwner::kNone: break;
    }
}

int CEngineRoot::OnNetMessage(unsigned msg, int clientType, int requestId) {
    const NetOwner owner = NetOwnerOf(clientType);
    if (isSuccess(msg)) {
        m_nNetworkOk.store(1);
        DeliverNetMessage(owner, msg, clientType, requestId);
        return 0;
    }
    if (isFailure(msg)) {
        // Connect status 1 drops the failure whole: the flag keeps its value and no owner hears of
        // it.
        if (GetConnectStatus() == 1) return 0;
        // The common client hears only of its successes.
        if (owner == NetOwner::kCommon) return 0;
        int expected = 1;
        // The exchange succeeds only on the step from 1 to 0, so a run of failed map requests
        // posts one message; a success or Start must set the flag again before the next. Type 11
        // and the other owners leave the flag alone.
        if (owner == NetOwner::kMap && clientType != 11 && m_nNetworkOk.compare_exchange_strong(expected, 0))
            m_msgQueue.PostMessage(MSG_QUEUE_UI, EMSG_SEARCH_RESULT, -1, 2);
        DeliverNetMessage(owner, msg, clientType, requestId);
        return 0;
    }
    if (msg == EMSG_NET_BAD_HEADER) {
        // The service answered, with an error status: the owner ends its
        // request (a search reports it); the network itself is fine.
        if (owner != NetOwner::kCommon) DeliverNetMessage(owner, msg, clientType, requestId);
        return 0;
    }
    // This message concerns no single owner: search resends, the map updates its layers and the
    // location control is told, whatever the client type.
    if (msg == 1100) {
        if (m_pSearchMan != nullptr) m_pSearchMan->Client().SearchHttp().Resend(0);
        if (m_pMapWnd != nullptr) m_pMapWnd->Control().UpdateLayers();
        if (m_pLocationControl != nullptr) m_pLocationControl->OnMessage(msg, clientType, requestId);
    }
    return 0;
}

int EngineMsgProc(void* context, unsigned int msg, int wParam, int lParam) {
    (void)context;
    CEngineRoot* root = GetEngineRoot();
    if (root == nullptr) return 0;
    // The timer id is in wParam, and a tick with an id not listed here is dropped.
    if (msg == EMSG_TIMER) {
        if (wParam == TIMER_ID_OFFLINE_WATCHDOG) {
            if (root->m_pMapWnd != nullptr) root->m_pMapWnd->OnMessage(msg, wParam, lParam);
        } else if (wParam == TIMER_ID_COMMON_TASK) {
            if (root->m_pCommonClient != nullptr) root->m_pCommonClient->MsgProc(msg, wParam, lParam);
        } else if (wParam == TIMER_ID_LOCATION) {
            if (root->m_pLocationControl != nullptr) root->m_pLocationControl->OnMessage(msg, wParam, lParam);
        }
        return 0;
    }
    // 1008 (an error status before the reply was complete) is the HTTP
    // client's too: without it the owner would wait for its reply forever.
    if ((msg >= 1000 && msg <= EMSG_NET_BAD_HEADER) || (msg >= 1100 && msg <= 1102) || msg == EMSG_NET_REDIRECT) {
        // For network events wParam carries the client type and lParam the request id.
        root->OnNetMessage(msg, wParam, lParam);
        return 0;
    }
    switch (msg) {
        case EMSG_SLIDE_STEP:
        case EMSG_DRIFT_STEP:
        case EMSG_OFFLINE_CMD:
            if (root->m_pMapWnd != nullptr) root->m_pMapWnd->OnMessage(msg, wParam, lParam);
            break;
        case EMSG_POIBKG_READY:
            if (root->m_pMapWnd != nullptr) root->m_pMapWnd->UpdatePoiBackground();
            break;
        default: break;
    }
    return 0;
}

char* Utf8ToGbk(const char* utf8, int length, int* outLength) {
    // Null or negative input is treated as empty text and still yields an array, not null.
    if (utf8 == nullptr || length < 0) length = 0;
    // Bytes consumed bound the UTF-16 units from above.
    const int units = length > 0 ? MultiByteToWide(kCodePageUtf8, utf8, length, nullptr) : 0;
    // The extra element is room for the ending zero: both WideToMultiByte calls pass -1 as the
    // length and read up to it. The call with a null target only measures, the next one writes.
    auto* wide = EngineNewArray<unsigned short>(units + 1);
    if (wide == nullptr) return nullptr;
    if (units > 0) MultiByteToWide(kCodePageUtf8, utf8, length, wide);
    const int bytes = WideToMultiByte(kCodePageGbk, wide, -1, nullptr);
    char* gbk = EngineNewArray<char>(bytes + 1);
    // If this allocation fails, null is returned and *outLength keeps its old value.
    if (gbk != nullptr) {
        WideToMultiByte(kCodePageGbk, wide, -1, gbk);
        if (outLength != nullptr) *outLength = bytes + 1;
    }
    EngineDeleteArray(wide);
    return gbk;
}

}  // namespace mapengine
