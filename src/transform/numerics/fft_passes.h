// The transform as a sequence of passes over the buffer, each a set of
// independent tasks:
//   1. the permutation, in rows of tiles (fft_permutation.h), beside the
//      twiddles of the in-cache stages;
//   2. the stages h < 4096, block by block, each block of 4096 points in the
//      level-2 cache through all of them;
//   3. the stages h >= 4096, up to four per pass over memory (as evenly as
//      they divide: ten stages as 4, 3, 3), in runs of 256 groups.
// The tasks of a pass run in any order, on one thread or spread over a pool,
// and a pass starts only when the one before it has ended; that is all the
// ordering the butterflies need, so every butterfly sees the operands of the
// plain loop (the contract in fft.h). Each butterfly is the same whoever computes it.
#pragma once

#include "transform/numerics/fft_kernel_choice.h"
#include "transform/numerics/sample_buffer.h"

#include <cstddef>
#include <cstdint>

namespace platform {
class worker_pool;
}

namespace transform {

// One task of a pass, compiled with the butterflies of one kernel set
// (fft_kernels.h) and, for that set, its instruction set.
using fft_pass_task = void (*)(void* work, std::size_t task);

// The task of kernel set `k` (automatic: the best the processor runs), or
// nullptr when the processor cannot run that set. The automatic choice is
// made once.
fft_pass_task fft_pass_task_of(fft_kernel k);

// All passes of the transform of points [0, n) through `task`; nothing when
// n <= 1 or n is not a power of two. With a pool of two or more threads and
// n >= parallel_from, the pool shares the work; otherwise the calling thread
// does it alone. Allocates nothing; needs about 70 KiB of stack (a worker
// about 35 KiB).
void run_fft_passes(fft_pass_task task, std::int32_t n, complex_point* x, std::int32_t direction,
                    platform::worker_pool* pool, std::int32_t parallel_from);

} // namespace transform
