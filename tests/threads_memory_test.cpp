// Runs under an address-space limit (prlimit --as): where one thread's run
// succeeds, a run at any thread count succeeds too, with the same bytes.
// The workers' stacks take only what the run's own buffers leave.
#include "platform/cpu_count.h"
#include "support/process.h"
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using test_support::run_dir;

constexpr int points = 1 << 18;

// The sanitizers reserve more address space than any such limit leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

struct limited_run {
    int status = -1;
    std::string err;
    std::string result;
};

limited_run run_under(const run_dir& d, std::size_t limit, unsigned threads) {
    test_support::run_options o;
    o.cwd = d.path("");
    o.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}, {"FOURIER_THREADS", std::to_string(threads)}};
    o.args = {"-c", "exec prlimit --as=" + std::to_string(limit) + " -- " + FOURIER_BINARY};
    const test_support::run_result r = test_support::run_program("/bin/sh", o);
    limited_run out{r.exit_status, r.err, ""};
    if (d.exists("r.csv")) out.result = d.get("r.csv");
    return out;
}

std::string sample_file(int lines) {
    std::string s = "t,v\n";
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%d,%.6f\n", i, static_cast<double>(i * 7919 % 1000) / 1000.0);
        s += line;
    }
    return s;
}

TEST(ThreadsMemory, ALimitThatOneThreadPassesIsEnoughAtEveryThreadCount) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the address-space limit falls on the emulator's own reservations";
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any such limit leaves";
    run_dir d;
    d.put("setting.ini", "'s.csv', " + std::to_string(points) + ", " + std::to_string(points) + ", -1, 'r.csv'\n");
    d.put("s.csv", sample_file(points));
    const limited_run reference = run_under(d, std::size_t{1} << 32, 1);
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(reference.err, "");

    // L: the least limit (to a page) at which one thread succeeds.
    constexpr std::size_t page = 4096;
    std::size_t fails = std::size_t{1} << 20;
    std::size_t passes = std::size_t{1} << 32;
    ASSERT_NE(run_under(d, fails, 1).status, 0);
    while (passes - fails > page) {
        const std::size_t mid = (fails + passes) / 2 / page * page;
        (run_under(d, mid, 1).status == 0 ? passes : fails) = mid;
    }
    const std::size_t least = passes;

    std::vector<unsigned> counts{2, 3, platform::usable_cpu_count()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts.erase(std::remove(counts.begin(), counts.end(), 1U), counts.end());
    // At L, where one worker's stack would fit but not the run's buffers
    // beside it, where a few would, and where the room kept for the run's
    // buffers ends (from there on the workers come one by one).
    for (const std::size_t above :
         {std::size_t{0}, std::size_t{256} << 10, std::size_t{2304} << 10, std::size_t{4608} << 10,
          std::size_t{16640} << 10, std::size_t{17408} << 10, std::size_t{20} << 20}) {
        for (const unsigned threads : counts) {
            SCOPED_TRACE("limit L + " + std::to_string(above / 1024) + " KiB (L = " + std::to_string(least) + "), " +
                         std::to_string(threads) + " threads");
            const limited_run r = run_under(d, least + above, threads);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.result == reference.result) << "the result differs (" << r.result.size() << " bytes)";
        }
    }
}

} // namespace
