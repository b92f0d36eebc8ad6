// A program started with standard streams closed: no file it opens takes
// their place, so a report never lands in the user's files.
#include "support/disturbed_run.h"
#include "support/pause_points.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <string>

namespace {

using namespace test_support;

// A program started with descriptor 0, 1 or 2 closed gets /dev/null there, so
// that no file it opens becomes a standard stream: a report goes to the log
// file (FOR_DIAGNOSTIC_LOG_FILE) and nowhere else, and every input stays as
// it was.
TEST(Faults, ClosedStandardStreamsNeverPutReportsIntoTheFiles) {
    constexpr int n = 4096;
    const std::string whole = reference_result(n);
    const std::size_t limit = 14 * 512; // ulimit -f counts blocks of 512 bytes
    struct closed_case {
        const char* name;
        const char* shell; // before the program's path
        const char* sample_path;
        bool bad_samples;
        int error;
        const char* text;
        int unit;
        const char* file; // in the report; relative names are in the run's directory
    };
    const closed_case cases[] = {
        {"a syntax error with 2 closed", "exec 2>&- ", "s.csv", true, 59, "list-directed I/O syntax error", 15,
         "s.csv"},
        {"the file-size limit with 0, 1 and 2 closed", "ulimit -f 14; exec 0<&- 1>&- 2>&- ", "s.csv", false, 38,
         "error during write", 16, "r.csv"},
        {"standard input as the sample file, closed", "exec 0<&- 2>&- ", "CONIN$", false, 24, "end-of-file during read",
         15, "CONIN$"},
    };
    const std::string old_result(100000, 'o'); // longer than what fits the limit
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        d.put("setting.ini", std::string("'") + c.sample_path + "', " + std::to_string(n) + ", " + std::to_string(n) +
                                 ", -1, 'r.csv'\n");
        std::string input = sample_file(n);
        if (c.bad_samples) input.insert(input.find('\n', 100) + 1, "x y z\n");
        d.put("s.csv", input);
        d.put("r.csv", old_result);
        const auto before = d.snapshot();
        const auto r = run_with(d, c.shell, {{"FOR_DIAGNOSTIC_LOG_FILE", d.abs("log")}});
        EXPECT_EQ(r.exit_status, c.error);
        const std::string file = std::string(c.file) == "CONIN$" ? c.file : d.abs(c.file);
        EXPECT_EQ(d.get("log"), severe_line(c.error, c.text, c.unit, file));
        d.expect_unchanged(before, {"r.csv"});
        EXPECT_TRUE(same_bytes(d.get("r.csv"), c.error == 38 ? lines_within(whole, limit) : old_result));
    }
}

// The original fault: a control-C while the sample file is connected, with
// 2 closed, wrote the report of error 200 into the sample file.
TEST(Faults, AnEventWhileTheSampleFileIsConnectedWithStandardErrorClosedLeavesItAlone) {
    run_dir d;
    d.put("setting.ini", settings_line(64, "r.csv"));
    d.put("s.csv", sample_file(64));
    const auto before = d.snapshot();
    // The event is taken (event_claimed) while the sample file is connected;
    // its report is written while the main thread still waits there.
    pause_points points({"connected:15", "event_claimed"});
    env_list env = points.env();
    env.emplace_back("FOR_DIAGNOSTIC_LOG_FILE", d.abs("log"));
    running run(spawn_with_pid(d, "exec 2>&- ", env, hooked_binary));
    const int pid = run.pid();
    ASSERT_TRUE(points.wait_reached("connected:15", pid));
    kill(pid, SIGINT);
    ASSERT_TRUE(points.wait_reached("event_claimed", pid));
    points.release("event_claimed");
    const ending e = run.wait();
    EXPECT_EQ(e.status, 130);
    EXPECT_EQ(d.get("log"), "forrtl: error (200): program aborting due to control-C event\n");
    d.expect_unchanged(before);
}

} // namespace
