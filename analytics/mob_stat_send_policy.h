#pragma once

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
