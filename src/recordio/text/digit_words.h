// Decimal digits without a branch per digit: pairs from a table, and words
// of ASCII digits built in SSE2 registers.
#pragma once

#include "recordio/text/exact_scaling.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recordio::real_text {

inline constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                      "8081828384858687888990919293949596979899";

// The fast texts are built in registers and stored straight into the field:
// the rounded integer n (n < 10^B, B = d + 1 in both forms) becomes a word of
// B ASCII digits, first digit in the lowest byte, and the forms are cut from
// it with shifts and masks, so that no branch depends on the digits and no
// small store is read back wider.
template <class K>
constexpr int block = K::d + 1;

template <class K>
using digit_word = std::conditional_t<block<K> == 8, std::uint64_t, u128>;

constexpr std::uint64_t repeat_byte(unsigned char c) { return 0x0101010101010101ULL * c; }

static_assert(std::endian::native == std::endian::little, "digit words put the first digit in the lowest byte");

#if defined(__SSE2__)
// x < 10^8 as its 8 digit values in 16-bit lanes, first digit in lane 0:
// x / 10^4 and x % 10^4 by one multiply, then each of them divided by
// 1000, 100, 10 and 1 at once (multiply-high by 2^k / 10^j rounded up, exact
// below 10^4), and every quotient less ten times the one before it.
inline __m128i digit_lanes_8(std::uint32_t x) {
    const __m128i v = _mm_cvtsi32_si128(static_cast<int>(x));
    const __m128i high = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
    const __m128i low = _mm_sub_epi32(v, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
    const __m128i pair = _mm_slli_epi64(_mm_unpacklo_epi16(high, low), 2); // 4 * high, 4 * low
    const __m128i twice = _mm_unpacklo_epi16(pair, pair);
    const __m128i spread = _mm_unpacklo_epi32(twice, twice); // 4 lanes of each
    const __m128i reciprocals = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
    const __m128i shifts = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
    const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(spread, reciprocals), shifts);
    return _mm_sub_epi16(quotients, _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16));
}

// n < 10^16 as 16 ASCII digits, first digit in byte 0.
inline __m128i ascii_digits_16(std::uint64_t n) {
    return _mm_add_epi8(_mm_packus_epi16(digit_lanes_8(static_cast<std::uint32_t>(n / 100000000)),
                                         digit_lanes_8(static_cast<std::uint32_t>(n % 100000000))),
                        _mm_set1_epi8('0'));
}

template <class K>
digit_word<K> ascii_digits(std::uint64_t n) {
    const __m128i zeros = _mm_set1_epi8('0');
    if constexpr (block<K> == 8) {
        const __m128i bytes = _mm_packus_epi16(digit_lanes_8(static_cast<std::uint32_t>(n)), _mm_setzero_si128());
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi8(bytes, zeros)));
    } else {
        static_assert(block<K> == 16);
        const __m128i bytes = ascii_digits_16(n);
        const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
        const auto second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(bytes, 8)));
        return first | (static_cast<u128>(second) << 64);
    }
}

#else
// Without SSE2 (AArch64): the same words from the pair table, two digits per
// step from the last.
template <class K>
digit_word<K> ascii_digits(std::uint64_t n) {
    char text[block<K>];
    for (int i = block<K> - 2; i >= 0; i -= 2) {
        std::memcpy(text + i, digit_pairs + 2 * (n % 100), 2);
        n /= 100;
    }
    digit_word<K> w;
    std::memcpy(&w, text, sizeof text);
    return w;
}
#endif

} // namespace recordio::real_text
