/*
 * Builds the strings the voice-input layer works with from string-table settings, device and
 * bundle facts and the host's parameter text. Both parameter readers cut the text at commas and
 * match items by prefix, but they differ on "server_url": one substitutes the tips service, the
 * other keeps the host's address. The MD5 device identifier feeds the configuration string and the
 * log file name. End codes become message text in two steps, code to category and category to
 * text. The only state shared between calls here is the log switch.
 */
#include "speech/Source/other/common_utility.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/crypto/md5.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/device.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/net/reachability_service.h"

namespace {

// Atomic because one thread may flip the switch while another is logging.
std::atomic<bool> g_showLog{false};

// Keeps empty items: "a,,b" gives "a", "" and "b", and an empty text gives one empty item. The
// loop runs while start is at most the size, so "a," still yields its last, empty item.
std::vector<std::string> splitItems(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// A text shorter than the prefix does not match, because compare clamps the length to what is
// there instead of reading past the end.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A lookup that answers with the key itself counts as a missing entry and gives the fallback.
std::string setting(std::string_view key, std::string_view fallback) {
    std::string value = platform::Bundle::main().localizedString(key, fallback);
    return value == key ? std::string(fallback) : value;
}

// The base of a URL ("http://host:port") without its path.
std::string urlBase(const std::string& url) {
    size_t scheme = url.find("://");
    size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// Used whole, path included, unlike the tips setting, of which only the base survives.
std::string VoxEndpoints::speechService() {
    return setting("VOX_DEFAULT_SERVER_URL", "http://vox.corvane.invalid:1028/index.htm");
}
// Any path in the setting is dropped before the fixed one is added, so the three addresses built
// from this setting share one host and port.
std::string VoxEndpoints::tipsService() {
    return urlBase(setting("VOX_TIPS_SERVER_URL", "http://tips.vox.corvane.invalid")) + "/index.htm";
}
std::string VoxEndpoints::tipsLogin() {
    return urlBase(setting("VOX_TIPS_SERVER_URL", "http://tips.vox.corvane.invalid")) + "/tcys.htm";
}
std::string VoxEndpoints::seedServers() { return setting("VOX_SEED_SERVERS", ""); }
std::string VoxEndpoints::helpPage() {
    return urlBase(setting("VOX_TIPS_SERVER_URL", "http://tips.vox.corvane.invalid")) + "/vsc/help.html";
}

// An item must begin exactly with a listed key and "=", so a space after a comma makes the item
// unknown and it is dropped. The value is all that follows the first "=": "pwd=a=b" stores "a=b".
// A value cannot contain a comma, since the text is cut there first.
std::map<std::string, std::string> CommonUtility::parseInitParam(const std::string& param) {
    static const char* const kKeys[] = {"appid", "server_url", "usr", "pwd", "timeout", "controlName", "skinName"};
    std::map<std::string, std::string> out;
    if (param.empty()) return out;
    for (const std::string& item : splitItems(param)) {
        for (const char* key : kKeys) {
            std::string prefix = std::string(key) + "=";
            if (!startsWith(item, prefix)) continue;
            // The init parameters serve the tips component, whose service is
            // fixed whatever address the host gave for recognition.
            out[key] = std::string(key) == "server_url" ? VoxEndpoints::tipsService() : item.substr(prefix.size());
            break;
        }
    }
    return out;
}

// Copies the recognised items in their given order, then adds defaults for what is absent.
// "appid=5,foo=1" becomes "auth=1,devid=ID,appid=5,server_url=(speech
// service),usr=ID,timeout=20000", where ID is the device identifier. Here a "server_url" from the
// host is kept as given. A "pwd" has no default, and a repeated item is copied each time.
std::optional<std::string> CommonUtility::buildConfigString(const std::string& param) {
    const std::string id = vox_uniqueDeviceIdentifier();
    std::string config = "auth=1,devid=" + id;
    if (param.empty()) return std::nullopt;
    bool appid = false, server = false, usr = false, timeout = false;
    for (const std::string& item : splitItems(param)) {
        bool keep = false;
        if (startsWith(item, "appid="))
            keep = appid = true;
        else if (startsWith(item, "server_url="))
            keep = server = true;
        else if (startsWith(item, "usr="))
            keep = usr = true;
        else if (startsWith(item, "pwd="))
            keep = true;
        else if (startsWith(item, "timeout="))
            keep = timeout = true;
        if (keep) config += "," + item;
    }
    // The test is for the item, not its value: "appid=" with nothing after it passes.
    if (!appid) return std::nullopt;
    if (!server) config += ",server_url=" + VoxEndpoints::speechService();
    if (!usr) config += ",usr=" + id;
    if (!timeout) config += ",timeout=20000";
    return config;
}

// Takes the digits before the first dot, so "9.3.1" gives 9; a version without a dot is read
// whole, and text that does not start with a number gives 0.
int CommonUtility::getiOSVerNum() {
    std::string version = platform::Device::systemVersion();
    LogManager::showLog("\n the iOS version is " + version);
    int major = std::atoi(version.substr(0, version.find('.')).c_str());
    LogManager::showLog(voxFormat("\n the iOS version big number is %d", major));
    return major;
}

std::string CommonUtility::getAppName() {
    return platform::Bundle::main().infoValue("CFBundleDisplayName").value_or("");
}
std::string CommonUtility::getAppPath() { return platform::Bundle::main().resourcePath(); }
// Multiplies the screen size by the scale: 375 by 667 at scale 2 gives "750*1334". The %g format
// leaves out a trailing ".0" but keeps only six significant digits.
std::string CommonUtility::getResolution() {
    double scale = platform::Device::screenScale();
    std::string text =
        voxFormat("%g*%g", platform::Device::screenWidth() * scale, platform::Device::screenHeight() * scale);
    LogManager::showLog(text);
    return text;
}
// The last component of the resource path, with trailing slashes removed first so that "/a/B.app/"
// gives "B.app" and not an empty name.
std::string CommonUtility::getPackageName() {
    std::string path = getAppPath();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string CommonUtility::getSystemName() { return "iPhone OS"; }

std::optional<std::string> vox_stringFromMD5(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return platform::md5Hex(text);
}

std::string vox_uniqueDeviceIdentifier() {
    // The installation's own stable identifier stands where the phone used its
    // network card's hardware address: the host's hardware is never read.
    std::string bundleId = platform::Bundle::main().infoValue("CFBundleIdentifier").value_or("");
    // Hashing the bundle identifier along with the device's gives applications with different
    // bundle identifiers different results on one device.
    return *vox_stringFromMD5(platform::Device::identifier() + bundleId);
}

// Single codes are matched first, then ranges; the two sets do not overlap, so a new code belongs
// in just one of them. For example, 10114 hits a case and gives 2, while 10203 falls through to
// the range 10200 to 10214 and gives 3. Codes that match nothing give 24.
int vox_error_category(int code) {
    auto in = [code](int a, int b) { return code >= a && code <= b; };
    // Must come before the next test, which would otherwise turn 0 into 24. Negative codes do end
    // up as 24.
    if (code == 0) return -999;
    if (code < 100) return 24;
    switch (code) {
        case 100: return 9;
        case 101:
        case 10100:
        case 11100: return 1;
        case 102:
        case 10114: return 2;
        case 103:
        case 10104:
        case 10116:
        case 10119: return 10;
        case 104: return 15;
        case 105: return 20;
        case 106: return 21;
        case 107: return 23;
        case 108: return 13;
        case 109: return 25;
        case 10101:
        case 10117: return 16;
        case 10102:
        case 10115: return 14;
        case 10103:
        case 10105:
        case 10110:
        case 10113: return 4;
        case 10111:
        case 10112:
        case 10124: return 7;
        case 10118: return 22;
        case 10125:
        case 10126:
        case 11099:
        case 12000:
        case 13000: return 8;
        default: break;
    }
    if (in(10400, 10407)) return 10;
    if (in(10106, 10109) || in(10127, 10130)) return 7;
    if (in(10120, 10123) || in(10300, 10324) || in(10500, 10511) || in(10600, 10602) || in(10704, 10709) ||
        in(10800, 10803) || in(10900, 10905) || in(11000, 11006))
        return 8;
    if (in(10200, 10214)) return 3;
    if (in(10700, 10703)) return 32;
    return 24;
}

// Categories 8, 24 and -999 have no case of their own and share the default text, as does any
// number not listed.
std::string vox_error_category_text(int category) {
    switch (category) {
        case 1: return "没有检查到网络";
        case 2: return "网络连接超时";
        case 3: return "网络连接发生异常";
        case 4: return "未设置有效权限";
        case 5: return "无法解析的结果";
        case 6: return "无法连接服务,请检查网络";
        case 7: return "无效的参数";
        case 9: return "录音发生错误";
        case 10: return "没有匹配的结果";
        case 11: return "您好像没有说话哦";
        case 12: return "无法支持的编码格式";
        case 13: return "无有效的文本信息";
        case 14: return "读写文件错误";
        case 15: return "播放音频错误";
        case 16: return "内存不足";
        case 17: return "文本过长";
        case 18: return "登陆发生错误";
        case 19: return "没有匹配的结果";
        case 20: return "上传成功";
        case 21: return "上传失败";
        case 22: return "你好像没有说话哦";
        case 23: return "上传被取消";
        case 25: return "缺少应用程序ID";
        case 32: return "无效的grammerID";
        default: return "发生未知错误";
    }
}

std::string vox_error_description(int code) { return vox_error_category_text(vox_error_category(code)); }

std::string voxFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = platform::formatTextV(format, args);
    va_end(args);
    return text;
}

// The switch is tested only here, after the caller has built the line, so the cost of formatting
// is paid even while logging is off.
void LogManager::showLog(std::string_view line) {
    if (g_showLog.load()) platform::logInfo(line);
}
void LogManager::setShowLog(bool on) { g_showLog.store(on); }

// Takes the current time at each call, so two calls can give different names. The last six
// characters of the date text are cut off, then spaces and colons become dashes to suit a file
// name.
std::string LogManager::getFileName() const {
    std::string name = platform::Date::now().description();
    if (name.size() >= 6) name.resize(name.size() - 6);
    for (char& c : name)
        if (c == ' ' || c == ':') c = '-';
    std::string id = vox_uniqueDeviceIdentifier();
    return name + "-" + (id.empty() ? std::string("simulator") : id);
}

std::string LogManager::getLogPath() const { return platform::documentsDirectory() + "/" + getFileName(); }

// Works out the path once, because a second call could name another file. An existing file of that
// name is replaced, and logInfo_ is left as it was, so a later call writes the same text again.
void LogManager::writeLogFile() {
    std::string path = getLogPath() + ".log";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // Goes through the log switch, so the failure goes unnoticed while logging is off; nothing
        // is returned to the caller.
        showLog("不能生成log文件");
        return;
    }
    std::fwrite(logInfo_.data(), 1, logInfo_.size(), f);
    std::fclose(f);
}

bool VoxNetwork::isConnectedToNetwork() {
    platform::ReachabilityTarget target;
    target.isAddress = true;
    target.address = 0;
    // Having no answer from the provider counts as no flags, and so as not connected.
    std::uint32_t flags = platform::reachabilityProvider()->flags(target).value_or(0);
    return (flags & platform::kReachabilityReachable) && !(flags & platform::kReachabilityConnectionRequired);
}
