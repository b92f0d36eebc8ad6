#include "transform/numerics/prepare.h"

#include "platform/fp_mode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace transform {

namespace {

// 2^e as a double, for -1022 <= e <= 1023.
inline double power_of_two(int e) { return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52); }

// Unbiased exponent of a positive normal double.
inline int exponent_of(double v) { return static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7FF) - 1023; }

} // namespace

spacing prepare_samples(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction, float x_first,
                        float x_last, complex_point* buffer) {
    // point_count - 1 formed without overflow; for every point_count the
    // conversion rounds the same number as the 32-bit difference would.
    const float intervals = static_cast<float>(static_cast<std::int64_t>(point_count) - 1);
    // Single products round a tiny result as x86-64 does (differences are
    // exact whenever they are that small, quotients never that close).
    const float d = (x_last - x_first) / intervals;
    const float length = static_cast<float>(fft_length);
    const float t = platform::single_product(length, d);

    const std::int32_t read = std::clamp(point_count, 0, std::max(fft_length, 0));
    if (direction != -1) {
        const float r = 1.0f / t;
        const double u = static_cast<double>(platform::single_product(length, r)); // polar_divisor
        for (std::int32_t i = 0; i < read; ++i) {
            const double a = buffer[i].re;
            double sin_p;
            double cos_p;
            ::sincos(buffer[i].im, &sin_p, &cos_p);
            buffer[i].re = platform::to_single((a * cos_p) / u);
            buffer[i].im = platform::to_single((a * sin_p) / u);
        }
    }
    for (std::int32_t i = read; i < fft_length; ++i) buffer[i] = {+0.0, +0.0};
    return {d, t};
}

// The magnitude in a wide exponent range, portably: re and im are scaled by
// the power of two 2^k that brings the larger into [1, 2). Scaling by a
// power of two commutes with every rounding to a double significand as long
// as nothing leaves the double range; the squares carry 2^(2k), whose root
// is exactly 2^k. So the squares, their sum, the root and the product with d
// below carry the same significands as an unbounded-exponent evaluation. A
// part so much smaller that its scaled square leaves the range cannot change
// the sum's rounding. The final product lies in [2^-126, 2^130) and is
// rounded once to single with the scale taken back.
float forward_amplitude_scaled(double re, double im, float d) {
    double ar = std::fabs(re);
    double ai = std::fabs(im);
    if (!std::isfinite(ar) || !std::isfinite(ai)) {
        // Infinities and NaNs: the plain formula gives the unbounded result.
        return static_cast<float>(std::sqrt(ar * ar + ai * ai) * static_cast<double>(d));
    }
    // A subnormal part counts as zero, as every subnormal operand of the run.
    constexpr double smallest_normal = std::numeric_limits<double>::min();
    if (ar < smallest_normal) ar = 0;
    if (ai < smallest_normal) ai = 0;
    const double larger = std::max(ar, ai);
    if (larger == 0) return static_cast<float>(0.0 * static_cast<double>(d));

    const int e = exponent_of(larger);
    const int k = -e;
    const int k1 = k / 2;
    const int k2 = k - k1;
    const double sr = ar * power_of_two(k1) * power_of_two(k2);
    const double si = ai * power_of_two(k1) * power_of_two(k2);
    const double root = std::sqrt(sr * sr + si * si); // 2^k times the magnitude, in [1, 3)
    const double product = root * static_cast<double>(d);
    if (product == 0 || !std::isfinite(product)) return static_cast<float>(product);

    // product = m * 2^q with m in [1, 2); the value wanted is m * 2^(q - k).
    const double magnitude = std::fabs(product);
    const int q = exponent_of(magnitude);
    const double m = magnitude * power_of_two(-q);
    const int scale = q - k;
    float result;
    if (scale > 127) {
        result = std::numeric_limits<float>::infinity();
    } else if (scale >= -126) {
        const double m24 = platform::to_single(m);              // in [1, 2]
        result = static_cast<float>(m24 * power_of_two(scale)); // exact, or infinity at 2^128
    } else if (scale == -127 && m >= 2.0 - 0x1p-23) {
        // Rounds up to the smallest normal single (ties to even included).
        result = 0x1p-126f;
    } else {
        result = 0.0f; // a subnormal single, which the run takes as zero
    }
    return std::signbit(product) ? -result : result;
}

// Most points need no scaling: with the larger part within 2^-200 .. 2^200
// the squares, their sum, the root and the product with a normal d all stay
// inside the double range (a smaller part whose square leaves it is too
// small to change the sum, as above), and a product of at least 2^-126 is
// rounded to a normal single or an infinity by the plain conversion. Every
// other case, NaNs and infinities included, takes the scaled evaluation.
float forward_amplitude(double re, double im, float d) {
    const double larger = std::max(std::fabs(re), std::fabs(im));
    if (larger >= 0x1p-200 && larger <= 0x1p200) [[likely]] {
        const double product = std::sqrt(re * re + im * im) * static_cast<double>(d);
        if (std::fabs(product) >= 0x1p-126) [[likely]]
            return static_cast<float>(product);
    }
    return forward_amplitude_scaled(re, im, d);
}

point_values result_values(std::int32_t k, std::int32_t direction, spacing s, const complex_point& p) {
    const float axis = static_cast<float>(k) / s.t;
    if (direction == -1) {
        const float amplitude = forward_amplitude(p.re, p.im, s.d);
        const float phase = platform::round_to_single(std::atan2(p.im, p.re));
        return {axis, static_cast<double>(amplitude), static_cast<double>(phase)};
    }
    return {axis, p.re, p.im};
}

} // namespace transform
