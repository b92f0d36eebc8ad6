// How many threads a run uses: the environment variable FOURIER_THREADS, or
// the CPUs the process may use; one for a run too short to share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transform {

// The most threads a run makes, whatever FOURIER_THREADS asks for.
inline constexpr unsigned max_run_threads = 1024;

// A run with fewer points than this uses the calling thread alone: starting
// and ending the workers (about 1 ms on the development machine) would cost
// more than sharing its transform saves.
inline constexpr std::int32_t threaded_run_min_points = std::int32_t{1} << 17;

// The address space a shared run's own buffers need once its sample buffer
// is there: the two read windows (4 MiB and 64 KiB each), the two result
// blocks (2 MiB each) and the units' buffers, with a margin. The workers'
// stacks get only what is left beside it, so they can never take what the
// run needs: where no worker fits, the run is the run of one thread.
inline constexpr std::size_t shared_run_buffer_bytes = std::size_t{16} << 20;

// The count a FOURIER_THREADS value asks for: a positive decimal integer
// (digits only; leading zeros allowed), at most max_run_threads (a larger
// number asks for max_run_threads). 0 for no value (nullptr), an empty value
// and anything else ("0", "-2", " 4", "4x", "four"): the automatic count.
unsigned requested_threads(const char* value);

// The threads of a run of fft_length points, the calling thread included:
// 1 below threaded_run_min_points; otherwise the count FOURIER_THREADS asks
// for, or platform::usable_cpu_count(). Reads the variable (and the CPU
// count) on every call; the run calls it once.
unsigned run_threads(std::int32_t fft_length);

} // namespace transform
