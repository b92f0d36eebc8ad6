// The run's floating-point mode: what it does to arithmetic and conversions,
// and that the scope object puts the caller's mode back.
#include "platform/fp_mode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Keeps the compiler from folding the arithmetic at compile time.
template <class T>
__attribute__((noipa)) T opaque(T v) {
    return v;
}

TEST(FpMode, FlushesTinyResultsAndTreatsSubnormalOperandsAsZero) {
    const float subnormal_f = std::bit_cast<float>(0x00000001u);
    const double subnormal_d = std::bit_cast<double>(std::uint64_t{1});
    {
        platform::run_fp_mode_scope mode;
        EXPECT_TRUE(platform::in_run_fp_mode());
        // Results below the smallest normal become zeros of their sign.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(opaque(0x1p-100f) * opaque(-0x1p-30f)), 0x80000000u);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(opaque(0x1p-1000) * opaque(0x1p-30)), 0u);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(opaque(0x1p-130))), 0u);
        // Subnormal operands count as zero, conversions included.
        EXPECT_EQ(opaque(subnormal_f) * opaque(0x1p100f), 0.0f);
        EXPECT_EQ(opaque(subnormal_d) * opaque(0x1p1000), 0.0);
        EXPECT_EQ(static_cast<double>(opaque(subnormal_f)), 0.0);
        // Every condition masked: division by zero and invalid operations go on.
        EXPECT_EQ(opaque(1.0) / opaque(0.0), std::numeric_limits<double>::infinity());
        EXPECT_TRUE(std::isnan(opaque(0.0f) / opaque(0.0f)));
        // Round to nearest, ties to even.
        EXPECT_EQ(opaque(1.0) + opaque(0x1p-53), 1.0);
        EXPECT_EQ(opaque(1.0) + opaque(0x1.8p-53), 1.0 + 0x1p-52);
        EXPECT_EQ(static_cast<float>(opaque(1.0 + 0x1p-24)), 1.0f);
    }
    // Outside the scope, gradual underflow again.
    EXPECT_FALSE(platform::in_run_fp_mode());
    EXPECT_EQ(opaque(subnormal_f) * opaque(2.0f), std::bit_cast<float>(0x00000002u));
    EXPECT_EQ(static_cast<float>(opaque(0x1p-130)), 0x1p-130f);
}

} // namespace
