// Runs of the built program that share their work among threads: the same
// result bytes, standard error and exit status whatever FOURIER_THREADS
// says, and the threads a run starts.
#include "platform/cpu_count.h"
#include "support/process.h"
#include "support/run_dir.h"
#include "support/sample_file.h"
#include "transform/run/run_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::run_dir;

TEST(RunThreads, WhatFourierThreadsAsksFor) {
    struct row {
        const char* value;
        unsigned threads;
    };
    for (const row& r :
         {row{nullptr, 0}, row{"", 0}, row{"1", 1}, row{"2", 2}, row{"8", 8}, row{"08", 8}, row{"1024", 1024},
          row{"1025", 1024}, row{"99999999999999999999999", 1024}, row{"0", 0}, row{"000", 0}, row{"-1", 0},
          row{"+4", 0}, row{" 4", 0}, row{"4 ", 0}, row{"4x", 0}, row{"four", 0}, row{"2.5", 0}})
        EXPECT_EQ(transform::requested_threads(r.value), r.threads) << (r.value ? r.value : "(unset)");
}

// The environment of this process, changed for the lifetime of the object.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~scoped_env() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RunThreads, ShortRunsUseOneThread) {
    const unsigned cpus = platform::usable_cpu_count();
    {
        scoped_env e("FOURIER_THREADS", "8");
        EXPECT_EQ(transform::run_threads(transform::threaded_run_min_points / 2), 1U);
        EXPECT_EQ(transform::run_threads(transform::threaded_run_min_points), 8U);
    }
    {
        scoped_env e("FOURIER_THREADS", nullptr);
        EXPECT_EQ(transform::run_threads(2), 1U);
        EXPECT_EQ(transform::run_threads(transform::threaded_run_min_points), cpus);
    }
    {
        scoped_env e("FOURIER_THREADS", "many");
        EXPECT_EQ(transform::run_threads(std::int32_t{1} << 30), cpus);
    }
}

constexpr std::int32_t points = transform::threaded_run_min_points; // the shortest run that shares

// The thread settings the cases run under; the first is the reference. The
// values that ask for nothing in particular (the automatic count) are tried
// on the forward case only.
struct thread_setting {
    const char* value; // nullptr: unset
    const char* name;
};
const std::vector<thread_setting> counts = {
    {"1", "1"}, {"2", "2"}, {"3", "3"}, {"8", "8"}, {nullptr, "unset"},
};
const std::vector<thread_setting> counts_and_odd_values = {
    {"1", "1"},    {"2", "2"}, {"3", "3"},       {"8", "8"},   {nullptr, "unset"},
    {"", "empty"}, {"0", "0"}, {"many", "many"}, {"-3", "-3"}, {"99999999999", "99999999999"},
};

struct outcome {
    int status;
    std::string err;
    std::optional<std::string> result; // r.csv, when the run left one
};

// A run in `d` with FOURIER_THREADS set to `threads` (nullptr: unset).
test_support::run_options options_in(run_dir& d, const char* threads) {
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    if (threads != nullptr) {
        o.set_env.emplace_back("FOURIER_THREADS", threads);
    } else {
        o.unset_env.emplace_back("FOURIER_THREADS");
    }
    return o;
}

outcome run_with(run_dir& d, const thread_setting& t) {
    if (d.exists("r.csv")) std::filesystem::remove(d.path("r.csv"));
    const test_support::run_options o = options_in(d, t.value);
    const test_support::run_result r = test_support::run_program(FOURIER_BINARY, o);
    EXPECT_EQ(r.signal, 0) << t.name;
    EXPECT_EQ(r.out, "") << t.name;
    outcome out{r.exit_status, r.err, std::nullopt};
    if (d.exists("r.csv")) out.result = d.get("r.csv");
    return out;
}

void expect_same_at_every_thread_count(run_dir& d, const char* what,
                                       const std::vector<thread_setting>& settings = counts) {
    const outcome reference = run_with(d, settings[0]);
    for (std::size_t i = 1; i < settings.size(); ++i) {
        const thread_setting& t = settings[i];
        const outcome o = run_with(d, t);
        EXPECT_EQ(o.status, reference.status) << what << ", FOURIER_THREADS " << t.name;
        EXPECT_EQ(o.err, reference.err) << what << ", FOURIER_THREADS " << t.name;
        EXPECT_EQ(o.result.has_value(), reference.result.has_value()) << what << ", FOURIER_THREADS " << t.name;
        if (o.result && reference.result) {
            EXPECT_TRUE(*o.result == *reference.result) << what << ", FOURIER_THREADS " << t.name;
        }
    }
}

TEST(ThreadedRun, SameBytesAtEveryThreadCount) {
    run_dir d;
    d.put("s.csv", test_support::sample_file(points));

    d.put("setting.ini", "s.csv " + std::to_string(points) + " " + std::to_string(points) + " -1 r.csv\n");
    expect_same_at_every_thread_count(d, "forward", counts_and_odd_values);
    const outcome forward = run_with(d, counts[0]);
    ASSERT_EQ(forward.status, 0) << forward.err;
    ASSERT_TRUE(forward.result);
    EXPECT_EQ(forward.result->size(), 34 + 69 * static_cast<std::size_t>(points));

    // The forward result read back, inverse and with another multiplier.
    d.put("f.csv", *forward.result);
    d.put("setting.ini", "f.csv " + std::to_string(points) + " " + std::to_string(points) + " 1 r.csv\n");
    expect_same_at_every_thread_count(d, "inverse");
    d.put("setting.ini", "f.csv " + std::to_string(points) + " " + std::to_string(points) + " 3 r.csv\n");
    expect_same_at_every_thread_count(d, "mixture");

    // Fewer samples than points: the rest is padding.
    d.put("setting.ini", "s.csv 50001 " + std::to_string(2 * points) + " -1 r.csv\n");
    expect_same_at_every_thread_count(d, "padded");

    // The file ends before point_count lines: error 24 while the workers wait.
    d.put("setting.ini", "s.csv " + std::to_string(points + 1) + " " + std::to_string(2 * points) + " -1 r.csv\n");
    expect_same_at_every_thread_count(d, "end of file");
    const outcome short_file = run_with(d, counts[0]);
    EXPECT_EQ(short_file.status, 24);
    EXPECT_EQ(short_file.err, test_support::severe_line(24, "end-of-file during read", 15, d.abs("s.csv")));
}

// A sample file of several read windows (each a few MiB) whose lines leave
// the short route in the middle, near its end and in its last line, and
// files that fail deep inside: the same bytes, reports and status at every
// thread count.
TEST(ThreadedRun, LinesOffTheShortRouteAndFailuresDeepInALargeFile) {
    constexpr std::int32_t large = 1 << 19;
    const std::string plain = test_support::sample_file(large);
    // The file with `text` in place of the line that starts at about
    // `fraction` of it.
    const auto with_line = [&plain](std::string file, double fraction, const std::string& text) {
        const std::size_t at =
            file.find('\n', static_cast<std::size_t>(static_cast<double>(file.size()) * fraction)) + 1;
        const std::size_t end = file.find('\n', at) + 1;
        file.replace(at, end - at, text);
        return file;
    };
    std::string leaving = plain;
    leaving = with_line(leaving, 0.2, "7\n8\n");       // one value per line: the rest shifts by a record
    leaving = with_line(leaving, 0.45, "2*0.5\n");     // a repeat count
    leaving = with_line(leaving, 0.6, "1,2,\n");       // a trailing comma
    leaving = with_line(leaving, 0.61, ",,\n");        // null values: the line before again
    leaving = with_line(leaving, 0.8, "3, 4 \r\n");    // CR LF
    leaving = with_line(leaving, 0.9999, "5 6 / 9\n"); // a slash, near the end
    const std::string settings = "s.csv " + std::to_string(large) + " " + std::to_string(large) + " -1 r.csv\n";

    run_dir d;
    d.put("setting.ini", settings);
    d.put("s.csv", leaving);
    expect_same_at_every_thread_count(d, "lines off the short route");
    const outcome ok = run_with(d, counts[0]);
    EXPECT_EQ(ok.status, 0) << ok.err;

    d.put("s.csv", with_line(plain, 0.93, "1,2x\n"));
    expect_same_at_every_thread_count(d, "a syntax error deep in the file");
    const outcome syntax = run_with(d, counts[0]);
    EXPECT_EQ(syntax.status, 59);
    EXPECT_FALSE(syntax.result) << "the result file is opened after the samples are read";

    d.put("s.csv", with_line(plain, 0.7, "\x1a\n"));
    expect_same_at_every_thread_count(d, "a Ctrl-Z record: the end of the file");
    EXPECT_EQ(run_with(d, counts[0]).status, 24);

    // The file ends inside its last line, one line short.
    d.put("s.csv", plain.substr(0, plain.size() - 5));
    d.put("setting.ini", "s.csv " + std::to_string(large + 1) + " " + std::to_string(2 * large) + " -1 r.csv\n");
    expect_same_at_every_thread_count(d, "the end of the file before point_count lines");
    EXPECT_EQ(run_with(d, counts[0]).status, 24);
}

// Threads of a running process, from /proc.
long threads_of(int pid) {
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// Whether the process's main thread sleeps reading a pipe.
bool reading_a_pipe(int pid) {
    const std::string wchan = test_support::read_file("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("pipe") != std::string::npos;
}

// A run kept waiting in its read by a sample file that is a pipe with a
// writer that writes nothing: the
// threads it starts (the workers, made before the samples are read, beside
// the thread that waits for console events), and a control-C that ends it
// the same way at every count.
// ThreadSanitizer starts a thread of its own with the first thread of a
// process.
#if defined(__SANITIZE_THREAD__)
constexpr long sanitizer_threads = 1;
#else
constexpr long sanitizer_threads = 0;
#endif

TEST(ThreadedRun, ThreadsStartedAndControlCWhileTheyWait) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the emulator's own threads count among the process's threads in /proc";
    const unsigned cpus = platform::usable_cpu_count();
    struct row {
        const char* value;
        std::int32_t fft_length;
        long workers;
    };
    for (const row& c : {row{"1", points, 0}, row{"2", points, 1}, row{"8", points, 7},
                         row{nullptr, points, static_cast<long>(cpus) - 1}, row{"8", points / 2, 0}}) {
        const std::string label = std::string(c.value ? c.value : "unset") + " at " + std::to_string(c.fft_length);
        run_dir d;
        ASSERT_EQ(mkfifo(d.path("s.csv").c_str(), 0600), 0);
        // This test holds the pipe's write end (without writing), so the run
        // opens the sample file at once and then waits in its read.
        const int writer = ::open(d.path("s.csv").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        d.put("setting.ini", "s.csv 1000 " + std::to_string(c.fft_length) + " -1 r.csv\n");
        const test_support::run_options o = options_in(d, c.value);
        const int pid = test_support::spawn_program(FOURIER_BINARY, o, d.path("out"), d.path("err"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reading_a_pipe(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(reading_a_pipe(pid)) << label;
        // The first worker exists before the read begins; it starts the
        // others meanwhile.
        const long expected = 2 + c.workers + sanitizer_threads;
        EXPECT_EQ(threads_of(pid) > 2 + sanitizer_threads, c.workers > 0) << label;
        while (threads_of(pid) < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(threads_of(pid), expected) << label;
        kill(pid, SIGINT);
        int sig = 0;
        EXPECT_EQ(test_support::wait_program(pid, &sig), 130) << label;
        EXPECT_EQ(sig, 0) << label;
        EXPECT_EQ(d.get("err"), "forrtl: error (200): program aborting due to control-C event\n") << label;
        EXPECT_FALSE(d.exists("r.csv")) << label;
        ::close(writer);
    }
}

} // namespace
