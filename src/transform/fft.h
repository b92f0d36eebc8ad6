// The in-place radix-2 FFT (decimation in time), with the contract's
// single-precision twiddle factors and product roundings.
#pragma once

#include "transform/sample_buffer.h"

#include <cstdint>

namespace transform {

// Transforms points [0, n) in place; `direction` multiplies every twiddle
// angle. n must be a power of two; n <= 1 leaves the buffer alone.
// Allocates nothing.
void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction);

} // namespace transform
