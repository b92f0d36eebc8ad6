// A process with a worker pool that ends while the workers wait or work, for
// tests/worker_pool_test.cpp:
//   pool_driver exit-while-waiting     a call, then _exit(7) with the workers waiting
//   pool_driver exit-in-task           a worker calls _exit(8) while the others and the caller are busy
//   pool_driver end-run-while-waiting  a severe report (41) with the workers waiting
//   pool_driver fault-in-worker        a worker touches a page it may not (157)
//   pool_driver overflow-in-worker     a worker runs out of stack (170)
//   pool_driver cpus                   prints the usable CPU count
#include "platform/cpu_count.h"
#include "platform/worker_pool.h"
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "support/worker_pool_testing.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using platform::worker_pool;
using test_support::on_each_participant;
using test_support::with_threads;

[[noreturn]] void wait_forever() {
    for (;;) pause();
}

// Recurses until the stack runs out; the depth check only hides the
// unboundedness from the compiler.
__attribute__((noinline)) int recurse(volatile int* p, long depth) {
    volatile int local[64];
    local[0] = *p + 1;
    if (depth == 0) return local[0];
    return recurse(local, depth - 1) + local[1];
}

} // namespace

int main(int argc, char** argv) {
    recordio::start_record_io();
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cpus") {
        std::printf("%u\n", platform::usable_cpu_count());
        return 0;
    }
    worker_pool pool(with_threads(8));
    if (pool.size() != 8) return 99;
    if (mode == "exit-while-waiting" || mode == "end-run-while-waiting") {
        std::atomic<std::size_t> sink{0};
        pool.for_each_task(1000, [&](std::size_t i) { sink.store(i, std::memory_order_relaxed); });
        usleep(20000); // the workers are back waiting, in the kernel by now
        if (mode == "exit-while-waiting") _exit(7);
        recordio::report_severe(recordio::error_number::insufficient_memory);
    } else if (mode == "exit-in-task") {
        on_each_participant(pool, [](std::size_t p) {
            if (p == 3) _exit(8);
            wait_forever();
        });
    } else if (mode == "fault-in-worker") {
        // A page that may not be touched (a null pointer would be caught by
        // the sanitizers before the processor could fault).
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        on_each_participant(pool, [page](std::size_t p) {
            if (p == 5) *static_cast<volatile int*>(page) = 1;
            wait_forever();
        });
    } else if (mode == "overflow-in-worker") {
        on_each_participant(pool, [](std::size_t p) {
            if (p == 2) {
                volatile int seed = 1;
                (void)recurse(&seed, -1);
            }
            wait_forever();
        });
    }
    std::fputs("unknown mode\n", stderr);
    return 98;
}
