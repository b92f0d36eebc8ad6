// Console events and SIGTERM reaching a whole run: at random moments, at
// 1, 2, 3 threads and every CPU; signals the parent ignored; and a run
// whose event thread could not be started. Each case checks the exact
// report, the exit status and that the result file holds whole lines only.
#include "support/disturbed_run.h"
#include "support/pause_points.h"
#include "support/proc_status.h"
#include "support/process.h"
#include "support/result_lines.h"
#include "support/run_dir.h"
#include "support/sample_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace test_support;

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
            dir->put("setting.ini", settings_line(n, "r.csv"));
            fs::copy_file(sample_file, dir->path("s.csv"));
            runs.push_back({std::move(dir)});
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            one& r = runs[k];
            test_support::run_options o;
            o.cwd = r.dir->path("");
            o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
            o.set_threads(threads[k]);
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
// its own thread count (1: the lines made in blocks by the main thread; 2, 3
// and every CPU: in blocks formatted by the pool), beside a fifth at every CPU that gets no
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
    source.put("s.csv", sample_file(n));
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
        d.put("setting.ini", settings_line(n, "r.csv"));
        d.put("s.csv", sample_file(n));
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
    if (test_support::under_emulator())
        GTEST_SKIP()
            << "the thread limit that keeps the event thread from starting also stops the emulator's own threads";
    constexpr int n = 1 << 16;
    const std::string whole = reference_result(n);
    const event_case events[] = {{SIGINT, "control-C", 130},
                                 {SIGQUIT, "control-BREAK", 1},
                                 {SIGHUP, "window-CLOSE", 2},
                                 {SIGTERM, "SIGTERM", -1}};
    for (const auto& ev : events) {
        SCOPED_TRACE(ev.name);
        run_dir d;
        d.put("setting.ini", settings_line(n, "r.csv"));
        d.put("s.csv", sample_file(n));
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
    if (test_support::under_emulator()) GTEST_SKIP() << "/proc shows the emulator's signal handlers, not the program's";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds an asynchronous signal back until its thread leaves the open() of the "
                    "FIFO, which never returns here";
#endif
    run_dir d;
    d.put("setting.ini", settings_line(64, "r.csv"));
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

} // namespace
