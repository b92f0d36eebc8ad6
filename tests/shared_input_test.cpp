// A standard input that the run shares with the programs after it: with the
// sample file named CONIN$ and standard input a regular file, the run leaves
// the file's offset just past the last record it read, whatever the count of
// threads, so that `{ fourier; wc -c; } < data.csv` counts exactly the lines
// after the samples.
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::run_options;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

// A run long enough to be shared among threads (2^17 points).
constexpr int points = 1 << 17;

std::string sample_lines(int lines, int from) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        const int k = from + i;
        s += std::to_string(k) + "e-3," + std::to_string(k % 97) + ".25\n";
    }
    return s;
}

struct shared_case {
    const char* threads; // FOURIER_THREADS; nullptr: the automatic count
    std::string after;   // what follows the samples
};

TEST(SharedInput, TheOffsetLeftBehindIsJustPastTheLastSampleAtEveryThreadCount) {
    const std::string samples = "t,value\n" + sample_lines(points, 0);
    const std::string tails[] = {
        sample_lines(300000, points), // far more than any read ahead
        "tail without LF",
        "",
    };
    for (const std::string& after : tails) {
        for (const char* threads : {"1", "2", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(std::string("threads ") + (threads != nullptr ? threads : "all") + ", " +
                         std::to_string(after.size()) + " bytes after the samples");
            temp_dir d;
            write_file(d / "setting.ini",
                       "CONIN$\n" + std::to_string(points) + "\n" + std::to_string(points) + "\n-1\nr.csv\n");
            write_file(d / "data.csv", samples + after);
            run_options o;
            o.cwd = d.path();
            o.args = {"-c", "{ \"$0\"; echo \"status $?\"; wc -c; } < data.csv", FOURIER_BINARY};
            if (threads != nullptr) {
                o.set_env = {{"FOURIER_THREADS", threads}};
            } else {
                o.unset_env = {"FOURIER_THREADS"};
            }
            const test_support::run_result r = run_program("/bin/sh", o);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "status 0\n" + std::to_string(after.size()) + "\n");
        }
    }
}

// The same file through a pipe: the run reads what it needs and no more than
// its read ahead; what it leaves is the next program's, whole lines or a part
// of one, and the run itself succeeds at every count.
TEST(SharedInput, APipeIsReadAsFarAsTheSamplesNeedAndTheRunSucceeds) {
    const std::string samples = "t,value\n" + sample_lines(points, 0);
    const std::string after = sample_lines(300000, points);
    for (const char* threads : {"1", "2", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(std::string("threads ") + (threads != nullptr ? threads : "all"));
        temp_dir d;
        write_file(d / "setting.ini",
                   "CONIN$\n" + std::to_string(points) + "\n" + std::to_string(points) + "\n-1\nr.csv\n");
        write_file(d / "data.csv", samples + after);
        run_options o;
        o.cwd = d.path();
        o.args = {"-c", "cat data.csv | { \"$0\"; echo \"status $?\"; wc -c; }", FOURIER_BINARY};
        if (threads != nullptr) {
            o.set_env = {{"FOURIER_THREADS", threads}};
        } else {
            o.unset_env = {"FOURIER_THREADS"};
        }
        const test_support::run_result r = run_program("/bin/sh", o);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(r.out.starts_with("status 0\n")) << r.out;
        const std::size_t left = std::stoul(r.out.substr(9));
        EXPECT_LE(left, after.size());
    }
}

} // namespace
