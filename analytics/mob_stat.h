#pragma once
// The usage-analytics facade as start-up uses it. defaultStat() is the one
// shared object; the analytics subsystem installs its implementation. While
// none is installed, a facade that does nothing stands in.

#include <memory>
#include <string>

class VururMobStat {
public:
    virtual ~VururMobStat() = default;
    // Starts analytics once with the 10-character app key; later calls are ignored.
    virtual void startWithAppId(const std::string& /*appKey*/) {}
    virtual void setEnableExceptionLog(bool /*enable*/) {}
    virtual void setChannelId(const std::string& /*channel*/) {}
    virtual void setLogSendWifiOnly(bool /*wifiOnly*/) {}

    static std::shared_ptr<VururMobStat> defaultStat() {
        auto& s = slot();
        if (!s) s = std::make_shared<VururMobStat>();
        return s;
    }
    // Replaces the shared object (the implementation at start, fakes in tests);
    // nullptr goes back to the silent stand-in.
    static void install(std::shared_ptr<VururMobStat> stat) { slot() = std::move(stat); }

private:
    static std::shared_ptr<VururMobStat>& slot() {
        static std::shared_ptr<VururMobStat> s;
        return s;
    }
};
