// A program whose main returns while the map engine is alive: the engine root
// a map manager built, its timer and socket threads running, and one request
// in flight to a server that takes the connection and never answers. With the
// argument "lookup" the socket thread is inside a name lookup that never ends
// instead. Nothing joins the engine's threads at exit and nothing they touch
// is destroyed under them, so the program ends at once with status 0.
//
// Status 3: the engine could not be brought to that state.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/vsocket.h"
#include "map/engine/runtime/vstring.h"
#include "map/sdk/map_manager.h"

namespace {

std::atomic<bool> g_looking{false};

// A lookup that never returns.
class NeverResolver : public mapengine::CVHostResolver {
public:
    int Resolve(const char*, unsigned int*) override {
        g_looking = true;
        for (;;) ::pause();
    }
};

// A listener that never accepts: the kernel completes the connection, so the
// request is sent, and no reply ever comes.
int listenLocally(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const bool lookup = argc > 1 && std::string(argv[1]) == "lookup";
    int port = 0;
    const int listener = listenLocally(port);
    if (listener < 0) return 3;
    // A dotted address is read without a lookup: the relay is a name when
    // the socket thread is to wait on one.
    mapengine::CHttpClient::SetRelayAddress(lookup ? "relay.test" : "127.0.0.1", port);
    if (lookup) mapengine::SetHostResolver(new NeverResolver);

    // Never destroyed, as the application's own manager is never destroyed
    // before it ends.
    static auto* manager = new std::shared_ptr<mapsdk::DIZMapManager>(std::make_shared<mapsdk::DIZMapManager>());
    if (!(*manager)->start("key", {})) return 3;
    static auto* client = new mapengine::CHttpClient;
    client->Init();
    int id = 1;
    if (client->RequestGet(mapengine::CVString("http://tiles.test/tile/?l=18&c=1000_2000"), id) != 1) return 3;

    // Until the request is in flight (the connection waits at the listener)
    // or the lookup has begun.
    for (int waited = 0; waited < 10000; waited += 10) {
        if (lookup && g_looking.load()) break;
        pollfd p{listener, POLLIN, 0};
        if (!lookup && ::poll(&p, 1, 0) == 1) break;
        ::poll(nullptr, 0, 10);
        if (waited + 10 >= 10000) return 3;
    }
    std::printf("the engine is alive with %s under way; main returns\n", lookup ? "a name lookup" : "a request");
    std::fflush(stdout);
    return 0;
}
