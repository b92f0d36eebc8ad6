// The instruction-set variants of the FFT's butterflies: each computes the
// same bits, so the choice is one of speed only.
#pragma once

namespace transform {

// `automatic` picks the best one the processor supports.
enum class fft_kernel { automatic, baseline, avx2 };

} // namespace transform
