// Runs that share their files with other processes: a result file held by
// another run (error 47, the file left alone) and file systems without the
// locks that tell so.
#include "support/disturbed_run.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// A file system without open-file-description locks refuses them with an
// error of its own; such files must still be read and written as usual. Only
// a lock held by another process (EAGAIN) makes the result file read-only.
TEST(Faults, FilesWhoseLocksAreNotSupportedStillOpen) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the emulator does not pass the driver's seccomp filter on to the kernel (EINVAL)";
    const std::string whole = reference_result(8);
    struct lock_case {
        int refusal;
        int status;
    };
    for (const lock_case c : {lock_case{ENOLCK, 0}, lock_case{EINVAL, 0}, lock_case{EAGAIN, 47}}) {
        SCOPED_TRACE(std::strerror(c.refusal));
        run_dir d;
        d.put("setting.ini", settings_line(8, "r.csv"));
        d.put("s.csv", sample_file(8));
        d.put("r.csv", "an old result\r\n");
        test_support::run_options o;
        o.cwd = d.path("");
        o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
        o.args = {std::to_string(c.refusal), FOURIER_BINARY};
        const auto r = test_support::run_program(std::string(TEST_DRIVER_DIR) + "/lock_refusing_exec", o);
        EXPECT_EQ(r.exit_status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(same_bytes(d.get("r.csv"), whole));
        } else {
            EXPECT_EQ(r.err, severe_line(47, "write to READONLY file", 16, d.abs("r.csv")));
            EXPECT_EQ(d.get("r.csv"), "an old result\r\n");
        }
    }
}

// --- Runs racing for one result file ---------------------------------------

// Eight runs over different samples name the same result file. The first to
// open it holds it while it writes; a run that opens it meanwhile may only
// read it and fails with error 47 at its first line, leaving it alone. The
// file afterwards is the complete result of one run that succeeded. Rounds
// repeat (a few at most) until at least one run has lost.
TEST(Faults, RunsRacingForOneResultFileLeaveOneCompleteResult) {
    constexpr int n = 1 << 16;
    constexpr int runs_at_once = 8;
    std::vector<std::string> inputs, expected;
    for (int k = 0; k < runs_at_once; ++k) {
        inputs.push_back(sample_file(n, {.seed = static_cast<unsigned>(k + 1)}));
        expected.push_back(reference_result(n, k + 1));
    }
    run_dir shared;
    const std::string result = shared.abs("r.csv");

    int lost = 0;
    for (int round = 0; round < 5 && lost == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(result);
        std::vector<std::unique_ptr<run_dir>> dirs;
        std::vector<int> pids;
        for (int k = 0; k < runs_at_once; ++k) {
            dirs.push_back(std::make_unique<run_dir>());
            dirs[k]->put("setting.ini", settings_line(n, result));
            dirs[k]->put("s.csv", inputs[k]);
        }
        for (int k = 0; k < runs_at_once; ++k) {
            test_support::run_options o;
            o.cwd = dirs[k]->path("");
            o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
            pids.push_back(test_support::spawn_program(FOURIER_BINARY, o, "", dirs[k]->path("err")));
        }
        std::vector<bool> won(runs_at_once);
        for (int k = 0; k < runs_at_once; ++k) {
            int sig = 0;
            const int status = test_support::wait_program(pids[k], &sig);
            const std::string err = read_file(dirs[k]->path("err"));
            EXPECT_EQ(sig, 0);
            if (status == 0) {
                EXPECT_EQ(err, "");
                won[k] = true;
            } else {
                EXPECT_EQ(status, 47);
                EXPECT_EQ(err, severe_line(47, "write to READONLY file", 16, result));
                ++lost;
            }
        }
        const std::string final_file = read_file(result);
        bool one_result = false;
        for (int k = 0; k < runs_at_once; ++k) one_result = one_result || (won[k] && final_file == expected[k]);
        EXPECT_TRUE(one_result) << "the result file (" << final_file.size()
                                << " bytes) is not the complete result of one run that succeeded";
    }
    EXPECT_GT(lost, 0) << "no run ever found the result file held by another";
}

} // namespace
