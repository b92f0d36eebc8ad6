// A standard input that the run shares with the programs after it: with the
// sample file named CONIN$ and standard input a regular file, the run leaves
// the file's offset just past the last record it read, whatever the count of
// threads, so that `{ fourier; wc -c; } < data.csv` counts exactly the bytes
// after the samples. Through a pipe, the run reads no more than it needs and
// its read ahead, and succeeds at every count.
#include "recordio/units/record_input.h"
#include "recordio/units/unit.h"
#include "support/intercepted_report.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using test_support::run_options;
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

// FOURIER_THREADS for each run; nullptr: the automatic count (all CPUs).
const char* const thread_counts[] = {"1", "2", nullptr};

std::string label(const char* threads) { return std::string("threads ") + (threads != nullptr ? threads : "all"); }

// Runs `script` in a directory whose data.csv holds the samples and then
// `after`, with the sample file named CONIN$; the program is "$0".
test_support::run_result run_sharing(const std::string& script, const std::string& after, const char* threads) {
    temp_dir d;
    const std::string n = std::to_string(points);
    write_file(d / "setting.ini", "CONIN$\n" + n + "\n" + n + "\n-1\nr.csv\n");
    write_file(d / "data.csv", "t,value\n" + sample_lines(points, 0) + after);
    run_options o;
    o.cwd = d.path();
    o.args = {"-c", script, FOURIER_BINARY};
    if (threads != nullptr) {
        o.set_env = {{"FOURIER_THREADS", threads}};
    } else {
        o.unset_env = {"FOURIER_THREADS"};
    }
    return test_support::run_program("/bin/sh", o);
}

TEST(SharedInput, TheOffsetLeftBehindIsJustPastTheLastSampleAtEveryThreadCount) {
    const std::string tails[] = {
        sample_lines(300000, points), // far more than any read ahead
        "tail without LF",
        "",
    };
    for (const std::string& after : tails) {
        for (const char* threads : thread_counts) {
            SCOPED_TRACE(label(threads) + ", " + std::to_string(after.size()) + " bytes after the samples");
            const test_support::run_result r =
                run_sharing("{ \"$0\"; echo \"status $?\"; wc -c; } < data.csv", after, threads);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "status 0\n" + std::to_string(after.size()) + "\n");
        }
    }
}

TEST(SharedInput, APipeIsReadAsFarAsTheSamplesNeedAndTheRunSucceeds) {
    const std::string after = sample_lines(300000, points);
    for (const char* threads : thread_counts) {
        SCOPED_TRACE(label(threads));
        const test_support::run_result r =
            run_sharing("cat data.csv | { \"$0\"; echo \"status $?\"; wc -c; }", after, threads);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(r.out.starts_with("status 0\n")) << r.out;
        EXPECT_LE(std::stoul(r.out.substr(9)), after.size());
    }
}

// A descriptor that another program made non-blocking (the flag belongs to
// the open file, which a shell shares among the programs of a pipeline): a
// read finds nothing yet (EAGAIN) and waits, as on a blocking descriptor,
// instead of failing with error 39; the end of the file is still the end.
TEST(SharedInput, ANonBlockingDescriptorIsWaitedFor) {
    const test_support::intercept_reports intercept;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    recordio::unit u;
    u.number = 15;
    u.fd = ends[0];
    std::thread writer([w = ends[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(w, "1.5,", 4), 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(w, "2\nlast", 6), 6);
        ::close(w);
    });
    std::string first;
    std::string last;
    const std::int32_t error = test_support::failure_of([&] {
        first = recordio::read_record(u, recordio::read_mode::list_directed);
        last = recordio::read_record(u, recordio::read_mode::list_directed);
        (void)recordio::read_record(u, recordio::read_mode::list_directed);
    });
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(first, "1.5,2");
    EXPECT_EQ(last, "last");
    EXPECT_EQ(error, 24);
}

} // namespace
