#pragma once

// The engine root: the one object that holds the map engine together. It is
// the socket manager of every engine socket and owns the client registry, the
// URL builder, the message system, the host cache, the client identity and
// the screen drawing context; it borrows the three working objects the map
// SDK attaches (location control, search manager, map window) and routes
// timer ticks and network events to them through EngineMsgProc.
//
// Life: construct, Init (publishes the members, starts the timer and socket
// threads), AttachWindow, Start, Stop, Release, destroy; all on the main
// thread. Release abandons an offline import and stops and joins both threads
// before it frees anything they reach, so a root can be created and released
// again in the same process.
//
// The engine is a process-wide owner of threads (process_owners.h): Init
// registers a stop ("map engine") that ends the running root's timer, socket
// and import threads (StopThreads) without waiting on outside work (an
// import is abandoned, a name lookup lets the socket thread go); the root
// stays whole. The timer and socket threads take their lifecycle from
// platform::RestartableThread (see msg_queue.h and vsocket.h), and the root
// relies on it alone, keeping no state of its own about them: the next job
// (a timer set or a socket command, on any thread, or Start) starts them
// again, however many stops came in a row and whichever thread stopped
// them, and a job handed over while a stop is under way starts them once it
// has ended. Release closes both: later jobs are refused. Nothing joins them
// at exit.
//
// Threads: EngineMsgProc runs on the main thread for the engine ring and on
// the timer thread for timer ticks. The network-ok flag is an atomic because
// failures and successes of different clients may be routed from both.

#include <atomic>

#include "map/engine/runtime/graphics/vdc.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vsocket.h"
#include "map/engine/search/sys_info.h"
#include "map/engine/search/url_translater.h"

namespace mapengine {

class CLocationControl;
class CSearchMan;
class CMapWnd;
class CCommonHttpClient;
class COfflineRecordStore;
class CVerDatset;

// A word nothing reads; it keeps the root's layout.
struct CEngineRootReserved {
    int word = 0;
};

class CEngineRoot : public CVSocketMan {
public:
    // Sockets the socket manager makes room for.
    static constexpr int kSocketCapacity = 30;
    // Screens denser than this (either axis) get the high-resolution tiles.
    static constexpr int kNormalDpiLimit = 180;

    CEngineRoot();
    ~CEngineRoot() override;

    int Init();
    int AttachWindow(CVWnd* window, int centreX, int centreY, const CVRect& screen, int level);
    int Start();
    int Stop();
    void Release();
    // The process-wide stop (see above). Main thread, like every teardown.
    void StopThreads();

    int OnNetMessage(unsigned msg, int clientType, int requestId);
    CVDC* GetScreenDC();

    // The map SDK's UI-queue handler, installed by Start beside EngineMsgProc.
    void SetUiMsgProc(VMsgProc proc) { m_pfnUiProc = proc; }
    // The map tile service's base address (a setting), used by AttachWindow.
    void SetMapTileAddress(const CVString& address) { m_strMapTileAddress = address; }

    // Takes ownership of a store made with new (destroying one held before)
    // and points its stop hook at the map control's offline map manager.
    void SetOfflineRecordStore(COfflineRecordStore* store);

    int IsNetworkOk() const { return m_nNetworkOk.load(); }
    CVBitmap& GetScreenBitmap() { return m_screenBitmap; }

    CHttpClientRegistry m_registry;
    CUrlTranslater m_urlTranslater;
    CMsgQueue m_msgQueue;
    CHostCache m_hostCache;
    CSysInfo m_sysInfo;
    CEngineRootReserved m_reserved;
    CLocationControl* m_pLocationControl = nullptr;
    CSearchMan* m_pSearchMan = nullptr;
    // Owned: Release destroys it. Nothing in the application creates one;
    // SetOfflineRecordStore hands one over.
    COfflineRecordStore* m_pOfflineRecordStore = nullptr;
    CVerDatset* m_pVerDatset = nullptr;  // not owned; nothing in the application sets it
    CCommonHttpClient* m_pCommonClient = nullptr;
    CMapWnd* m_pMapWnd = nullptr;
    CVDC m_screenDC;
    CVBitmap m_screenBitmap;

private:
    // Who a network event of a client type goes to.
    enum class NetOwner { kNone, kSearch, kMap, kLocation, kCommon };
    static NetOwner NetOwnerOf(int clientType);
    void DeliverNetMessage(NetOwner owner, unsigned msg, int clientType, int requestId);

    std::atomic<int> m_nNetworkOk{0};
    VMsgProc m_pfnUiProc = nullptr;
    CVString m_strMapTileAddress;
    bool m_bReleased = false;
};

// Posts to the running engine's queue 1 (engine) or 2 (UI); nothing without
// an engine. The poster the offline record store is made with. Any thread.
void EnginePostMessage(int queue, unsigned msg, int wParam, int lParam);

// The engine-queue handler (context unused); always 0.
int EngineMsgProc(void* context, unsigned int msg, int wParam, int lParam);

// Gives the context selecting `bitmap` a new bitmap of the size in its place
// and frees the old pixels.
void ReplaceSelectedBitmap(CVDC& dc, CVBitmap& bitmap, int width, int height);

// The running engine's root, from the global object, or null.
CEngineRoot* GetEngineRoot();

// UTF-8 bytes to a new zero-terminated GBK engine array (free it with
// EngineDeleteArray); *outLength receives its size including the zero.
char* Utf8ToGbk(const char* utf8, int length, int* outLength);
void EngineFreeArrayBytes(void* bytes);

}  // namespace mapengine
