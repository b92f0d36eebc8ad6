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
// The reference construction (detail::real_item_text_reference) follows the
// two roundings literally with std::to_chars; the tests and the exhaustive
// check hold the two paths identical.
#include "recordio/text/real_item_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <emmintrin.h>

namespace recordio {

namespace {

__extension__ typedef unsigned __int128 u128;

// Switches flush-to-zero and denormals-are-zero off for the library
// conversions, and restores the caller's mode afterwards.
class exact_mode_scope {
public:
    exact_mode_scope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~(flush_to_zero | denormals_are_zero)); }
    ~exact_mode_scope() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned flush_to_zero = 0x8000;
    static constexpr unsigned denormals_are_zero = 0x0040;
    unsigned saved_;
};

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
        std::bit_cast<bits_type>(1e0F), std::bit_cast<bits_type>(1e1F), std::bit_cast<bits_type>(1e2F),
        std::bit_cast<bits_type>(1e3F), std::bit_cast<bits_type>(1e4F), std::bit_cast<bits_type>(1e5F),
        std::bit_cast<bits_type>(1e6F), std::bit_cast<bits_type>(1e7F),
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
        std::bit_cast<bits_type>(1e1), std::bit_cast<bits_type>(1e2), std::bit_cast<bits_type>(1e3),
        std::bit_cast<bits_type>(1e4), std::bit_cast<bits_type>(1e5), std::bit_cast<bits_type>(1e6),
        std::bit_cast<bits_type>(1e7), std::bit_cast<bits_type>(1e8), std::bit_cast<bits_type>(1e9),
        std::bit_cast<bits_type>(1e10), std::bit_cast<bits_type>(1e11), std::bit_cast<bits_type>(1e12),
        std::bit_cast<bits_type>(1e13), std::bit_cast<bits_type>(1e14), std::bit_cast<bits_type>(1e15),
    };
};

constexpr std::uint64_t pow10_u64(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// 5^p for p = 0 .. 55 (5^55 < 2^128 < 5^56), and the bit width of each.
constexpr int max_pow5 = 55;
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
constexpr pow5_table pow5;

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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
std::string_view with_period(char* text, char* end, int decimals) {
    if (decimals == 0) *end++ = '.';
    return {text, static_cast<std::size_t>(end - text)};
}

template <class K>
typename K::value_type magnitude_of(typename K::bits_type bits) {
    constexpr typename K::bits_type sign_bit = typename K::bits_type{1} << (sizeof(bits) * 8 - 1);
    return std::bit_cast<typename K::value_type>(static_cast<typename K::bits_type>(bits & ~sign_bit));
}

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
constexpr fixed_layout<K> fixed_masks;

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
    if constexpr (block<K> == 16) {
        // The digits stored straight from their vector register.
        const __m128i digits = ascii_digits_16(n);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3), digits);
        out[2] = static_cast<char>(_mm_cvtsi128_si32(digits));
    } else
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
        exact_mode_scope exact;
        const auto r = std::to_chars(text, text + sizeof text - 1, magnitude_of<K>(magnitude),
                                     std::chars_format::fixed, decimals);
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
    exact_mode_scope exact;
    const auto r = std::to_chars(text, text + sizeof text, magnitude_of<K>(magnitude),
                                 std::chars_format::scientific, K::d);
    write_exponent_from_library<K>(negative, {text, static_cast<std::size_t>(r.ptr - text)}, out);
}

// The literal construction: first rounding to d decimals, choice of form and
// k from its text, then the second conversion.
template <class K>
void reference_text(typename K::value_type value, char* out) {
    using bits_type = typename K::bits_type;
    constexpr bits_type sign_bit = bits_type{1} << (sizeof(bits_type) * 8 - 1);
    const bits_type bits = std::bit_cast<bits_type>(value);
    if (write_special<K>(bits, out)) return;
    const bool negative = (bits & sign_bit) != 0;
    const typename K::value_type a = magnitude_of<K>(bits);

    exact_mode_scope exact;
    char r[400];
    const auto first = std::to_chars(r, r + sizeof r, a, std::chars_format::fixed, K::d);
    const std::string_view rounded(r, static_cast<std::size_t>(first.ptr - r));
    const std::size_t period = rounded.find('.');
    const std::string_view integer = rounded.substr(0, period);
    int k = 0;
    bool fixed = false;
    if (integer == "0") {
        fixed = rounded[period + 1] != '0'; // r >= 0.1
    } else {
        k = static_cast<int>(integer.size());
        fixed = k <= K::d; // r < 10^d
    }
    char text[400];
    if (fixed) {
        const auto second = std::to_chars(text, text + sizeof text - 1, a, std::chars_format::fixed, K::d - k);
        write_fixed<K>(negative, with_period(text, second.ptr, K::d - k), out);
    } else {
        const auto second = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, K::d);
        write_exponent_from_library<K>(negative, {text, static_cast<std::size_t>(second.ptr - text)}, out);
    }
}

} // namespace

void real_item_text(float value, char* out) { item_text<single_kind>(value, out); }
void real_item_text(double value, char* out) { item_text<double_kind>(value, out); }

void result_line_text(float axis, double first, double second, char* out) {
    item_text<single_kind>(axis, out);
    out[single_width] = ' ';
    out[single_width + 1] = ',';
    item_text<double_kind>(first, out + single_width + 2);
    out[single_width + 2 + double_width] = ' ';
    out[single_width + 2 + double_width + 1] = ',';
    item_text<double_kind>(second, out + single_width + 2 + double_width + 2);
}

namespace detail {
void real_item_text_reference(float value, char* out) { reference_text<single_kind>(value, out); }
void real_item_text_reference(double value, char* out) { reference_text<double_kind>(value, out); }
} // namespace detail

} // namespace recordio
