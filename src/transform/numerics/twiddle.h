// Twiddle factors of the FFT: the single-precision angle of butterfly group
// k of the stage of half-width h, and the correctly rounded single-precision
// cosine and sine of a single-precision angle.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace transform {

// The angle constant: the single-precision number nearest to 3.141593
// (0x40490FDC), one unit in the last place above the single nearest to pi.
inline constexpr float pi_single = 0x1.921fb8p+1f;
static_assert(std::bit_cast<std::uint32_t>(pi_single) == 0x40490FDCu);

// The angle of group k (0 <= k < h) of the stage of half-width h with
// multiplier `direction`: the integer k * direction as a wrapping 32-bit
// product, converted to single precision, times pi_single rounded to
// single, then divided by h in single precision (exact: h is a power of two).
constexpr float twiddle_angle(std::int32_t k, std::int32_t direction, std::int32_t h) {
    const auto ks = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(direction));
    const float product = static_cast<float>(ks) * pi_single;
    return product / static_cast<float>(h);
}

// (cos(angle), sin(angle)), each the correctly rounded single-precision
// value of the exact function at the exact value of `angle`.
struct twiddle_factor {
    float re; // cosine
    float im; // sine
};

// Correctly rounded for every finite angle with |angle| < 2^33, which covers
// every angle twiddle_angle can produce (|k * direction| <= 2^31). Larger
// magnitudes fall back to the platform's long double functions. Works under
// any rounding-to-nearest floating-point mode, with or without flush-to-zero.
twiddle_factor twiddle(float angle);

// The same for `count` angles; faster per angle than the single call.
void twiddles(const float* angles, std::size_t count, twiddle_factor* out);

// The twiddles of every stage h < twiddle_table_points for the multipliers
// 1 and -1, worked out when the program is compiled (by the slow path below,
// so every entry is the correctly rounded pair of its angle): entry h + k is
// group k of stage h (entry 0 is unused). nullptr for any other multiplier.
inline constexpr std::int32_t twiddle_table_points = 4096;
const twiddle_factor* twiddle_table(std::int32_t direction);

// The slow path alone (double-double evaluation with exact argument
// reduction), which twiddle uses for the rare angles whose cosine or sine
// lies too close to a single-precision rounding boundary for the fast
// double-precision evaluation to decide. Exposed for tests.
twiddle_factor twiddle_precise(float angle);

} // namespace transform
