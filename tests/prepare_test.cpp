// Spacing, span, polar conversion, padding and result values, through the
// whole numerical path (prepare, transform, result values) where the worked
// examples do so.
#include "platform/fp_mode.h"
#include "transform/numerics/fft.h"
#include "transform/numerics/prepare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using transform::complex_point;
using transform::point_values;
using transform::spacing;

class Prepare : public ::testing::Test {
protected:
    platform::run_fp_mode_scope mode_;
};

std::uint32_t fbits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t dbits(double v) { return std::bit_cast<std::uint64_t>(v); }

constexpr float inf = std::numeric_limits<float>::infinity();

struct run_output {
    spacing s;
    std::vector<point_values> lines;
};

// Points as the sample reader leaves them: (value, +0) pairs, or
// (amplitude, phase) for direction 1.
run_output run(std::vector<complex_point> points, std::int32_t fft_length, std::int32_t direction, float x_first,
               float x_last) {
    const auto count = static_cast<std::int32_t>(points.size());
    points.resize(static_cast<std::size_t>(fft_length), complex_point{-7.0, -7.0}); // garbage to be padded over
    run_output out;
    out.s = transform::prepare_samples(count, fft_length, direction, x_first, x_last, points.data());
    transform::fft_in_place(fft_length, points.data(), direction);
    for (std::int32_t k = 0; k < fft_length; ++k)
        out.lines.push_back(transform::result_values(k, direction, out.s, points[k]));
    return out;
}

const std::vector<complex_point> one_to_four{{1, 0}, {2, 0}, {3, 0}, {4, 0}};

TEST_F(Prepare, ForwardWorkedExampleFourPoints) {
    const run_output r = run(one_to_four, 4, -1, 0.0f, 1.5f);
    EXPECT_EQ(r.s.d, 0.5f);
    EXPECT_EQ(r.s.t, 2.0f);
    struct line {
        float axis;
        double amplitude;
        double phase;
    };
    const line expected[] = {
        {0.0f, 5.0, 0.0},
        {0.5f, 0x1.6a09e4p+0, 0x1.2d97c8p+1},  // 1.4142134189605713, 2.356194496154785
        {1.0f, 1.0, 0x1.921fb6p+1},            // phase pi as single: 3.1415927410125732
        {1.5f, 0x1.6a09e8p+0, -0x1.2d97c8p+1}, // 1.4142136573791504
    };
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fbits(r.lines[k].axis), fbits(expected[k].axis)) << k;
        EXPECT_EQ(dbits(r.lines[k].first), dbits(expected[k].amplitude)) << k;
        EXPECT_EQ(dbits(r.lines[k].second), dbits(expected[k].phase)) << k;
    }
}

TEST_F(Prepare, ForwardPaddedToEightPoints) {
    std::vector<complex_point> buffer = one_to_four;
    buffer.resize(8, complex_point{-7.0, -7.0});
    const spacing s = transform::prepare_samples(4, 8, -1, 0.0f, 1.5f, buffer.data());
    EXPECT_EQ(s.t, 4.0f);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(dbits(buffer[i].re), 0u) << i;
        EXPECT_EQ(dbits(buffer[i].im), 0u) << i;
    }
    const run_output r = run(one_to_four, 8, -1, 0.0f, 1.5f);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.lines[k].axis, 0.25f * k) << k;
    EXPECT_EQ(r.lines[0].first, 5.0);
    EXPECT_EQ(dbits(r.lines[0].second), 0u);
}

TEST_F(Prepare, RoundTripGivesTheSamplesBack) {
    const run_output forward = run(one_to_four, 4, -1, 0.0f, 1.5f);
    std::vector<complex_point> spectrum;
    for (const point_values& v : forward.lines) spectrum.push_back({v.first, v.second});
    const run_output back = run(spectrum, 4, 1, forward.lines[0].axis, forward.lines[3].axis);
    EXPECT_EQ(back.s.d, 0.5f);
    EXPECT_EQ(back.s.t, 2.0f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(back.lines[k].axis, 0.5f * k);
        EXPECT_EQ(back.lines[k].first, k + 1.0) << k;
        EXPECT_LT(std::fabs(back.lines[k].second), 2e-7) << k;
    }
}

TEST_F(Prepare, DecreasingAbscissaGivesNegativeSpacing) {
    const run_output r = run(one_to_four, 4, -1, 1.5f, 0.0f);
    EXPECT_EQ(r.s.d, -0.5f);
    EXPECT_EQ(r.s.t, -2.0f);
    EXPECT_EQ(fbits(r.lines[0].axis), 0x80000000u); // -0
    for (int k = 1; k < 4; ++k) EXPECT_EQ(r.lines[k].axis, -0.5f * k);
    for (const point_values& v : r.lines) EXPECT_TRUE(std::signbit(v.first)) << v.first;
    EXPECT_EQ(r.lines[0].first, -5.0);

    // Other directions: u is negative and every point changes sign.
    std::vector<complex_point> b{{2, 0}, {3, 0}};
    const spacing s = transform::prepare_samples(2, 2, 0, 1.0f, 0.0f, b.data());
    EXPECT_EQ(s.t, -2.0f);
    EXPECT_EQ(b[0].re, -2.0);
    EXPECT_EQ(b[1].re, -3.0);
    EXPECT_EQ(dbits(b[0].im), 0x8000000000000000u); // 2 * sin(+0) / -1 = -0
}

TEST_F(Prepare, EqualEndAbscissasGiveZeroSpacing) {
    const run_output r = run(one_to_four, 4, -1, 2.0f, 2.0f);
    EXPECT_EQ(fbits(r.s.d), 0u);
    EXPECT_EQ(fbits(r.s.t), 0u);
    EXPECT_TRUE(std::isnan(r.lines[0].axis));
    for (int k = 1; k < 4; ++k) EXPECT_EQ(r.lines[k].axis, inf);
    for (const point_values& v : r.lines) EXPECT_EQ(dbits(v.first), 0u);
    // A NaN where the magnitude is infinite.
    EXPECT_TRUE(std::isnan(transform::forward_amplitude(std::numeric_limits<double>::infinity(), 1, 0.0f)));

    // Other directions: r and u are +infinity and every point becomes zero.
    const run_output inv = run({{1, 0.5}, {2, -2}, {-3, 1}}, 4, 1, 5.0f, 5.0f);
    for (const point_values& v : inv.lines) {
        EXPECT_EQ(v.first, 0.0);
        EXPECT_EQ(v.second, 0.0);
    }
}

TEST_F(Prepare, PolarConversionDividesByTheDivisor) {
    // d = 0.5, T = 4 * 0.5 = 2, r = 0.5, u = 2.
    std::vector<complex_point> b{{3, 0.7853981633974483}, {-1, 2}, {9, 9}, {9, 9}};
    transform::prepare_samples(2, 4, 1, 0.0f, 0.5f, b.data());
    const double expected[][2] = {
        {static_cast<float>((3 * std::cos(0.7853981633974483)) / 2),
         static_cast<float>((3 * std::sin(0.7853981633974483)) / 2)},
        {static_cast<float>((-1 * std::cos(2.0)) / 2), static_cast<float>((-1 * std::sin(2.0)) / 2)},
        {0, 0},
        {0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dbits(b[i].re), dbits(expected[i][0])) << i;
        EXPECT_EQ(dbits(b[i].im), dbits(expected[i][1])) << i;
    }
}

// Directions other than -1 and 1 convert (value, +0) pairs and pass the
// transformed parts on unrounded.
TEST_F(Prepare, OtherDirectionsConvertAndPassPartsOn) {
    for (std::int32_t direction : {0, 2}) {
        // d = 1/3 (single), T = 4d, r = 1/T, u = 4r: not exactly 3.
        std::vector<complex_point> b{{1, 0}, {-2, 0}, {0.1f, 0}, {7, 0}};
        const spacing s = transform::prepare_samples(4, 4, direction, 0.0f, 1.0f, b.data());
        const float u = 4.0f * (1.0f / s.t);
        const double inputs[] = {1, -2, 0.1f, 7};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(dbits(b[i].re), dbits(static_cast<float>(inputs[i] / u))) << i;
            EXPECT_EQ(b[i].im, 0.0) << i;
        }
        EXPECT_EQ(std::signbit(b[1].im), true); // -2 * sin(+0) = -0
        const complex_point p{0.1, -0x1p-1000};
        const point_values v = transform::result_values(3, direction, s, p);
        EXPECT_EQ(dbits(v.first), dbits(0.1));
        EXPECT_EQ(dbits(v.second), dbits(-0x1p-1000));
        EXPECT_EQ(v.axis, 3.0f / s.t);
    }
}

// Only [0, fft_length) is touched, whatever point_count says.
TEST_F(Prepare, NeverTouchesPointsBeyondTheLength) {
    for (std::int32_t direction : {-1, 1}) {
        for (std::int32_t point_count : {-5, 0, 1, 2, 4, 5, 1000}) {
            std::vector<complex_point> b(8, complex_point{1.0, 0.5});
            transform::prepare_samples(point_count, 4, direction, 0.0f, 1.0f, b.data() + 2);
            for (int i : {0, 1, 6, 7}) {
                EXPECT_EQ(b[i].re, 1.0) << point_count << " " << i;
                EXPECT_EQ(b[i].im, 0.5) << point_count << " " << i;
            }
        }
    }
}

struct amplitude_case {
    double re;
    double im;
    float d;
    std::uint32_t expected; // bits of the single result
};

// The squares must neither overflow nor underflow: only the final single
// can be zero or infinite. Near the smallest normal single, the value is
// rounded as a single would be and a subnormal result becomes zero.
TEST_F(Prepare, ForwardAmplitudeInAWideExponentRange) {
    const amplitude_case cases[] = {
        {3e200, 4e200, 0.0f, 0x00000000u}, // 5e200 * 0 = 0, not a NaN from an infinite square
        {3e200, 4e200, -0.0f, 0x80000000u},
        {3e200, -4e200, 1e-30f, 0x7F800000u}, // beyond single: infinity
        {0x1p1000, 0x1p1000, 0x1p-100f, 0x7F800000u},
        {0x1p60, 0x1p60, 0x1p-120f, fbits(static_cast<float>(0x1.6a09e667f3bcdp-60))}, // sqrt(2) * 2^-60
        {3e-200, 4e-200, 1.0f, 0x00000000u},
        {3e-200, 4e-200, -1.0f, 0x80000000u},
        {0x1p-600, 0x1p-600, 0x1p100f, 0x00000000u},
        {0x1p-126, 0.0, 1.0f, 0x00800000u}, // the smallest normal single survives
        {-0x1p-126, 0.0, -1.0f, 0x80800000u},
        {0x1p-127, 0.0, 1.0f, 0x00000000u}, // subnormal: zero of its sign
        {0x1p-127, 0.0, -1.0f, 0x80000000u},
        {0x1p-126 - 0x1p-150, 0.0, 1.0f, 0x00800000u},     // halfway: rounds up to even
        {0x1p-126 - 0x1p-149, 0.0, 1.0f, 0x00000000u},     // the largest subnormal
        {0x1p-127, 0x1p-127, 0x1.6a09e6p+0f, 0x00800000u}, // sqrt(2) * 2^-127 * 1.414... rounds to 2^-126
        {0x1.fffffep127, 0.0, 1.0f, 0x7F7FFFFFu},          // the largest single stays finite
        {0x1.ffffffp127, 0.0, 1.0f, 0x7F800000u},          // halfway above it: infinity
        {3.0, 4.0, 0.5f, fbits(2.5f)},
        {1e-30, 0.0, 1.0f, fbits(1e-30f)},
    };
    for (const amplitude_case& c : cases) {
        EXPECT_EQ(fbits(transform::forward_amplitude(c.re, c.im, c.d)), c.expected)
            << std::hexfloat << c.re << " " << c.im << " " << c.d;
        // The magnitude does not depend on the signs of the parts.
        EXPECT_EQ(fbits(transform::forward_amplitude(-c.im, c.re, c.d)), c.expected);
    }
}

// Where no step can leave the double range, the scaled evaluation gives the
// plain formula's bits.
TEST_F(Prepare, ForwardAmplitudeEqualsPlainFormulaInTheMiddleRange) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    std::uniform_real_distribution<float> spacing_value(-100.0f, 100.0f);
    for (int i = 0; i < 20000; ++i) {
        const int e = exponent(rng);
        const double re = std::ldexp(mantissa(rng), e);
        const double im = std::ldexp(mantissa(rng), e + exponent(rng) / 20);
        const float d = std::ldexp(spacing_value(rng), -e / 3);
        const float plain = static_cast<float>(std::sqrt(re * re + im * im) * static_cast<double>(d));
        if (!std::isnormal(plain)) continue;
        ASSERT_EQ(fbits(transform::forward_amplitude(re, im, d)), fbits(plain))
            << std::hexfloat << re << " " << im << " " << d;
    }
}

TEST_F(Prepare, TinyPhaseAndAxisBecomeZeroOfTheirSign) {
    const spacing s{1.0f, 0x1p127f};
    const point_values v = transform::result_values(1, -1, s, {0x1p40, -0x1p-100}); // phase -2^-140
    EXPECT_EQ(dbits(v.second), 0x8000000000000000u);
    EXPECT_EQ(fbits(v.axis), 0u); // 2^-127
    const point_values w = transform::result_values(1, -1, s, {-2.0, +0.0});
    EXPECT_EQ(w.second, 0x1.921fb6p+1); // atan2(+0, -2) = pi, as single
    const point_values x = transform::result_values(1, -1, s, {-2.0, -0.0});
    EXPECT_EQ(x.second, -0x1.921fb6p+1);
}

} // namespace
