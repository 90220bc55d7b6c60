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
#include <thread>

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

class SystemReachabilityProvider final : public ReachabilityProvider {
public:
    ~SystemReachabilityProvider() override {
        Listener ending;
        {
            std::lock_guard life(lifecycle_);
            ending = takeListener();
        }
        ending.stop();
    }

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
        const char* link = std::getenv("CORVANE_NETWORK");
        if (!link) return found;
        std::string_view kind(link);
        if (kind == "wifi") return kReachabilityReachable | kReachabilityIsDirect;
        if (kind == "cellular") return kReachabilityReachable | kReachabilityIsWWAN;
        if (kind == "offline") return 0;
        return found;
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

    // The first watcher starts the listening thread and the last one stops it.
    // Both decide under the lifecycle lock, so a watcher arriving while the
    // last one leaves can neither lose its thread nor have the leaving one wake
    // the wrong thread: the leaving one takes its thread and descriptors out
    // and joins it after the lock is released (a newer thread has its own).
    std::uint64_t watch(std::function<void()> onChange) override {
        std::lock_guard life(lifecycle_);
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
            watchers_[id] = std::move(onChange);
        }
        if (!listener_.thread.joinable()) startThread();
        return id;
    }

    void unwatch(std::uint64_t id) override {
        Listener ending;
        {
            std::lock_guard life(lifecycle_);
            bool last;
            {
                std::lock_guard lock(mutex_);
                watchers_.erase(id);
                last = watchers_.empty();
            }
            if (last) ending = takeListener();
        }
        ending.stop();
    }

private:
    // A listening thread with the descriptors it alone reads.
    struct Listener {
        std::thread thread;
        int wake[2] = {-1, -1};
        int nl = -1;

        Listener() = default;
        Listener(Listener&& other) noexcept { *this = std::move(other); }
        Listener& operator=(Listener&& other) noexcept {
            thread = std::move(other.thread);
            std::swap(wake, other.wake);
            std::swap(nl, other.nl);
            return *this;
        }
        ~Listener() { stop(); }

        // Wakes the thread, waits for it and closes the descriptors.
        void stop() {
            if (!thread.joinable()) return;
            char b = 0;
            (void)!::write(wake[1], &b, 1);
            thread.join();
            ::close(wake[0]);
            ::close(wake[1]);
            if (nl >= 0) ::close(nl);
            wake[0] = wake[1] = nl = -1;
        }
    };

    // Caller holds the lifecycle lock.
    void startThread() {
        Listener& l = listener_;
        if (::pipe2(l.wake, O_CLOEXEC) != 0) return;
        l.nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (l.nl >= 0 && ::bind(l.nl, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(l.nl);
            l.nl = -1;
        }
        l.thread = std::thread([this, wake = l.wake[0], nl = l.nl] { listen(wake, nl); });
    }

    // Caller holds the lifecycle lock; the caller stops what it gets once the lock is released.
    Listener takeListener() { return std::move(listener_); }

    void listen(int wake, int nl) {
        while (true) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {nl, POLLIN, 0}};
            int n = ::poll(fds, nl >= 0 ? 2 : 1, -1);
            if (n < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents) {
                char buf[8192];
                (void)!::recv(nl, buf, sizeof buf, 0);
                std::map<std::uint64_t, std::function<void()>> copy;
                {
                    std::lock_guard lock(mutex_);
                    copy = watchers_;
                }
                for (auto& [id, fn] : copy) fn();
            }
        }
    }

    std::mutex lifecycle_;  // the listening thread and its descriptors
    std::mutex mutex_;      // the watchers
    std::map<std::uint64_t, std::function<void()>> watchers_;
    std::uint64_t nextId_ = 1;
    Listener listener_;  // under lifecycle_
};

std::mutex gProviderMutex;
std::shared_ptr<ReachabilityProvider> gProvider;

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

}  // namespace platform
