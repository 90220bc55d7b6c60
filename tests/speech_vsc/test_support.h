// Shared helpers of the speech library tests: a manual clock and a private
// data folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "speech/vsc/port/vsp_port.h"

namespace vsc_test {

// Time moves only when a test advances it or when library code sleeps
// through the clock (a sleep advances it by the slept time at once).
class ManualClock : public vsp_clock {
public:
    explicit ManualClock(uint64_t start_ms = 1000, int64_t wall_sec = 1354957503)
        : now_(start_ms), wall_ns_(wall_sec * 1000000000LL) {}
    uint64_t monotonic_ms() override { return now_.load(); }
    void wall_time(struct timespec* out) override {
        int64_t ns = wall_ns_.load() + (int64_t)(now_.load() - start_) * 1000000LL;
        out->tv_sec = ns / 1000000000LL;
        out->tv_nsec = ns % 1000000000LL;
    }
    void sleep_ms(uint32_t ms) override {
        uint64_t now = now_.fetch_add(ms) + ms;
        fire_alarm(now);
        // Let other threads (the socket thread, a peer) make progress.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void advance(uint64_t ms) { fire_alarm(now_.fetch_add(ms) + ms); }
    // Runs fn once, on the thread whose sleep or advance first reaches `at`.
    void set_alarm(uint64_t at, std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(alarm_mutex_);
        alarm_at_ = at;
        alarm_ = std::move(fn);
    }
    void set_wall(int64_t sec, int64_t ms = 0) {
        wall_ns_.store(sec * 1000000000LL + ms * 1000000LL - (int64_t)(now_.load() - start_) * 1000000LL);
    }
    void set_now(uint64_t ms) { now_.store(ms); }

private:
    void fire_alarm(uint64_t now) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(alarm_mutex_);
            if (!alarm_ || now < alarm_at_) return;
            fn.swap(alarm_);
        }
        fn();
    }

    std::mutex alarm_mutex_;
    std::function<void()> alarm_;
    uint64_t alarm_at_ = 0;
    std::atomic<uint64_t> now_;
    const uint64_t start_ = now_.load();
    std::atomic<int64_t> wall_ns_;
};

// Installs a manual clock for the scope of a test.
class ScopedClock {
public:
    explicit ScopedClock(ManualClock* clock) { vsp_set_clock(clock); }
    ~ScopedClock() { vsp_set_clock(nullptr); }
};

// A fresh temp folder as the library's data folder (and CORVANE_HOME).
class TempDataDir {
public:
    TempDataDir() {
        char tmpl[] = "/tmp/vsc-test-XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("CORVANE_HOME", path_.c_str(), 1);
        vsp_set_data_dir((path_ + "/data").c_str());
    }
    ~TempDataDir() {
        vsp_set_data_dir(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string data(const std::string& name) const { return path_ + "/data/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

}  // namespace vsc_test
