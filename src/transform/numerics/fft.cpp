// The entry points: the kernel set is chosen at run time (fft_passes.h), the
// passes do the rest.
#include "transform/numerics/fft.h"

#include "transform/numerics/fft_passes.h"

namespace transform {

bool fft_kernel_available(fft_kernel k) { return fft_pass_task_of(k) != nullptr; }

void fft_in_place_with(fft_kernel k, std::int32_t n, complex_point* buffer, std::int32_t direction,
                       platform::worker_pool* pool, std::int32_t parallel_from) {
    if (const fft_pass_task task = fft_pass_task_of(k)) run_fft_passes(task, n, buffer, direction, pool, parallel_from);
}

void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction) {
    run_fft_passes(fft_pass_task_of(fft_kernel::automatic), n, buffer, direction, nullptr, 0);
}

void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction, platform::worker_pool& pool) {
    run_fft_passes(fft_pass_task_of(fft_kernel::automatic), n, buffer, direction, &pool, fft_parallel_min_points);
}

} // namespace transform
