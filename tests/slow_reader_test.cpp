// The end of a run whose result goes to a slow reader: a FIFO as the result
// file, or CON with standard output a pipe, read 4 KiB every 20 ms while a
// control-C or SIGTERM comes. At every thread count, with the console-event
// thread and without it, the reader gets whole records only (a prefix of the
// undisturbed result that ends on a line end), and the run ends soon after
// the signal although the reader keeps reading slowly.
#include "recordio/units/record_output.h"
#include "recordio/units/unit.h"
#include "recordio/units/unit_table.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "transform/run/run_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using test_support::run_dir;

// Long enough to share its work among threads: about 9 MB of result, far
// more than the slow reader takes before the signal.
constexpr std::int32_t points = transform::threaded_run_min_points;
// The reader's pace: 4 KiB every 20 ms, 200 KiB a second.
constexpr std::size_t read_bytes = 4096;
constexpr auto read_pause = std::chrono::milliseconds(20);
// How long after the signal the run may take to end. The wanted bound is
// about half a second; this one leaves room for a loaded machine.
constexpr auto end_bound = std::chrono::seconds(2);

std::string samples() {
    std::string s = "t,signal\n";
    char line[64];
    for (std::int32_t i = 0; i < points; ++i) {
        std::snprintf(line, sizeof line, "%.9g,%.9g\n", i / 4096.0, (i % 7) * 0.25 - (i % 3) * 0.5);
        s += line;
    }
    return s;
}

std::string settings(const std::string& output) {
    return "'s.csv', " + std::to_string(points) + ", " + std::to_string(points) + ", -1, '" + output + "'\n";
}

enum class sink { fifo_result, standard_output_pipe };

struct reader_case {
    const char* name;
    sink to;
    int signal;
    const char* threads;       // FOURIER_THREADS; nullptr: unset (every usable CPU)
    bool without_event_thread; // no thread may be started: the events are taken by handlers
};

std::string case_name(const testing::TestParamInfo<reader_case>& info) { return info.param.name; }
void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

class SlowReader : public testing::TestWithParam<reader_case> {
protected:
    static void SetUpTestSuite() {
        whole_ = new std::string(test_support::undisturbed_result(samples(), settings("r.csv"), "r.csv"));
    }
    static void TearDownTestSuite() {
        delete whole_;
        whole_ = nullptr;
    }
    static std::string* whole_;
};
std::string* SlowReader::whole_ = nullptr;

TEST_P(SlowReader, GetsWholeRecordsAndTheRunEndsSoonAfterTheSignal) {
    const reader_case& c = GetParam();
    ASSERT_NE(whole_, nullptr);
    run_dir d;
    d.put("s.csv", samples());
    const std::string fifo = c.to == sink::fifo_result ? "r.csv" : "out.fifo";
    d.put("setting.ini", settings(c.to == sink::fifo_result ? "r.csv" : "CON"));
    ASSERT_EQ(mkfifo(d.path(fifo).c_str(), 0666), 0);

    std::string prefix = "exec ";
    if (c.without_event_thread) {
        if (test_support::under_emulator())
            GTEST_SKIP()
                << "the thread limit that keeps the event thread from starting also stops the emulator's own threads";
        // A process limit of one thread, as an unprivileged user (root is
        // above the limit).
        prefix = "exec prlimit --nproc=1 -- ";
        if (geteuid() == 0) {
            fs::permissions(d.path(""), fs::perms::all);
            fs::permissions(d.path(fifo), fs::perms::all);
            prefix = "exec setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 -- ";
        }
    }
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    if (c.threads != nullptr) {
        o.set_env.emplace_back("FOURIER_THREADS", c.threads);
    } else {
        o.unset_env.emplace_back("FOURIER_THREADS");
    }
    o.args = {"-c", prefix + FOURIER_BINARY};

    // The reader is there first, so that no open of the FIFO waits.
    const int reader = ::open(d.path(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pid =
        test_support::spawn_program("/bin/sh", o, c.to == sink::fifo_result ? fs::path() : d.path(fifo), d.path("err"));

    std::string got;
    std::vector<char> buf(read_bytes);
    const auto read_some = [&] {
        const ssize_t k = ::read(reader, buf.data(), buf.size());
        if (k > 0) got.append(buf.data(), static_cast<std::size_t>(k));
        return k;
    };
    // Slowly, until the result has been flowing for a while: the run is
    // then far ahead of the reader, waiting in its writes.
    const auto give_up = clock_type::now() + std::chrono::seconds(60);
    while (got.empty() && !test_support::program_ended(pid) && clock_type::now() < give_up) {
        read_some();
        std::this_thread::sleep_for(read_pause);
    }
    ASSERT_FALSE(got.empty()) << "the result never came";
    for (const auto flowing = clock_type::now() + std::chrono::milliseconds(700); clock_type::now() < flowing;) {
        read_some();
        std::this_thread::sleep_for(read_pause);
    }
    ASSERT_FALSE(test_support::program_ended(pid)) << "the run did not wait for the reader";
    kill(pid, c.signal);
    const auto signalled = clock_type::now();
    // The reader keeps its pace while the run ends.
    while (!test_support::program_ended(pid) && clock_type::now() < signalled + std::chrono::seconds(60)) {
        read_some();
        std::this_thread::sleep_for(read_pause);
    }
    const auto took = clock_type::now() - signalled;
    // Then it takes what is left in the pipe, up to the end of the file.
    while (read_some() > 0) {}
    ::close(reader);
    int sig = 0;
    const int status = test_support::wait_program(pid, &sig);

    EXPECT_LT(took, end_bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms from the signal to the end";
    if (c.signal == SIGTERM) {
        EXPECT_EQ(sig, SIGTERM);
        EXPECT_EQ(d.get("err"), "");
    } else {
        EXPECT_EQ(status, 130);
        EXPECT_EQ(d.get("err"), "forrtl: error (200): program aborting due to control-C event\n");
    }
    ASSERT_LT(got.size(), whole_->size()) << "the run was not interrupted";
    EXPECT_TRUE(got == whole_->substr(0, got.size())) << "the reader got other bytes than the result's";
    EXPECT_TRUE(got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0)
        << "the reader's " << got.size() << " bytes end inside a record";
}

const reader_case reader_cases[] = {
    {"FifoControlCOneThread", sink::fifo_result, SIGINT, "1", false},
    {"FifoControlCTwoThreads", sink::fifo_result, SIGINT, "2", false},
    {"FifoControlCAllThreads", sink::fifo_result, SIGINT, nullptr, false},
    {"FifoSigtermOneThread", sink::fifo_result, SIGTERM, "1", false},
    {"FifoSigtermTwoThreads", sink::fifo_result, SIGTERM, "2", false},
    {"FifoSigtermAllThreads", sink::fifo_result, SIGTERM, nullptr, false},
    {"PipedConControlCOneThread", sink::standard_output_pipe, SIGINT, "1", false},
    {"PipedConControlCTwoThreads", sink::standard_output_pipe, SIGINT, "2", false},
    {"PipedConControlCAllThreads", sink::standard_output_pipe, SIGINT, nullptr, false},
    {"PipedConSigtermAllThreads", sink::standard_output_pipe, SIGTERM, nullptr, false},
    // No event thread, and no workers either (the same process limit).
    {"FifoControlCWithoutEventThread", sink::fifo_result, SIGINT, "2", true},
    {"FifoSigtermWithoutEventThread", sink::fifo_result, SIGTERM, "2", true},
    {"PipedConControlCWithoutEventThread", sink::standard_output_pipe, SIGINT, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, SlowReader, testing::ValuesIn(reader_cases), case_name);

// In this process: blocks handed to a FIFO in pieces reach its reader as
// they were, records shorter and longer than a piece, after the records the
// unit held.
TEST(Pieces, AFifoGetsEveryBlockAsItWas) {
    test_support::temp_dir dir;
    const std::string path = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    std::string block;
    for (int i = 0; i < 20000; ++i) block += "record " + std::to_string(i) + "\r\n";
    const std::string longer(3 * recordio::stream_piece_bytes + 5, 'x');
    const std::string blocks[] = {block, longer + "\r\n" + block, block + longer + "\r\n", longer + "\r\n"};
    std::string expected = "header\r\n";
    for (const std::string& b : blocks) expected += b;

    std::string got;
    std::thread reader([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(1000);
        for (ssize_t k; (k = ::read(fd, buf.data(), buf.size())) > 0;)
            got.append(buf.data(), static_cast<std::size_t>(k));
        ::close(fd);
    });
    recordio::unit& u = recordio::open_unit(16, path);
    ASSERT_TRUE(u.may_block);
    recordio::write_text_record(u, "header");
    for (const std::string& b : blocks) recordio::write_record_block(u, recordio::output_position(u), b);
    recordio::close_unit(16);
    reader.join();
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

} // namespace
