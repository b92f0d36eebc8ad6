// Exact decimal scaling: a binary value m * 2^q times 10^p as an integer
// part and the state of its fraction, in one or two 64-bit words.
#pragma once

#include <array>
#include <cstdint>

namespace recordio::real_text {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t pow10_u64(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// 5^p for p = 0 .. 55 (5^55 < 2^128 < 5^56), and the bit width of each.
inline constexpr int max_pow5 = 55;
struct pow5_table {
    std::array<u128, max_pow5 + 1> value{};
    std::array<int, max_pow5 + 1> width{};
    constexpr pow5_table() {
        u128 v = 1;
        for (int p = 0; p <= max_pow5; ++p) {
            value[p] = v;
            int wd = 0;
            for (u128 t = v; t != 0; t >>= 1) ++wd;
            width[p] = wd;
            v *= 5;
        }
    }
};
inline constexpr pow5_table pow5;

// a * 10^p as its integer part and the state of its fraction, which decides
// the rounding. Kept as flags combined without branches: the rounding
// direction of consecutive values is as good as random.
struct scaled {
    std::uint64_t floor = 0;
    bool above_half = false;   // fraction > 1/2
    bool exactly_half = false; // fraction = 1/2
    bool fraction_zero = true;

    // Nearest integer, ties to the even one.
    std::uint64_t rounded() const {
        return floor + static_cast<std::uint64_t>(above_half | (exactly_half & ((floor & 1) != 0)));
    }

    // The same for a * 10^(p - 1): the dropped digit and the old fraction
    // make the new fraction (digit + fraction) / 10.
    scaled divided_by_ten() const {
        const std::uint64_t digit = floor % 10;
        scaled s;
        s.floor = floor / 10;
        s.above_half = (digit > 5) | ((digit == 5) & !fraction_zero);
        s.exactly_half = (digit == 5) & fraction_zero;
        s.fraction_zero = (digit == 0) & fraction_zero;
        return s;
    }
};

// a = m * 2^q (m > 0, of m_width bits). Computes a * 10^p exactly; false
// when the product does not fit the 128-bit computation or the integer part
// exceeds 64 bits.
[[gnu::always_inline]] inline bool scale(std::uint64_t m, int m_width, int q, int p, scaled& out) {
    if (p < 0 || p > max_pow5) return false;
    const int shift = q + p; // a * 10^p = (m * 5^p) * 2^shift
    if (m_width + pow5.width[p] <= 64 && shift < 0 && shift > -64) {
        // The usual case for widened single-precision values and for every
        // single-precision item: the product and its fraction in one word.
        const std::uint64_t product = m * static_cast<std::uint64_t>(pow5.value[p]);
        const int down = -shift;
        const std::uint64_t rest = product & ((std::uint64_t{1} << down) - 1);
        const std::uint64_t half = std::uint64_t{1} << (down - 1);
        out.floor = product >> down;
        out.above_half = rest > half;
        out.exactly_half = rest == half;
        out.fraction_zero = rest == 0;
        return true;
    }
    if (m_width + pow5.width[p] > 128) return false;
    const u128 product = static_cast<u128>(m) * pow5.value[p];
    if (shift < 0 && shift > -64) {
        // The usual case of the exponent form below 0.01: a product wider
        // than one word whose fraction still lies in its low word, so the
        // integer part is one double-word shift and no 128-bit mask is made.
        const auto high = static_cast<std::uint64_t>(product >> 64);
        const auto low = static_cast<std::uint64_t>(product);
        const int down = -shift;
        if ((high >> down) != 0) return false; // integer part beyond 64 bits
        const std::uint64_t rest = low & ((std::uint64_t{1} << down) - 1);
        const std::uint64_t half = std::uint64_t{1} << (down - 1);
        out.floor = (high << (64 - down)) | (low >> down);
        out.above_half = rest > half;
        out.exactly_half = rest == half;
        out.fraction_zero = rest == 0;
        return true;
    }
    if (shift >= 0) {
        if (shift >= 64) return false;
        if (product >> (64 - shift) != 0) return false;
        out.floor = static_cast<std::uint64_t>(product << shift);
        out.above_half = false;
        out.exactly_half = false;
        out.fraction_zero = true;
        return true;
    }
    const int down = -shift;
    if (down >= 128) return false;
    const u128 integer = product >> down;
    if ((integer >> 64) != 0) return false;
    // The first bit below the point, and whether any bit below it is set.
    const bool half_bit = ((product >> (down - 1)) & 1) != 0;
    const u128 rest = product & ((static_cast<u128>(1) << (down - 1)) - 1);
    const bool rest_zero = (static_cast<std::uint64_t>(rest) | static_cast<std::uint64_t>(rest >> 64)) == 0;
    out.floor = static_cast<std::uint64_t>(integer);
    out.above_half = half_bit & !rest_zero;
    out.exactly_half = half_bit & rest_zero;
    out.fraction_zero = !half_bit & rest_zero;
    return true;
}

} // namespace recordio::real_text
