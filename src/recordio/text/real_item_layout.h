// The layout of the number texts in their fields: the special values, the
// fixed and exponent forms from digit texts (the library's or the fast
// digit words), right-justified in the field's width.
#pragma once

#include "recordio/text/digit_words.h"
#include "recordio/text/real_kinds.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace recordio::real_text {

template <class K>
void write_right_justified(std::string_view text, char* out) {
    const std::size_t pad = K::w - text.size();
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text.data(), text.size());
}

// NaN, infinities and zeros; false for any other value.
template <class K>
bool write_special(typename K::bits_type bits, char* out) {
    using bits_type = typename K::bits_type;
    constexpr bits_type sign_bit = bits_type{1} << (sizeof(bits_type) * 8 - 1);
    constexpr bits_type exponent_mask = ((bits_type{1} << (sizeof(bits_type) * 8 - 1 - K::fraction_bits)) - 1)
                                        << K::fraction_bits;
    constexpr bits_type fraction_mask = (bits_type{1} << K::fraction_bits) - 1;
    const bits_type magnitude = bits & ~sign_bit;
    if ((magnitude & exponent_mask) == exponent_mask) {
        if ((magnitude & fraction_mask) != 0) {
            write_right_justified<K>("NaN", out); // sign and payload ignored
        } else {
            write_right_justified<K>((bits & sign_bit) != 0 ? "-Infinity" : "Infinity", out);
        }
        return true;
    }
    if (magnitude == 0) {
        // Both zeros: the exponent form of zero, without a sign.
        char text[32];
        std::size_t n = 0;
        text[n++] = '0';
        text[n++] = '.';
        for (int i = 0; i < K::d; ++i) text[n++] = '0';
        text[n++] = 'E';
        text[n++] = '+';
        for (int i = 0; i < K::e; ++i) text[n++] = '0';
        write_right_justified<K>({text, n}, out);
        return true;
    }
    return false;
}

// Fixed form: the text right-justified in w - (e + 2) columns, then e + 2
// blanks.
template <class K>
void write_fixed(bool negative, std::string_view unsigned_text, char* out) {
    constexpr std::size_t columns = K::w - (K::e + 2);
    const std::size_t length = unsigned_text.size() + (negative ? 1 : 0);
    assert(length <= columns);
    char* p = out;
    std::memset(p, ' ', columns - length);
    p += columns - length;
    if (negative) *p++ = '-';
    std::memcpy(p, unsigned_text.data(), unsigned_text.size());
    std::memset(out + columns, ' ', K::e + 2);
}

// Exponent form from the d + 1 significant digits and the decimal exponent.
template <class K>
void write_exponent(bool negative, const char* digits, int exponent, char* out) {
    constexpr int length = (K::d + 1) + 1 + 2 + K::e; // digits, period, E and sign, exponent
    char* p = out;
    const int pad = K::w - length - (negative ? 1 : 0);
    std::memset(p, ' ', static_cast<std::size_t>(pad));
    p += pad;
    if (negative) *p++ = '-';
    *p++ = digits[0];
    *p++ = '.';
    std::memcpy(p, digits + 1, K::d);
    p += K::d;
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    for (int i = K::e - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
}

// Parses the "D.DDDe+XX" text of std::to_chars in scientific form.
template <class K>
void write_exponent_from_library(bool negative, std::string_view text, char* out) {
    char digits[K::d + 1];
    digits[0] = text[0];
    std::memcpy(digits + 1, text.data() + 2, K::d);
    int exponent = 0;
    std::from_chars(text.data() + K::d + 3 + (text[K::d + 3] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    write_exponent<K>(negative, digits, exponent, out);
}

// A fixed-form text of std::to_chars; with no decimals the library writes no
// period, the field ends with one. `end` leaves room for it.
inline std::string_view with_period(char* text, char* end, int decimals) {
    if (decimals == 0) *end++ = '.';
    return {text, static_cast<std::size_t>(end - text)};
}

// The masks that let the period into the digit word, per number of
// decimals: the bytes that stay, the bytes that move up one, and the period.
template <class K>
struct fixed_layout {
    using word = digit_word<K>;
    static constexpr int b = block<K>;
    word keep[K::d + 1]{};
    word moved[K::d + 1]{};
    word period[K::d + 1]{};
    constexpr fixed_layout() {
        for (int decimals = 0; decimals <= K::d; ++decimals) {
            const int at = b - decimals; // the period's byte; past the word when decimals = 0
            for (int j = 0; j < b; ++j) {
                const word byte = word{0xFF} << (8 * j);
                if (j < at) keep[decimals] |= byte;
                if (j > at) moved[decimals] |= byte;
                if (j == at) period[decimals] |= word{'.'} << (8 * j);
            }
        }
    }
};
template <class K>
inline constexpr fixed_layout<K> fixed_masks;

// Fixed form of n / 10^decimals, 10^(d-1) <= n < 10^(d+1). With the field's
// columns w - (e + 2) = B + 3, the digits before the period always start at
// column 3 (counting from 1) and the decimals end at column B + 3, so the
// text is the digit word with a period let in: byte j of the word stays for
// j < B - decimals, moves up one otherwise.
template <class K>
void write_fixed_fast(bool negative, std::uint64_t n, int decimals, char* out) {
    using word = digit_word<K>;
    constexpr int b = block<K>;
    static_assert(K::w - (K::e + 2) == b + 3);
    // A leading zero (n < 10^d) is a blank, except for the 0 before the
    // period of a value below 1 (decimals = d): '0' ^ 0x10 is ' '.
    const bool blank_zero = n < pow10_u64(K::d) && decimals != K::d;
#if defined(__SSE2__)
    if constexpr (b == 16) {
        // The same in one vector register.
        const auto mask = [](const word& m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m)); };
        const __m128i digits = ascii_digits_16(n);
        __m128i text = _mm_or_si128(_mm_and_si128(digits, mask(fixed_masks<K>.keep[decimals])),
                                    _mm_and_si128(_mm_slli_si128(digits, 1), mask(fixed_masks<K>.moved[decimals])));
        text = _mm_or_si128(text, mask(fixed_masks<K>.period[decimals]));
        text = _mm_xor_si128(text, _mm_cvtsi32_si128(blank_zero ? 0x10 : 0));
        const char last = decimals > 0 ? static_cast<char>(_mm_extract_epi16(digits, 7) >> 8) : '.';
        std::memset(out, ' ', K::w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), text);
        out[2 + b] = last;
        out[blank_zero ? 2 : 1] = negative ? '-' : ' ';
        return;
    }
#endif
    const word digits = ascii_digits<K>(n);
    word text = (digits & fixed_masks<K>.keep[decimals]) | ((digits << 8) & fixed_masks<K>.moved[decimals]) |
                fixed_masks<K>.period[decimals];
    const char last = decimals > 0 ? static_cast<char>(digits >> (8 * (b - 1))) : '.';
    text ^= static_cast<word>(blank_zero) << 4;

    std::memset(out, ' ', K::w); // constant size: a few wide stores
    std::memcpy(out + 2, &text, b);
    out[2 + b] = last;
    out[blank_zero ? 2 : 1] = negative ? '-' : ' ';
}

// Exponent form of n * 10^(x - d), 10^d <= n < 10^(d+1): "D.DDD...E+XX"
// from column 3 (2 for the sign).
template <class K>
void write_exponent_fast(bool negative, std::uint64_t n, int x, char* out) {
    out[0] = ' ';
    out[1] = negative ? '-' : ' ';
#if defined(__SSE2__)
    if constexpr (block<K> == 16) {
        // The digits stored straight from their vector register.
        const __m128i digits = ascii_digits_16(n);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3), digits);
        out[2] = static_cast<char>(_mm_cvtsi128_si32(digits));
    } else
#endif
    {
        const digit_word<K> digits = ascii_digits<K>(n);
        std::memcpy(out + 3, &digits, block<K>);
        out[2] = static_cast<char>(digits);
    }
    out[3] = '.';
    char* p = out + 3 + block<K>;
    p[0] = 'E';
    p[1] = x < 0 ? '-' : '+';
    const unsigned magnitude = static_cast<unsigned>(x < 0 ? -x : x);
    if constexpr (K::e == 3) {
        p[2] = static_cast<char>('0' + magnitude / 100);
        std::memcpy(p + 3, digit_pairs + 2 * (magnitude % 100), 2);
    } else {
        static_assert(K::e == 2);
        std::memcpy(p + 2, digit_pairs + 2 * magnitude, 2);
    }
}

} // namespace recordio::real_text
