// The engine HTTP client's reply reader fed arbitrary replies through a
// socket pair in random splits: whatever arrives, the received length stays
// inside the buffer and nothing is read or written past it.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vstring.h"

using namespace mapengine;

namespace {

// Plays both the server and the event loop for one client request. The client's slot 0 gets one
// end of a socket pair, its state is set by hand before each OnSlotEvent call, and the input is
// written to the other end as the reply. The queue is made once and shared by all inputs, while
// the client, buffer and sockets are new for each.
CMsgQueue* g_queue = nullptr;

bool setUp() {
    CreateMainGlobalMan();
    if (InitCodePages() != 1) return false;
    g_queue = EngineNew<CMsgQueue>();
    GetMainGlobalMan()->m_pMsgQueue = g_queue;
    CHttpClient::SetRelayAddress("127.0.0.1", 80);
    return g_queue != nullptr;
}

// A failed query counts as nothing to read, which ends the delivery loop.
int pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < 3 || size > 300000) return 0;
    // An even first byte gives 64 to 2096 bytes: 6 gives 64 + 3 * 16 = 112. The gzip bit is part
    // of the shift too, so a small buffer with gzip has at least 1088.
    const int capacity = data[0] & 1 ? 256000 : 64 + (data[0] >> 1) * 16;
    const bool gzip = data[0] & 0x80;
    uint32_t seed = static_cast<uint32_t>(data[1]) << 8 | data[2];
    const uint8_t* reply = data + 3;
    const size_t replyLength = size - 3;

    std::vector<unsigned char> buffer(static_cast<size_t>(capacity), 0);
    int received = 0;
    {
        CHttpClient client;
        client.SetClientType(0);
        client.SetRecvBuffer(buffer.data(), &received, capacity);
        client.SetGzip(gzip ? 1 : 0);
        int id = 1;
        const CVString url("http://fuzz.test/q?a=1");
        if (client.RequestGet(url, id) != 1) return 0;
        int pair[2];
        // Non-blocking, so the loop that drains the request stops when the pair is empty instead
        // of hanging.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
        CVSocket* socket = client.GetSlotSocket(0);
        socket->AttachDescriptor(pair[0], CVSocket::kStateConnected);
        // Connected: the request goes out; then sent: the reply is awaited.
        socket->SetState(CVSocket::kStateConnected);
        client.OnSlotEvent(0);
        std::vector<char> sink(65536);
        while (read(pair[1], sink.data(), sink.size()) > 0) {}
        socket->SetState(CVSocket::kStateSent);
        client.OnSlotEvent(0);

        size_t pos = 0;
        int rounds = 0;
        while (pos < replyLength && rounds++ < 4096) {
            // The seed comes from the input, so the same input is always split the same way, into
            // pieces of 1 to 3000 bytes.
            seed = seed * 1103515245u + 12345u;
            size_t piece = 1 + (seed >> 16) % 3000;
            if (piece > replyLength - pos) piece = replyLength - pos;
            if (write(pair[1], reply + pos, piece) <= 0) break;
            pos += piece;
            // One event may leave bytes unread, so events repeat until the piece is used up or the
            // client stops waiting.
            while (pending(pair[0]) > 0 && socket->GetState() == CVSocket::kStateWaiting && !socket->IsClosing()) {
                socket->SetState(CVSocket::kStateDataReady);
                client.OnSlotEvent(0);
                if (received < 0 || received > capacity) std::abort();
            }
            if (socket->GetState() != CVSocket::kStateWaiting || socket->IsClosing()) break;
        }
        close(pair[1]);
        // Also covers an empty reply, for which the loop above never runs.
        if (received < 0 || received > capacity) std::abort();
    }
    return 0;
}
