// The worker pool: every task once, the calling thread taking part, the
// workers in the caller's floating-point mode with the asynchronous signals
// blocked and alternate stacks of their own, fewer threads when the system
// refuses some, and processes that end while workers wait or work.
#include "platform/cpu_count.h"
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "support/process.h"
#include "support/worker_pool_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

using platform::worker_pool;
using test_support::on_each_participant;
using test_support::with_threads;

std::vector<unsigned> thread_counts() {
    std::vector<unsigned> t{1, 2, 3, 8, platform::usable_cpu_count()};
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// Threads of this process, from /proc.
long thread_count() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits (yielding, so that it also works on one CPU) until `count` reaches
// `target`.
void wait_for(const std::atomic<unsigned>& count, unsigned target) {
    while (count.load() < target) std::this_thread::yield();
}

TEST(WorkerPool, EveryTaskRunsExactlyOnce) {
    for (unsigned threads : thread_counts()) {
        worker_pool pool(with_threads(threads));
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{100000}}) {
            std::vector<std::atomic<int>> runs(count);
            pool.for_each_task(count, [&](std::size_t i) { runs[i].fetch_add(1); });
            long wrong = -1;
            for (std::size_t i = 0; i < count && wrong < 0; ++i)
                if (runs[i].load() != 1) wrong = static_cast<long>(i);
            EXPECT_EQ(wrong, -1) << threads << " threads, " << count << " tasks";
        }
        // Calls in quick succession, each seeing the work of the one before.
        std::vector<long> values(64, 0);
        for (int round = 0; round < 200; ++round)
            pool.for_each_task(values.size(), [&](std::size_t i) { values[i] += static_cast<long>(i) + round; });
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], 200 * static_cast<long>(i) + 199 * 100) << threads << " threads, value " << i;
    }
}

// The caller's own work runs once, on the calling thread, beside the tasks:
// with workers, tasks are done while it still runs (it waits for one), and
// every task runs exactly once either way.
TEST(WorkerPool, OwnWorkOfTheCallerRunsBesideTheTasks) {
    for (unsigned threads : thread_counts()) {
        worker_pool pool(with_threads(threads));
        const pthread_t caller = pthread_self();
        std::vector<std::atomic<int>> runs(500);
        std::atomic<unsigned> done{0};
        int own_runs = 0;
        bool own_on_caller = false;
        unsigned done_during_own = 0;
        pool.for_each_task_beside_own_work(
            runs.size(),
            [&](std::size_t i) {
                runs[i].fetch_add(1);
                done.fetch_add(1);
            },
            [&] {
                ++own_runs;
                own_on_caller = pthread_equal(pthread_self(), caller) != 0;
                if (pool.size() > 1) wait_for(done, 1);
                done_during_own = done.load();
            });
        EXPECT_EQ(own_runs, 1) << threads;
        EXPECT_TRUE(own_on_caller) << threads;
        EXPECT_EQ(done_during_own > 0, pool.size() > 1) << threads;
        EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r.load() != 1; }), 0)
            << threads;
    }
}

// As many tasks as threads, each held until all have started: no thread can
// take two, so every participant, the calling thread among them, runs one.
TEST(WorkerPool, CallerAndEveryWorkerTakePart) {
    for (unsigned threads : thread_counts()) {
        worker_pool pool(with_threads(threads));
        std::atomic<unsigned> started{0};
        std::mutex m;
        std::set<pthread_t> seen;
        pool.for_each_task(pool.size(), [&](std::size_t) {
            {
                std::lock_guard<std::mutex> lock(m);
                seen.insert(pthread_self());
            }
            started.fetch_add(1);
            wait_for(started, pool.size());
        });
        EXPECT_EQ(seen.size(), pool.size()) << threads << " threads";
        EXPECT_EQ(seen.count(pthread_self()), 1U) << threads << " threads";

        std::vector<pthread_t> by_participant(pool.size());
        on_each_participant(pool, [&](std::size_t p) { by_participant[p] = pthread_self(); });
        EXPECT_TRUE(pthread_equal(by_participant[0], pthread_self()));
        EXPECT_EQ(std::set<pthread_t>(by_participant.begin(), by_participant.end()).size(), pool.size());
    }
}

// The mode of the call, not the one the pool was made in: a worker takes the
// caller's control word every time.
TEST(WorkerPool, WorkersRunInTheCallersFloatingPointMode) {
    worker_pool pool(with_threads(8));
    ASSERT_FALSE(platform::in_run_fp_mode());
    const auto modes_of_participants = [&pool] {
        std::vector<std::uint32_t> modes(pool.size());
        on_each_participant(pool, [&](std::size_t p) { modes[p] = platform::current_fp_control().bits; });
        return modes;
    };
    const auto control_bits = [](std::uint32_t bits) { return bits & ~0x3Fu; }; // without the sticky flags
    for (int round = 0; round < 2; ++round) {
        {
            platform::run_fp_mode_scope mode;
            const std::uint32_t caller = control_bits(platform::current_fp_control().bits);
            for (std::uint32_t m : modes_of_participants()) EXPECT_EQ(control_bits(m), caller);
            // And the mode's effect: a tiny product flushes to zero everywhere.
            std::vector<double> products(pool.size(), 1);
            volatile double tiny = 0x1p-1000;
            on_each_participant(pool, [&](std::size_t p) { products[p] = tiny * 0x1p-30; }); // subnormal
            for (double v : products) EXPECT_EQ(v, 0.0);
        }
        const std::uint32_t caller = control_bits(platform::current_fp_control().bits);
        for (std::uint32_t m : modes_of_participants()) EXPECT_EQ(control_bits(m), caller);
    }
}

TEST(WorkerPool, WorkersBlockEveryAsynchronousSignal) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    worker_pool pool(with_threads(4));
    // Making the pool leaves the caller's mask as it was.
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;

    std::vector<sigset_t> masks(pool.size());
    on_each_participant(pool, [&](std::size_t p) { pthread_sigmask(SIG_BLOCK, nullptr, &masks[p]); });
    for (std::size_t p = 1; p < masks.size(); ++p) {
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGWINCH,
                        SIGABRT, SIGRTMIN + 2})
            EXPECT_EQ(sigismember(&masks[p], sig), 1) << "worker " << p << " signal " << sig;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
            EXPECT_EQ(sigismember(&masks[p], sig), 0) << "worker " << p << " signal " << sig;
    }
}

std::atomic<bool> handled{false};
std::atomic<pthread_t> handled_on{};
void note_thread(int) {
    handled_on.store(pthread_self());
    handled.store(true);
}

// A signal sent to the process while the workers run, with the calling
// thread blocking it too, stays pending: no worker takes it. Once the caller
// unblocks it, it is handled there.
TEST(WorkerPool, NoWorkerTakesAProcessSignal) {
    struct sigaction sa {};
    sa.sa_handler = note_thread;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGTERM, &sa, &old), 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Made while the caller still takes the signal.
    worker_pool pool(with_threads(8));
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, &term, &mask);
    for (int round = 0; round < 2; ++round) {
        handled.store(false);
        on_each_participant(pool, [&](std::size_t p) {
            if (p == pool.size() - 1) kill(getpid(), SIGTERM);
            // Every thread runs for a while with the signal pending; a worker
            // that did not block it would take it now.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (!handled.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        });
        EXPECT_FALSE(handled.load()) << "round " << round;
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGTERM), 1) << "round " << round;
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr); // handled here, now
        EXPECT_TRUE(handled.load()) << "round " << round;
        EXPECT_TRUE(pthread_equal(handled_on.load(), pthread_self())) << "round " << round;
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTERM, &old, nullptr);
}

TEST(WorkerPool, WorkersGetAlternateSignalStacksOfTheirOwn) {
    constexpr std::size_t bytes = 192 * 1024;
    std::vector<char> own(bytes);
    stack_t ss{};
    ss.ss_sp = own.data();
    ss.ss_size = bytes;
    stack_t previous{};
    ASSERT_EQ(sigaltstack(&ss, &previous), 0);
    {
        worker_pool pool(with_threads(4));
        std::vector<stack_t> stacks(pool.size());
        on_each_participant(pool, [&](std::size_t p) { sigaltstack(nullptr, &stacks[p]); });
        std::set<void*> places;
        for (std::size_t p = 1; p < stacks.size(); ++p) {
            EXPECT_EQ(stacks[p].ss_flags & SS_DISABLE, 0) << "worker " << p;
            EXPECT_GE(stacks[p].ss_size, bytes) << "worker " << p;
            EXPECT_NE(stacks[p].ss_sp, own.data()) << "worker " << p;
            places.insert(stacks[p].ss_sp);
        }
        EXPECT_EQ(places.size(), pool.size() - 1);
    }
    sigaltstack(&previous, nullptr);
}

// The workers' stacks come after the caller's own needs: a pool that must
// leave more address space free than there can be makes no worker (and
// still runs every task), one that must leave a little makes them all.
TEST(WorkerPool, WorkersOnlyWhereTheAddressSpaceLeftFreeAllows) {
    worker_pool none({.threads = 4, .keep_free_bytes = std::size_t{1} << 62});
    EXPECT_FALSE(none.may_have_workers());
    EXPECT_EQ(none.size(), 1U);
    std::vector<int> runs(100, 0);
    none.for_each_task(runs.size(), [&](std::size_t i) { ++runs[i]; });
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 100);
    worker_pool all({.threads = 4, .keep_free_bytes = std::size_t{64} << 20});
    EXPECT_TRUE(all.may_have_workers());
    EXPECT_EQ(all.size(), 4U);
    EXPECT_FALSE(worker_pool(with_threads(1)).may_have_workers());
}

// A system that grants only some threads: the pool runs with those, down to
// the calling thread alone, and still runs every task.
std::atomic<int> creations_left{0};
int limited_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    if (creations_left.fetch_sub(1) <= 0) return EAGAIN;
    return pthread_create(thread, attributes, start, argument);
}

TEST(WorkerPool, RunsWithTheThreadsTheSystemGrants) {
    for (int granted : {0, 1, 3}) {
        creations_left.store(granted);
        test_support::pool_with_thread_maker pool(8, limited_create);
        // Known at once when not even the first worker could be had; the
        // rest start beside the caller.
        EXPECT_EQ(pool.may_have_workers(), granted > 0) << granted << " granted";
        EXPECT_EQ(pool.size(), static_cast<unsigned>(granted) + 1);
        std::vector<std::atomic<int>> runs(5000);
        pool.for_each_task(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& v) { return v.load() == 1; }))
            << granted << " granted";
        std::vector<int> participants(pool.size(), 0);
        on_each_participant(pool, [&](std::size_t p) { ++participants[p]; });
        EXPECT_EQ(std::count(participants.begin(), participants.end(), 1), static_cast<long>(pool.size()));
    }
}

TEST(WorkerPool, CallFromInsideATaskRunsOnThatThread) {
    worker_pool pool(with_threads(4));
    std::vector<std::atomic<int>> runs(8 * 16);
    pool.for_each_task(8, [&](std::size_t outer) {
        const pthread_t self = pthread_self();
        pool.for_each_task(16, [&](std::size_t inner) {
            EXPECT_TRUE(pthread_equal(pthread_self(), self));
            runs[outer * 16 + inner].fetch_add(1);
        });
    });
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& v) { return v.load() == 1; }));
}

TEST(WorkerPool, DestructionJoinsEveryWorker) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the emulator's own threads count among the process's threads in /proc";
    // ThreadSanitizer starts a thread of its own along with the first thread
    // the process makes; counting starts after one.
    { worker_pool first(with_threads(2)); }
    const long before = thread_count();
    for (int round = 0; round < 3; ++round) {
        worker_pool pool(with_threads(6));
        EXPECT_EQ(pool.size(), 6U); // once they have all been started
        EXPECT_EQ(thread_count(), before + 5);
        pool.for_each_task(100, [](std::size_t) {});
    }
    EXPECT_EQ(thread_count(), before);
    // A pool that never ran a call, and one of the calling thread alone.
    { worker_pool idle(with_threads(6)); }
    { worker_pool alone(with_threads(1)); }
    EXPECT_EQ(thread_count(), before);
}

// Processes that end with _exit while workers wait, or from inside a task
// while the caller waits for it, and faults on a worker: reported on the
// worker's own alternate stack, as on the main thread.
TEST(WorkerPool, ProcessEndsWhileWorkersWaitOrWork) {
    const std::string driver = std::string(TEST_DRIVER_DIR) + "/pool_driver";
    struct row {
        const char* mode;
        int status;
        const char* report; // the start of standard error
    };
    for (const row& c :
         {row{"exit-while-waiting", 7, ""}, row{"exit-in-task", 8, ""},
          row{"end-run-while-waiting", 41, "forrtl: severe (41): insufficient virtual memory\n"},
          row{"fault-in-worker", 157, "forrtl: severe (157): Program Exception - access violation\n"},
          row{"overflow-in-worker", 170, "forrtl: severe (170): Program Exception - stack overflow\n"}}) {
        test_support::run_options o;
        o.args = {c.mode};
        o.timeout_seconds = 60;
        o.set_env.emplace_back("FOR_DISABLE_STACK_TRACE", "1");
        const test_support::run_result r = test_support::run_program(driver, o);
        EXPECT_EQ(r.signal, 0) << c.mode;
        EXPECT_EQ(r.exit_status, c.status) << c.mode << "\n" << r.err;
        EXPECT_EQ(r.err, c.report) << c.mode;
    }
}

} // namespace
