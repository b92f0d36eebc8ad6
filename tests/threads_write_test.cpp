// Runs of the built program whose result file is written by every thread of
// the pool (the lines formatted in blocks beside the writing of the block
// before): the same result bytes, standard output, standard error, exit
// status and files left at every FOURIER_THREADS, for the line limits, the
// kinds of result file (an old longer file, standard output, a FIFO) and the
// writes the system refuses; and the end of the run claimed while a block is
// being written.
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"
#include "transform/run/run_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_dir;
using test_support::severe_line;
using env_list = std::vector<std::pair<std::string, std::string>>;

// The shortest run that shares its work: 2^17 lines, about 9 MB of result,
// several blocks.
constexpr std::int32_t points = transform::threaded_run_min_points;
const std::string forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM\r\n";
constexpr std::size_t line_bytes = 69;

std::string settings_for(const std::string& output, std::int32_t point_count = points, std::int32_t fft_length = points,
                         int direction = -1) {
    return "'s.csv', " + std::to_string(point_count) + ", " + std::to_string(fft_length) + ", " +
           std::to_string(direction) + ", '" + output + "'\n";
}

struct thread_setting {
    const char* value; // nullptr: unset (every usable CPU)
    const char* name;
};
// The first is the reference: one thread, every block made by the main thread.
const thread_setting thread_settings[] = {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"8", "8"}, {nullptr, "all"}};

struct outcome {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
    std::optional<std::string> result; // r.csv, when it is a regular file afterwards
    std::set<std::string> files;       // every name in the directory afterwards
    std::optional<std::string> fifo;   // what a reader of a FIFO r.csv got
};

// One case: what the directory holds before each run, how the program is
// started, its environment, and for a FIFO
// result the bytes after which its reader leaves.
struct write_case {
    std::string name;
    env_list env;
    std::string prefix = "exec ";         // shell words before the program's path
    std::function<void(run_dir&)> before; // prepares r.csv (absent by default)
    bool fifo = false;
    std::size_t reader_leaves_after = std::string::npos;
    bool piped = false; // standard output and error are pipes the test reads
};

bool program_ended_within(int pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test_support::program_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads the FIFO end `fd` (opened non-blocking) until the process has ended
// and the pipe is empty, or until `stop_after` bytes have come.
std::string read_fifo(int fd, int pid, std::size_t stop_after) {
    std::string got;
    std::vector<char> buf(1 << 16);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (bool ended = false;;) {
        const std::size_t want = std::min(buf.size(), stop_after - got.size());
        const ssize_t k = ::read(fd, buf.data(), want);
        if (k > 0) {
            got.append(buf.data(), static_cast<std::size_t>(k));
            if (got.size() >= stop_after) return got;
            continue;
        }
        if (ended || std::chrono::steady_clock::now() > deadline) return got;
        ended = test_support::program_ended(pid);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void spawn_and_wait(run_dir& d, const write_case& c, const test_support::run_options& o, outcome& r);

outcome run_once(run_dir& d, const write_case& c, const thread_setting& t) {
    std::error_code ec;
    fs::remove(d.path("r.csv"), ec);
    if (c.before) c.before(d);
    if (c.fifo) {
        EXPECT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
    }

    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env = c.env;
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    if (t.value != nullptr) {
        o.set_env.emplace_back("FOURIER_THREADS", t.value);
    } else {
        o.unset_env.emplace_back("FOURIER_THREADS");
    }
    o.args = {"-c", c.prefix + FOURIER_BINARY};

    outcome r;
    if (c.piped) {
        const test_support::run_result p = test_support::run_program("/bin/sh", o);
        r.status = p.exit_status;
        r.signal = p.signal;
        r.out = p.out;
        r.err = p.err;
    } else {
        spawn_and_wait(d, c, o, r);
    }
    if (fs::is_regular_file(d.path("r.csv"))) r.result = d.get("r.csv");
    for (const auto& e : fs::directory_iterator(d.path(""))) r.files.insert(e.path().filename().string());
    return r;
}

void spawn_and_wait(run_dir& d, const write_case& c, const test_support::run_options& o, outcome& r) {
    // The reader is there before the program opens the FIFO, so its open
    // does not wait.
    const int reader = c.fifo ? ::open(d.path("r.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const int pid = test_support::spawn_program("/bin/sh", o, d.path("out"), d.path("err"));
    if (c.fifo) {
        r.fifo = read_fifo(reader, pid, c.reader_leaves_after);
        ::close(reader);
    }
    if (!program_ended_within(pid, std::chrono::seconds(120))) {
        ADD_FAILURE() << c.name << ": the run hangs";
        kill(pid, SIGKILL);
    }
    r.status = test_support::wait_program(pid, &r.signal);
    r.out = read_file(d.path("out"));
    r.err = read_file(d.path("err"));
    fs::remove(d.path("out"));
    fs::remove(d.path("err"));
}

// Runs the case at every thread setting and expects what the one-thread run
// gives; returns that.
outcome same_at_every_thread_count(run_dir& d, const write_case& c) {
    outcome reference = run_once(d, c, thread_settings[0]);
    for (std::size_t i = 1; i < std::size(thread_settings); ++i) {
        const thread_setting& t = thread_settings[i];
        const std::string label = c.name + ", FOURIER_THREADS " + t.name;
        const outcome o = run_once(d, c, t);
        EXPECT_EQ(o.status, reference.status) << label;
        EXPECT_EQ(o.signal, reference.signal) << label;
        EXPECT_EQ(o.err, reference.err) << label;
        EXPECT_TRUE(o.out == reference.out) << label << ": standard output differs";
        EXPECT_EQ(o.result.has_value(), reference.result.has_value()) << label;
        if (o.result && reference.result) {
            EXPECT_TRUE(*o.result == *reference.result) << label << ": r.csv differs";
        }
        EXPECT_EQ(o.files, reference.files) << label;
        EXPECT_TRUE(o.fifo == reference.fifo) << label << ": the FIFO's reader got other bytes";
    }
    return reference;
}

// The directory of a run: the samples, the settings, and the undisturbed
// result of one thread.
class SharedWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whole_ = new std::string(
            test_support::undisturbed_result(test_support::sample_file(points), settings_for("r.csv"), "r.csv"));
    }
    static void TearDownTestSuite() {
        delete whole_;
        whole_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(whole_, nullptr);
        ASSERT_EQ(whole().size(), forward_header.size() + line_bytes * points);
        d.put("s.csv", test_support::sample_file(points));
        d.put("setting.ini", settings_for("r.csv"));
    }
    static const std::string& whole() { return *whole_; }

    run_dir d;

private:
    static std::string* whole_;
};
std::string* SharedWrite::whole_ = nullptr;

void put_old_result(run_dir& d, std::size_t bytes) { d.put("r.csv", std::string(bytes, 'o') + "\r\n"); }

TEST_F(SharedWrite, LineLimitsAndTheKindsOfRun) {
    // Below 67 a line is several records, built as the general statement
    // builds them; from 67 on one record. FORT_FMT_RECL=1 puts every item in
    // a record of its own.
    for (const char* limit : {"40", "66", "67", "68", "1"}) {
        write_case c{.name = std::string("FORT_FMT_RECL=") + limit, .env = {{"FORT_FMT_RECL", limit}}};
        const outcome r = same_at_every_thread_count(d, c);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.result);
        if (std::stoi(limit) >= 67) {
            EXPECT_TRUE(*r.result == whole()) << c.name;
        }
    }
    // Inverse and a mixture of the forward result, and padding (fewer
    // samples than points): the lines of the other header and of zeros.
    d.put("f.csv", whole());
    for (const auto& [name, settings] : std::vector<std::pair<std::string, std::string>>{
             {"inverse", "'f.csv', " + std::to_string(points) + ", " + std::to_string(points) + ", 1, 'r.csv'\n"},
             {"mixture", "'f.csv', " + std::to_string(points) + ", " + std::to_string(points) + ", 7, 'r.csv'\n"},
             {"padded", settings_for("r.csv", 40001, 2 * points)}}) {
        d.put("setting.ini", settings);
        const outcome r = same_at_every_thread_count(d, {.name = name});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.result) << name;
        EXPECT_EQ(r.result->size(), forward_header.size() + line_bytes * (name == "padded" ? 2 * points : points));
    }
}

TEST_F(SharedWrite, OldLongerFileStandardOutputAndFifos) {
    {
        // Cut off at the first records: nothing of the old content is left.
        const write_case c{.name = "an old longer result",
                           .before = [](run_dir& dir) { put_old_result(dir, 12'000'000); }};
        const outcome r = same_at_every_thread_count(d, c);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.result);
        EXPECT_TRUE(*r.result == whole());
    }
    {
        // Standard output, a pipe (the test reads it) or a regular file that
        // the shell opened; the program never cuts it off.
        d.put("setting.ini", settings_for("CON"));
        const outcome piped = same_at_every_thread_count(d, {.name = "CON, a pipe", .piped = true});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == whole());
        EXPECT_FALSE(piped.result);
        const write_case c{.name = "CON, a file", .prefix = "exec >o.txt; exec "};
        same_at_every_thread_count(d, c);
        EXPECT_TRUE(d.get("o.txt") == whole());
        d.put("setting.ini", settings_for("r.csv"));
    }
    {
        // A FIFO: every record reaches the reader; a reader that leaves
        // (within the second block) is error 38 with the system's line.
        const write_case c{.name = "a FIFO", .fifo = true};
        const outcome r = same_at_every_thread_count(d, c);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.fifo == whole());
        const write_case leaves{.name = "a FIFO whose reader leaves", .fifo = true, .reader_leaves_after = 3'000'000};
        const outcome left = same_at_every_thread_count(d, leaves);
        EXPECT_EQ(left.status, 38);
        EXPECT_EQ(left.err, "forrtl: Broken pipe\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
        EXPECT_TRUE(left.fifo == whole().substr(0, 3'000'000));
    }
}

TEST_F(SharedWrite, RefusedWritesLeaveTheSameWholeLines) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the file-size limit's SIGXFSZ reaches the emulator, which ends, instead of the program";
    {
        d.put("setting.ini", settings_for("/dev/full"));
        const outcome r = same_at_every_thread_count(d, {.name = "/dev/full"});
        EXPECT_EQ(r.status, 38);
        EXPECT_EQ(r.err, "forrtl: No space left on device\n" + severe_line(38, "error during write", 16, "/dev/full"));
        d.put("setting.ini", settings_for("r.csv"));
    }
    // A file-size limit inside the header, exactly after a line, inside a
    // line, and inside a later block: the file is the longest run of whole
    // lines within the limit, and nothing of an old longer file is left.
    const std::size_t after_line = forward_header.size() + line_bytes * 5000;
    for (const std::size_t limit : {std::size_t{10}, after_line, after_line + 30, std::size_t{6'000'001}}) {
        const write_case c{.name = "a file-size limit of " + std::to_string(limit),
                           .prefix = "exec prlimit --fsize=" + std::to_string(limit) + " -- ",
                           .before = [](run_dir& dir) { put_old_result(dir, 12'000'000); },
                           .piped = true}; // a file as standard error would be limited too
        const outcome r = same_at_every_thread_count(d, c);
        EXPECT_EQ(r.status, 38);
        EXPECT_EQ(r.err, "forrtl: File too large\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
        ASSERT_TRUE(r.result);
        EXPECT_TRUE(*r.result == test_support::lines_within(whole(), limit))
            << c.name << ": " << r.result->size() << " bytes";
    }
    // A result file that may only be read: held by another run (the lock
    // refused as taken), or without write permission for the user. Error
    // 47 at the header, the file unchanged.
    const std::string old = "an old result\r\n";
    const std::string refusing = std::string(TEST_DRIVER_DIR) + "/lock_refusing_exec " + std::to_string(EAGAIN);
    std::string unprivileged = "exec ";
    if (geteuid() == 0) {
        fs::permissions(d.path(""), fs::perms::all);
        unprivileged = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    for (const write_case& c :
         {write_case{.name = "held by another run",
         .prefix = "exec " + refusing + " ",
         .before = [&](run_dir& dir) { dir.put("r.csv", old); }},
          write_case{.name = "without write permission", .prefix = unprivileged, .before = [&](run_dir& dir) {
                         dir.put("r.csv", old);
                         fs::permissions(dir.path("r.csv"),
                                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                     }}}) {
        const outcome r = same_at_every_thread_count(d, c);
        EXPECT_EQ(r.status, 47) << c.name;
        EXPECT_EQ(r.err, severe_line(47, "write to READONLY file", 16, d.abs("r.csv"))) << c.name;
        EXPECT_EQ(r.result, old) << c.name;
    }
}

} // namespace
