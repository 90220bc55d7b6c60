/*
 * Reads facts about the device and the application for analytics, and reports how the network can
 * be reached. The device half asks the system afresh on each call and answers failure with an
 * empty string, no value or 0, so callers need no error path. The reachability half wraps a
 * Reachability object, reduces its flags to 0 (none), 1 (Wi-Fi) or 2 (cellular), and can repost
 * its changes under the analytics notification. The two halves meet in getInternetConnection(),
 * which makes a wrapper just to read the status once.
 */
#include "analytics/mob_stat_device.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/foundation/bundle.h"
#include "platform/foundation/carrier.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/device.h"
#include "platform/foundation/paths.h"

// Gives the address as upper-case hex pairs joined by colons, so bytes 2, 10 and 255 begin
// "02:0A:FF". The result is empty when the interface is not found or is not Ethernet.
std::string VururMobStatDeviceInfo::getMacAddress(const std::string& interfaceName) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs() may list an interface without an address, so the pointer is tested before
        // its family is read.
        if (!a->ifa_addr || !a->ifa_name || interfaceName != a->ifa_name) continue;
        // One interface can appear several times, once per address; only the AF_PACKET entry
        // carries the hardware address.
        if (a->ifa_addr->sa_family != AF_PACKET) continue;
        auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER) continue;
        // sll_addr has room for 8 bytes, so the loop stops there whatever length is reported.
        for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", ll->sll_addr[i]);
            if (i) out += ':';
            out += buf;
        }
        break;
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> VururMobStatDeviceInfo::getNOP() {
    std::string code = platform::Carrier::code();
    if (code.empty()) return std::nullopt;
    return code;
}

void VururMobStatDeviceInfo::printAppInfo() {
    auto info = [](const std::string& name, const std::string& value) { platform::logInfo(name + ": " + value); };
    for (const char* key : {"CFBundleIdentifier", "CFBundleVersion", "CFBundleShortVersionString", "CFBundleName"})
        info(key, platform::Bundle::main().infoValue(key).value_or(""));
    info("carrier", getNOP().value_or(""));
    StatScreenSize screen = getScreenResolution();
    info("screen",
         std::to_string(static_cast<int>(screen.width)) + "x" + std::to_string(static_cast<int>(screen.height)));
    info("connection", getInternetConnection());
    info("platform", platform());
    info("model", modelType());
    info("disk", std::to_string(totalDiskSpace()));
    info("memory", std::to_string(memory()));
}

StatScreenSize VururMobStatDeviceInfo::getScreenResolution() {
    double scale = platform::Device::screenScale();
    // An unknown scale counts as 1, so the size falls back to points. Otherwise 320 x 480 at scale
    // 2 gives 640 x 960 pixels.
    if (scale <= 0) scale = 1;
    return {static_cast<float>(platform::Device::screenWidth() * scale),
            static_cast<float>(platform::Device::screenHeight() * scale)};
}

std::string VururMobStatDeviceInfo::getBundleVersion() { return platform::Device::applicationVersion(); }

std::string VururMobStatDeviceInfo::getBundleIdentifier() {
    return platform::Bundle::main().infoValue("CFBundleIdentifier").value_or("");
}

std::string VururMobStatDeviceInfo::getInternetConnection() {
    auto r = VururMobStatReachability::reachabilityForInternetConnection();
    // Only status 1 gives "wifi"; a cellular link and no link at all both give the empty string.
    return r && r->currentReachabilityStatus() == 1 ? "wifi" : "";
}

std::string VururMobStatDeviceInfo::platform() {
    utsname u{};
    if (::uname(&u) != 0) return "";
    return u.machine;
}

std::string VururMobStatDeviceInfo::modelType() {
    static const platform::NoDestructor<std::map<std::string, std::string>> names(
        std::map<std::string, std::string>{{"iPhone1,1", "iPhone 1G"},
                                           {"iPhone1,2", "iPhone 3G"},
                                           {"iPhone2,1", "iPhone 3GS"},
                                           {"iPhone3,1", "iPhone 4"},
                                           {"iPod1,1", "iPod Touch 1G"},
                                           {"iPod2,1", "iPod Touch 2G"},
                                           {"iPod3,1", "iPod Touch 3G"},
                                           {"iPod4,1", "iPod Touch 4G"},
                                           {"iPad1,1", "iPad"},
                                           {"iPad2,1", "iPad 2 (WiFi)"},
                                           {"iPad2,2", "iPad 2 (GSM)"},
                                           {"iPad2,3", "iPad 2 (CDMA)"},
                                           {"i386", "Simulator"}});
    std::string p = platform();
    auto it = names->find(p);
    // A listed identifier gives its readable name, "iPhone3,1" for example "iPhone 4"; one not in
    // the table is returned unchanged.
    return it == names->end() ? p : it->second;
}

int64_t VururMobStatDeviceInfo::totalDiskSpace() {
    struct statvfs st {};
    if (::statvfs(platform::documentsDirectory().c_str(), &st) != 0) return 0;
    // f_blocks counts units of f_frsize, not of f_bsize. The product is formed in double, so a
    // large disk cannot overflow it.
    double bytes = static_cast<double>(st.f_frsize) * static_cast<double>(st.f_blocks);
    // Whole units of 1024^3 bytes, rounded to nearest: 16000000000 bytes is about 14.9 and gives
    // 15. A volume under half a unit gives 0, the same as a failure. memory(), by contrast,
    // answers in bytes.
    return static_cast<int64_t>(std::llround(bytes / (1024.0 * 1024.0 * 1024.0)));
}

int64_t VururMobStatDeviceInfo::memory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    // totalram counts blocks of mem_unit bytes. It is widened before the multiplication: 1000000
    // blocks of 4096 give 4096000000, more than 32 bits can hold.
    return static_cast<int64_t>(info.totalram) * info.mem_unit;
}

// ---- reachability

std::shared_ptr<VururMobStatReachability> VururMobStatReachability::reachabilityWithHostName(
    const std::string& hostName) {
    auto reference = Reachability::reachabilityWithHostName(hostName);
    return reference ? std::make_shared<VururMobStatReachability>(reference) : nullptr;
}

// The address goes into s_addr as it is, so it must already be in network byte order;
// reachabilityForLocalWiFi() calls htonl() for that reason.
std::shared_ptr<VururMobStatReachability> VururMobStatReachability::reachabilityWithAddress(std::uint32_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    auto reference = Reachability::reachabilityWithAddress(a);
    return reference ? std::make_shared<VururMobStatReachability>(reference) : nullptr;
}

std::shared_ptr<VururMobStatReachability> VururMobStatReachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress(0);
}

std::shared_ptr<VururMobStatReachability> VururMobStatReachability::reachabilityForLocalWiFi() {
    auto r = reachabilityWithAddress(htonl(0xA9FE0000));  // 169.254.0.0, the link-local network
    // Makes currentReachabilityStatus() judge by the direct-link rule instead of the general one.
    if (r) r->localWiFiRef_ = true;
    return r;
}

// The observer holds a plain pointer to this object, so it has to be removed before the object
// goes away.
VururMobStatReachability::~VururMobStatReachability() { stopNotifier(); }

bool VururMobStatReachability::startNotifier() {
    if (observer_) return true;
    // The observer is added only once the reference is running, so a failed start leaves nothing
    // to undo and can be tried again.
    if (!reference_->startNotifier()) return false;
    const void* self = this;
    // Listens to this reference alone and reposts with the wrapper as sender, so clients can
    // filter by the object they hold. The pointer serves as an identity and is not dereferenced
    // here.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, reference_.get(), [self](const platform::Notification&) {
            platform::NotificationCenter::defaultCenter().post(kStatNetworkReachabilityChangedNotification, self);
        });
    return true;
}

void VururMobStatReachability::stopNotifier() {
    // observer_ doubles as the running mark, so a second stop, or one without a start, does
    // nothing.
    if (!observer_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = {};
    reference_->stopNotifier();
}

int VururMobStatReachability::currentReachabilityStatus() const {
    std::uint32_t flags = reference_->reachabilityFlags();
    return localWiFiRef_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool VururMobStatReachability::connectionRequired() const {
    return (reference_->reachabilityFlags() & platform::kReachabilityConnectionRequired) != 0;
}

int VururMobStatReachability::localWiFiStatusForFlags(std::uint32_t flags) {
    // The network must be reachable and directly attached; reachable through a gateway alone gives
    // 0.
    return (flags & platform::kReachabilityReachable) && (flags & platform::kReachabilityIsDirect) ? 1 : 0;
}

int VururMobStatReachability::networkStatusForFlags(std::uint32_t flags) {
    using namespace platform;
    if (!(flags & kReachabilityReachable)) return 0;
    // A link that still needs a connection counts as none for now; the next test can lift that.
    int status = (flags & kReachabilityConnectionRequired) ? 0 : 1;
    // A connection that comes up by itself, on traffic or on demand, counts as present if the user
    // need not step in. Reachable, connection required and on demand thus goes from 0 to 1.
    if (!(flags & kReachabilityInterventionRequired) &&
        (flags & (kReachabilityConnectionOnTraffic | kReachabilityConnectionOnDemand)))
        status = 1;
    // Tested last, so cellular overrides both earlier results: any reachable WWAN link gives 2,
    // even when a connection is still required.
    if (flags & kReachabilityIsWWAN) status = 2;
    return status;
}
