// How the text of a real item is made.
//
// Everything is decided on the bit pattern of the value, never by floating-
// point arithmetic or comparisons: the run sets flush-to-zero and
// denormals-are-zero, under which a subnormal operand would compare equal to
// zero and widen to zero.
//
// Fast path. The magnitude is a = m * 2^q exactly (m an integer of at most 53
// bits, its trailing zero bits moved into q). Rounding a to p decimals is
// rounding the rational m * 5^p * 2^(q + p) to an integer, which 128-bit
// integer arithmetic does exactly when m * 5^p fits in 128 bits: the shifted-
// out bits are the exact fraction and decide the rounding, ties to even (one
// 64-bit word suffices for every single-precision item and for the fixed
// forms of widened single-precision values, which a result file is full of). The
// choice of form and of k (the integer digits of the first rounding) is made
// by comparing the bit pattern with the bit patterns of the first values
// whose d-decimal rounding reaches 0.1, 1, 10, ..., 10^d, so the first
// rounding itself is never computed. This covers every fixed-form value and
// the exponent forms of most values a result file holds (a widened single-
// precision value has at most 24 significant bits, which leaves room for 5^p
// up to p = 44).
//
// General path, for what does not fit (very small or very large magnitudes in
// exponent form): one std::to_chars conversion with the precision of the
// form, which is exact, with the processor's flush-to-zero and
// denormals-are-zero modes switched off around it.
//
#pragma once

#include "platform/fp_mode.h"
#include "recordio/text/exact_scaling.h"
#include "recordio/text/real_item_layout.h"
#include "recordio/text/real_kinds.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>

namespace recordio::real_text {

template <class K>
[[gnu::always_inline]] inline void item_text(typename K::value_type value, char* out) {
    using bits_type = typename K::bits_type;
    constexpr bits_type sign_bit = bits_type{1} << (sizeof(bits_type) * 8 - 1);
    constexpr bits_type infinity_bits = ((bits_type{1} << (sizeof(bits_type) * 8 - 1 - K::fraction_bits)) - 1)
                                        << K::fraction_bits;
    const bits_type bits = std::bit_cast<bits_type>(value);
    const bool negative = (bits & sign_bit) != 0;
    const bits_type magnitude = bits & ~sign_bit;
    // Zeros, infinities and NaNs in one unsigned comparison.
    if (magnitude - 1 >= infinity_bits - 1) [[unlikely]] {
        write_special<K>(bits, out);
        return;
    }

    // a = m * 2^q with m of m_width bits, and 2^b <= a < 2^(b+1).
    const int biased = static_cast<int>(magnitude >> K::fraction_bits);
    std::uint64_t m = magnitude & ((bits_type{1} << K::fraction_bits) - 1);
    int q = 1 - K::exponent_bias - K::fraction_bits;
    int m_width = K::fraction_bits + 1;
    if (biased != 0) {
        m |= std::uint64_t{1} << K::fraction_bits;
        q = biased - K::exponent_bias - K::fraction_bits;
    } else {
        m_width = static_cast<int>(std::bit_width(m));
    }
    const int b = m_width - 1 + q;
    // The decimal exponent of a is floor(b log10 2) or one more (78913 / 2^18
    // is log10 2 closely enough for |b| < 1650).
    const int x_low = (b * 78913) >> 18;

    if (magnitude >= K::first_reaching[0] && magnitude < K::first_reaching[K::d + 1]) {
        // Fixed form. k: how many of 1, 10, ..., 10^(d-1) the first rounding
        // reaches; first_reaching[j] is about 10^(j-1), so k is x_low + 1 or
        // one more, and 0 below 1.
        int k = std::clamp(x_low + 1, 0, K::d);
        k += magnitude >= K::first_reaching[k + 1] ? 1 : 0;
        const int decimals = K::d - k;
        scaled s;
        if (scale(m, m_width, q, decimals, s)) {
            write_fixed_fast<K>(negative, s.rounded(), decimals, out);
            return;
        }
        char text[48];
        const platform::exact_fp_mode_scope exact;
        const auto r =
            std::to_chars(text, text + sizeof text - 1, magnitude_of<K>(magnitude), std::chars_format::fixed, decimals);
        write_fixed<K>(negative, with_period(text, r.ptr, decimals), out);
        return;
    }

    // Exponent form.
    constexpr std::uint64_t top = pow10_u64(K::d + 1);
    // Without its trailing zero bits m leaves more room for 5^p: a widened
    // single-precision value has at most 24 significant bits.
    const int zeros = std::countr_zero(m);
    m >>= zeros;
    q += zeros;
    m_width -= zeros;
    int x = x_low;
    scaled s;
    if (scale(m, m_width, q, K::d - x, s)) {
        // x one too low: drop a digit (selected, not branched on).
        const bool over = s.floor >= top;
        const scaled t = s.divided_by_ten();
        s.floor = over ? t.floor : s.floor;
        s.above_half = over ? t.above_half : s.above_half;
        s.exactly_half = over ? t.exactly_half : s.exactly_half;
        x += over ? 1 : 0;
        assert(s.floor >= top / 10 && s.floor < top);
        std::uint64_t n = s.rounded();
        if (n == top) { // rounded up into a new leading digit
            n = top / 10;
            ++x;
        }
        write_exponent_fast<K>(negative, n, x, out);
        return;
    }
    char text[64];
    const platform::exact_fp_mode_scope exact;
    const auto r =
        std::to_chars(text, text + sizeof text, magnitude_of<K>(magnitude), std::chars_format::scientific, K::d);
    write_exponent_from_library<K>(negative, {text, static_cast<std::size_t>(r.ptr - text)}, out);
}

} // namespace recordio::real_text
