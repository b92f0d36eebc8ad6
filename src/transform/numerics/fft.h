// The in-place radix-2 FFT (decimation in time), with the contract's
// single-precision twiddle factors and product roundings.
//
// Every value follows the plain loop exactly: a bit-reversal permutation whose
// value moving to the lower index passes through single precision, then the
// stages h = 1, 2, 4, ..., n/2, where group k of a stage uses the twiddle of
// twiddle_angle(k, direction, h) and each butterfly computes
//   t = (w.re*b.re - w.im*b.im, w.re*b.im + w.im*b.re)   in double,
//   t rounded to single per component,
//   b = a - t, a = a + t                                  in double.
// The traversal differs (blocks that stay in cache, four stages per pass over
// memory, several butterflies per instruction), which changes no operation
// and no operand of any butterfly.
#pragma once

#include "transform/numerics/fft_kernel_choice.h"
#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace platform {
class worker_pool;
}

namespace transform {

// Transforms points [0, n) in place; `direction` multiplies every twiddle
// angle. n must be a power of two; n <= 1 leaves the buffer alone, and so
// does any other n that is not a power of two (nothing is read or written).
// Allocates nothing; needs about 70 KiB of stack.
void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction);

// Below this length a transform is too short to share: the calling thread
// does it alone, pool or not.
inline constexpr std::int32_t fft_parallel_min_points = 1 << 15;

// The same transform, the same bits, with the work shared among the pool's
// threads (the calling thread takes part) when n >= fft_parallel_min_points.
// Allocates nothing; the calling thread needs about 70 KiB of stack, each
// worker about 35 KiB.
void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction, platform::worker_pool& pool);

// The instruction-set variants of the same routine (same bits,
// fft_kernel_choice.h), for tests and benchmarks. With a pool, the work is
// shared from parallel_from points on (tests pass small values to cut short
// transforms into tasks too).
bool fft_kernel_available(fft_kernel k);
void fft_in_place_with(fft_kernel k, std::int32_t n, complex_point* buffer, std::int32_t direction,
                       platform::worker_pool* pool = nullptr, std::int32_t parallel_from = fft_parallel_min_points);

} // namespace transform
