#include "platform/net/reachability_service.h"

#include <cstdlib>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/log.h"
#include "platform/foundation/restartable_thread.h"

namespace platform {

std::string dottedAddress(std::uint32_t a) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return buf;
}

namespace {

bool isWirelessInterface(const std::string& name) {
    struct stat st {};
    return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0;
}

bool isCarrierInterface(const std::string& name) {
    for (const char* prefix : {"wwan", "ppp", "rmnet", "usb", "ccmni"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

bool hasDefaultRoute() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        char iface[64];
        unsigned dest = 1, flags = 0;
        if (std::sscanf(line.c_str(), "%63s %x %*x %x", iface, &dest, &flags) == 3 && dest == 0 && (flags & 1))
            return true;
    }
    return false;
}

// Flags for one IPv4 destination from the routing decision and the interfaces.
std::uint32_t flagsForAddress(in_addr dest) {
    if (dest.s_addr == INADDR_ANY) return hasDefaultRoute() ? std::uint32_t{kReachabilityReachable} : 0u;
    bool linkLocalProbe = (ntohl(dest.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254.0.0/16

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    std::uint32_t flags = 0;
    if (linkLocalProbe) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
                isWirelessInterface(i->ifa_name))
                flags = kReachabilityReachable | kReachabilityIsDirect;
        }
        freeifaddrs(list);
        return flags;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dest;
    to.sin_port = htons(9);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a datagram socket sends nothing; it only asks the kernel for a route.
    bool routed = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (routed) {
        flags |= kReachabilityReachable;
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            auto addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            if (addr.s_addr == dest.s_addr || (i->ifa_flags & IFF_LOOPBACK && (ntohl(dest.s_addr) >> 24) == 127)) {
                flags |= kReachabilityIsLocalAddress | kReachabilityIsDirect;
            }
            if (addr.s_addr != local.sin_addr.s_addr) continue;
            if (i->ifa_netmask) {
                auto mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
                if ((addr.s_addr & mask) == (dest.s_addr & mask)) flags |= kReachabilityIsDirect;
            }
            if (isCarrierInterface(i->ifa_name)) flags |= kReachabilityIsWWAN;
        }
    }
    freeifaddrs(list);
    return flags;
}

// The listening thread is a process owner (platform/foundation/process_owners.h):
// the process stop ends the thread of every system provider, and the next
// watch() starts it again. It is a
// RestartableThread: the first watcher hands it a job (starting it), and it
// ends by itself once it finds no watcher left (the last unwatch wakes it),
// so a watcher arriving as the last one leaves hands it a job it cannot miss,
// and a watcher leaving from its own callback waits for nothing. Watchers
// come and go with their wakes under the watchers' lock (then the thread's
// own, never the other way), and the thread takes its wake and reads them
// under it, so a stop never ends with the thread started again for a
// watcher it had already seen. Callbacks run without it. The thread
// holds the watchers and its socket itself, so a provider destroyed on that
// thread (by a watcher) leaves it nothing freed to return to.
class SystemReachabilityProvider final : public ReachabilityProvider,
                                         public std::enable_shared_from_this<SystemReachabilityProvider> {
public:
    // Ends the listening thread, if any; the watchers stay, and the next
    // watch() starts it again.
    void stopListening() { listener_.stop(); }

    std::optional<std::uint32_t> flags(const ReachabilityTarget& target) override {
        std::uint32_t found = lookUp(target);
        // A name that does not resolve stays unreachable whatever the link.
        if (!target.isAddress && found == 0) return 0u;
        return withLink(found);
    }

    // The phone's kind of link, which a Linux machine does not have:
    // CORVANE_NETWORK=wifi answers every address and every name that resolves as
    // reachable directly (as on a Wi-Fi network), cellular as reachable over the
    // mobile network, offline as not reachable. Unset, the machine's own answer stands.
    static std::uint32_t withLink(std::uint32_t found) {
        const std::optional<std::string> link = setting("CORVANE_NETWORK");
        if (!link) return found;
        std::string_view kind(*link);
        if (kind == "wifi") return kReachabilityReachable | kReachabilityIsDirect;
        if (kind == "cellular") return kReachabilityReachable | kReachabilityIsWWAN;
        if (kind == "offline") return 0;
        return found;  // refused at the start (networkLinkSettingProblem)
    }

    std::uint32_t lookUp(const ReachabilityTarget& target) {
        if (target.isAddress) {
            in_addr a{};
            a.s_addr = target.address;
            return flagsForAddress(a);
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(target.hostName.c_str(), nullptr, &hints, &res) != 0 || !res) return 0u;
        in_addr a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        return flagsForAddress(a);
    }

    std::uint64_t watch(std::function<void()> onChange) override {
        std::call_once(registered_, [this] { enrolForProcessStop(weak_from_this()); });
        std::uint64_t id;
        bool listening;
        {
            // A watcher and its wake go together (see listen()).
            std::lock_guard lock(watchers_->mutex);
            id = watchers_->nextId++;
            watchers_->map[id] = std::move(onChange);
            listening = listener_.wake();
        }
        if (!listening) logError("network-change listener: no thread to listen on; changes go unheard");
        return id;
    }

    void unwatch(std::uint64_t id) override {
        std::lock_guard lock(watchers_->mutex);
        watchers_->map.erase(id);
        if (watchers_->map.empty()) listener_.wake();  // it finds no watcher and ends
    }

private:
    // Every system provider that has had a watcher, for the process stop:
    // one registration for all of them, since a test that puts the system
    // provider back makes a new one while the old one may still be watched.
    struct Listening {
        std::mutex mutex;
        std::vector<std::weak_ptr<SystemReachabilityProvider>> providers;  // guarded by mutex
    };

    static Listening& listening() {
        static NoDestructor<Listening> all;
        return *all;
    }

    static void enrolForProcessStop(std::weak_ptr<SystemReachabilityProvider> provider) {
        {
            Listening& all = listening();
            std::lock_guard lock(all.mutex);
            std::erase_if(all.providers, [](const auto& p) { return p.expired(); });
            all.providers.push_back(std::move(provider));
        }
        static std::once_flag registered;
        std::call_once(registered, [] { registerProcessOwner("network-change listener", stopEveryListener); });
    }

    static void stopEveryListener() {
        std::vector<std::shared_ptr<SystemReachabilityProvider>> providers;
        {
            Listening& all = listening();
            std::lock_guard lock(all.mutex);
            for (const auto& weak : all.providers)
                if (auto provider = weak.lock()) providers.push_back(std::move(provider));
        }
        // Without the lock: a stop waits for its thread to end.
        for (const auto& provider : providers) provider->stopListening();
    }

    struct Watchers {
        std::mutex mutex;
        std::map<std::uint64_t, std::function<void()>> map;  // guarded by mutex
        std::uint64_t nextId = 1;                            // guarded by mutex
    };

    // Hears about changes until it is stopped or finds no watcher left.
    static void listen(Watchers& watchers, RestartableThread::Run& run) {
        int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (nl >= 0 && ::bind(nl, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(nl);
            nl = -1;
        }
        while (!run.stopping()) {
            {
                // The wake is taken with the watchers it stands for, under
                // their lock: a watcher that comes after this read wakes the
                // thread again, and one already read leaves no wake behind to
                // start it again after a stop.
                std::lock_guard lock(watchers.mutex);
                run.takeWake();
                if (watchers.map.empty()) break;
            }
            pollfd fds[2] = {{run.wakeDescriptor(), POLLIN, 0}, {nl, POLLIN, 0}};
            if (::poll(fds, nl >= 0 ? 2 : 1, -1) <= 0 || !(fds[1].revents & POLLIN)) continue;
            char buf[8192];
            (void)!::recv(nl, buf, sizeof buf, MSG_DONTWAIT);
            std::map<std::uint64_t, std::function<void()>> copy;
            {
                std::lock_guard lock(watchers.mutex);
                copy = watchers.map;
            }
            for (auto& [id, fn] : copy) fn();
        }
        if (nl >= 0) ::close(nl);
    }

    std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
    std::once_flag registered_;
    // Destroyed first, so the thread has ended (or, destroyed on it, is let
    // end) before anything else of the provider goes.
    RestartableThread listener_{"network-change",
                                [watchers = watchers_](RestartableThread::Run& run) { listen(*watchers, run); },
                                RestartableThread::Options{.wakeDescriptor = true}};
};

std::mutex gProviderMutex;
// Never destroyed: watchers on other threads reach it while the process exits.
NoDestructor<std::shared_ptr<ReachabilityProvider>> gProviderStore;
std::shared_ptr<ReachabilityProvider>& gProvider = *gProviderStore;

}  // namespace

std::shared_ptr<ReachabilityProvider> reachabilityProvider() {
    std::lock_guard lock(gProviderMutex);
    if (!gProvider) gProvider = std::make_shared<SystemReachabilityProvider>();
    return gProvider;
}

std::shared_ptr<ReachabilityProvider> setReachabilityProvider(std::shared_ptr<ReachabilityProvider> provider) {
    std::lock_guard lock(gProviderMutex);
    std::swap(gProvider, provider);
    return provider;
}

void FakeReachabilityProvider::setFlags(const std::string& key, std::optional<std::uint32_t> flags) {
    std::lock_guard lock(mutex_);
    flags_[key] = flags;
}

void FakeReachabilityProvider::announceChange() {
    std::map<std::uint64_t, std::function<void()>> copy;
    {
        std::lock_guard lock(mutex_);
        copy = watchers_;
    }
    for (auto& [id, fn] : copy) fn();
}

std::optional<std::uint32_t> FakeReachabilityProvider::flags(const ReachabilityTarget& target) {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(target.isAddress ? dottedAddress(target.address) : target.hostName);
    return it == flags_.end() ? std::nullopt : it->second;
}

std::uint64_t FakeReachabilityProvider::watch(std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    watchers_[nextId_] = std::move(onChange);
    return nextId_++;
}

void FakeReachabilityProvider::unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
}

std::string networkLinkSettingProblem() {
    const std::optional<std::string> link = setting("CORVANE_NETWORK");
    if (!link || *link == "wifi" || *link == "cellular" || *link == "offline") return {};
    return "CORVANE_NETWORK " + quotedText(*link) +
           " is none of: wifi, cellular, offline (unset or empty, the machine's own routes decide)";
}

}  // namespace platform
