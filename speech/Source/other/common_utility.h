#pragma once
// Small services the whole voice-input layer shares: the dialog's init
// parameters, facts about the device and the application, the device
// identifier, the message text of every end code, the console log switch and
// a quick check whether any network is reachable. Every call is thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Addresses of the outside services the layer talks to. They are settings
// (string table keys), never reached by tests: local runs point them at fakes.
struct VoxEndpoints {
    // The speech service (path "/index.htm"); "VOX_DEFAULT_SERVER_URL".
    static std::string speechService();
    // The tips service (path "/index.htm" for the init parameters, "/tcys.htm"
    // for the login of the tips download); "VOX_TIPS_SERVER_URL" names its base.
    static std::string tipsService();
    static std::string tipsLogin();
    // The speech vendor's help page (path "/vsc/help.html").
    static std::string helpPage();
    // Where the speech library asks for its server list when the service's
    // own name gives none: addresses separated by ","; "VOX_SEED_SERVERS",
    // empty for the library's own.
    static std::string seedServers();
};

class CommonUtility {
public:
    // "appid", "server_url", "usr", "pwd", "timeout", "controlName" and
    // "skinName" from "name=value" items separated by ","; a later item
    // replaces an earlier one. "server_url" always holds the tips service.
    static std::map<std::string, std::string> parseInitParam(const std::string& param);
    // The short configuration string for the speech library, or nothing
    // without an "appid=" item.
    static std::optional<std::string> buildConfigString(const std::string& param);
    static int getiOSVerNum();
    static std::string getAppName();
    static std::string getAppPath();
    static std::string getResolution();
    static std::string getPackageName();
    static std::string getSystemName();
};

// The identifier the speech services know this installation by: 32 lower-case
// hexadecimal digits.
std::string vox_uniqueDeviceIdentifier();
// MD5 of the UTF-8 bytes as 32 lower-case hexadecimal digits; nothing for an
// empty text.
std::optional<std::string> vox_stringFromMD5(std::string_view text);

int vox_error_category(int code);
std::string vox_error_category_text(int category);
std::string vox_error_description(int code);

// The layer's diagnostic lines: off until setShowLog(true).
class LogManager {
public:
    virtual ~LogManager() = default;
    static void showLog(std::string_view line);
    static void setShowLog(bool on);

    // The file log: "<documents>/<date>-<device id>" + ".log".
    std::string getFileName() const;
    std::string getLogPath() const;
    virtual void writeLogFile();

protected:
    std::string logInfo_;
};

// Formats like printf for the log lines above.
std::string voxFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

class VoxNetwork {
public:
    // Whether the default route is reachable without a connection to set up.
    static bool isConnectedToNetwork();
};
