/*
 * Checks the log file: its header and trailer, line layout, levels, rotation by size, hiding of
 * credentials, and logging from two threads. Most tests write a small configuration file, open the
 * logger on it, log a few lines, close, and then read the file back as text. The logger is one
 * global object, so each test has to leave it closed. Time comes from a manual clock, which makes
 * stamps and rotated file names exact.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "speech/vsc/port/logger.h"
#include "tests/speech_vsc/test_support.h"

namespace fs = std::filesystem;
using vsc_test::read_file;
using vsc_test::write_file;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    // The zone is set to UTC because stamps are in local time. The clock is installed before a
    // test opens the log, since opening already writes a time. 1354957503 is 2012-12-08 09:05:03.
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        vsp_set_clock(&clock_);
        clock_.set_wall(1354957503, 42);
    }
    // The logger is closed first because its trailer still reads the clock, and the clock is taken
    // out before the member clock_ is destroyed. Tests that closed the log themselves cause a
    // second close here, which must do no harm.
    void TearDown() override {
        logger_close();
        vsp_set_clock(nullptr);
    }

    // Opens the log from a configuration file with the given logger section.
    int open_with(const std::string& section_body) {
        cfg_ = tmp_.path() + "/vsc.cfg";
        write_file(cfg_, "[logger]\n" + section_body);
        return logger_open(nullptr, cfg_.c_str(), "logger", nullptr);
    }
    std::string log_text() { return read_file(tmp_.data("vsc.log")); }
    std::vector<std::string> rotated() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tmp_.path() + "/data")) {
            std::string n = e.path().filename().string();
            if (n != "vsc.log") names.push_back(n);
        }
        // A directory is listed in no fixed order. The names carry date, time and a counter of
        // fixed width, so sorting puts them in order of rotation.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The message lines of a log text (header and trailer blocks left out).
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eol = text.find('\n', pos);
            std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            pos = eol == std::string::npos ? text.size() : eol + 1;
            // Header and trailer lines start with "=" or a tab, while a message line starts with
            // "[" or a blank.
            if (line.empty() || line[0] == '=' || line[0] == '\t') continue;
            out.push_back(line);
        }
        return out;
    }

    vsc_test::TempDataDir tmp_;
    vsc_test::ManualClock clock_;
    std::string cfg_;
};

TEST_F(LoggerTest, NothingBeforeOpenOrAfterClose) {
    logger_error("before open");
    EXPECT_FALSE(fs::exists(tmp_.data("vsc.log")));
    ASSERT_EQ(open_with(""), 0);
    logger_error("while open");
    logger_close();
    std::string text = log_text();
    logger_error("after close");
    EXPECT_EQ(log_text(), text);
    EXPECT_EQ(text.find("before open"), std::string::npos);
    EXPECT_NE(text.find("while open"), std::string::npos);
    // The year counts from 1900 and the month from 0, so 112/11/8 is 8 December 2012.
    EXPECT_NE(text.find("\tRunning Information End-Time: 112/11/8-9:5:3 042\n"), std::string::npos);
}

TEST_F(LoggerTest, DefaultLevelsAndLineLayout) {
    ASSERT_EQ(logger_open(nullptr, nullptr, nullptr, nullptr), 0);
    logger_debug("conf_fini| enter.");
    logger_perf("perf line");
    logger_info("info %d", 7);
    logger_verbose("verbose");
    logger_warning("warn");
    logger_error("err");
    logger_close();
    std::vector<std::string> got = lines(log_text());
    // Six lines were logged; the default level drops debug and perf.
    ASSERT_EQ(got.size(), 4u);
    char prefix[64];
    // Process and thread numbers are in hex, padded to at least four digits.
    snprintf(prefix, sizeof prefix, "[112/11/8-9:5:3 042][INF][Px%04x][Tx%04x] ", vsp_getpid(), vsp_gettid());
    EXPECT_EQ(got[0], std::string(prefix) + "info 7");
    EXPECT_NE(got[1].find("[VBS]"), std::string::npos);
    EXPECT_NE(got[2].find("[WAN]"), std::string::npos);
    EXPECT_NE(got[3].find("[ERR]"), std::string::npos);
    std::string text = log_text();
    EXPECT_EQ(text.rfind(std::string(61, '=') + "\n\tVox log file\n\tSubject : Running Information\n"
                                                "\tCreated-Time: 112/11/8-9:5:3 042\n\tApplication: \n",
                         0),
              0u);
    struct stat st;
    ASSERT_EQ(stat(tmp_.data("vsc.log").c_str(), &st), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, LongMessageIsCutAt1019Characters) {
    ASSERT_EQ(open_with("style = 4\n"), 0);  // line end only: the line is " " + message
    std::string message(1500, 'm');
    logger_error("%s", message.c_str());
    logger_close();
    std::vector<std::string> got = lines(log_text());
    ASSERT_EQ(got.size(), 1u);
    // The line has 1022 characters: 1019 kept, the leading blank among them, and three dots to
    // show the cut.
    EXPECT_EQ(got[0].size(), 1019u + 3u);
    EXPECT_EQ(got[0].substr(1019), "...");
}

TEST_F(LoggerTest, ExistingFileWithoutFinalNewlineGetsOne) {
    // The logger has not run yet, so the test creates the data folder itself.
    fs::create_directories(tmp_.path() + "/data");
    write_file(tmp_.data("vsc.log"), "old line");
    ASSERT_EQ(open_with(""), 0);
    logger_close();
    EXPECT_EQ(log_text().rfind("old line\n" + std::string(61, '='), 0), 0u);
}

TEST_F(LoggerTest, StyleWithoutElementsAndForcedFileOutput) {
    // style 256: no header or trailer, lines are a blank and the message.
    // output 2 in the file still writes to the file.
    ASSERT_EQ(open_with("style = 256\noutput = 2\nlevel = 63\n"), 0);
    logger_debug("one");
    logger_info("two");
    logger_close();
    // Style 256 lacks the line end that style 4 adds, so both messages run together on one line.
    // Level 63 lets the debug line through.
    EXPECT_EQ(log_text(), " one two");
}

TEST_F(LoggerTest, RotationKeepsEveryOldFile) {
    ASSERT_EQ(open_with("maxsize = 1024\nstyle = 6\n"), 0);
    logger_error("first");
    logger_error("second");  // starts a new file (size is taken after the first line)
    logger_error("third");   // and again, within the same second
    clock_.set_wall(1354957504);
    logger_error("fourth");
    logger_close();
    // In vsc_1121108_090503_000.log the parts are year 112, month 11, day 08, then 09:05:03 and a
    // counter. The counter keeps the second rotation of the same second from replacing the first,
    // and starts again at 000 in the next second. The stamp is the time of the move: "third" was
    // logged at second 3 but its file is named for second 4.
    std::vector<std::string> names = rotated();
    ASSERT_EQ(names, (std::vector<std::string>{"vsc_1121108_090503_000.log", "vsc_1121108_090503_001.log",
                                               "vsc_1121108_090504_000.log"}));
    EXPECT_NE(read_file(tmp_.data(names[0])).find("first"), std::string::npos);
    // The closed file ends with Continue-Time and the file after it begins with Continued-Time.
    // Neither search text is contained in the other.
    EXPECT_NE(read_file(tmp_.data(names[0])).find("Continue-Time"), std::string::npos);
    EXPECT_NE(read_file(tmp_.data(names[1])).find("second"), std::string::npos);
    EXPECT_NE(read_file(tmp_.data(names[2])).find("third"), std::string::npos);
    std::string current = log_text();
    EXPECT_NE(current.find("Continued-Time"), std::string::npos);
    EXPECT_NE(current.find("fourth"), std::string::npos);
}

TEST_F(LoggerTest, OverwriteDeletesInsteadOfMoving) {
    ASSERT_EQ(open_with("maxsize = 100\noverwrite = 1\n"), 0);  // raised to 1024
    logger_error("first");
    logger_error("second");
    logger_close();
    EXPECT_TRUE(rotated().empty());
    std::string text = log_text();
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("second"), std::string::npos);
}

TEST_F(LoggerTest, SecretsAreRedacted) {
    ASSERT_EQ(open_with("style = 4\n"), 0);
    logger_error("usr_login| params usr=alice,pwd = s3cret,appid=1234");
    // The doubled percent sign is for the format string; the log shows a single one.
    logger_error("body ver=VSSP+0%%2E9&sub=auth&uid=u-77&key=04abcdef&cmd=lgi");
    // Names that merely contain "key" or "pwd" are left alone: only a whole name hides its value.
    logger_error("keyboard=1 mypwd=visible");
    logger_close();
    std::string text = log_text();
    for (const char* secret : {"alice", "s3cret", "u-77", "04abcdef"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("usr=***,pwd = ***,appid=1234"), std::string::npos);
    EXPECT_NE(text.find("&uid=***&key=***&cmd=lgi"), std::string::npos);
    EXPECT_NE(text.find("keyboard=1 mypwd=visible"), std::string::npos);
}

TEST_F(LoggerTest, ConfiguredRecordIsUsedWhenTheFileCannotBeRead) {
    logger_config cfg;
    logger_default_config(&cfg);
    vsp_strcpy(cfg.file, "other.log");
    // Level 1 lets errors through and drops warnings. The missing configuration file is no
    // failure, since the caller's record takes its place.
    cfg.level = 1;
    ASSERT_EQ(logger_open(&cfg, (tmp_.path() + "/missing.cfg").c_str(), "logger", nullptr), 0);
    logger_warning("dropped");
    logger_error("kept");
    logger_close();
    std::string text = read_file(tmp_.data("other.log"));
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("kept"), std::string::npos);
}

// True once the thread is waiting inside write(2).
bool in_write(pid_t tid) {
    // On Linux this file starts with the number of the system call a thread is blocked in, or with
    // "running" when it is not blocked, so only a waiting writer matches.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    return in >> number && number == std::to_string(SYS_write);
}

// A line whose write cannot finish (the log is a pipe with no room for it)
// holds no other thread that logs: the lock is not held across the write.
TEST_F(LoggerTest, ASlowWriteHoldsNoOtherLogger) {
    fs::create_directories(tmp_.path() + "/data");
    ASSERT_EQ(mkfifo(tmp_.data("vsc.log").c_str(), 0600), 0);
    // Opening for reading and writing returns without waiting for a second party and gives the
    // logger's end a reader. O_NONBLOCK applies to this descriptor alone, so the logger's own
    // writes still block.
    const int pipe = open(tmp_.data("vsc.log").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(open_with("style = 4\n"), 0);
    // The pipe filled to 100 bytes short of its capacity, the room at the end
    // of its last page: a long line waits for room, a short one still fits.
    int queued = 0;
    ASSERT_EQ(ioctl(pipe, FIONREAD, &queued), 0);
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    const int capacity = fcntl(pipe, F_GETPIPE_SZ);
    ASSERT_LT(queued, page);
    ASSERT_GE(capacity, 4 * page);
    // The first write completes the page begun by what the logger has queued, the second leaves
    // 100 bytes free. With 4096-byte pages and a capacity of 65536 the second is 61340 bytes. The
    // long line of over 1000 bytes cannot fit and a pipe does not split a write that small, so it
    // waits; " hi" with its line end needs 4 bytes.
    for (int size : {page - queued, capacity - page - 100}) {
        const std::string fill(static_cast<size_t>(size), 'f');
        ASSERT_EQ(write(pipe, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    }

    std::atomic<pid_t> writer{0};
    auto slow = std::async(std::launch::async, [&] {
        // Published before logging, so the test can look the thread up while it is stuck in the
        // write.
        writer = static_cast<pid_t>(syscall(SYS_gettid));
        logger_error("%s", std::string(1000, 'a').c_str());
    });
    auto drain = [&] {
        std::string got;
        char buffer[65536];
        // The descriptor does not block, so an empty pipe ends the loop.
        for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
        return got;
    };
    // The limit turns a writer that never blocks into a failed check, not an endless loop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((writer == 0 || !in_write(writer)) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(in_write(writer));

    std::string text;
    auto other = std::async(std::launch::async, [] { logger_error("hi"); });
    // Only noted here and checked after the pipe is drained. Failing at this point would destroy
    // the futures, whose destructors wait for a writer that nobody makes room for.
    const bool returned = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (slow.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) text += drain();
    other.wait();
    text += drain();
    close(pipe);
    EXPECT_TRUE(returned) << "a thread logging waited for another thread's write";
    // A pipe keeps the order of writes, so the positions in the text show which line went out
    // first.
    const auto hi = text.find(" hi\n");
    const auto line = text.find(" " + std::string(1000, 'a') + "\n");
    ASSERT_NE(line, std::string::npos) << "the long line arrives whole";
    ASSERT_NE(hi, std::string::npos);
    EXPECT_LT(hi, line) << "the short line went out while the long one waited";
}

}  // namespace
