/*
 * Fetches a new set of tips from the tips service on a worker thread and turns the reply into a
 * VoxAdvertiseData. startDownLoad remembers the version already held and starts the worker, which
 * logs in, downloads one blob, hands it to dataParse and logs out. The blob carries JSON followed
 * by a picture: the JSON fills data_, the picture goes to a file in the documents directory, and
 * data_ keeps its path. Every path through a run reports one outcome by tell: success, failure or
 * unchanged version. data_ builds up step by step, so it is complete only when downLoadSuccess is
 * told.
 */
#include "speech/Source/Common/Advertise/download_advertise_engine.h"

#include <cstdio>
#include <vector>

#include "net/json.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/paths.h"
#include "speech/Source/other/common_utility.h"
#include "speech/Source/other/vox_process_owner.h"
#include "speech/vsc/sessions/vsc_api.h"

namespace {

// A lookup that gives back the key itself counts as no setting, so the fallback is returned then
// too.
std::string setting(std::string_view key, std::string_view fallback) {
    std::string v = platform::Bundle::main().localizedString(key, fallback);
    return v == key ? std::string(fallback) : v;
}

// The tips service's own account: its app id, and its password, a setting
// whose default is the one the service was given.
std::string tipsAppId() { return setting("VOX_TIPS_APPID", "d2e7b815"); }
std::string tipsPassword() { return setting("VOX_TIPS_PASSWORD", "582094"); }
constexpr const char* kTipsUser = "voxtips";
constexpr size_t kMaxJsonBytes = 1 << 20;

}  // namespace

// Base64 with a CR LF after every 18 groups, that is after 54 input bytes or 72 characters.
// capacity holds the room in out on entry and the length written on return; no terminating zero is
// added. Returns 0 with out and capacity untouched if the room is too small.
int vox_base64_encode(const unsigned char* in, size_t inLength, char* out, size_t* capacity) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!capacity) return 0;
    size_t groups = (inLength + 2) / 3;
    // A full line takes 72 characters and its CR LF, hence 74. For 55 bytes there are 19 groups:
    // one full line and one group, 74 + 4 = 78.
    size_t needed = (groups % 18) * 4 + (groups / 18) * 74;
    if (*capacity < needed || (needed && !out)) return 0;
    size_t o = 0;
    for (size_t g = 0; g < groups; ++g) {
        size_t i = g * 3;
        size_t n = std::min<size_t>(3, inLength - i);
        uint32_t v = (uint32_t)in[i] << 16 | (n > 1 ? (uint32_t)in[i + 1] << 8 : 0) | (n > 2 ? in[i + 2] : 0);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[v & 63] : '=';
        if ((g + 1) % 18 == 0) {
            out[o++] = '\r';
            out[o++] = '\n';
        }
    }
    *capacity = o;
    return 1;
}

void DownLoadAdvertiseEngine::startDownLoad(const std::string& version) {
    version_ = version;
    data_ = VoxAdvertiseData();
    // Through this: joined before it goes. The engine goes with its manager,
    // which is destroyed on the main thread only (voxMainThreadOwned), even
    // when a delegate call of this worker held its last reference; the
    // workers' set then joins this worker first.
    if (workers_.start("vox-tips", [this] { downLoadThread(); })) return;
    // No worker runs in this case, so the failure is told from within the startDownLoad call
    // itself.
    LogManager::showLog("***downLoadFail");
    tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
}

void DownLoadAdvertiseEngine::downLoadThread() {
    auto params = CommonUtility::parseInitParam(param_);
    const std::string device = vox_uniqueDeviceIdentifier();
    std::string login = "appid=" + tipsAppId() + ",server_url=" + VoxEndpoints::tipsLogin();
    voxRegisterVoiceInputOwner();
    int ret = VSPLogin(device.c_str(), tipsPassword().c_str(), login.c_str());
    // The login's result is only logged; whether the run fails is decided by the download below.
    LogManager::showLog(voxFormat("VSPLogin:%d", ret));
    std::string what = "appid=" + params["appid"] + ",sub=iad,dtt=config,ver=" + version_ + ",devid=" + device;
    int length = 0, err = 0;
    const char* blob = VSPDownloadData(what.c_str(), &length, &err);
    if (err != 0 || !blob || length <= 0) {
        LogManager::showLog("***downLoadFail");
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
    } else {
        LogManager::showLog("***dataParse");
        // dataParse works on its own copy of the bytes, so the blob pointer is no longer needed
        // when VSPLogout runs.
        dataParse(std::string(blob, (size_t)length));
    }
    ret = VSPLogout();
    LogManager::showLog(voxFormat("VSPLogout:%d", ret));
}

void DownLoadAdvertiseEngine::dataParse(const std::string& blob) {
    if (blob.size() < 4) {
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
        return;
    }
    // The first four bytes are the JSON's length, high byte first. Bytes 0, 0, 1, 44 give 300: the
    // JSON is then bytes 4 to 303 and the picture starts at byte 304.
    uint32_t length = (uint32_t)(uint8_t)blob[0] << 24 | (uint32_t)(uint8_t)blob[1] << 16 |
                      (uint32_t)(uint8_t)blob[2] << 8 | (uint8_t)blob[3];
    // The size check above keeps the subtraction from wrapping below zero. The limit on length
    // also keeps the later 4 + length from overflowing.
    if (length > kMaxJsonBytes || blob.size() - 4 < length) {
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
        return;
    }
    std::string json = blob.substr(4, length);
    LogManager::showLog(json);
    // False stands for an equal version and also for JSON that is no dictionary; both are told as
    // versionNotChange, and no picture is written.
    if (!isVersionChangeAndJsonStringParse(json)) {
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.versionNotChange(*this); });
        return;
    }
    // A tips set whose picture cannot be kept is not a success.
    if (!writeGifFile(blob.substr(4 + length))) return;
    // A failed picture write has already told downLoadFail inside writeGifFile, so the return
    // above adds no second report.
    tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadSuccess(*this, data_); });
}

bool DownLoadAdvertiseEngine::isVersionChangeAndJsonStringParse(const std::string& json) {
    auto value = JSONValue(json);
    LogManager::showLog("######advertiseData jsonvalue:" + (value ? value->description() : std::string("(null)")) +
                        "\n");
    if (!value || !value->isDictionary()) return false;
    data_.version = (*value)["version"].stringValue();
    if (data_.version == version_) return false;
    const platform::Value& texts = (*value)["lstexts"];
    for (size_t i = 0; i < texts.size(); ++i) data_.lsTextsArray.push_back(texts.at(i)["text"].stringValue());
    const platform::Value& link = (*value)["animation"]["link"];
    if (link.isString()) data_.animationImage.link = urlAddAppid(link.asString());
    const platform::Value& adlinks = (*value)["adlinks"];
    for (size_t i = 0; i < adlinks.size(); ++i) {
        VoxAdLinks l = parseAdLink(adlinks.at(i)["link"].stringValue());
        if (!l.linkUrl.empty()) l.linkUrl = urlAddAppid(l.linkUrl);
        data_.adLinksArray.push_back(std::move(l));
    }
    return true;
}

// Splits a sentence at its first link. In 'See <a href="x">tips</a> now' open is 4, mid 14 and
// close 20, giving the address "x", linkText "tips" and allText "See tips now". Without a complete
// link the whole sentence becomes allText and the other fields stay empty.
VoxAdLinks DownLoadAdvertiseEngine::parseAdLink(const std::string& sentence) {
    LogManager::showLog("start parseAdLink:" + sentence);
    VoxAdLinks l;
    size_t open = sentence.find("<a href=\"");
    size_t mid = open == std::string::npos ? open : sentence.find("\">", open);
    size_t close = mid == std::string::npos ? mid : sentence.find("</a>", mid);
    // Each search passes a miss on to the next, so testing close covers all three.
    if (close == std::string::npos) {
        l.allText = sentence;
    } else {
        std::string url = sentence.substr(open + 9, mid - open - 9);
        l.linkText = sentence.substr(mid + 2, close - mid - 2);
        l.allText = sentence.substr(0, open) + l.linkText + sentence.substr(close + 4);
        l.linkUrl = url;
    }
    LogManager::showLog("end parseAdLink:" + sentence);
    return l;
}

std::string DownLoadAdvertiseEngine::urlAddAppid(const std::string& url) const {
    auto params = CommonUtility::parseInitParam(param_);
    // The pages learn the application and the user, never the tips service's
    // password: a link is shown, opened in a browser and kept in its history.
    std::string query = "appid=" + params["appid"] + "&usr=" + kTipsUser;
    std::vector<char> buffer(1000);
    size_t capacity = buffer.size();
    std::string result = url;
    // If the query does not fit the buffer, the address goes on without it.
    if (vox_base64_encode((const unsigned char*)query.data(), query.size(), buffer.data(), &capacity))
        result = url + "?" + std::string(buffer.data(), capacity);
    // "https" also begins with "http", so such addresses keep their scheme.
    if (result.compare(0, 4, "http") != 0) result = "http://" + result;
    return result;
}

// Builds a path without extension from the current time. Dropping six characters removes an ending
// such as " +0000"; "03:04:05 +0000" becomes "03-04-05".
std::string DownLoadAdvertiseEngine::getGifPath() {
    std::string name = platform::Date::now().description();
    if (name.size() >= 6) name.resize(name.size() - 6);
    for (char& c : name)
        if (c == ' ' || c == ':') c = '-';
    return platform::documentsDirectory() + "/" + name;
}

bool DownLoadAdvertiseEngine::writeGifFile(const std::string& bytes) {
    LogManager::showLog(voxFormat("%%%%%%writeGifFile:%d", (int)bytes.size()));
    std::string path = getGifPath() + ".gif";
    data_.animationImage.imageName = path;
    LogManager::showLog("gifpath:" + path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        LogManager::showLog("不能生成gif文件");
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
        return false;
    }
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // fclose comes first so the file is closed even after a short write. Its result matters
    // because buffered bytes may reach the disk only then.
    bool ok = std::fclose(f) == 0 && written == bytes.size();
    if (!ok) {
        // Removes the partial file, so a failed write leaves no broken picture behind.
        std::remove(path.c_str());
        tell([&](DownLoadAdvertiseEngineDelegate& d) { d.downLoadFail(*this); });
    }
    return ok;
}
