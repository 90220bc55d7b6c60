#pragma once
// What the analytics facade and its controller share: the send policy the
// controller reads, and the error of a missing app key.

#include <stdexcept>

// Raised by every operation that needs the app key when none was given.
class VururMobStatInvalidAppKey : public std::runtime_error {
public:
    VururMobStatInvalidAppKey() : std::runtime_error("Invalid AppKey") {}
    const char* name() const { return "Invalid AppKey"; }
};

// Where the controller reads when and how often the log is sent (the
// facade's settings).
class VururMobStatSendPolicy {
public:
    virtual ~VururMobStatSendPolicy() = default;
    // 0: at every start; 1: at a start a day or more after the last send;
    // 2: at start and then every logSendInterval() hours.
    virtual int logStrategy() const = 0;
    virtual int logSendInterval() const = 0;
};
