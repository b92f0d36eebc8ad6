// Console events: a running process that receives SIGINT, SIGQUIT or SIGHUP
// reports error 200 with the trace of the event thread and ends with the
// event's status. SIGTERM ends the run the same way without a report, and
// the process then dies of SIGTERM.
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace test_support;

namespace {

const std::string driver = std::string(TEST_DRIVER_DIR) + "/report_driver";
const std::string header = "Image              PC        Routine            Line        Source             \n";

// Waits until the file holds `text` (the driver's readiness line).
bool wait_for(const std::filesystem::path& p, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(p) && read_file(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(ConsoleEvents, SignalsEndTheRunWithReportAndStatus) {
    struct row {
        int sig;
        const char* name;
        int status;
    };
    for (const row& c :
         {row{SIGINT, "control-C", 130}, row{SIGQUIT, "control-BREAK", 1}, row{SIGHUP, "window-CLOSE", 2}}) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        run_options o;
        o.args = {"wait"};
        int pid = spawn_program(driver, o, dir / "out", dir / "err");
        ASSERT_TRUE(wait_for(dir / "out", "ready\n"));
        kill(pid, c.sig);
        int sig = 0;
        EXPECT_EQ(wait_program(pid, &sig), c.status);
        EXPECT_EQ(sig, 0);
        std::string err = read_file(dir / "err");
        std::string line = std::string("forrtl: error (200): program aborting due to ") + c.name + " event\n";
        ASSERT_TRUE(err.starts_with(line + header)) << err;
        // The event thread's own frames, inside the driver, come first.
        EXPECT_EQ(err.substr(line.size() + header.size(), 19), "report_driver      ");
    }
}

TEST(ConsoleEvents, SigtermEndsTheRunWithoutReportAndKillsTheProcess) {
    temp_dir dir;
    run_options o;
    o.args = {"wait"};
    int pid = spawn_program(driver, o, dir / "out", dir / "err");
    ASSERT_TRUE(wait_for(dir / "out", "ready\n"));
    kill(pid, SIGTERM);
    int sig = 0;
    EXPECT_EQ(wait_program(pid, &sig), -1);
    EXPECT_EQ(sig, SIGTERM);
    EXPECT_EQ(read_file(dir / "err"), "");
}

namespace {

// The driver's numbered records: "record " and 9 digits, dots to 40, CR LF.
void expect_whole_numbered_records(const std::string& bytes, long at_least) {
    const std::size_t length = 42;
    ASSERT_EQ(bytes.size() % length, 0U) << "a torn record at the end";
    long count = static_cast<long>(bytes.size() / length);
    EXPECT_GE(count, at_least);
    for (long i = 0; i < count; ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "record %09ld........................\r\n", i);
        ASSERT_EQ(bytes.compare(static_cast<std::size_t>(i) * length, length, expected), 0) << "record " << i;
    }
}

} // namespace

TEST(ConsoleEvents, InterruptedWriterLeavesOnlyWholeRecords) {
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        temp_dir dir;
        // Longer than anything the run writes before the signal: the old
        // content must not survive after the cut-off either.
        write_file(dir / "result.csv", std::string(1 << 20, 'x'));
        run_options o;
        o.args = {"records", (dir / "result.csv").string()};
        int pid = spawn_program(driver, o, dir / "out", dir / "err");
        ASSERT_TRUE(wait_for(dir / "out", "ready\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, sig);
        int s = 0;
        const int status = wait_program(pid, &s);
        if (sig == SIGTERM) {
            EXPECT_EQ(s, SIGTERM);
            EXPECT_EQ(read_file(dir / "err"), "");
        } else {
            EXPECT_EQ(status, sig == SIGINT ? 130 : 2);
            EXPECT_TRUE(read_file(dir / "err").starts_with("forrtl: error (200): program aborting due to "));
        }
        expect_whole_numbered_records(read_file(dir / "result.csv"), 100001);
    }
}
