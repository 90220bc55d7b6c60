/*
 * Fetches HTTP replies into a buffer its owner supplies, over a fixed set of socket slots. A GET
 * goes to a relay host with the wanted URL in its path and asks for one byte range; later ranges
 * follow in other slots or one after another, while a POST uses slot 0. Public calls start work
 * under m_requestLock; socket callbacks take the same lock, send, receive and test for completion,
 * ending in a finish, a retry or a failure. The owner learns the outcome from posted messages.
 * Init and SetRecvBuffer precede a request, UnInit the freeing of the buffer.
 */
#include "map/engine/runtime/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "map/engine/runtime/byte_coding.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/gzip_reader.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/xml_reader.h"

namespace mapengine {

namespace {

// Guards the relay host and port together, so a request never pairs the host of one setting with
// the port of another. The setting is shared by all clients.
std::mutex g_relayMutex;
char g_relayHost[128] = "maprelay.invalid";
int g_relayPort = 80;

std::string toGbk(const CVString& s) {
    if (s.IsEmpty()) return std::string();
    std::string out(static_cast<std::size_t>(WideToMultiByte(kCodePageGbk, s.GetData(), -1, nullptr)), '\0');
    const int n = WideToMultiByte(kCodePageGbk, s.GetData(), -1, out.data());
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

// GBK bytes of a given length (no terminator needed) as engine text.
CVString fromGbk(const char* p, int n) {
    std::string copy(p, static_cast<std::size_t>(n < 0 ? 0 : n));
    return CVString(copy.c_str());
}

CVString lit(const char* ascii) { return CVString(ascii); }

// The colon counts as a host character, so "a.com:8080" is scanned as one piece and the port is
// split off afterwards.
bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
}

// A decimal that fits an int, or -1.
int parseDecimal(const std::string& text) {
    // Ten digits are the most an int can need, and the limit also keeps the sum far inside a long
    // long. "2147483647" passes, "2147483648" is caught by the last comparison, and an eleventh
    // character is refused unread.
    if (text.empty() || text.size() > 10) return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v > 0x7FFFFFFF ? -1 : static_cast<int>(v);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// "bytes a-b/total": a, b and the total (-1 for "*", a total the server does
// not know), or false when the text has another form or the total is neither
// "*" nor a number above b.
bool parseContentRange(const std::string& value, int* first, int* last, int* total) {
    const std::string prefix = "bytes ";
    if (value.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t dash = value.find('-', prefix.size());
    const std::size_t slash = value.find('/', prefix.size());
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
    *first = parseDecimal(value.substr(prefix.size(), dash - prefix.size()));
    *last = parseDecimal(value.substr(dash + 1, slash - dash - 1));
    const std::string whole = value.substr(slash + 1);
    *total = whole == "*" ? -1 : parseDecimal(whole);
    return *first >= 0 && *last >= *first && (whole == "*" || *total > *last);
}

// Names must be given in lower case, the form parseHeader stores. A missing header and an empty
// one both give an empty string; use hasHeader where the difference matters.
std::string headerValue(tagHttpSlot& s, const char* name) {
    CVString value;
    if (!s.replyHeaders.Lookup(lit(name), value)) return std::string();
    return toGbk(value);
}

bool hasHeader(tagHttpSlot& s, const char* name) {
    CVString value;
    return s.replyHeaders.Lookup(lit(name), value);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

CMsgQueue* engineQueue() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    return man == nullptr ? nullptr : man->m_pMsgQueue;
}

}  // namespace

// ---- settings ----

void CHttpClient::SetRelayAddress(const char* host, int port) {
    // A null host becomes an empty one, a longer host than the array holds is cut to fit, and a
    // port outside 1 to 65535 falls back to 80. Requests already sent keep the address they were
    // built with.
    std::lock_guard<std::mutex> lock(g_relayMutex);
    std::snprintf(g_relayHost, sizeof g_relayHost, "%s", host == nullptr ? "" : host);
    g_relayPort = port > 0 && port < 65536 ? port : 80;
}

void CHttpClient::GetRelayAddress(char* host, int capacity, int* port) {
    std::lock_guard<std::mutex> lock(g_relayMutex);
    if (host != nullptr && capacity > 0) std::snprintf(host, static_cast<std::size_t>(capacity), "%s", g_relayHost);
    if (port != nullptr) *port = g_relayPort;
}

CHttpClientRegistry* GetHttpClientRegistry() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    return man == nullptr ? nullptr : man->m_pHttpClientRegistry;
}

// ---- set-up ----

CHttpClient::CHttpClient() : m_postFields(10) {
    for (int i = 0; i < kSlots; ++i) {
        tagHttpSlot& s = m_slots[i];
        // The owner and index let a socket callback, which is handed only the slot, find its
        // client and its place in the array.
        s.owner = this;
        s.index = i;
        s.pRequest = nullptr;
        s.nRequestLen = s.nSent = 0;
        s.pBodyBase = nullptr;
        s.nBodyPos = s.nRangeStart = s.nBodyEnd = 0;
        s.bHeaderDone = 0;
        s.pHeader = nullptr;
        s.nHeaderCap = s.nHeaderLen = s.nHeaderScanned = 0;
        s.nStatus = 0;
        // -1 stands for a length not known, so that 0 can mean a reply whose body is empty.
        s.nContentLength = -1;
    }
    m_strVersion = "1.1";
}

CHttpClient::~CHttpClient() {
    // An owner that forgot UnInit must not leave sockets that call back here.
    if (CVSocketMan* man = GetSocketMan())
        for (tagHttpSlot& s : m_slots) man->RemoveSocket(&s.socket);
    if (CHttpClientRegistry* reg = GetHttpClientRegistry()) {
        const int type = m_nClientType.load();
        // The entry is removed only if it points to this client. SetClientType keeps a type even
        // when Register refused it, so the entry may belong to another client.
        if (type != -1 && reg->Lookup(type) == this) reg->Unregister(type);
    }
    for (tagHttpSlot& s : m_slots) {
        EngineFree(s.pRequest);
        EngineFree(s.pHeader);
        s.pRequest = nullptr;
        s.pHeader = nullptr;
    }
}

// Hands the slot sockets to the socket manager, and returns 0 when there is none. UnInit is the
// counterpart that takes them out again.
int CHttpClient::Init() {
    CVSocketMan* man = GetSocketMan();
    if (man == nullptr) return 0;
    for (tagHttpSlot& s : m_slots) man->AddSocket(&s.socket);
    return 1;
}

int CHttpClient::UnInit() {
    {
        CVMutexLock lock(m_requestLock);
        // Closing under the lock waits for a callback that is still running; one that comes later
        // finds its socket closing and returns at once.
        for (tagHttpSlot& s : m_slots) s.socket.Close();
    }
    // Outside the request lock: the socket thread holds the list lock while
    // it waits for ours.
    if (CVSocketMan* man = GetSocketMan())
        for (tagHttpSlot& s : m_slots) man->RemoveSocket(&s.socket);
    if (CHttpClientRegistry* reg = GetHttpClientRegistry()) {
        const int type = m_nClientType.load();
        if (type != -1 && reg->Lookup(type) == this) reg->Unregister(type);
    }
    // The buffer is let go last, under the lock again. With pBodyBase null, receive stops before
    // it writes anything, so the owner may free the buffer once this returns.
    CVMutexLock lock(m_requestLock);
    m_pBuffer = nullptr;
    m_pRecvLen = nullptr;
    m_nCapacity = 0;
    for (tagHttpSlot& s : m_slots) s.pBodyBase = nullptr;
    return 1;
}

int CHttpClient::SetClientType(int type) {
    CHttpClientRegistry* reg = GetHttpClientRegistry();
    const int old = m_nClientType.load();
    // The old type is given up before the new one is claimed, or this client would stay listed
    // under both.
    if (reg != nullptr && old != -1 && reg->Lookup(old) == this) reg->Unregister(old);
    // The type is stored even if the registration below is refused, because posted messages carry
    // it too. The return value tells whether the registry accepted it.
    m_nClientType = type;
    if (reg == nullptr) return 1;
    return reg->Register(type, this);
}

int CHttpClient::GetReceivedLength() {
    CVMutexLock lock(m_requestLock);
    return m_pRecvLen == nullptr ? 0 : *m_pRecvLen;
}

// The client keeps the two pointers and owns neither: both must stay valid until they are replaced
// or UnInit has run. Call it between requests, since it sets every slot's position and the range
// counts back to the start.
void CHttpClient::SetRecvBuffer(unsigned char* buffer, int* receivedLength, int capacity) {
    CVMutexLock lock(m_requestLock);
    m_pBuffer = buffer;
    m_pRecvLen = receivedLength;
    m_nCapacity = buffer == nullptr || capacity < 0 ? 0 : capacity;
    // Nothing is known about what a new buffer holds, so all of it counts as written and the first
    // clearAfter zeroes everything behind the body.
    m_nDirty = m_nCapacity;
    m_rangeCounts.RemoveAll();
    m_nNextRangeStart = 0;
    m_nRangeTotal = kRangeTotalUnseen;
    m_rangeCoding.clear();
    for (tagHttpSlot& s : m_slots) {
        s.pBodyBase = buffer;
        s.nBodyPos = s.nRangeStart = 0;
        s.nBodyEnd = m_nCapacity;
    }
}

void CHttpClient::SetTimeout(unsigned ms) {
    for (tagHttpSlot& s : m_slots) s.socket.SetTimeout(ms);
}

// Fields stay in the map after a POST, so they go out again with a retry and with the next POST
// until ClearPostFields is called.
void CHttpClient::SetPostField(const CVString& name, const CVString& value) {
    CVMutexLock lock(m_requestLock);
    try {
        m_postFields.SetAt(name, value);
    } catch (const std::bad_alloc&) {}
}

void CHttpClient::ClearPostFields() {
    CVMutexLock lock(m_requestLock);
    m_postFields.RemoveAll();
}

// ---- requests ----

int CHttpClient::RequestGet(const CVString& url, int& requestId, int phaseMessages, int rangeStart, int slot) {
    if (slot < -1 || slot >= kSlots) return 0;
    CVMutexLock lock(m_requestLock);
    // An owner's new request starts with all its tries and redirects.
    const int redirects = m_nRedirects;
    m_nRedirects = 0;
    const int started = requestGetLocked(url, requestId, phaseMessages, rangeStart, slot);
    if (started == 1 && slot < 0) {
        m_nTries = 0;
    } else if (started != 1) {
        // A refused call may leave an earlier request running, which must keep the redirects it
        // has used up.
        m_nRedirects = redirects;
    }
    return started;
}

int CHttpClient::RequestPost(const CVString& url, int requestId) {
    CVMutexLock lock(m_requestLock);
    m_nRedirects = 0;
    m_nTries = 0;
    return requestPostLocked(url, requestId);
}

// Repeats the last URL, or goes to the redirect target when redirect is not 0. The count of
// redirects is left as it is, so a chain of them still reaches its limit.
int CHttpClient::Resend(int redirect, int slot) {
    if (slot < -1 || slot >= kSlots) return 0;
    CVMutexLock lock(m_requestLock);
    return resendLocked(redirect, slot);
}

void CHttpClient::CancelRequest(int slot) {
    CVMutexLock lock(m_requestLock);
    cancelLocked(slot);
}

// Does not take m_requestLock, so it need not wait for a callback in progress; the answer may be
// out of date as soon as it is returned.
bool CHttpClient::IsBusy(int slot) { return isBusyLocked(slot); }

void CHttpClient::GetRequestUrl(int flag, CVString& out) {
    CVMutexLock lock(m_requestLock);
    // Flag 1 asks for the redirect target. For any other flag, out is left untouched when no
    // request URL is remembered, so the caller should set it beforehand.
    if (flag == 1) {
        out = m_strRedirectUrl;
    } else if (!m_strLastReqUrl.IsEmpty()) {
        out = m_strLastReqUrl;
    }
}

// Sends a GET to the relay and returns 1 once the connection is under way. It returns 0 when the
// slot is already busy with the same URL, the range start is not allowed, or no socket can be
// made. The caller holds m_requestLock.
int CHttpClient::requestGetLocked(const CVString& url, int& requestId, int phaseMessages, int rangeStart, int slot) {
    m_nMethod = kMethodGet;
    if (isBusyLocked(slot) && detail::SameText(url, m_strLastReqUrl)) {
        // The caller gets the id of the request already running, so it can wait for that one's
        // messages instead.
        requestId = m_nRequestId.load();
        return 0;
    }
    // A range never starts beyond the end of the owner's buffer, nor at it
    // but to learn where a body of unknown length ends.
    if (slot >= 0 && (rangeStart < 0 || rangeStart > m_nCapacity || (rangeStart == m_nCapacity && m_nRangeTotal != -1)))
        return 0;
    // Canceling empties m_strLastReqUrl, so the new URL is stored only after it. Callers that
    // resend the remembered URL must pass a copy for the same reason.
    cancelLocked(slot);
    m_bDataPosted.store(false);
    m_nRequestId = requestId;
    m_strLastReqUrl = url;
    const int si = slot < 0 ? 0 : slot;
    tagHttpSlot& s = m_slots[si];
    if (!createNewSocket(s)) {
        post(EMSG_NET_CONNECT_FAIL);
        return 0;
    }
    resetReply(slot);
    // resetReply has just put the slot back to position 0, so the start of a single range is set
    // after it. A new transfer instead opens the count for range 0 and moves the next start to
    // kRangeSize, the value startParallelRanges looks for.
    if (slot >= 0) {
        s.nBodyPos = s.nRangeStart = rangeStart;
    } else {
        m_rangeCounts.Add(0);
        m_nNextRangeStart += kRangeSize;
    }
    m_strMethod = "GET";
    // Of what this parses only the scheme is kept for a GET; host, port and path are replaced
    // below by those of the relay.
    parseUrl(url);

    char relay[128];
    int relayPort = 80;
    GetRelayAddress(relay, sizeof relay, &relayPort);
    CVString host(relay);
    if (relayPort != 80) {
        char port[16];
        std::snprintf(port, sizeof port, ":%d", relayPort);
        // A port other than 80 is made part of the host text, so it appears in the Host header and
        // connectSlot can split it off again.
        host += port;
    }
    m_strHost = host;
    m_nPort = relayPort;
    const int type = m_nClientType.load();
    const char* suffix = type == 1 || type == 12 ? "&rc=1" : type == 11 ? "&rc=2&pro=sdk" : "&rc=0";
    m_strPath = lit("/?qt=rg&url=") + UrlEncode(url) + suffix;

    CVSocketMan* man = GetSocketMan();
    m_strProxy = man == nullptr ? CVString() : man->GetProxy();
    CVString address = host;
    // With a proxy the socket connects to the proxy, and the real host goes along in
    // X-Online-Host, which prepareHeaders fills from m_strGatewayHost.
    if (!m_strProxy.IsEmpty()) {
        m_strGatewayHost = host;
        address = m_strProxy;
    } else {
        m_strGatewayHost.Empty();
    }
    prepareHeaders(s, m_strHost);
    connectSlot(s, address, 80);
    m_bPhaseMessages = phaseMessages != 0;
    postPhase(si);
    return 1;
}

// Sends the stored fields to the URL's own host, without the relay. It uses slot 0, after closing
// every slot, and the caller holds m_requestLock.
int CHttpClient::requestPostLocked(const CVString& url, int requestId) {
    m_nMethod = kMethodPost;
    cancelLocked(-1);
    m_nRequestId = requestId;
    m_strLastReqUrl = url;
    tagHttpSlot& s = m_slots[0];
    if (!createNewSocket(s)) {
        post(EMSG_NET_CONNECT_FAIL);
        return 0;
    }
    resetReply(-1);
    m_rangeCounts.Add(0);
    // Placing the next range at the end of the buffer tells completionTest that no further range
    // is left to ask for after a POST.
    m_nNextRangeStart = m_nCapacity;
    m_strMethod = "POST";
    parseUrl(url);
    CVSocketMan* man = GetSocketMan();
    m_strProxy = man == nullptr ? CVString() : man->GetProxy();
    CVString address = m_strHost;
    if (!m_strProxy.IsEmpty()) {
        m_strGatewayHost = m_strHost;
        address = m_strProxy;
    } else {
        m_strGatewayHost.Empty();
    }
    prepareHeaders(s, m_strHost);
    connectSlot(s, address, 80);
    postPhase(0);
    return 1;
}

int CHttpClient::resendLocked(int redirect, int slot) {
    // A copy, not a reference: the request functions cancel first, which empties m_strLastReqUrl,
    // and would otherwise lose the URL they were given.
    const CVString url = redirect ? m_strRedirectUrl : m_strLastReqUrl;
    if (url.IsEmpty()) return 1;
    if (m_nMethod == kMethodGet) {
        int id = m_nRequestId.load();
        // A range resumes at the first byte not yet received. If it began at 1000 and the position
        // is 1600, the new request starts at 1600 and the earlier bytes stay in the buffer.
        const int from = slot >= 0 ? m_slots[slot].nBodyPos : 0;
        return requestGetLocked(url, id, m_bPhaseMessages ? 1 : 0, from, slot);
    }
    if (m_nMethod == kMethodPost) return requestPostLocked(url, m_nRequestId.load());
    return 1;
}

void CHttpClient::cancelLocked(int slot) {
    for (int i = 0; i < kSlots; ++i)
        if (slot < 0 || slot == i) m_slots[i].socket.Close();
    // The URL is forgotten even when only one slot is closed. Code that wants to repeat the
    // request must save it first, as retry does.
    m_strLastReqUrl.Empty();
}

bool CHttpClient::isBusyLocked(int slot) {
    for (int i = 0; i < kSlots; ++i) {
        if (slot >= 0 && slot != i) continue;
        CVSocket& so = m_slots[i].socket;
        const int state = so.GetState();
        // States 1 to 8 count as a request in progress, unless the socket is already closing. Slot
        // -1 asks about all slots.
        if (state >= 1 && state <= 8 && !so.IsClosing()) return true;
    }
    return false;
}

bool CHttpClient::createNewSocket(tagHttpSlot& s) {
    // A socket that is open and not closing is used again. A new one gets the slot as its context,
    // which OnSocketEvent casts back, so the two must agree on the type.
    if (s.socket.GetSocket() < 0 || s.socket.IsClosing()) return s.socket.Create(0, &s, &CHttpClient::OnSocketEvent);
    return true;
}

// Prepares a slot for another request. The request headers are kept, while reply headers, counters
// and the composed request text go.
void CHttpClient::resetSlot(tagHttpSlot& s) {
    s.bHeaderDone = 0;
    s.nBodyPos = s.nRangeStart = 0;
    s.pBodyBase = m_pBuffer;
    s.nBodyEnd = m_nCapacity;
    s.nHeaderLen = s.nHeaderScanned = 0;
    s.nSent = 0;
    s.nStatus = 0;
    s.nContentLength = -1;
    // Allocates the header buffer on first use and shrinks one that receive had to enlarge. If
    // that fails the capacity is 0 and the pointer null, and receive reports kRecvFull.
    if (s.nHeaderCap != kHeaderStart) {
        EngineFree(s.pHeader);
        s.pHeader = static_cast<char*>(EngineAlloc(kHeaderStart));
        s.nHeaderCap = s.pHeader == nullptr ? 0 : kHeaderStart;
    }
    s.replyHeaders.RemoveAll();
    EngineFree(s.pRequest);
    // sendSlot composes a request only when this pointer is null, so clearing it is what makes the
    // next request go out with its own path and headers.
    s.pRequest = nullptr;
    s.nRequestLen = 0;
}

void CHttpClient::resetReply(int slot) {
    resetSlot(m_slots[slot < 0 ? 0 : slot]);
    // Range counts, the total and the coding belong to the whole transfer, so only a new one
    // clears them. Resetting them for a single slot would forget the ranges already in the buffer.
    if (slot < 0) {
        m_rangeCounts.RemoveAll();
        m_nNextRangeStart = 0;
        m_nRangeTotal = kRangeTotalUnseen;
        m_rangeCoding.clear();
        if (m_pRecvLen != nullptr) *m_pRecvLen = 0;
    }
}

void CHttpClient::parseUrl(const CVString& url) {
    m_nPort = 80;
    const std::string text = toGbk(url);
    std::string rest;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        m_strScheme = "HTTP";
        rest = text;
    } else {
        std::string scheme = text.substr(0, colon);
        for (char& c : scheme)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        m_strScheme = scheme.c_str();
        rest = text.substr(colon + 1);
    }
    if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
    std::size_t n = 0;
    while (n < rest.size() && isHostChar(rest[n])) ++n;
    const std::string host = rest.substr(0, n);
    std::string path = rest.substr(n);
    if (path.empty() || path[0] != '/') path = "/" + path;
    m_strHost = host.c_str();
    m_strPath = path.c_str();
    const std::size_t portColon = host.find(':');
    if (portColon != std::string::npos) {
        const int port = parseDecimal(host.substr(portColon + 1));
        m_nPort = port > 0 && port < 65536 ? port : 80;
    }
}

void CHttpClient::prepareHeaders(tagHttpSlot& s, const CVString& host) {
    CVMapStringToString& h = s.requestHeaders;
    try {
        h.SetAt(lit("Host"), host);
        CVString existing;
        const char* defaults[][2] = {{"Accept", "*/*"},
                                     {"Cache-Control", "no-cache"},
                                     {"User-Agent", "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)"},
                                     {"Connection", "Keep-Alive"}};
        for (const auto& d : defaults)
            if (!h.Lookup(lit(d[0]), existing)) h.SetAt(lit(d[0]), lit(d[1]));
        char range[64];
        // The range ends where its kRangeSize block ends, not kRangeSize bytes after the start. If
        // kRangeSize were 1000, a start of 1600 would ask for "bytes=1600-1999", so a resumed
        // range never runs into the next one.
        std::snprintf(range, sizeof range, "bytes=%d-%d", s.nBodyPos,
                      s.nRangeStart - s.nRangeStart % kRangeSize + kRangeSize - 1);
        h.SetAt(lit("Range"), lit(range));
        if (m_bGzip) {
            h.SetAt(lit("Accept-Encoding"), lit("gzip"));
        } else {
            // The header map outlives a request, so a gzip entry from an earlier one must be taken
            // out once gzip is switched off.
            h.RemoveKey(lit("Accept-Encoding"));
        }
        if (!m_strProxy.IsEmpty()) h.SetAt(lit("X-Online-Host"), m_strGatewayHost);
    } catch (const std::bad_alloc&) {}
}

void CHttpClient::connectSlot(tagHttpSlot& s, const CVString& address, int defaultPort) {
    // The address may carry a port, as in "proxy:8080". One that is missing, not a number or
    // outside 1 to 65535 gives way to defaultPort.
    const int colon = address.Find(static_cast<unsigned short>(':'));
    if (colon < 0) {
        s.socket.Connect(address, defaultPort);
        return;
    }
    const int port = parseDecimal(toGbk(address.Mid(colon + 1, address.GetLength() - colon - 1)));
    s.socket.Connect(address.Left(colon), port > 0 && port < 65536 ? port : defaultPort);
}

namespace {

// Where a request's text goes: engine text, or the GBK bytes for the wire
// (the conversion works unit by unit, so converting the pieces gives the
// bytes of the whole).
struct RequestText {
    CVString text;
    void add(const CVString& piece) { text += piece; }
    void add(const char* ascii) { text += ascii; }
};

struct RequestBytes {
    std::string bytes;
    void add(const CVString& piece) {
        if (piece.IsEmpty()) return;
        const std::size_t had = bytes.size();
        // The call with a null output only counts. The string grows by that much behind what it
        // already holds, then shrinks to what the conversion really wrote.
        bytes.resize(had + static_cast<std::size_t>(WideToMultiByte(kCodePageGbk, piece.GetData(), -1, nullptr)));
        const int n = WideToMultiByte(kCodePageGbk, piece.GetData(), -1, bytes.data() + had);
        bytes.resize(had + static_cast<std::size_t>(n < 0 ? 0 : n));
    }
    void add(const char* ascii) { bytes += ascii; }
};

}  // namespace

template <typename Out>
void CHttpClient::composeRequest(tagHttpSlot& s, Out& out) {
    CVMapStringToString& h = s.requestHeaders;
    // These two describe the body of a POST. Since the map is kept between requests, they would
    // otherwise still be there when the slot next sends a GET.
    h.RemoveKey(lit("Content-Length"));
    h.RemoveKey(lit("Content-Type"));
    out.add(m_strMethod);
    out.add(" ");
    out.add(m_strPath);
    out.add(" ");
    out.add(m_strScheme);
    out.add("/");
    out.add(m_strVersion);
    out.add("\r\n");
    CVString body;
    if (m_nMethod == kMethodPost) {
        VPOSITION pos = m_postFields.GetStartPosition();
        while (pos != nullptr) {
            CVString name;
            CVString value;
            m_postFields.GetNextAssoc(pos, name, value);
            // Each field is put in front, so the body lists them in the reverse of the map's
            // order: a=1 and then b=2 builds "&b=2&a=1". The first "&" is cut off after the loop.
            body = lit("&") + UrlEncode(name) + "=" + UrlEncode(value) + body;
        }
        if (!body.IsEmpty()) body = body.Mid(1, body.GetLength() - 1);
        char length[16];
        // The length counts text units, which equals bytes on the wire only because UrlEncode
        // leaves nothing but ASCII in names and values.
        std::snprintf(length, sizeof length, "%d", body.GetLength());
        try {
            h.SetAt(lit("Content-Length"), lit(length));
            h.SetAt(lit("Content-Type"), lit("application/x-www-form-urlencoded"));
        } catch (const std::bad_alloc&) {}
    }
    VPOSITION pos = h.GetStartPosition();
    while (pos != nullptr) {
        CVString name;
        CVString value;
        h.GetNextAssoc(pos, name, value);
        out.add(name);
        out.add(": ");
        out.add(value);
        out.add("\r\n");
    }
    out.add("\r\n");
    out.add(body);
}

// Gives the request as text, through the same composer that sendSlot uses for the wire. A slot out
// of range shows slot 0.
CVString CHttpClient::BuildRequest(int slot) {
    RequestText out;
    composeRequest(m_slots[slot < 0 || slot >= kSlots ? 0 : slot], out);
    return out.text;
}

// ---- socket thread ----

void CHttpClient::OnSocketEvent(void* context) {
    auto* s = static_cast<tagHttpSlot*>(context);
    if (s != nullptr && s->owner != nullptr) s->owner->onSocketEvent(*s);
}

// Sends what is left of the request and returns the bytes taken, or -1 on failure. The text is
// composed at the first call and kept, so a send that takes only part of it continues at nSent on
// a later event.
int CHttpClient::sendSlot(tagHttpSlot& s) {
    if (s.socket.IsClosing()) return -1;
    if (s.pRequest == nullptr) {
        RequestBytes out;
        composeRequest(s, out);
        const std::string& bytes = out.bytes;
        s.pRequest = static_cast<char*>(EngineAlloc(static_cast<int>(bytes.size()) + 1));
        if (s.pRequest == nullptr) return -1;
        std::memcpy(s.pRequest, bytes.data(), bytes.size());
        s.nRequestLen = static_cast<int>(bytes.size());
        s.nSent = 0;
    }
    const int n = s.socket.Send(s.pRequest + s.nSent, s.nRequestLen - s.nSent);
    if (n < 0) return -1;
    s.nSent += n;
    return n;
}

void CHttpClient::onSocketEvent(tagHttpSlot& s) {
    CVMutexLock lock(m_requestLock);
    // An event can still arrive for a socket that a cancel has closed in the meantime; it must not
    // touch the slot's data.
    if (s.socket.IsClosing()) return;
    switch (s.socket.GetState()) {
        case CVSocket::kStateConnected:
            // A request that went out is no progress yet: only body bytes
            // are, so a peer that takes requests and never answers still
            // runs out of tries.
            if (sendSlot(s) < 0) {
                retry(s, EMSG_NET_TIMEOUT);
                return;
            }
            postPhase(s.index);
            break;
        case CVSocket::kStateDataReady: {
            // The position before the read shows whether body bytes came in. Header bytes alone do
            // not move it, and so do not renew the tries.
            const int before = s.nBodyPos;
            const int r = receive(s);
            handleReceiveResult(s, r, false, s.nBodyPos > before);
            break;
        }
        case CVSocket::kStateSent:
            // Reaching the sent state does not mean that the whole request is out. While bytes
            // remain the next piece is sent, and only after the last one is a reply read.
            if (s.nSent >= s.nRequestLen) {
                const int before = s.nBodyPos;
                const int r = receive(s);
                postPhase(s.index);
                handleReceiveResult(s, r, true, s.nBodyPos > before);
            } else if (sendSlot(s) < 0) {
                retry(s, EMSG_NET_TIMEOUT);
            }
            break;
        case CVSocket::kStateConnectFailed: retry(s, EMSG_NET_CONNECT_FAIL); break;
        case CVSocket::kStateRecvFailed: retry(s, EMSG_NET_RECV_FAIL); break;
        case CVSocket::kStateSendTimeout: retry(s, EMSG_NET_TIMEOUT); break;
        default: break;
    }
}

// Reads once from the socket: into the header buffer until the empty line is found, then straight
// into the owner's buffer. Returns the bytes read or one of the kRecv codes, and leaves it to
// handleReceiveResult to act on them.
int CHttpClient::receive(tagHttpSlot& s) {
    if (s.socket.IsClosing()) return kRecvClosing;
    if (s.pBodyBase == nullptr) return kRecvFull;
    if (!s.bHeaderDone) {
        if (s.pHeader == nullptr) return kRecvFull;
        if (s.nHeaderLen >= s.nHeaderCap) {
            if (s.nHeaderCap >= kMaxHeaderBytes) return kRecvBadHeader;
            auto* grown = static_cast<char*>(EngineAlloc(s.nHeaderCap * 2));
            // A failed allocation leaves the old header buffer in place, still owned by the slot.
            if (grown == nullptr) return kRecvFull;
            std::memcpy(grown, s.pHeader, static_cast<std::size_t>(s.nHeaderLen));
            EngineFree(s.pHeader);
            s.pHeader = grown;
            s.nHeaderCap *= 2;
        }
        const int n = s.socket.Recv(s.pHeader + s.nHeaderLen, s.nHeaderCap - s.nHeaderLen);
        if (n <= 0) return n;
        s.nHeaderLen += n;
        // The terminator may straddle two reads: look back three bytes.
        int from = s.nHeaderScanned > 3 ? s.nHeaderScanned - 3 : 0;
        int end = -1;
        for (int i = from; i + 3 < s.nHeaderLen; ++i) {
            if (s.pHeader[i] == '\r' && s.pHeader[i + 1] == '\n' && s.pHeader[i + 2] == '\r' &&
                s.pHeader[i + 3] == '\n') {
                end = i;
                break;
            }
        }
        if (end < 0) {
            s.nHeaderScanned = s.nHeaderLen;
            return n;
        }
        const int bodyBytes = s.nHeaderLen - (end + 4);
        // The header ends behind its empty line; whatever the same read brought after it is the
        // start of the body. Cutting the length here keeps parseHeader from seeing body bytes.
        s.nHeaderLen = end + 4;
        s.bHeaderDone = 1;
        if (parseHeader(s) < 0) return kRecvBadHeader;
        // The body of a failure never reaches the buffer: the end of a body
        // of unknown length is asked for past the buffer, and answered 416.
        if (!isSuccess(s.nStatus)) return kRecvBadHeader;
        // A body that can never fit is not waited for.
        if (bodyBytes > s.nBodyEnd - s.nBodyPos || s.nContentLength > s.nBodyEnd - s.nBodyPos) return kRecvFull;
        if (bodyBytes > 0)
            std::memcpy(s.pBodyBase + s.nBodyPos, s.pHeader + end + 4, static_cast<std::size_t>(bodyBytes));
        s.nBodyPos += bodyBytes;
        noteWritten(s.nBodyPos);
        // A range reply must carry exactly the bytes asked for.
        if (s.nRangeStart > 0 || hasHeader(s, "content-range")) {
            int first = -1;
            int last = -1;
            int total = -1;
            const int askedEnd = s.nRangeStart - s.nRangeStart % kRangeSize + kRangeSize - 1;
            if (!parseContentRange(headerValue(s, "content-range"), &first, &last, &total) || first != s.nRangeStart ||
                last > askedEnd || (s.nContentLength >= 0 && s.nContentLength != last - first + 1))
                return kRecvBadRange;
            // Every range of one reply must speak of the same whole: a total
            // that changes between ranges could never be completed.
            if (m_nRangeTotal != kRangeTotalUnseen && total != m_nRangeTotal) return kRecvBadRange;
            m_nRangeTotal = total;
            // Kept for a body that turns out to end at a range boundary: the last reply is then a
            // 416, whose headers say nothing about how the body is coded.
            m_rangeCoding = headerValue(s, "content-encoding");
        }
        // Runs only after the checks above, because it relies on the total this reply has just
        // declared.
        startParallelRanges(s);
        return n;
    }
    if (s.nBodyPos >= s.nBodyEnd) return kRecvFull;
    const int n = s.socket.Recv(s.pBodyBase + s.nBodyPos, s.nBodyEnd - s.nBodyPos);
    if (n > 0) {
        s.nBodyPos += n;
        noteWritten(s.nBodyPos);
    }
    return n;
}

// Reads the status and stores the headers under lower-case names. Returns the status, or a
// negative value when it is not a number, a header cannot be stored or the content length is
// invalid.
int CHttpClient::parseHeader(tagHttpSlot& s) {
    const char* p = s.pHeader;
    const int len = s.nHeaderLen;
    int lineEnd = 0;
    while (lineEnd < len && p[lineEnd] != '\r') ++lineEnd;
    const std::string first(p, static_cast<std::size_t>(lineEnd));
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
    // The status stands between the first two spaces, as 206 in "HTTP/1.1 206 Partial Content", or
    // runs to the end of the line when no reason follows. Without a space it is 0, which is no
    // success.
    s.nStatus = sp1 == std::string::npos
                    ? 0
                    : parseDecimal(first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1));
    int pos = lineEnd + 2;
    while (pos < len) {
        int cr = pos;
        while (cr < len && p[cr] != '\r') ++cr;
        // An empty line ends the headers, as does a line without its carriage return.
        if (cr >= len || cr == pos) break;
        const char* colon = static_cast<const char*>(std::memchr(p + pos, ':', static_cast<std::size_t>(cr - pos)));
        if (colon != nullptr) {
            const int nameLen = static_cast<int>(colon - (p + pos));
            const int valueStart = static_cast<int>(colon - p) + 2;
            std::string name = lower(std::string(p + pos, static_cast<std::size_t>(nameLen)));
            CVString value = valueStart < cr ? fromGbk(p + valueStart, cr - valueStart) : CVString();
            try {
                s.replyHeaders.SetAt(CVString(name.c_str()), value);
            } catch (const std::bad_alloc&) {
                return -1;
            }
        }
        pos = cr + 2;
    }
    s.nContentLength = -1;
    if (hasHeader(s, "content-length")) {
        s.nContentLength = parseDecimal(headerValue(s, "content-length"));
        if (s.nContentLength < 0) return -1;
    }
    return s.nStatus;
}

int CHttpClient::slotTotalLength(tagHttpSlot& s) {
    // For a range the content length covers just that piece, so the total after the slash is
    // preferred: "bytes 0-999/2500" gives 2500. A "*" gives -1, for unknown.
    if (hasHeader(s, "content-range")) {
        const std::string v = headerValue(s, "content-range");
        const std::size_t slash = v.rfind('/');
        return slash == std::string::npos ? -1 : parseDecimal(v.substr(slash + 1));
    }
    return s.nContentLength;
}

void CHttpClient::startParallelRanges(tagHttpSlot& s) {
    // The next start equals kRangeSize only while range 0 is the sole one asked for, so the other
    // slots are started once per transfer, by the first reply in slot 0.
    if (s.index != 0 || m_nMethod != kMethodGet || m_nNextRangeStart != kRangeSize) return;
    // Only a reply that answered our range with a range of its own says the
    // rest may be fetched in pieces.
    if (!hasHeader(s, "content-range")) return;
    const int total = slotTotalLength(s);
    for (int k = 1; k < kSlots; ++k) {
        // If kRangeSize were 1000 and the total 2500, slots 1 and 2 would start at 1000 and 2000,
        // and slot 3 would find nothing left. An unknown total of -1 stops the loop at once, which
        // leaves ranges to be fetched in turn.
        if (total <= k * kRangeSize || m_nNextRangeStart >= m_nCapacity) break;
        tagHttpSlot& next = m_slots[k];
        // resendLocked takes the start of the range from nBodyPos, so it has to be set before the
        // call.
        next.nBodyPos = m_nNextRangeStart;
        m_nNextRangeStart += kRangeSize;
        m_rangeCounts.Add(0);
        resendLocked(0, k);
    }
}

// Tells whether the whole body is in: 1 when complete, -1 when it can never be, 0 to go on. It
// also updates the owner's received length and asks for further ranges, so a call has effects
// beyond the answer.
int CHttpClient::completionTest(tagHttpSlot& s) {
    if (!s.bHeaderDone || s.replyHeaders.IsEmpty()) return 0;
    const int total = slotTotalLength(s);
    const int c = s.nContentLength;
    if (c >= 0) {
        const bool ranged = hasHeader(s, "content-range");
        // "bytes a-b/*": ranges are asked for one after another, and the
        // first one that comes back shorter than asked ends the body.
        const bool unknownTotal = ranged && total < 0;
        const int got = s.nBodyPos - s.nRangeStart;
        const int index = s.nRangeStart / kRangeSize;
        const int rangeEnd = index * kRangeSize + kRangeSize;
        int partial = 0;
        bool ended = false;
        bool probing = false;
        if (got == c) {
            // requestGetLocked turns down a slot in states 1 to 8 that asks for the same URL, and
            // the resends below repeat the URL. The state is therefore changed first.
            s.socket.SetState(CVSocket::kStateKeptAlive);
            const int limit = unknownTotal ? m_nCapacity : std::min(total, m_nCapacity);
            if (ranged && !unknownTotal && s.nBodyPos < std::min(rangeEnd, limit)) {
                // The server sent less of the range than asked and than the
                // whole holds: ask for the rest of it, from where it stopped.
                partial = s.nBodyPos - index * kRangeSize;
                resendLocked(0, s.index);
            } else {
                // Also measured from the block's start, so a range put together from several
                // requests is counted whole.
                if (index < m_rangeCounts.GetSize()) m_rangeCounts[index] = s.nBodyPos - index * kRangeSize;
                ended = unknownTotal && s.nBodyPos < rangeEnd;
                if (!ended && m_nNextRangeStart < limit) {
                    // The slot that has just finished takes over the next range. Its index was
                    // computed above, so the sum below still refers to the range that came in.
                    s.nBodyPos = m_nNextRangeStart;
                    m_nNextRangeStart += kRangeSize;
                    m_rangeCounts.Add(0);
                    resendLocked(0, s.index);
                } else if (!ended && unknownTotal && s.nBodyPos == m_nCapacity) {
                    // The buffer is full and the body's end unknown: only the
                    // server can say whether it ends here (416) or not.
                    resendLocked(0, s.index);
                    probing = true;
                }
            }
        } else if (got > c) {
            if (m_pRecvLen != nullptr) *m_pRecvLen = 0;
            cancelLocked(-1);
            m_nTries = 0;
            post(EMSG_NET_CONNECT_FAIL);
            return 0;
        } else {
            partial = s.nBodyPos - index * kRangeSize;
        }
        int ready = 0;
        int i = 0;
        // Only ranges without a gap before them count as ready. With counts of 1000, 0 and 1000
        // the owner is told 1000, plus the partial bytes if this slot is the one filling range 1.
        for (; i < m_rangeCounts.GetSize() && m_rangeCounts[i] >= 1; ++i) ready += m_rangeCounts[i];
        if (i == index) ready += partial;
        if (m_pRecvLen != nullptr) *m_pRecvLen = ready;
        if (ready == total || ended) {
            s.socket.SetState(CVSocket::kStateKeptAlive);
            return 1;
        }
        // Every range asked for is in and the next would lie beyond the
        // buffer: the body can never be completed.
        if (!probing && i == m_rangeCounts.GetSize() && m_nNextRangeStart >= m_nCapacity) return -1;
        return 0;
    }
    // Without a content length the number is that of the raw bytes, chunk size lines included;
    // finish corrects it once the body is decoded.
    if (m_pRecvLen != nullptr) *m_pRecvLen = s.nBodyPos - s.nRangeStart;
    if (lower(headerValue(s, "transfer-encoding")) != "chunked") return 0;
    // Walk the size lines: complete when the last one and the empty line
    // after it end exactly at the position.
    const unsigned char* b = s.pBodyBase;
    const int limit = s.nBodyPos;
    int p = 0;
    while (p < limit) {
        int size = 0;
        int q = p;
        for (; q < limit && b[q] != '\r'; ++q) {
            const unsigned char ch = b[q];
            const int digit = HexDigitValue(static_cast<char>(ch));
            // A size line that is not hexadecimal, or a size beyond any
            // buffer, can never complete: the reply is bad.
            if (digit < 0 || q - p >= 7) return -1;
            size = size * 16 + digit;
        }
        if (q >= limit) return 0;
        if (q == p) return -1;
        if (size == 0) {
            // The final "0" must be followed by exactly two line ends. In
            // "5\r\nhello\r\n0\r\n\r\n" the zero is at 10, q is 11, and 11 + 4 matches the 15
            // bytes received.
            if (q + 4 != limit) return 0;
            s.socket.SetState(CVSocket::kStateKeptAlive);
            return 1;
        }
        if (size > s.nBodyEnd) return -1;
        if (size > limit - q) return 0;
        // The 4 covers the line ends after the size and after the data. In the same text q is 1
        // and the size 5, so the next size line starts at 10.
        p = q + size + 4;
    }
    return 0;
}

// Everything after the decoded body reads as zero, as if the whole buffer had
// been cleared first; only the part written since the last clear is touched.
void CHttpClient::clearAfter(int end) {
    // With m_nDirty at 2000 and end at 500, bytes 500 to 1999 are zeroed and the mark drops to
    // 500. The mark may exceed a buffer's capacity, hence the lower of the two.
    const int dirty = std::min(m_nDirty, m_nCapacity);
    if (end < dirty) std::memset(m_pBuffer + end, 0, static_cast<std::size_t>(dirty - end));
    m_nDirty = end;
}

// Turns the raw reply into the body the owner sees and posts the outcome. Chunks are joined before
// gzip is undone, since the compressed stream is what was cut into chunks.
void CHttpClient::finish(tagHttpSlot& s) {
    if (lower(headerValue(s, "transfer-encoding")) == "chunked" && m_pBuffer != nullptr) {
        const int limit = s.nBodyPos;
        auto* data = static_cast<unsigned char*>(EngineAlloc(limit > 0 ? limit : 1));
        if (data == nullptr) {
            cancelLocked(s.index);
            post(EMSG_NET_BAD_REPLY);
            return;
        }
        int n = 0;
        int p = 0;
        while (p < limit) {
            int size = 0;
            int q = p;
            for (; q < limit && m_pBuffer[q] != '\r'; ++q) {
                const unsigned char ch = m_pBuffer[q];
                size = size * 16 + HexDigitValue(static_cast<char>(ch));
            }
            // The last chunk has size 0 and ends the loop. A chunk that would reach past the
            // received bytes ends it as well, before anything is copied.
            if (size < 1 || q + 2 + size > limit) break;
            std::memcpy(data + n, m_pBuffer + q + 2, static_cast<std::size_t>(size));
            n += size;
            p = q + size + 4;
        }
        std::memcpy(m_pBuffer, data, static_cast<std::size_t>(n));
        clearAfter(n);
        EngineFree(data);
        s.nBodyPos = n;
        if (m_pRecvLen != nullptr) *m_pRecvLen = n;
    }
    const int received = m_pRecvLen != nullptr ? *m_pRecvLen : 0;
    if (lower(headerValue(s, "content-encoding")) == "gzip" && received != 0 && m_pBuffer != nullptr) {
        unsigned char* out = nullptr;
        int n = 0;
        // The capacity is passed as the limit for the output, and the result is checked against it
        // again before it is copied over the compressed bytes.
        if (!GzipDecompress(m_pBuffer, received, &out, &n, m_nCapacity) || n > m_nCapacity) {
            EngineFree(out);
            cancelLocked(s.index);
            post(EMSG_NET_BAD_REPLY);
            return;
        }
        std::memcpy(m_pBuffer, out, static_cast<std::size_t>(n));
        noteWritten(n);
        clearAfter(n);
        EngineFree(out);
        if (m_pRecvLen != nullptr) *m_pRecvLen = n;
    }
    // Must come before cancelLocked, which empties m_strLastReqUrl: the check copies that URL as
    // the redirect target.
    if (!m_strProxy.IsEmpty() && detectGatewayPage(s)) return;
    m_nTries = 0;
    cancelLocked(s.index);
    post(EMSG_NET_DONE);
}

// Recognizes a small WML page that a proxy sends in place of the reply and that forwards to
// another address. If it is one, the redirect message is posted with the original URL as target,
// so following it asks for the same thing again.
bool CHttpClient::detectGatewayPage(tagHttpSlot& s) {
    const std::string type = headerValue(s, "content-type");
    const int received = m_pRecvLen != nullptr ? *m_pRecvLen : 0;
    const int total = slotTotalLength(s);
    // Cheap tests come first: a text type, a total of at most 2048 or unknown, and a first byte of
    // "<". Ordinary replies are thus not parsed as XML.
    if (type.find("text") == std::string::npos || total > 2048 || received < 1 || m_pBuffer[0] != '<') return false;
    // One zero unit more than the received bytes keeps the converted text terminated.
    std::vector<unsigned short> units(static_cast<std::size_t>(received) + 1, 0);
    MultiByteToWide(kCodePageUtf8, reinterpret_cast<const char*>(m_pBuffer), received, units.data());
    tagXmlNode* root = CXmlReader::Parse(CVString(units.data()));
    auto findChild = [](tagXmlNode* parent, const char* name, int kind) -> tagXmlNode* {
        for (tagXmlNode* n = parent == nullptr ? nullptr : parent->child; n != nullptr; n = n->next)
            if (n->kind == kind && n->text.Compare(name) == 0) return n;
        return nullptr;
    };
    // An attribute is a child node whose own child holds the value, so both levels must be present
    // and the text not empty.
    auto attributeValue = [&](tagXmlNode* element, const char* name) -> bool {
        tagXmlNode* a = findChild(element, name, tagXmlNode::kAttribute);
        return a != nullptr && a->child != nullptr && !a->child->text.IsEmpty();
    };
    bool forward = false;
    for (tagXmlNode* n = root; n != nullptr && !forward; n = n->next) {
        if (n->kind != tagXmlNode::kElement || n->text.Compare("wml") != 0) continue;
        tagXmlNode* card = findChild(n, "card", tagXmlNode::kElement);
        if (card == nullptr) continue;
        if (attributeValue(card, "onenterforward")) forward = true;
        tagXmlNode* onevent = findChild(card, "onevent", tagXmlNode::kElement);
        if (onevent != nullptr && attributeValue(findChild(onevent, "go", tagXmlNode::kElement), "href"))
            forward = true;
    }
    // The tree is freed before either return; no node may be used after this.
    CXmlReader::FreeTree(root);
    if (!forward) return false;
    m_strRedirectUrl = m_strLastReqUrl;
    post(EMSG_NET_REDIRECT);
    return true;
}

// Decides what follows a read. The order matters: a wrong range and a failed status are settled
// first, then completion is tested whatever the read returned, so a body that is already whole is
// finished even if the connection has closed.
void CHttpClient::handleReceiveResult(tagHttpSlot& s, int result, bool afterSend, bool progressed) {
    if (result == kRecvBadRange) {
        // All slots are stopped, since one range that does not fit the others spoils the whole
        // transfer.
        cancelLocked(-1);
        post(EMSG_NET_BAD_REPLY);
        return;
    }
    if (s.bHeaderDone && s.nStatus == 416 && endsOnRangeBoundary(s)) {
        // The reply's own headers stand for the body again.
        s.replyHeaders.RemoveAll();
        try {
            if (!m_rangeCoding.empty()) s.replyHeaders.SetAt(lit("content-encoding"), CVString(m_rangeCoding.c_str()));
        } catch (const std::bad_alloc&) {}
        s.nBodyPos = s.nRangeStart;
        if (m_pRecvLen != nullptr) *m_pRecvLen = s.nRangeStart;
        // Not kept alive: the rest of the 416's own body may still come.
        finish(s);
        return;
    }
    if (s.bHeaderDone && !isSuccess(s.nStatus)) {
        // Every answer other than success or a redirect reaches the owner
        // as a failure; a redirect is followed once its Location is known.
        const std::string location = headerValue(s, "location");
        cancelLocked(s.index);
        if (s.nStatus == 302 && !location.empty() && m_nRedirects < kMaxRedirects) {
            ++m_nRedirects;
            m_strRedirectUrl = location.c_str();
            post(EMSG_NET_REDIRECT);
        } else {
            post(EMSG_NET_BAD_HEADER);
        }
        return;
    }
    const int complete = completionTest(s);
    if (complete < 0) {
        cancelLocked(s.index);
        post(EMSG_NET_BAD_REPLY);
        return;
    }
    if (complete > 0) {
        finish(s);
        return;
    }
    if (result > 0) {
        if (progressed) m_nTries = 0;
        // The exchange posts the data message once and then holds it back until m_bDataPosted is
        // cleared, which a new GET does. A stream of small reads therefore does not flood the
        // queue.
        if (m_bPartialNotify && !m_bDataPosted.exchange(true)) post(EMSG_NET_DATA);
        return;
    }
    switch (result) {
        // Nothing to read yet is no failure; the slot stays open for its next event.
        case kRecvNoData: return;
        case kRecvClosed: retry(s, EMSG_NET_RECV_FAIL); return;
        case kRecvError: retry(s, EMSG_NET_RECV_FAIL); return;
        case kRecvBadHeader:
            cancelLocked(s.index);
            post(afterSend ? EMSG_NET_RECV_FAIL : EMSG_NET_BAD_HEADER);
            return;
        case kRecvFull:
            cancelLocked(s.index);
            post(EMSG_NET_BAD_REPLY);
            return;
        default:
            cancelLocked(s.index);
            post(EMSG_NET_RECV_FAIL);
            return;
    }
}

// Tells whether a 416 means the body ended just before this range. If kRangeSize were 1000, a body
// of exactly 2000 with unknown total would fill two ranges, and the request from 2000 would get
// the 416.
bool CHttpClient::endsOnRangeBoundary(tagHttpSlot& s) {
    if (m_nMethod != kMethodGet || m_nRangeTotal != -1 || s.nRangeStart <= 0 || s.nRangeStart % kRangeSize != 0)
        return false;
    // Every range before this one came back whole.
    const int before = s.nRangeStart / kRangeSize;
    if (m_rangeCounts.GetSize() < before) return false;
    for (int i = 0; i < before; ++i)
        if (m_rangeCounts[i] != kRangeSize) return false;
    return true;
}

// Counts a failure and tries again, or gives up and posts msg. The count is shared by all slots:
// with m_nMaxTries at 3, the first two failures lead to a resend and the third ends the transfer.
void CHttpClient::retry(tagHttpSlot& s, unsigned msg) {
    const int tries = ++m_nTries;
    if (tries < m_nMaxTries) {
        const CVString url = m_strLastReqUrl;
        cancelLocked(s.index);
        // cancelLocked has emptied the URL that resendLocked is about to read. A GET then resumes
        // this slot's range, while a POST starts over.
        m_strLastReqUrl = url;
        resendLocked(0, m_nMethod == kMethodPost ? -1 : s.index);
        return;
    }
    cancelLocked(-1);
    m_nTries = 0;
    post(msg);
}

void CHttpClient::post(unsigned msg) {
    // Without an engine queue the message is dropped. Type and id are read at the time of posting,
    // so the receiver can tell an outdated request by its id.
    if (CMsgQueue* q = engineQueue()) q->PostMessage(MSG_QUEUE_ENGINE, msg, m_nClientType.load(), m_nRequestId.load());
}

// Reports connection progress to the UI queue, for five client types and only when the request
// asked for it. Socket states are grouped into phases 3, 6 and 8, and a state outside the groups
// posts nothing.
void CHttpClient::postPhase(int slot) {
    const int type = m_nClientType.load();
    if (!m_bPhaseMessages || !(type == 0 || type == 1 || type == 6 || type == 11 || type == 12)) return;
    int phase = 0;
    switch (m_slots[slot].socket.GetState()) {
        case 0:
        case 2:
        case 3: phase = 3; break;
        case 4:
        case 5:
        case 6:
        case 12: phase = 6; break;
        case 7:
        case 8: phase = 8; break;
        default: return;
    }
    if (CMsgQueue* q = engineQueue()) q->PostMessage(MSG_QUEUE_UI, EMSG_NET_STATE, type, phase);
}

// ---- reply accessors ----

int CHttpClient::GetContentLength(int slot) {
    if (slot < 0 || slot >= kSlots) return -1;
    CVMutexLock lock(m_requestLock);
    return m_slots[slot].nContentLength;
}

int CHttpClient::GetTotalLength(int slot) {
    if (slot < 0 || slot >= kSlots) return -1;
    CVMutexLock lock(m_requestLock);
    return slotTotalLength(m_slots[slot]);
}

CVString CHttpClient::GetContentType(int slot) {
    if (slot < 0 || slot >= kSlots) return CVString();
    CVMutexLock lock(m_requestLock);
    CVString value;
    m_slots[slot].replyHeaders.Lookup(lit("content-type"), value);
    return value;
}

int CHttpClient::GetStatus(int slot) {
    if (slot < 0 || slot >= kSlots) return 0;
    CVMutexLock lock(m_requestLock);
    return m_slots[slot].nStatus;
}

// ---- registry ----

int CHttpClientRegistry::Register(int type, CHttpClient* client) {
    // The map's key is an unsigned short, so a type outside this range would wrap: 65536 would be
    // stored as 0 and clash with it.
    if (type < 0 || type > 0xFFFF) return 0;
    CVMutexLock lock(m_lock);
    void* existing = nullptr;
    // A type held by another client is refused, while registering the same client again succeeds.
    if (m_map.Lookup(static_cast<unsigned short>(type), existing) && existing != client) return 0;
    try {
        m_map.SetAt(static_cast<unsigned short>(type), client);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void CHttpClientRegistry::Unregister(int type) {
    if (type < 0 || type > 0xFFFF) return;
    CVMutexLock lock(m_lock);
    m_map.RemoveKey(static_cast<unsigned short>(type));
}

// Returns the client without keeping the lock or taking ownership; it may be unregistered as soon
// as this returns.
CHttpClient* CHttpClientRegistry::Lookup(int type) {
    if (type < 0 || type > 0xFFFF) return nullptr;
    CVMutexLock lock(m_lock);
    void* client = nullptr;
    return m_map.Lookup(static_cast<unsigned short>(type), client) ? static_cast<CHttpClient*>(client) : nullptr;
}

bool CHttpClientRegistry::IsAnyBusy() {
    CVMutexLock lock(m_lock);
    for (int type = 0; type <= 12; ++type) {
        void* client = nullptr;
        // The lock is held while the client is asked, so an Unregister from its UnInit or
        // destructor waits until the answer is in.
        if (m_map.Lookup(static_cast<unsigned short>(type), client) && static_cast<CHttpClient*>(client)->IsBusy())
            return true;
    }
    return false;
}

// ---- URL encoding ----

CVString UrlEncode(const CVString& text) {
    if (text.IsEmpty()) return CVString();
    const int counted = WideToMultiByte(kCodePageUtf8, text.GetData(), -1, nullptr);
    std::string utf8(static_cast<std::size_t>(counted > 0 ? counted : 1), '\0');
    const int written = WideToMultiByte(kCodePageUtf8, text.GetData(), -1, utf8.data());
    // One less than the reported count is kept, so that the terminator does not come out as "%00".
    utf8.resize(static_cast<std::size_t>(written > 0 ? written - 1 : 0));
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A byte becomes at most three characters, so the string does not have to grow in the loop.
    out.reserve(utf8.size() * 3);
    bool forceNext = false;
    for (unsigned char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A letter from "B" on is encoded when the byte before it was in the range set below.
        // "éBC" gives "%C3%A9%42C": the B is forced, and being below 0x82 itself it leaves the C
        // plain.
        if (plain && !(forceNext && c >= 0x42)) {
            out.push_back(static_cast<char>(c));
            forceNext = false;
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        // Both bytes of a two-byte pair are always encoded.
        forceNext = c >= 0x82 && c <= 0xFD;
    }
    return CVString(out.c_str());
}

}  // namespace mapengine
