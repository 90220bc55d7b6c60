#pragma once

// The engine's HTTP/1.1 client and the registry of clients by type.
//
// A client sends GET requests through the map service's relay (the target
// address URL-encoded in the relay's query) or POST form requests directly to
// their host, downloads the reply in 20,480-byte ranges over up to three
// connections into the owner's buffer, removes chunked coding and gzip, and
// reports every outcome as one message on the engine queue (wParam the client
// type, lParam the request id). Requests start on the owner's thread; sending,
// receiving, retries and range continuation run on the socket thread inside
// the socket callback.
//
// Locks, in order: the socket manager's list lock, the request lock (request
// set-up, sends and receives), the client lock (reply state), a socket's lock.
// The socket thread arrives holding the list lock, so owners never call
// UnInit while holding the request lock.

#include <atomic>
#include <string>

#include "map/engine/runtime/containers.h"
#include "map/engine/runtime/vmutex.h"
#include "map/engine/runtime/vsocket.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine {

class CHttpClient;

struct tagHttpSlot {
    CVSocket socket;
    CHttpClient* owner;
    int index;
    // Request bytes (GBK) of this slot, their length and how many went out.
    char* pRequest;
    int nRequestLen;
    int nSent;
    // Body: the owner's buffer, the absolute position of the next byte, the
    // start of the range being received, and the buffer's capacity.
    unsigned char* pBodyBase;
    int nBodyPos;
    int nRangeStart;
    int nBodyEnd;
    int bHeaderDone;
    char* pHeader;
    int nHeaderCap;
    int nHeaderLen;
    int nHeaderScanned;
    int nStatus;
    int nContentLength;
    CVMapStringToString replyHeaders;
    CVMapStringToString requestHeaders;
};

class CHttpClient {
public:
    static constexpr int kRangeSize = 20480;
    static constexpr int kSlots = 3;
    static constexpr int kMaxTries = 3;
    // Bounds on what a reply may ask of us.
    static constexpr int kHeaderStart = 2048;
    static constexpr int kMaxHeaderBytes = 64 * 1024;
    static constexpr int kMaxRedirects = 5;

    enum : int { kMethodGet = 0, kMethodPost = 1 };
    enum : int {
        kRecvClosed = 0,
        kRecvError = -1,
        kRecvNoData = -2,
        kRecvBadHeader = -3,
        kRecvBadRange = -4,
        kRecvFull = -100,
        kRecvClosing = -101,
    };

    CHttpClient();
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    int Init();
    int UnInit();
    int SetClientType(int type);
    int GetClientType() const { return m_nClientType.load(); }
    void SetRecvBuffer(unsigned char* buffer, int* receivedLength, int capacity);
    void SetTimeout(unsigned ms);
    void SetGzip(int flag) { m_bGzip.store(flag != 0); }
    void SetPartialNotify(int flag) { m_bPartialNotify = flag != 0; }
    // Partial-data messages are coalesced: after one is posted, the next waits
    // until the owner has read the data (AckPartialData), so a long body never
    // fills the ring with them and pushes out other clients' messages.
    void AckPartialData() { m_bDataPosted.store(false); }
    // The owner's received length, read under the lock the socket thread
    // writes it under; the bytes below it are complete.
    int GetReceivedLength();

    // slot -1: no slot (slot 0, first range).
    int RequestGet(const CVString& url, int& requestId, int phaseMessages = 1, int rangeStart = 0, int slot = -1);
    int RequestPost(const CVString& url, int requestId);
    void SetPostField(const CVString& name, const CVString& value);
    void ClearPostFields();
    int Resend(int redirect, int slot = -1);
    void CancelRequest(int slot = -1);
    bool IsBusy(int slot = -1);
    void GetRequestUrl(int flag, CVString& out);

    int GetContentLength(int slot);
    int GetTotalLength(int slot);
    CVString GetContentType(int slot);
    int GetStatus(int slot);
    int GetTryCount() const { return m_nTries.load(); }
    // The id of the request last started.
    int GetRequestId() const { return m_nRequestId.load(); }

    // The relay of the map service: a setting (tests point it at a fake).
    static void SetRelayAddress(const char* host, int port);
    static void GetRelayAddress(char* host, int capacity, int* port);

    CVSocket* GetSlotSocket(int slot) { return slot >= 0 && slot < kSlots ? &m_slots[slot].socket : nullptr; }
    // Runs a slot's socket callback as the socket thread would.
    void OnSlotEvent(int slot) {
        if (slot >= 0 && slot < kSlots) onSocketEvent(m_slots[slot]);
    }

    // The socket callback (context: the slot).
    static void OnSocketEvent(void* context);

    // The whole request text of a slot as it goes on the wire.
    CVString BuildRequest(int slot);

protected:
    // Derived clients with their own buffer use these.
    unsigned char* m_pBuffer = nullptr;
    int* m_pRecvLen = nullptr;
    int m_nCapacity = 0;

private:
    // How far into the receive buffer bytes other than zero may stand: a
    // decoded reply clears from its end up to here, not the whole buffer.
    // A buffer handed in counts as written all through.
    int m_nDirty = 0;
    void noteWritten(int end) {
        if (end > m_nDirty) m_nDirty = end;
    }
    void clearAfter(int end);
    void onSocketEvent(tagHttpSlot& s);
    void handleReceiveResult(tagHttpSlot& s, int result, bool afterSend, bool progressed);
    int requestGetLocked(const CVString& url, int& requestId, int phaseMessages, int rangeStart, int slot);
    int requestPostLocked(const CVString& url, int requestId);
    int resendLocked(int redirect, int slot);
    void cancelLocked(int slot);
    bool isBusyLocked(int slot);
    bool createNewSocket(tagHttpSlot& s);
    void resetReply(int slot);
    void resetSlot(tagHttpSlot& s);
    void prepareHeaders(tagHttpSlot& s, const CVString& host);
    void connectSlot(tagHttpSlot& s, const CVString& address, int port);
    int sendSlot(tagHttpSlot& s);
    int receive(tagHttpSlot& s);
    int parseHeader(tagHttpSlot& s);
    void startParallelRanges(tagHttpSlot& s);
    // 1 complete, 0 not yet, -1 never (a malformed chunk size line, or ranges
    // that would run past the buffer).
    int completionTest(tagHttpSlot& s);
    // True when a 416 to this slot's range ends the body: the total is
    // unknown and every range before it came back whole.
    bool endsOnRangeBoundary(tagHttpSlot& s);
    void finish(tagHttpSlot& s);
    bool detectGatewayPage(tagHttpSlot& s);
    void retry(tagHttpSlot& s, unsigned msg);
    void fail(tagHttpSlot* s, unsigned msg);
    void post(unsigned msg);
    void postPhase(int slot);
    int slotTotalLength(tagHttpSlot& s);
    void parseUrl(const CVString& url);
    // The request's text, piece by piece, into out (engine text or wire bytes).
    template <typename Out>
    void composeRequest(tagHttpSlot& s, Out& out);

    tagHttpSlot m_slots[kSlots];
    CVMutex m_clientLock;
    int m_nNextRangeStart = 0;
    // The total the first range reply gave (-1: not known to the server).
    static constexpr int kRangeTotalUnseen = -2;
    int m_nRangeTotal = kRangeTotalUnseen;
    // The content coding the latest range reply gave, for a body whose end is
    // learnt from a 416 that speaks of no coding.
    std::string m_rangeCoding;
    CVString m_strLastReqUrl;
    CVString m_strRedirectUrl;
    int m_nMethod = kMethodGet;
    std::atomic<bool> m_bGzip{false};
    CVString m_strVersion;
    CVString m_strMethod;
    CVString m_strScheme;
    CVString m_strHost;
    CVString m_strGatewayHost;
    CVString m_strPath;
    int m_nPort = 80;
    CVMapStringToString m_postFields;
    CVArray<int> m_rangeCounts;
    CVString m_strProxy;
    std::atomic<int> m_nTries{0};
    std::atomic<int> m_nClientType{-1};
    std::atomic<int> m_nRequestId{0};
    std::atomic<bool> m_bPartialNotify{false};
    std::atomic<bool> m_bDataPosted{false};
    bool m_bPhaseMessages = false;
    int m_nMaxTries = kMaxTries;
    int m_nRedirects = 0;
    CVMutex m_requestLock;
};

class CHttpClientRegistry {
public:
    CHttpClientRegistry() : m_map(10) {}
    virtual ~CHttpClientRegistry() = default;

    int Register(int type, CHttpClient* client);
    void Unregister(int type);
    CHttpClient* Lookup(int type);
    bool IsAnyBusy();

private:
    CVMapWordToPtr m_map;
    CVMutex m_lock;
};

// The running engine's registry (from the global object), or null.
CHttpClientRegistry* GetHttpClientRegistry();

// UTF-8 percent-encoding of every byte but ASCII letters and digits.
CVString UrlEncode(const CVString& text);

}  // namespace mapengine
