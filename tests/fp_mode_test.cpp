// The run's floating-point mode: what it does to arithmetic and conversions,
// and that the scope object puts the caller's mode back.
#include "platform/fp_mode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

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

// The operations the transform and the preparation use, each out of line so
// that it runs inside the mode the caller set (the compiler takes the mode
// for fixed and would otherwise move an inline operation past the call).
__attribute__((noipa)) double to_single_in(double v) { return platform::to_single(v); }
__attribute__((noipa)) float product_in(float a, float b) { return platform::single_product(a, b); }
__attribute__((noipa)) float plain_sum(float a, float b) { return a + b; }
__attribute__((noipa)) float plain_difference(float a, float b) { return a - b; }
__attribute__((noipa)) float plain_quotient(float a, float b) { return a / b; }
__attribute__((noipa)) double widened(float f) { return static_cast<double>(f); }
__attribute__((noipa)) float narrowed(double v) { return static_cast<float>(v); }

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint32_t single_bits(double v) { return bits_of(static_cast<float>(v)); } // v exactly a single

// The run's results are those of x86-64, which calls a result tiny after
// rounding it to 24 bits with an unbounded exponent: an exact result from
// (1 - 2^-25) 2^-126 up is the smallest normal, one below it a zero of its
// sign. AArch64 finds tininess before rounding, so these are the cases where
// its own conversion gives zero.
TEST(FpMode, TinyResultsRoundAsOnX86_64) {
    struct narrowing {
        double value;
        std::uint32_t bits;
    };
    const narrowing narrowings[] = {
        {0x1.ffffffp-127, 0x00800000u},        // the tie: to even, up
        {-0x1.ffffffp-127, 0x80800000u},       // the same below zero
        {0x1.ffffff8p-127, 0x00800000u},       // above the tie
        {0x1.fffffffffffffp-127, 0x00800000u}, // just below 2^-126
        {0x1.fffffefffffffp-127, 0x00000000u}, // just below the tie
        {0x1.fffffep-127, 0x00000000u},        // rounds to 0x1.fffffep-127 unbounded: tiny
        {-0x1.fffffcp-127, 0x80000000u},       // the largest subnormal single
        {0x1p-126, 0x00800000u},
        {0x1.000001p-126, 0x00800000u}, // a tie above 2^-126, to even
        {0x1.000003p-126, 0x00800002u}, // a tie above 2^-126, to even, up
        {0x1p-1074, 0x00000000u},       // a subnormal double operand is zero
        {-0x1p-1074, 0x80000000u},
        {0x1.ffffffp127, 0x7F800000u}, // overflow to infinity
        {-0x1.fffffe7ffffffp127, 0xFF7FFFFFu},
    };
    platform::run_fp_mode_scope mode;
    for (const narrowing& c : narrowings)
        EXPECT_EQ(single_bits(to_single_in(c.value)), c.bits) << std::hexfloat << c.value;

    // Products of two normal singles whose exact value is (1 - 2^-26) 2^-126
    // and (1 - 2^-24) 2^-126.
    EXPECT_EQ(bits_of(product_in(0x1.0008p-63f, 0x1.fffp-64f)), 0x00800000u);
    EXPECT_EQ(bits_of(product_in(-0x1.0008p-63f, 0x1.fffp-64f)), 0x80800000u);
    EXPECT_EQ(bits_of(product_in(0x1.001p-63f, 0x1.ffep-64f)), 0x00000000u);
    EXPECT_EQ(bits_of(product_in(0x1p-126f, 0x1.fffffep-1f)), 0x00000000u);
    EXPECT_EQ(bits_of(product_in(std::bit_cast<float>(0x00000001u), 0x1p100f)), 0x00000000u);

    // Sums and differences that small are exact, so tiny means a zero on both.
    EXPECT_EQ(bits_of(plain_difference(0x1.000002p-126f, 0x1p-126f)), 0x00000000u);
    EXPECT_EQ(bits_of(plain_sum(-0x1.000002p-126f, 0x1p-126f)), 0x80000000u);
    // A quotient of normal singles is never in the band: the nearest ones
    // below 2^-126 are tiny on both processors.
    EXPECT_EQ(bits_of(plain_quotient(0x1.fffffep-126f, 0x1.fffffep0f)), 0x00800000u);
    EXPECT_EQ(bits_of(plain_quotient(0x1.fffffcp-126f, 0x1.fffffep0f)), 0x00000000u);
    // Widening a subnormal single reads it as zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(widened(std::bit_cast<float>(0x807FFFFFu))), 0x8000000000000000u);
}

// The same against the x86-64 rule over random doubles around the smallest
// normal single, both signs.
TEST(FpMode, RoundingToSingleNearTheSmallestNormalFollowsTheX86_64Rule) {
    std::mt19937_64 rng(22);
    platform::run_fp_mode_scope mode;
    for (int i = 0; i < 200000; ++i) {
        const double magnitude = 0x1p-126 + std::ldexp(static_cast<double>(rng() % (1u << 20)) - (1u << 19), -150);
        const double v = rng() % 2 == 0 ? magnitude : -magnitude;
        const double got = to_single_in(v);
        double expected;
        if (magnitude >= 0x1p-126) {
            const platform::exact_fp_mode_scope exact;
            expected = widened(narrowed(v));
        } else {
            expected = std::copysign(magnitude >= 0x1.ffffffp-127 ? 0x1p-126 : 0.0, v);
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << std::hexfloat << v;
    }
}

} // namespace
