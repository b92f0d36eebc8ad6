// The two real kinds of the number texts: the parameters of their forms and
// the bit layout of their values.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace recordio::real_text {

// The parameters and bit layout of the two real kinds.
struct single_kind {
    using value_type = float;
    using bits_type = std::uint32_t;
    static constexpr int w = 15; // field width
    static constexpr int d = 7;  // digits
    static constexpr int e = 2;  // exponent digits
    static constexpr int fraction_bits = 23;
    static constexpr int exponent_bias = 127;
    // first_reaching[j]: the bit pattern of the smallest magnitude whose
    // rounding to d decimals is at least 10^(j-1); j = 0 is 0.1 and j = d + 1
    // is 10^d, where the fixed form ends. No single-precision value lies
    // below 10^j but rounds up to it at 7 decimals, so except for 0.1 these
    // are the powers of ten themselves.
    static constexpr std::array<bits_type, d + 2> first_reaching = {
        0x3dccccc7, // 0x1.99998ep-4 = 0.0999999567...: rounds to 0.1000000
        std::bit_cast<bits_type>(1e0F),
        std::bit_cast<bits_type>(1e1F),
        std::bit_cast<bits_type>(1e2F),
        std::bit_cast<bits_type>(1e3F),
        std::bit_cast<bits_type>(1e4F),
        std::bit_cast<bits_type>(1e5F),
        std::bit_cast<bits_type>(1e6F),
        std::bit_cast<bits_type>(1e7F),
    };
};

struct double_kind {
    using value_type = double;
    using bits_type = std::uint64_t;
    static constexpr int w = 24;
    static constexpr int d = 15;
    static constexpr int e = 3;
    static constexpr int fraction_bits = 52;
    static constexpr int exponent_bias = 1023;
    // As for single_kind. Below 1 the spacing of doubles (2^-53) is finer
    // than half a unit of the 15th decimal, so the values from
    // 0x1.ffffffffffffcp-1 up already round to 1.000000000000000; above 1 the
    // spacing is coarser, and the powers of ten are the thresholds.
    static constexpr std::array<bits_type, d + 2> first_reaching = {
        0x3fb9999999999976, // 0x1.9999999999976p-4 = 0.09999999999999950...: rounds to 0.1
        0x3feffffffffffffc, // 0x1.ffffffffffffcp-1 = 0.99999999999999955...: rounds to 1
        std::bit_cast<bits_type>(1e1),
        std::bit_cast<bits_type>(1e2),
        std::bit_cast<bits_type>(1e3),
        std::bit_cast<bits_type>(1e4),
        std::bit_cast<bits_type>(1e5),
        std::bit_cast<bits_type>(1e6),
        std::bit_cast<bits_type>(1e7),
        std::bit_cast<bits_type>(1e8),
        std::bit_cast<bits_type>(1e9),
        std::bit_cast<bits_type>(1e10),
        std::bit_cast<bits_type>(1e11),
        std::bit_cast<bits_type>(1e12),
        std::bit_cast<bits_type>(1e13),
        std::bit_cast<bits_type>(1e14),
        std::bit_cast<bits_type>(1e15),
    };
};

template <class K>
typename K::value_type magnitude_of(typename K::bits_type bits) {
    constexpr typename K::bits_type sign_bit = typename K::bits_type{1} << (sizeof(bits) * 8 - 1);
    return std::bit_cast<typename K::value_type>(static_cast<typename K::bits_type>(bits & ~sign_bit));
}

} // namespace recordio::real_text
