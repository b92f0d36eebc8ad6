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
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// ---- a run that ends early leaves the offset at the same place ----

namespace ending {

// Long enough for several windows of the batch read (2^19 lines).
constexpr int many_points = 1 << 19;

// The line of `data` (0 for the header) that holds byte `offset`.
std::size_t line_at_byte(const std::string& data, std::size_t offset) {
    return static_cast<std::size_t>(std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Where line `line` of `data` (0 for the header) starts.
std::size_t start_of_line(const std::string& data, std::size_t line) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < line; ++i) at = data.find('\n', at) + 1;
    return at;
}

// `data` with line `line` (0 for the header) replaced by `text`.
std::string with_line(const std::string& data, std::size_t line, const std::string& text) {
    const std::size_t begin = start_of_line(data, line);
    const std::size_t end = data.find('\n', begin);
    return data.substr(0, begin) + text + data.substr(end);
}

test_support::run_result run_script(const std::string& script, const std::string& data, const char* threads) {
    temp_dir d;
    const std::string n = std::to_string(many_points);
    write_file(d / "setting.ini", "CONIN$\n" + n + "\n" + n + "\n-1\nNUL\n");
    write_file(d / "data.csv", data);
    run_options o;
    o.cwd = d.path();
    o.args = {"-c", script, FOURIER_BINARY};
    o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
    if (threads != nullptr) {
        o.set_env.emplace_back("FOURIER_THREADS", threads);
    } else {
        o.unset_env = {"FOURIER_THREADS"};
    }
    return test_support::run_program("/bin/sh", o);
}

} // namespace ending

// The failing record is the last one read: the offset is just past it, at
// every thread count, wherever the record lies against the first read, the
// windows and their slots (a window holds at most 262,144 records).
TEST(SharedInput, AfterAReportTheOffsetIsJustPastTheRecordOfTheReport) {
    using namespace ending;
    const std::string clean = "t,value\n" + sample_lines(many_points, 0);
    // The first window is the whole lines of the first read of 64 KiB, the
    // second at most one slot per record after it.
    const std::size_t first_block_end = line_at_byte(clean, 64 * 1024);
    const std::size_t slot_edge = first_block_end + 262144;
    struct bad_line {
        std::size_t line;
        std::string text;
        int error;
    };
    const bad_line cases[] = {
        {7, "1.5abc,1", 59},
        {first_block_end - 1, "1e39,0", 64},
        {first_block_end, "1.5abc,1", 59},
        {first_block_end + 1, "\x1a", 24}, // a lone Ctrl-Z is the end of the file
        {slot_edge - 1, "1.0;2.0", 59},
        {slot_edge, "T,1", 64},
        {slot_edge + 1, "1.5abc,1", 59},
        {many_points, "1.5,1e999", 64}, // the last sample line
    };
    for (const bad_line& c : cases) {
        const std::string data = with_line(clean, c.line, c.text) + sample_lines(1000, many_points);
        const std::size_t after = data.size() - start_of_line(data, c.line + 1);
        const std::string text = c.error == 59   ? "list-directed I/O syntax error"
                                 : c.error == 64 ? "input conversion error"
                                                 : "end-of-file during read";
        for (const char* threads : thread_counts) {
            SCOPED_TRACE(label(threads) + ", error " + std::to_string(c.error) + " on line " + std::to_string(c.line));
            const test_support::run_result r =
                run_script("{ \"$0\"; echo \"status $?\"; wc -c; } < data.csv", data, threads);
            EXPECT_EQ(r.err, test_support::severe_line(c.error, text, 15, "CONIN$"));
            EXPECT_EQ(r.out, "status " + std::to_string(c.error) + "\n" + std::to_string(after) + "\n");
        }
    }
}

// An end from outside (SIGTERM, or window-CLOSE with its report) comes at
// any moment of the read; the offset is then just past one of the records,
// never inside one, whatever was read ahead of it. The run owns the
// descriptor's file offset only through `<&3`, so the shell's `wc -c` after
// it sees where the run left it.
TEST(SharedInput, AfterASignalTheOffsetIsJustPastARecord) {
    using namespace ending;
    // Lines padded with blanks, so that the read lasts long enough for the
    // signal to come in the middle of it at every thread count.
    std::string data = "t,value\n";
    const std::string padding(120, ' ');
    for (int k = 0; k < many_points + 1000; ++k)
        data += std::to_string(k) + "e-3," + std::to_string(k % 97) + ".25" + padding + "\n";
    const char* const signals[] = {"TERM", "HUP"};
    const char* const delays[] = {"0.005", "0.02", "0.05"};
    for (const char* sig : signals) {
        for (const char* delay : delays) {
            for (const char* threads : thread_counts) {
                SCOPED_TRACE(label(threads) + ", SIG" + sig + " after " + delay + " s");
                const std::string script = std::string("exec 3< data.csv; \"$0\" <&3 & pid=$!; sleep ") + delay +
                                           "; kill -" + sig + " $pid; wait $pid; echo \"status $?\"; wc -c <&3";
                const test_support::run_result r = run_script(script, data, threads);
                ASSERT_TRUE(r.out.starts_with("status ")) << r.out;
                const std::size_t line_end = r.out.find('\n');
                const std::size_t left = std::stoul(r.out.substr(line_end + 1));
                ASSERT_LE(left, data.size());
                const std::size_t offset = data.size() - left;
                EXPECT_TRUE(offset == 0 || data[offset - 1] == '\n')
                    << "left at byte " << offset << ", inside a record; " << r.out.substr(0, line_end);
            }
        }
    }
}

// A file that ends before the samples do: every byte was read, whatever the
// last record is (the header alone, with or without its LF, or longer than
// a read), and nothing is left for the next program.
TEST(SharedInput, AtTheEndOfTheFileBeforeTheSamplesNothingIsLeft) {
    using namespace ending;
    const std::string files[] = {
        "t,value",
        "t,value\n",
        "t,value\n" + sample_lines(3, 0),
        std::string(100000, 'h'),
        "t,value\n" + sample_lines(3, 0) + "1.5,", // a statement that runs into the end
    };
    for (const std::string& data : files) {
        for (const char* threads : thread_counts) {
            SCOPED_TRACE(label(threads) + ", a file of " + std::to_string(data.size()) + " bytes");
            const test_support::run_result r =
                run_script("{ \"$0\"; echo \"status $?\"; wc -c; } < data.csv", data, threads);
            EXPECT_EQ(r.err, test_support::severe_line(24, "end-of-file during read", 15, "CONIN$"));
            EXPECT_EQ(r.out, "status 24\n0\n");
        }
    }
}
