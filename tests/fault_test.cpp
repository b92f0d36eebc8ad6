// Whole runs of the built program while something fails underneath it: a full
// disk, a file-size limit, a read the system refuses, a file the user may not
// read, console events at random moments, and several runs racing for one
// result file; and a hostile environment: closed standard streams, FIFOs as
// report and unit files, SIGTERM, no room for the event thread, events racing
// the main thread, a record as long as the memory. Each case checks the exact
// report, the exit status and what the files hold afterwards.
//
// The races are pinned with fourier_with_test_hooks, the program built from
// the same sources with pause points (src/platform/test_pause.h).
#include "support/pause_points.h"
#include "support/proc_status.h"
#include "support/process.h"
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::pause_points;
using test_support::read_file;
using test_support::run_dir;
using test_support::severe_line;
using env_list = std::vector<std::pair<std::string, std::string>>;

const std::string hooked_binary = FOURIER_WITH_TEST_HOOKS;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer build runs several times slower; the signal test uses a
// smaller run there so that the whole program stays within minutes.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif

const std::string forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM\r\n";

// A forward sample file of n lines: x = 0, 1, 2, ... and values with two
// decimals that vary from line to line, scaled by `scale`.
std::string samples(int n, int scale = 1) {
    std::string s = "t,signal\n";
    s.reserve(static_cast<std::size_t>(n) * 16 + 16);
    char buf[32];
    for (int i = 0; i < n; ++i) {
        const long long whole = (static_cast<long long>(i) * 7919 % 2001 - 1000) * scale;
        const int cents = i * 31 % 100;
        char* p = std::to_chars(buf, buf + sizeof buf, i).ptr;
        *p++ = ',';
        if (whole < 0) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, whole < 0 ? -whole : whole).ptr;
        *p++ = '.';
        *p++ = static_cast<char>('0' + cents / 10);
        *p++ = static_cast<char>('0' + cents % 10);
        *p++ = '\n';
        s.append(buf, p);
    }
    return s;
}

std::string settings(int n, const std::string& output) {
    return "'s.csv', " + std::to_string(n) + ", " + std::to_string(n) + ", -1, '" + output + "'\n";
}

// The result of an undisturbed run over the same samples.
std::string reference_result(int n, int scale = 1) {
    run_dir d;
    d.put("setting.ini", settings(n, "r.csv"));
    d.put("s.csv", samples(n, scale));
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return d.get("r.csv");
}

// Equal bytes; on a difference, the sizes and the first offset that differs
// rather than two files of megabytes.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    const auto at =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at offset " << at;
}

// True when `file` is `whole` cut after one of its line ends (or empty).
bool whole_lines_of(const std::string& file, const std::string& whole) {
    if (file.size() > whole.size() || whole.compare(0, file.size(), file) != 0) return false;
    return file.empty() || (file.size() >= 2 && file.compare(file.size() - 2, 2, "\r\n") == 0);
}

// The longest prefix of `whole` that ends on a line end within `limit` bytes.
std::string lines_within(const std::string& whole, std::size_t limit) {
    if (limit >= whole.size()) return whole;
    const auto lf = whole.rfind('\n', limit - 1);
    return lf == std::string::npos || limit == 0 ? std::string() : whole.substr(0, lf + 1);
}

// Runs `program` (fourier) in `d` through /bin/sh as `prefix` followed by
// the program's path: shell commands that set limits, signal dispositions or
// redirections in the process that then becomes the program.
test_support::run_options shell_options(const run_dir& d, const std::string& prefix, const env_list& env,
                                        const std::string& program) {
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env = env;
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    o.args = {"-c", prefix + program};
    return o;
}

test_support::run_result run_with(const run_dir& d, const std::string& prefix, const env_list& env = {},
                                  const std::string& program = FOURIER_BINARY) {
    return test_support::run_program("/bin/sh", shell_options(d, prefix, env, program));
}

struct ending {
    int status;
    int signal;
};

// A run started without waiting for it. One that a failed assertion leaves
// behind is killed when this goes away.
class running {
public:
    explicit running(int pid) : pid_(pid) {}
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    ~running() {
        if (pid_ == 0) return;
        kill(pid_, SIGKILL);
        int sig = 0;
        test_support::wait_program(pid_, &sig);
    }

    int pid() const { return pid_; }

    // Waits for the end of the process; one that hangs is killed after
    // `seconds` and counts as a failure.
    ending wait(double seconds = 120) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!test_support::program_ended(pid_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!test_support::program_ended(pid_)) {
            ADD_FAILURE() << "the run hangs";
            kill(pid_, SIGKILL);
        }
        int sig = 0;
        const int status = test_support::wait_program(pid_, &sig);
        pid_ = 0;
        return {status, sig};
    }

private:
    int pid_;
};

// As run_with, without waiting; the process becomes the program.
int spawn_with_pid(const run_dir& d, const std::string& prefix, const env_list& env = {},
                   const std::string& program = FOURIER_BINARY) {
    return test_support::spawn_program("/bin/sh", shell_options(d, prefix, env, program), d.path("out"), d.path("err"));
}

// --- Writes the system refuses ---------------------------------------------

TEST(Faults, FullDeviceAsResultFileIsError38WithTheSystemLine) {
    run_dir d;
    d.put("setting.ini", settings(4096, "/dev/full"));
    d.put("s.csv", samples(4096));
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 38);
    EXPECT_EQ(r.err, "forrtl: No space left on device\n" + severe_line(38, "error during write", 16, "/dev/full"));
    EXPECT_EQ(r.out, "");
}

// At a file-size limit the write fails with EFBIG (SIGXFSZ ignored, whether
// the parent left it so or the program does it itself); the result file then
// holds exactly the whole lines that fitted, and not a byte of a cut line.
TEST(Faults, FileSizeLimitIsError38AndKeepsOnlyTheWholeLinesThatFitted) {
    constexpr int n = 4096;
    const std::string whole = reference_result(n);
    ASSERT_EQ(whole.size(), forward_header.size() + 69U * n);
    struct limit_case {
        const char* name;
        std::size_t limit;
        bool parent_ignores;
    };
    const std::size_t at_line_end = forward_header.size() + 69 * 100;
    const limit_case cases[] = {
        {"inside the header", 10, true},
        {"exactly after a line", at_line_end, true},
        {"in the middle of a line", at_line_end + 30, true},
        {"beyond the first flush", 150000, true},
        {"SIGXFSZ at its default in the parent", at_line_end + 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        d.put("r.csv", std::string(200000, 'o')); // an old, longer result
        const std::string limit = "exec prlimit --fsize=" + std::to_string(c.limit) + " -- ";
        const auto r = run_with(d, (c.parent_ignores ? "trap '' XFSZ; " : "") + limit);
        EXPECT_EQ(r.exit_status, 38);
        EXPECT_EQ(r.err, "forrtl: File too large\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
        EXPECT_TRUE(same_bytes(d.get("r.csv"), lines_within(whole, c.limit)));
    }
}

// --- Reads the system refuses, files the user may not read -----------------

TEST(Faults, ReadRefusedBySystemIsError39WithTheSystemLine) {
    run_dir d;
    d.put("setting.ini", "'/proc/self/mem', 4, 4, -1, 'r.csv'\n");
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 39);
    EXPECT_EQ(r.err, "forrtl: Input/output error\n" + severe_line(39, "error during read", 15, "/proc/self/mem"));
    EXPECT_FALSE(d.exists("r.csv"));
}

TEST(Faults, UnreadableSampleFileIsError9ForAnUnprivilegedUser) {
    run_dir d;
    d.put("setting.ini", settings(4, "r.csv"));
    d.put("s.csv", samples(4));
    d.put("r.csv", "an old result\r\n");
    fs::permissions(d.path("s.csv"), fs::perms::none);
    const auto r = d.run({}, false, /*unprivileged=*/true); // no file may change
    EXPECT_EQ(r.exit_status, 9);
    EXPECT_EQ(r.err, severe_line(9, "permission to access file denied", 15, d.abs("s.csv")));
}

// A file system without open-file-description locks refuses them with an
// error of its own; such files must still be read and written as usual. Only
// a lock held by another process (EAGAIN) makes the result file read-only.
TEST(Faults, FilesWhoseLocksAreNotSupportedStillOpen) {
    const std::string whole = reference_result(8);
    struct lock_case {
        int refusal;
        int status;
    };
    for (const lock_case c : {lock_case{ENOLCK, 0}, lock_case{EINVAL, 0}, lock_case{EAGAIN, 47}}) {
        SCOPED_TRACE(std::strerror(c.refusal));
        run_dir d;
        d.put("setting.ini", settings(8, "r.csv"));
        d.put("s.csv", samples(8));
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

// --- Console events at random moments --------------------------------------

struct event_case {
    int signal;
    const char* name;
    int status; // -1: the process is killed by the signal, with no report
};

// Whether the main thread of `pid` has the console signals blocked: from then
// on an event reaches the program's report instead of the default action.
bool console_signals_blocked(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        const auto bit = [](int sig) { return 1ULL << (sig - 1); };
        return (mask & bit(SIGINT)) != 0 && (mask & bit(SIGQUIT)) != 0 && (mask & bit(SIGHUP)) != 0 &&
               (mask & bit(SIGTERM)) != 0;
    }
    return false;
}

// A round of runs started together in directories of their own, each over a
// copy of the same sample file, run k with FOURIER_THREADS threads[k] (an
// empty text: unset, every usable CPU).
struct round_of_runs {
    using clock = std::chrono::steady_clock;
    struct one {
        std::unique_ptr<run_dir> dir;
        int pid = 0;
        clock::time_point started;
        int status = -1;
        int signal = 0;
        double seconds = 0; // from the start to the end of the process
        double opened = -1; // from the start until r.csv was there (await_ends)
    };
    std::vector<one> runs;

    round_of_runs(const std::vector<std::string>& threads, int n, const fs::path& sample_file) {
        for (std::size_t k = 0; k < threads.size(); ++k) {
            auto dir = std::make_unique<run_dir>();
            dir->put("setting.ini", settings(n, "r.csv"));
            fs::copy_file(sample_file, dir->path("s.csv"));
            runs.push_back({std::move(dir)});
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            one& r = runs[k];
            test_support::run_options o;
            o.cwd = r.dir->path("");
            o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
            if (threads[k].empty()) {
                o.unset_env.emplace_back("FOURIER_THREADS");
            } else {
                o.set_env.emplace_back("FOURIER_THREADS", threads[k]);
            }
            r.started = clock::now();
            r.pid = test_support::spawn_program(FOURIER_BINARY, o, r.dir->path("out"), r.dir->path("err"));
        }
    }

    // Waits until every run has its console signals blocked.
    void await_start_up() const {
        for (const auto& r : runs) {
            const auto deadline = clock::now() + std::chrono::seconds(10);
            while (!console_signals_blocked(r.pid) && clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Waits for every run, noting when each ended and when its result file
    // appeared (to the millisecond).
    void await_ends() {
        while (reap() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Waits until `when`, noting meanwhile the runs that end, so that an
    // end is timed when it happens and not when the waiting is over.
    void sleep_until(clock::time_point when) {
        while (clock::now() < when && reap() > 0)
            std::this_thread::sleep_for(std::min<clock::duration>(when - clock::now(), std::chrono::microseconds(500)));
        std::this_thread::sleep_until(when);
    }

    // One look at every run still going: notes when its result file
    // appeared and, when it has ended, its end. Returns the runs left.
    std::size_t reap() {
        std::size_t left = 0;
        for (auto& r : runs) {
            if (r.pid == 0) continue;
            if (r.opened < 0 && r.dir->exists("r.csv"))
                r.opened = std::chrono::duration<double>(clock::now() - r.started).count();
            int raw = 0;
            if (waitpid(r.pid, &raw, WNOHANG) != r.pid) {
                ++left;
                continue;
            }
            r.seconds = std::chrono::duration<double>(clock::now() - r.started).count();
            r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
            r.pid = 0;
        }
        return left;
    }
};

// A 2^20-point forward run (2^17 under the sanitizers, still long enough to
// share its work), 20 times for each event, the event sent at a moment drawn
// uniformly from the length of an undisturbed run, or, in every other round,
// from the time it writes its result file. Runs go four at a time, each at
// its own thread count (1: the lines written one by one; 2, 3 and every CPU:
// in blocks formatted by the pool), beside a fifth at every CPU that gets no
// event: its length, taken under the same load, scales the moments of the
// next round (the median of the last three), so that the moments follow a
// machine whose load changes while the test runs (other tests ending beside
// it). SIGTERM is no console event: it ends the run the same way but with no
// report, and the process then dies of it.
TEST(Faults, ConsoleEventsAtRandomMomentsLeaveOnlyWholeLinesOfTheResult) {
    const int n = sanitized ? 1 << 17 : 1 << 20;
    constexpr int repeats = 20;
    const std::vector<std::string> threads = {"1", "2", "3", ""};
    const int at_once = static_cast<int>(threads.size());
    run_dir source;
    source.put("s.csv", samples(n));
    const std::string input = source.get("s.csv");

    std::string whole;
    std::vector<std::vector<double>> lengths(threads.size()), opened(threads.size());
    for (int round = 0; round < 2; ++round) {
        round_of_runs undisturbed(threads, n, source.path("s.csv"));
        undisturbed.await_ends();
        for (std::size_t k = 0; k < threads.size(); ++k) {
            auto& r = undisturbed.runs[k];
            ASSERT_EQ(r.status, 0) << read_file(r.dir->path("err"));
            if (whole.empty()) whole = r.dir->get("r.csv");
            ASSERT_TRUE(same_bytes(r.dir->get("r.csv"), whole)) << "FOURIER_THREADS " << threads[k];
            lengths[k].push_back(r.seconds);
            opened[k].push_back(r.opened);
        }
    }
    ASSERT_EQ(whole.size(), forward_header.size() + 69U * n);
    // Over the whole run, and over the time of the result file, for the
    // load of the first rounds; `recent` holds the companions' lengths, the
    // newest last, against the first rounds' length at every CPU.
    std::vector<double> length(threads.size()), open(threads.size());
    for (std::size_t k = 0; k < threads.size(); ++k) {
        length[k] = *std::max_element(lengths[k].begin(), lengths[k].end());
        open[k] = std::clamp(*std::min_element(opened[k].begin(), opened[k].end()), 0.0, length[k]);
    }
    const double first_length = length.back();
    std::vector<double> recent{first_length};
    const auto load_scale = [&recent, first_length] {
        std::vector<double> sorted = recent;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2] / first_length;
    };
    std::vector<std::string> with_companion = threads;
    with_companion.emplace_back("");

    const event_case events[] = {{SIGINT, "control-C", 130},
                                 {SIGQUIT, "control-BREAK", 1},
                                 {SIGHUP, "window-CLOSE", 2},
                                 {SIGTERM, "SIGTERM", -1}};
    std::mt19937 random(std::random_device{}());
    int while_writing = 0;
    std::vector<int> while_writing_at(threads.size());
    for (const auto& e : events) {
        SCOPED_TRACE(e.name);
        int interrupted = 0;
        for (int round = 0; round < repeats / at_once; ++round) {
            const double scale = load_scale();
            round_of_runs events_round(with_companion, n, source.path("s.csv"));
            events_round.await_start_up();
            // Each run gets its event at its own moment after its own start;
            // the companion, last, gets none.
            std::vector<std::pair<round_of_runs::clock::time_point, std::size_t>> schedule;
            for (std::size_t k = 0; k < threads.size(); ++k) {
                const auto& r = events_round.runs[k];
                std::uniform_real_distribution<double> moment(round % 2 == 0 ? 0.0 : open[k] * scale,
                                                              length[k] * scale);
                schedule.emplace_back(r.started + std::chrono::duration_cast<round_of_runs::clock::duration>(
                                                      std::chrono::duration<double>(moment(random))),
                                      k);
            }
            std::sort(schedule.begin(), schedule.end());
            for (const auto& [when, k] : schedule) {
                events_round.sleep_until(when);
                // A run not yet reaped keeps its process id, ended or not.
                if (const int pid = events_round.runs[k].pid; pid != 0) kill(pid, e.signal);
            }
            events_round.await_ends();
            const auto& companion = events_round.runs.back();
            ASSERT_EQ(companion.status, 0) << read_file(companion.dir->path("err"));
            EXPECT_TRUE(same_bytes(companion.dir->get("r.csv"), whole));
            recent.push_back(companion.seconds);
            if (recent.size() > 3) recent.erase(recent.begin());
            for (std::size_t k = 0; k < threads.size(); ++k) {
                auto& r = events_round.runs[k];
                SCOPED_TRACE("FOURIER_THREADS " + (threads[k].empty() ? std::string("unset") : threads[k]));
                const std::string err = read_file(r.dir->path("err"));
                EXPECT_EQ(read_file(r.dir->path("out")), "");
                EXPECT_TRUE(same_bytes(r.dir->get("s.csv"), input)) << "the sample file was changed";
                if (r.status == 0) { // the event came after the end
                    EXPECT_EQ(err, "");
                    EXPECT_TRUE(same_bytes(r.dir->get("r.csv"), whole));
                    continue;
                }
                ++interrupted;
                EXPECT_EQ(r.status, e.status);
                if (e.status < 0) {
                    EXPECT_EQ(r.signal, e.signal);
                    EXPECT_EQ(err, "");
                } else {
                    EXPECT_EQ(r.signal, 0) << "ended by a signal";
                    EXPECT_EQ(err, "forrtl: error (200): program aborting due to " + std::string(e.name) + " event\n");
                }
                if (!r.dir->exists("r.csv")) continue; // before the result file was opened
                const std::string part = r.dir->get("r.csv");
                EXPECT_TRUE(whole_lines_of(part, whole))
                    << "a result of " << part.size() << " bytes is not whole lines of the undisturbed result";
                if (part.size() >= forward_header.size() && part.size() < whole.size()) {
                    ++while_writing;
                    ++while_writing_at[k];
                }
            }
        }
        // The moments span a typical run, so that on a busy machine some runs
        // still end first; most must not. ThreadSanitizer runs a signal's
        // handler only when the thread next calls into the C library, which a
        // transform does not do for a long while, so there the count says
        // nothing (each outcome is still checked above).
        if (!thread_sanitized) {
            EXPECT_GE(interrupted, repeats / 4) << "too few events arrived during the run";
        }
    }
    // Over 80 runs some events fall into the writing of the result file.
    if (!thread_sanitized) {
        EXPECT_GT(while_writing, 0) << "no event arrived while the result file was being written";
    }
    RecordProperty("interrupted while writing", while_writing);
    for (std::size_t k = 0; k < threads.size(); ++k)
        RecordProperty("interrupted while writing, FOURIER_THREADS " + (threads[k].empty() ? "unset" : threads[k]),
                       while_writing_at[k]);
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
        inputs.push_back(samples(n, k + 1));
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
            dirs[k]->put("setting.ini", settings(n, result));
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

// --- Closed standard streams -------------------------------------------------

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
        std::string input = samples(n);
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
    d.put("setting.ini", settings(64, "r.csv"));
    d.put("s.csv", samples(64));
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

// --- Report files and catalogs that would block ----------------------------

// FORT0 or FOR_DIAGNOSTIC_LOG_FILE naming a FIFO that nobody reads: the file
// cannot be opened at once, so it is skipped and the report goes to the
// standard error stream as usual; the run ends as it would have.
TEST(Faults, ReportFilesThatAreFifosWithoutReaderAreSkipped) {
    for (const char* variable : {"FORT0", "FOR_DIAGNOSTIC_LOG_FILE"}) {
        SCOPED_TRACE(variable);
        run_dir d;
        ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0644), 0);
        test_support::run_options o;
        o.cwd = d.path("");
        o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}, {variable, d.abs("fifo")}};
        o.timeout_seconds = 30;
        const auto r = test_support::run_program(FOURIER_BINARY, o);
        EXPECT_EQ(r.exit_status, 24);
        EXPECT_EQ(r.err, severe_line(24, "end-of-file during read", 14, d.abs("setting.ini")));
    }
}

// A FIFO that is read is a report file like any other: the report goes
// through it whole, also when the pipe holds less than the report and the
// reader is slow (the writes wait; they are not given up).
TEST(Faults, ReportFileFifoWithASlowReaderGetsTheWholeReport) {
    run_dir d;
    ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0644), 0);
    const int reader = ::open(d.path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
    test_support::run_options o;
    o.set_env = {{"FOR_DIAGNOSTIC_LOG_FILE", d.abs("fifo")}};
    o.args = {"deep", "300", "24", "14", "/s.ini"}; // a report as large as the buffer
    running run(test_support::spawn_program(std::string(TEST_DRIVER_DIR) + "/report_driver", o, "", d.path("err")));
    const int pid = run.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the pipe fills meanwhile
    std::string got;
    char buf[1024];
    for (bool ended = false;;) {
        const ssize_t k = ::read(reader, buf, sizeof buf);
        if (k > 0) {
            got.append(buf, static_cast<std::size_t>(k));
            continue;
        }
        if (ended) break;
        ended = test_support::program_ended(pid); // then one more pass drains the pipe
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(reader);
    EXPECT_EQ(run.wait().status, 24);
    const std::string err = read_file(d.path("err"));
    EXPECT_GT(err.size(), 16000U);
    EXPECT_TRUE(same_bytes(got, err));
}

// A catalog that is no regular file (a FIFO, whose open would wait for a
// writer) is no catalog: the built-in texts apply.
TEST(Faults, MessageCatalogIsReadOnlyFromARegularFile) {
    run_dir d;
    fs::create_directories(d.path("bin"));
    fs::create_directories(d.path("share/fourier/locale/xx"));
    fs::copy_file(FOURIER_BINARY, d.path("bin/fourier"));
    ASSERT_EQ(mkfifo(d.path("share/fourier/locale/xx/messages.txt").c_str(), 0644), 0);
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}, {"LANG", "xx"}};
    o.unset_env = {"LC_ALL", "LC_MESSAGES"};
    o.timeout_seconds = 30;
    const auto r = test_support::run_program(d.path("bin/fourier").string(), o);
    EXPECT_EQ(r.exit_status, 24);
    EXPECT_EQ(r.err, severe_line(24, "end-of-file during read", 14, d.abs("setting.ini")));
}

// --- FIFOs as unit files -------------------------------------------------------

// Opens the FIFO `path` for writing once a reader has it open (the process
// `pid`, which opens it at its first read); -1 when that process ends first
// or does not open it within a minute.
int open_fifo_writer(const fs::path& path, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || test_support::program_ended(pid) || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0) return; // the reader went away; the test's expectations show it
        done += static_cast<std::size_t>(k);
    }
}

// Reads the FIFO end `fd` (opened non-blocking) until the process `pid` has
// ended and the pipe is empty, or until `stop_after` bytes have come (or two
// minutes have passed).
std::string read_fifo(int fd, int pid, std::size_t stop_after = std::string::npos) {
    std::string got;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (bool ended = false;;) {
        const std::size_t want = std::min(sizeof buf, stop_after - got.size());
        const ssize_t k = ::read(fd, buf, want);
        if (k > 0) {
            got.append(buf, static_cast<std::size_t>(k));
            if (got.size() >= stop_after) return got;
            continue;
        }
        if (ended || std::chrono::steady_clock::now() > deadline) return got;
        ended = test_support::program_ended(pid);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The settings and the samples through FIFOs: each is read until its writer
// closes it, and then the usual end-of-file rules apply. The program holds no
// write end of its own, so it sees that end.
TEST(Faults, FifoSettingsAndSampleFilesEndWhenTheirWriterCloses) {
    constexpr int n = 1 << 14;
    const std::string whole = reference_result(n);
    const std::string all = samples(n);
    struct fifo_case {
        const char* name;
        bool settings_fifo;
        std::string sample_bytes;
        int status;
    };
    const fifo_case cases[] = {
        {"all samples", false, all, 0},
        {"the writer closes before the last sample", false, all.substr(0, all.find('\n', all.size() / 2) + 1), 24},
        {"nothing but the header", false, "t,signal\n", 24},
        {"the settings through a FIFO too", true, all, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_dir d;
        ASSERT_EQ(mkfifo(d.path("s.csv").c_str(), 0644), 0);
        if (c.settings_fifo)
            ASSERT_EQ(mkfifo(d.path("setting.ini").c_str(), 0644), 0);
        else
            d.put("setting.ini", settings(n, "r.csv"));
        running run(spawn_with_pid(d, "exec "));
        const int pid = run.pid();
        if (c.settings_fifo) {
            const int fd = open_fifo_writer(d.path("setting.ini"), pid);
            ASSERT_GE(fd, 0);
            write_all(fd, settings(n, "r.csv"));
            ::close(fd);
        }
        const int fd = open_fifo_writer(d.path("s.csv"), pid);
        ASSERT_GE(fd, 0);
        write_all(fd, c.sample_bytes);
        ::close(fd);
        const ending e = run.wait();
        EXPECT_EQ(e.status, c.status);
        const std::string err = read_file(d.path("err"));
        if (c.status == 0) {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(same_bytes(d.get("r.csv"), whole));
        } else {
            EXPECT_EQ(err, severe_line(24, "end-of-file during read", 15, d.abs("s.csv")));
            EXPECT_FALSE(d.exists("r.csv"));
        }
    }
}

// A result file that is a FIFO is written the way tee writes one: every
// record reaches the reader; a reader that leaves is error 38 with the
// system's line; without a reader the run waits for one, and an event still
// ends it (with a report file that is a FIFO without a reader, too).
TEST(Faults, FifoResultFileDeliversEveryRecordToItsReader) {
    constexpr int n = 1 << 16;
    const std::string whole = reference_result(n);
    {
        SCOPED_TRACE("a reader to the end");
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        ASSERT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
        const int reader = ::open(d.path("r.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        running run(spawn_with_pid(d, "exec "));
        const int pid = run.pid();
        const std::string got = read_fifo(reader, pid);
        ::close(reader);
        EXPECT_EQ(run.wait().status, 0);
        EXPECT_EQ(read_file(d.path("err")), "");
        EXPECT_TRUE(same_bytes(got, whole));
    }
    {
        SCOPED_TRACE("a reader that leaves");
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        ASSERT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
        const int reader = ::open(d.path("r.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        running run(spawn_with_pid(d, "exec "));
        const int pid = run.pid();
        const std::string got = read_fifo(reader, pid, 300000);
        ::close(reader);
        EXPECT_EQ(run.wait().status, 38);
        EXPECT_EQ(read_file(d.path("err")),
                  "forrtl: Broken pipe\n" + severe_line(38, "error during write", 16, d.abs("r.csv")));
        EXPECT_EQ(whole.compare(0, got.size(), got), 0);
    }
    {
        SCOPED_TRACE("no reader, then control-C");
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        ASSERT_EQ(mkfifo(d.path("r.csv").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo(d.path("log").c_str(), 0644), 0);
        running run(spawn_with_pid(d, "exec ", {{"FOR_DIAGNOSTIC_LOG_FILE", d.abs("log")}}));
        const int pid = run.pid();
        // Waits in the open of the result file, for a reader.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test_support::blocked_system_call(pid) != SYS_openat && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(test_support::blocked_system_call(pid), SYS_openat) << read_file(d.path("err"));
        kill(pid, SIGINT);
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
    }
}

// --- SIGTERM -------------------------------------------------------------------

// A parent that starts the program with one of the signals ignored (nohup
// ignores SIGHUP; a shell without job control ignores SIGINT and SIGQUIT in
// its background commands) keeps it ignored: the run goes on to its end.
TEST(Faults, SignalsIgnoredByTheParentStayIgnored) {
    constexpr int n = 4096;
    const std::string whole = reference_result(n);
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "INT"}, {SIGQUIT, "QUIT"}, {SIGHUP, "HUP"}, {SIGTERM, "TERM"}};
    for (const auto& [sig, name] : signals) {
        SCOPED_TRACE(name);
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        pause_points points({"connected:16"});
        running run(spawn_with_pid(d, std::string("trap '' ") + name + "; exec ", points.env(), hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached("connected:16", pid));
        kill(pid, sig);
        points.release("connected:16");
        const ending e = run.wait();
        EXPECT_EQ(e.signal, 0);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(read_file(d.path("err")), "");
        EXPECT_TRUE(same_bytes(d.get("r.csv"), whole));
    }
}

// --- No room for the event thread ---------------------------------------------

// The prefix that runs the program where no thread can be started: a process
// limit of one, as an unprivileged user (root is above the limit).
std::string without_threads(run_dir& d) {
    if (geteuid() != 0) return "exec prlimit --nproc=1 -- ";
    fs::permissions(d.path(""), fs::perms::all);
    return "exec setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 -- ";
}

bool event_handlers_installed(int pid) {
    return test_support::signals_in_mask(pid, "SigCgt:", {SIGINT, SIGQUIT, SIGHUP, SIGTERM});
}

// Each event reaches the run although its thread could not be started: the
// signals are taken by handlers on the main thread. One that arrives while a
// flush holds the units lock waits for the flush (the signals are blocked
// around it), so the file holds that flush whole, then the run ends.
TEST(Faults, WithoutAnEventThreadEventsStillEndTheRun) {
    constexpr int n = 1 << 16;
    const std::string whole = reference_result(n);
    const event_case events[] = {{SIGINT, "control-C", 130},
                                 {SIGQUIT, "control-BREAK", 1},
                                 {SIGHUP, "window-CLOSE", 2},
                                 {SIGTERM, "SIGTERM", -1}};
    for (const auto& ev : events) {
        SCOPED_TRACE(ev.name);
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        const auto before = d.snapshot();
        pause_points points({"flush"});
        running run(spawn_with_pid(d, without_threads(d), points.env(), hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached("flush", pid)) << read_file(d.path("err"));
        EXPECT_EQ(test_support::proc_status_field(pid, "Threads:"), "1");
        EXPECT_TRUE(event_handlers_installed(pid));
        kill(pid, ev.signal);
        points.release("flush");
        const ending e = run.wait();
        if (ev.status < 0) {
            EXPECT_EQ(e.signal, ev.signal);
            EXPECT_EQ(read_file(d.path("err")), "");
        } else {
            EXPECT_EQ(e.status, ev.status);
            EXPECT_EQ(read_file(d.path("err")),
                      "forrtl: error (200): program aborting due to " + std::string(ev.name) + " event\n");
        }
        const std::string part = d.get("r.csv");
        EXPECT_TRUE(whole_lines_of(part, whole));
        EXPECT_GE(part.size(), 256U * 1024) << "the flush under way was not completed";
        EXPECT_LT(part.size(), 256U * 1024 + 69) << "records were written after the event";
        d.expect_unchanged(before, {"r.csv"});
    }
}

// The shipped program, too: a control-C while the run waits in the open of
// a FIFO sample file (for a writer that never comes) ends it with 130.
TEST(Faults, WithoutAnEventThreadControlCEndsTheShippedProgram) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds an asynchronous signal back until its thread leaves the open() of the "
                    "FIFO, which never returns here";
#endif
    run_dir d;
    d.put("setting.ini", settings(64, "r.csv"));
    ASSERT_EQ(mkfifo(d.path("s.csv").c_str(), 0644), 0);
    running run(spawn_with_pid(d, without_threads(d)));
    const int pid = run.pid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(event_handlers_installed(pid) && test_support::blocked_system_call(pid) == SYS_openat) &&
           !test_support::program_ended(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(event_handlers_installed(pid)) << "the events are not taken";
    ASSERT_EQ(test_support::blocked_system_call(pid), SYS_openat);
    EXPECT_EQ(test_support::proc_status_field(pid, "Threads:"), "1");
    kill(pid, SIGINT);
    const ending e = run.wait();
    EXPECT_EQ(e.status, 130);
    EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
    EXPECT_FALSE(d.exists("r.csv"));
}

// --- The end of the run against the main thread -------------------------------

// Once an event has claimed the end of the run, the main thread can neither
// connect a unit (an old result file stays as it was) nor add a record (the
// file ends with the last flush before the claim).
TEST(Faults, NoUnitIsConnectedOrWrittenAfterTheEndOfTheRunIsClaimed) {
    constexpr int n = 1 << 16;
    const std::string whole = reference_result(n);
    {
        SCOPED_TRACE("the result file not yet connected");
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        d.put("r.csv", "an old result\r\n");
        const auto before = d.snapshot();
        pause_points points({"open_unit:16", "event_claimed", "wait_for_end"});
        running run(spawn_with_pid(d, "exec ", points.env(), hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached("open_unit:16", pid));
        kill(pid, SIGINT);
        ASSERT_TRUE(points.wait_reached("event_claimed", pid));
        points.release("open_unit:16");
        // The main thread stops before it opens the file.
        ASSERT_TRUE(points.wait_reached("wait_for_end", pid));
        points.release("event_claimed");
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
        d.expect_unchanged(before);
    }
    {
        SCOPED_TRACE("the result file being written");
        run_dir d;
        d.put("setting.ini", settings(n, "r.csv"));
        d.put("s.csv", samples(n));
        pause_points points({"flush", "event_claimed", "wait_for_end"});
        running run(spawn_with_pid(d, "exec ", points.env(), hooked_binary));
        const int pid = run.pid();
        ASSERT_TRUE(points.wait_reached("flush", pid));
        kill(pid, SIGINT);
        ASSERT_TRUE(points.wait_reached("event_claimed", pid));
        points.release("flush");
        // The main thread finishes the flush under way and stops at its next
        // record, which it does not take.
        ASSERT_TRUE(points.wait_reached("wait_for_end", pid));
        const std::string at_claim = d.get("r.csv");
        points.release("event_claimed");
        EXPECT_EQ(run.wait().status, 130);
        EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
        const std::string part = d.get("r.csv");
        EXPECT_TRUE(whole_lines_of(part, whole));
        EXPECT_GE(part.size(), 256U * 1024);
        EXPECT_EQ(part.size(), at_claim.size()) << "records were added after the claim";
    }
}

// Whichever report starts first is the report of the run and decides its
// status: a console event that comes while a severe report is being written
// adds nothing, and a severe report that comes after an event adds nothing.
TEST(Faults, TheFirstReportOfTheRunIsItsOnlyReport) {
    const std::string bad_samples = "t,signal\n0,1\nx y z\n";
    {
        SCOPED_TRACE("the severe report first");
        run_dir d;
        d.put("setting.ini", settings(4, "r.csv"));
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
        d.put("setting.ini", settings(4, "r.csv"));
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
        EXPECT_EQ(read_file(d.path("err")), "forrtl: error (200): program aborting due to control-C event\n");
    }
}

// The pause points are in the test build only.
TEST(Faults, TheShippedProgramCarriesNoPausePoints) {
    const std::string program = read_file(FOURIER_BINARY);
    EXPECT_EQ(program.find("FOURIER_TEST_PAUSE"), std::string::npos);
    EXPECT_NE(read_file(hooked_binary).find("FOURIER_TEST_PAUSE"), std::string::npos);
}

// --- A record as long as the memory ---------------------------------------------

// The record buffer grows in place: a sample line of L bytes takes about L of
// memory, not the old buffer and a doubled copy of it. The line's first
// character already makes it a syntax error, which needs the whole record.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Faults, ALongRecordIsHeldInMemoryOnce) {
    constexpr long record_mib = 192;
    run_dir d;
    d.put("setting.ini", settings(4, "r.csv"));
    d.put("s.csv", "t,signal\nx");
    fs::resize_file(d.path("s.csv"), record_mib << 20); // sparse: zeros after the x
    const auto r = d.run();
    EXPECT_EQ(r.exit_status, 59);
    EXPECT_EQ(r.err, severe_line(59, "list-directed I/O syntax error", 15, d.abs("s.csv")));
    EXPECT_GT(r.peak_rss_kib, record_mib * 1024);
    EXPECT_LT(r.peak_rss_kib, (record_mib + 48) * 1024) << "the record was held more than once";
}
#endif

} // namespace
