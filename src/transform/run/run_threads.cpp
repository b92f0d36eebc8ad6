/*
 * Settles the count by precedence: a short run gets 1 before the environment is looked at, then a
 * usable FOURIER_THREADS value wins, then the CPU count.
 */
#include "transform/run/run_threads.h"

#include "platform/cpu_count.h"

#include <cstdlib>

namespace transform {

unsigned requested_threads(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    unsigned long long n = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        // With the cap at 1024, "99999" goes 9, 99, 999, then 9999 becomes 1025, and the last
        // digit makes 10259, again 1025.
        if (n > max_run_threads) n = max_run_threads + 1; // stays above the cap, never wraps
    }
    if (n == 0) return 0;
    return n > max_run_threads ? max_run_threads : static_cast<unsigned>(n);
}

unsigned run_threads(std::int32_t fft_length) {
    if (fft_length < threaded_run_min_points) return 1;
    const unsigned requested = requested_threads(std::getenv("FOURIER_THREADS"));
    if (requested != 0) return requested;
    const unsigned cpus = platform::usable_cpu_count();
    return cpus > max_run_threads ? max_run_threads : cpus;
}

} // namespace transform
