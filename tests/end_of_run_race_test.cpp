// The end of the run against the main thread, pinned with the pause points
// of fourier_with_test_hooks (src/platform/test_pause.h): once a console
// event has claimed the end, no unit is connected and no record is added,
// and whichever report starts first is the run's only report.
#include "support/disturbed_run.h"
#include "support/pause_points.h"
#include "support/proc_status.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"
#include "transform/run/run_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace test_support;

const std::string control_c_report = "forrtl: error (200): program aborting due to control-C event\n";

// A control-C while the main thread is at `point`, a moment of the writing
// of the result (or of its connection), at FOURIER_THREADS `threads`. The
// event thread claims the end and then stops (event_claimed); the main
// thread, let go, finishes what it does there and must then stop at its next
// step (wait_for_end) without taking it. What the file holds at that moment
// is what it holds at the end.
struct claim_case {
    const char* name;
    const char* threads;
    const char* point;
    bool old_result;      // the directory holds an old result file, which must stay as it was
    std::size_t at_least; // bytes of the result the file holds at the end, at least
    bool empty_at_point;  // nothing of the result has reached the file when the point is reached
};

// Once an event has claimed the end of the run, the main thread can neither
// connect a unit (an old result file stays as it was) nor add a record (the
// file ends with the last write before the claim): one line by one at one
// thread, a block at several.
TEST(Faults, NoUnitIsConnectedOrWrittenAfterTheEndOfTheRunIsClaimed) {
    constexpr int n = transform::threaded_run_min_points; // the shortest run that shares its work
    const std::string whole = reference_result(n);
    const std::size_t block = forward_header.size() + 69 * 1024;
    const claim_case cases[] = {
        {"the result file not yet connected", "1", "open_unit:16", true, 0, false},
        {"the result being written line by line", "1", "flush", false, 256 * 1024, false},
        {"a block being written, 2 threads", "2", "block_write", false, block, true},
        {"a block being written, 3 threads", "3", "block_write", false, block, true},
        {"a block being written, 8 threads", "8", "block_write", false, block, true},
    };
    for (const claim_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        d.put("setting.ini", settings_line(n, "r.csv"));
        d.put("s.csv", sample_file(n));
        if (c.old_result) d.put("r.csv", "an old result\r\n");
        const auto before = d.snapshot();
        pause_points points({c.point, "event_claimed", "wait_for_end"});
        env_list env = points.env();
        env.emplace_back("FOURIER_THREADS", c.threads);
        running run(spawn_with_pid(d, "exec ", env, hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached(c.point, pid)) << read_file(d.path("err"));
        if (c.empty_at_point) {
            EXPECT_EQ(d.get("r.csv"), "") << "nothing reaches the file before the first block";
        }
        kill(pid, SIGINT);
        ASSERT_TRUE(points.wait_reached("event_claimed", pid));
        points.release(c.point);
        ASSERT_TRUE(points.wait_reached("wait_for_end", pid));
        const std::string at_claim = c.old_result ? std::string() : d.get("r.csv");
        points.release("event_claimed");
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), control_c_report);
        if (c.old_result) {
            d.expect_unchanged(before);
            continue;
        }
        d.expect_unchanged(before, {"r.csv"});
        const std::string part = d.get("r.csv");
        EXPECT_TRUE(whole_lines_of(part, whole)) << part.size() << " bytes are not whole lines of the result";
        EXPECT_GE(part.size(), c.at_least) << "the write under way was not completed";
        EXPECT_LT(part.size(), whole.size());
        EXPECT_EQ(part.size(), at_claim.size()) << "records were added after the claim";
    }
}

TEST(Faults, TheFirstReportOfTheRunIsItsOnlyReport) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "/proc shows the host's system-call numbers of the emulator, not the program's";
    const std::string bad_samples = "t,signal\n0,1\nx y z\n";
    {
        SCOPED_TRACE("the severe report first");
        run_dir d;
        d.put("setting.ini", settings_line(4, "r.csv"));
        d.put("s.csv", bad_samples);
        const auto before = d.snapshot();
        pause_points points({"severe_report", "wait_for_end"});
        running run(spawn_with_pid(d, "exec ", points.env(), hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached("severe_report", pid));
        kill(pid, SIGINT);
        ASSERT_TRUE(points.wait_reached("wait_for_end", pid)) << "the event did not stand aside";
        points.release("severe_report");
        EXPECT_EQ(run.wait().status, 59);
        EXPECT_EQ(read_file(d.path("err")), severe_line(59, "list-directed I/O syntax error", 15, d.abs("s.csv")));
        d.expect_unchanged(before);
    }
    {
        // The main thread waits in the open of a FIFO sample file while the
        // event claims the end; then the writer closes at once, so the skip
        // of the header under way meets the end of the file: error 24.
        SCOPED_TRACE("the event first");
        run_dir d;
        d.put("setting.ini", settings_line(4, "r.csv"));
        ASSERT_EQ(mkfifo(d.path("s.csv").c_str(), 0644), 0);
        pause_points points({"event_claimed", "wait_for_end"});
        running run(spawn_with_pid(d, "exec ", points.env(), hooked_binary));
        const int pid = run.pid();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test_support::blocked_system_call(pid) != SYS_openat && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(test_support::blocked_system_call(pid), SYS_openat);
        kill(pid, SIGINT);
        ASSERT_TRUE(points.wait_reached("event_claimed", pid));
        const int fd = open_fifo_writer(d.path("s.csv"), pid);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_TRUE(points.wait_reached("wait_for_end", pid)) << "the severe report did not stand aside";
        points.release("event_claimed");
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), control_c_report);
    }
}

// The pause points are in the test build only.
TEST(Faults, TheShippedProgramCarriesNoPausePoints) {
    const std::string program = read_file(FOURIER_BINARY_FILE);
    EXPECT_EQ(program.find("FOURIER_TEST_PAUSE"), std::string::npos);
    EXPECT_NE(read_file(FOURIER_WITH_TEST_HOOKS_FILE).find("FOURIER_TEST_PAUSE"), std::string::npos);
}

} // namespace
