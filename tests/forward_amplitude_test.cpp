// The forward amplitude's two evaluations: the plain one that most points
// take and the power-of-two scaled one for the rest give the same bits
// wherever the plain one is used, in particular at the edges of its range.
#include "platform/fp_mode.h"
#include "transform/numerics/prepare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

std::uint32_t fbits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(ForwardAmplitude, PlainAndScaledEvaluationsAgree) {
    platform::run_fp_mode_scope mode;
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    // Larger part around the plain range's ends (2^-200, 2^200), inside
    // it, and where its square would leave the double range;
    // the smaller part from equal down to far below the larger one's
    // last bit; spacings that put the product around 2^-126 (where a single
    // becomes subnormal) and 2^128 (where it overflows), and elsewhere.
    const int larger_exponents[] = {-1022, -600, -520, -510, -202, -201, -200, -199, -150, -60, -1,
                                    0,     1,    60,   150,  199,  200,  201,  510,  520,  600, 1023};
    for (int i = 0; i < 200000; ++i) {
        const int e = larger_exponents[rng() % std::size(larger_exponents)];
        const double larger = std::ldexp(mantissa(rng), e);
        const double smaller = std::ldexp(mantissa(rng), e - static_cast<int>(rng() % 80)) * (rng() % 8 == 0 ? 0 : 1);
        const int target = rng() % 3 == 0 ? -126 : (rng() % 2 == 0 ? 127 : static_cast<int>(rng() % 200) - 100);
        const float d = static_cast<float>(std::ldexp(mantissa(rng), target - e + static_cast<int>(rng() % 3) - 1)) *
                        (rng() % 2 == 0 ? 1.0F : -1.0F);
        const double re = (rng() & 1) != 0 ? larger : -smaller;
        const double im = (rng() & 1) != 0 ? smaller : -larger;
        ASSERT_EQ(fbits(transform::forward_amplitude(re, im, d)), fbits(transform::forward_amplitude_scaled(re, im, d)))
            << std::hexfloat << re << " " << im << " " << d;
    }
}

} // namespace
