// The start of the process gives one outcome every time: under a stack limit
// (whose room the system shortens by a random offset at every start) a run
// either fits or ends with the stack overflow report, never by a plain
// SIGSEGV before the fault handlers are there; and a console event or
// SIGTERM that comes while the start-up is still making its reports ready
// ends the run as it would later.
#include "support/pause_points.h"
#include "support/process.h"
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace test_support;

// FOURIER_THREADS for each run; empty: the automatic count (all CPUs).
const char* const thread_counts[] = {"1", "2", ""};

std::string label(const std::string& threads) { return "threads " + (threads.empty() ? "all" : threads); }

struct limit_case {
    int stack_bytes;
    int status;
    std::string err;
};

// Two samples padded to 2^17 points, the least run shared among threads, with
// its result going to the null device: a short job whose main thread needs
// about 70 KiB of stack. Within a few KiB of that need, whether a run fits
// depends on the system's random offset of the stack (the band that
// docs/design.md describes); the limits here stay clear of it.
TEST(StartUp, EveryStackLimitGivesOneOutcomeEveryTime) {
    if (under_emulator()) GTEST_SKIP() << "the emulator gives the program a stack of its own";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's run-time needs more stack than these limits allow";
#endif
    const std::string overflow = "forrtl: severe (170): Program Exception - stack overflow\n";
    // From 8 KiB, and at 12 KiB for some starts, even /bin/true dies in the
    // loading of the C library, before any code of the program runs; 16 KiB
    // is the least limit at which the program itself always starts (with an
    // empty environment: the variables take their room of the stack too).
    const limit_case cases[] = {
        {16 * 1024, 170, overflow}, {24 * 1024, 170, overflow}, {32 * 1024, 170, overflow},
        {96 * 1024, 0, ""},         {128 * 1024, 0, ""},
    };
    // A locale makes the start-up look for a message catalog (there is none
    // beside the build), the deepest part of the start-up.
    const char* const locales[] = {"", "de_DE.UTF-8"};
    constexpr int runs_per_limit = 20;
    run_dir d;
    d.put("setting.ini", "s.csv\n2\n131072\n-1\nNUL\n");
    d.put("s.csv", "t,v\n0,1\n1,-0.5\n");
    for (const limit_case& c : cases) {
        for (const char* locale : locales) {
            for (const std::string threads : thread_counts) {
                SCOPED_TRACE(std::to_string(c.stack_bytes / 1024) + " KiB, " + label(threads) + ", LANG '" + locale +
                             "'");
                run_options o;
                o.cwd = d.path("");
                o.args = {"-i", "FOR_DISABLE_STACK_TRACE=1"};
                if (!threads.empty()) o.args.push_back("FOURIER_THREADS=" + threads);
                if (*locale != '\0') o.args.push_back(std::string("LANG=") + locale);
                o.args.insert(o.args.end(),
                              {"/usr/bin/prlimit", "--stack=" + std::to_string(c.stack_bytes), "--", FOURIER_BINARY});
                // Started a few at a time, so that the loop takes little longer
                // than its slowest runs.
                std::vector<int> pids;
                for (int k = 0; k < runs_per_limit; ++k) {
                    const std::string err = "err" + std::to_string(k);
                    pids.push_back(spawn_program("/usr/bin/env", o, "", d.path(err)));
                }
                int same = 0;
                for (int k = 0; k < runs_per_limit; ++k) {
                    int signal = 0;
                    const int status = wait_program(pids[static_cast<std::size_t>(k)], &signal);
                    const std::string err = d.get("err" + std::to_string(k));
                    if (status == c.status && signal == 0 && err == c.err) {
                        ++same;
                    } else {
                        ADD_FAILURE() << "run " << k << ": status " << status << ", signal " << signal << ", '" << err
                                      << "'";
                    }
                }
                EXPECT_EQ(same, runs_per_limit);
            }
        }
    }
}

// While the start-up reads the catalog and prepares the stack walk, the
// signals that end the run are already held: one that comes then is taken
// once the thread that takes them exists.
TEST(StartUp, ASignalDuringTheStartUpEndsTheRunAsLater) {
    struct signal_case {
        int signal;
        int status; // -1: killed by the signal
        std::string err;
    };
    const signal_case cases[] = {
        {SIGINT, 130, "forrtl: error (200): program aborting due to control-C event\n"},
        {SIGHUP, 2, "forrtl: error (200): program aborting due to window-CLOSE event\n"},
        {SIGTERM, -1, ""},
    };
    for (const signal_case& c : cases) {
        for (const std::string threads : thread_counts) {
            SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + label(threads));
            run_dir d;
            d.put("setting.ini", "s.csv\n2\n131072\n-1\nr.csv\n");
            d.put("s.csv", "t,v\n0,1\n1,-0.5\n");
            const pause_points points({"start"});
            const run_options o = points.run_in(d.path(""), threads);
            const int pid = spawn_program(FOURIER_WITH_TEST_HOOKS, o, d.path("out"), d.path("err"));
            const bool reached = points.wait_reached("start", pid);
            ::kill(pid, c.signal);
            points.release("start");
            int signal = 0;
            const int status = wait_program(pid, &signal);
            ASSERT_TRUE(reached);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(signal, c.status == -1 ? c.signal : 0);
            EXPECT_EQ(d.get("err"), c.err);
        }
    }
}

} // namespace
