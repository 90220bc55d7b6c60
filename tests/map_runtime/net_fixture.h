#pragma once

// The engine's networking for tests: the map SDK's side of the engine (the
// harness) plus what the engine root publishes for networking (socket
// manager with its thread, host cache, client registry), the relay pointed at
// a local map service, and an owner stand-in that records the network
// messages by client type and follows redirects as the clients' owners do.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "map/engine/runtime/http_client.h"
#include "map/engine/runtime/msg_queue.h"
#include "map/engine/runtime/vsocket.h"
#include "platform/foundation/run_loop.h"
#include "tests/fakes/map_service/map_service.h"
#include "tests/map_runtime/engine_harness.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {

struct NetMessage {
    unsigned msg;
    int type;
    int requestId;
};

class NetEngine {
public:
    NetEngine() {
        man_ = EngineNew<CVSocketMan>();
        cache_ = EngineNew<CHostCache>();
        registry_ = EngineNew<CHttpClientRegistry>();
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSocketMan = man_;
        g->m_pHostCache = cache_;
        g->m_pHttpClientRegistry = registry_;
        man_->Start();
        man_->Init(30);
        harness_.setEngineHandler([this](unsigned msg, int w, int l) {
            if (msg < EMSG_NET_DATA || (msg > EMSG_NET_BAD_HEADER && msg != EMSG_NET_REDIRECT)) return 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back({msg, w, l});
            }
            if (msg == EMSG_NET_REDIRECT && followRedirects_)
                if (CHttpClient* c = registry_->Lookup(w)) c->Resend(1);
            return 1;
        });
        harness_.Start();
    }

    ~NetEngine() {
        // The socket thread ends before what it reads goes.
        man_->Stop();
        CVMainGlobalMan* g = GetMainGlobalMan();
        g->m_pSocketMan = nullptr;
        g->m_pHostCache = nullptr;
        g->m_pHttpClientRegistry = nullptr;
        EngineDeleteArray(registry_);
        EngineDeleteArray(cache_);
        EngineDeleteArray(man_);
    }

    CVSocketMan* socketMan() { return man_; }
    CHostCache* hostCache() { return cache_; }
    CHttpClientRegistry* registry() { return registry_; }
    EngineHarness& harness() { return harness_; }
    void setFollowRedirects(bool on) { followRedirects_ = on; }

    std::vector<NetMessage> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<unsigned> messageIds() {
        std::vector<unsigned> ids;
        for (const NetMessage& m : messages()) ids.push_back(m.msg);
        return ids;
    }
    void clearMessages() {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

    // Runs the main loop until pred() holds or realTimeout passes (real
    // time, so a test's manual clock does not hold it up).
    // The timeouts only guard against a hang: a loaded machine is slow.
    bool pumpUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds realTimeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + realTimeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!platform::RunLoop::main().runOnce()) man_->WaitForPasses(man_->Passes() + 1, 5);
        }
        return true;
    }
    // Waits for the first message that ends a request (anything but partial data).
    bool waitForEnd(std::chrono::milliseconds realTimeout = std::chrono::seconds(60)) {
        return pumpUntil(
            [&] {
                for (const NetMessage& m : messages())
                    if (m.msg != EMSG_NET_DATA && m.msg != EMSG_NET_REDIRECT) return true;
                return false;
            },
            realTimeout);
    }

private:
    // The engine's folders and the device identifier live in a home of the test's own.
    testsupport::TempHome home_;
    EngineHarness harness_;
    CVSocketMan* man_ = nullptr;
    CHostCache* cache_ = nullptr;
    CHttpClientRegistry* registry_ = nullptr;
    std::mutex mutex_;
    std::vector<NetMessage> messages_;
    bool followRedirects_ = true;
};

// One client with its own buffer, as an owner sets it up.
struct TestClient {
    explicit TestClient(int type, int capacity = 256000, bool gzip = true) : buffer(capacity, 0) {
        client.Init();
        client.SetClientType(type);
        client.SetRecvBuffer(buffer.data(), &received, capacity);
        client.SetGzip(gzip ? 1 : 0);
        client.SetTimeout(20000);
    }
    ~TestClient() { client.UnInit(); }
    std::string body() const { return std::string(reinterpret_cast<const char*>(buffer.data()), received); }

    std::vector<unsigned char> buffer;
    int received = 0;
    CHttpClient client;
};

inline CVString Text(const std::string& utf8) {
    std::vector<unsigned short> units(utf8.size() + 1, 0);
    MultiByteToWide(kCodePageUtf8, utf8.c_str(), static_cast<int>(utf8.size()), units.data());
    return CVString(units.data());
}

// Bytes that do not compress, so a gzip body keeps its size.
inline std::string Noise(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// The engine's HTTP client through the relay, which the local map service
// stands in for.
class RelayedClientTest : public ::testing::Test {
protected:
    void SetUp() override { CHttpClient::SetRelayAddress("127.0.0.1", service.port()); }
    void TearDown() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }

    // Starts a GET of url on c and waits for the message that ends it.
    unsigned Fetch(TestClient& c, const std::string& url, int id = 1) {
        engine.clearMessages();
        EXPECT_EQ(c.client.RequestGet(Text(url), id), 1);
        if (!engine.waitForEnd()) return 0;
        std::vector<NetMessage> end;
        for (const NetMessage& m : engine.messages())
            if (m.msg != EMSG_NET_DATA && m.msg != EMSG_NET_REDIRECT) end.push_back(m);
        EXPECT_EQ(end.size(), 1u);
        return end.empty() ? 0 : end[0].msg;
    }

    fakes::MapService service;
    NetEngine engine;
};

}  // namespace mapengine::testing
