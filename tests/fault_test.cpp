// Whole runs of the built program while something fails underneath it: a full
// disk, a file-size limit, a read the system refuses, a file the user may not
// read, console events at random moments, and several runs racing for one
// result file. Each case checks the exact report, the exit status and what
// the files hold afterwards.
#include "support/process.h"
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_dir;
using test_support::severe_line;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs several times slower; the signal test uses a
// smaller run there so that the whole program stays within minutes.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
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
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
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

// Runs fourier in `d` through /bin/sh as `prefix` followed by the program's
// path: shell commands that set limits or signal dispositions in the process
// that then becomes fourier.
test_support::run_result run_with(const run_dir& d, const std::string& prefix) {
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
    o.args = {"-c", prefix + FOURIER_BINARY};
    return test_support::run_program("/bin/sh", o);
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
    int status;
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
        return (mask & bit(SIGINT)) != 0 && (mask & bit(SIGQUIT)) != 0 && (mask & bit(SIGHUP)) != 0;
    }
    return false;
}

// A round of runs started together in directories of their own, each over a
// copy of the same sample file.
struct round_of_runs {
    using clock = std::chrono::steady_clock;
    struct one {
        std::unique_ptr<run_dir> dir;
        int pid = 0;
        clock::time_point started;
        int status = -1;
        int signal = 0;
        double seconds = 0; // from the start to the end of the process
    };
    std::vector<one> runs;

    round_of_runs(int count, int n, const fs::path& sample_file) {
        for (int k = 0; k < count; ++k) {
            auto dir = std::make_unique<run_dir>();
            dir->put("setting.ini", settings(n, "r.csv"));
            fs::copy_file(sample_file, dir->path("s.csv"));
            runs.push_back({std::move(dir)});
        }
        for (auto& r : runs) {
            test_support::run_options o;
            o.cwd = r.dir->path("");
            o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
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

    // Waits for every run, noting when each ended (to the millisecond).
    void await_ends() {
        std::size_t left = runs.size();
        while (left > 0) {
            for (auto& r : runs) {
                if (r.pid == 0) continue;
                int raw = 0;
                if (waitpid(r.pid, &raw, WNOHANG) != r.pid) continue;
                r.seconds = std::chrono::duration<double>(clock::now() - r.started).count();
                r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
                r.pid = 0;
                --left;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// A 2^20-point forward run (2^16 under the sanitizers), 20 times for each
// event, the event sent at a moment drawn uniformly from the length of an
// undisturbed run. Runs go four at a time; the undisturbed length is measured
// on a round of four as well, so that it reflects the same load.
TEST(Faults, ConsoleEventsAtRandomMomentsLeaveOnlyWholeLinesOfTheResult) {
    const int n = sanitized ? 1 << 16 : 1 << 20;
    constexpr int repeats = 20;
    constexpr int at_once = 4;
    run_dir source;
    source.put("s.csv", samples(n));
    const std::string input = source.get("s.csv");

    std::string whole;
    std::vector<double> lengths;
    {
        round_of_runs undisturbed(at_once, n, source.path("s.csv"));
        undisturbed.await_ends();
        for (auto& r : undisturbed.runs) {
            ASSERT_EQ(r.status, 0) << read_file(r.dir->path("err"));
            if (whole.empty()) whole = r.dir->get("r.csv");
            ASSERT_TRUE(same_bytes(r.dir->get("r.csv"), whole));
            lengths.push_back(r.seconds);
        }
    }
    ASSERT_EQ(whole.size(), forward_header.size() + 69U * n);
    std::sort(lengths.begin(), lengths.end());
    const double run_seconds = lengths[lengths.size() / 2];

    const event_case events[] = {{SIGINT, "control-C", 130}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(0.0, run_seconds);
    int while_writing = 0;
    for (const auto& e : events) {
        SCOPED_TRACE(e.name);
        int interrupted = 0;
        for (int round = 0; round < repeats / at_once; ++round) {
            round_of_runs events_round(at_once, n, source.path("s.csv"));
            events_round.await_start_up();
            // Each run gets its event at its own moment after its own start.
            std::vector<std::pair<round_of_runs::clock::time_point, int>> schedule;
            for (const auto& r : events_round.runs)
                schedule.emplace_back(r.started + std::chrono::duration_cast<round_of_runs::clock::duration>(
                                                      std::chrono::duration<double>(moment(random))),
                                      r.pid);
            std::sort(schedule.begin(), schedule.end());
            for (const auto& [when, pid] : schedule) {
                std::this_thread::sleep_until(when);
                kill(pid, e.signal);
            }
            events_round.await_ends();
            for (auto& r : events_round.runs) {
                EXPECT_EQ(r.signal, 0) << "ended by a signal";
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
                EXPECT_EQ(err, "forrtl: error (200): program aborting due to " + std::string(e.name) + " event\n");
                if (!r.dir->exists("r.csv")) continue; // before the result file was opened
                const std::string part = r.dir->get("r.csv");
                EXPECT_TRUE(whole_lines_of(part, whole))
                    << "a result of " << part.size() << " bytes is not whole lines of the undisturbed result";
                if (part.size() >= forward_header.size() && part.size() < whole.size()) ++while_writing;
            }
        }
        // The moments span a typical run, so that on a busy machine some runs
        // still end first; most must not.
        EXPECT_GE(interrupted, repeats / 4) << "too few events arrived during the run";
    }
    // Over 60 runs some events fall into the writing of the result file.
    EXPECT_GT(while_writing, 0) << "no event arrived while the result file was being written";
    RecordProperty("interrupted while writing", while_writing);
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

} // namespace
