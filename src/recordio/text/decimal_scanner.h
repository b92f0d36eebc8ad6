// The one scanner of decimal numbers: it takes the syntax of a numeric value
// apart in one pass, and adds up its digits on the way, eight bytes at a time,
// so that a short number needs no second look at its characters.
//
//   [sign] digits [. digits] [exponent]
//
// with digits on at least one side of the period. The exponent is a letter E
// e D d Q q, an optional sign and digits (a letter alone is exponent 0), or a
// sign directly followed by digits. The scanner reads only the bytes of the
// record [begin, end) and stops at the first character that cannot continue
// the number; what may follow is the caller's rule.
#pragma once

#include "recordio/text/char_class.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace recordio {

// How the exponent of a scanned number was written.
enum class exponent_form : std::uint8_t {
    none,     // no exponent
    e_letter, // E or e, digits (with an optional sign)
    other,    // D d Q q, a letter without digits, or a sign without letter
};

struct decimal_scan {
    const char* end = nullptr; // one past the number; nullptr when the text is not one
    bool negative = false;
    bool explicit_plus = false;
    const char* int_begin = nullptr; // digits before the period
    const char* int_end = nullptr;
    const char* frac_begin = nullptr; // digits after the period
    const char* frac_end = nullptr;
    // The digits before and after the period (leading zeros included) as one
    // integer w, meaningful while digit_count <= 19: value = w * 10^(exponent
    // - (frac_end - frac_begin)).
    std::uint64_t w = 0;
    std::int64_t digit_count = 0; // a record may hold billions of digits
    std::int64_t exponent = 0;    // saturated at +-exponent_bound
    exponent_form form = exponent_form::none;
};

// Exponents are saturated here; with the few hundred significant digits that
// decide a rounding, anything beyond this bound is an overflow or a zero.
inline constexpr std::int64_t exponent_bound = 100'000'000;

namespace decimal_detail {

// Eight bytes from p as a little-endian word, the first byte lowest. Bytes
// past the record end read as NUL; nothing outside the record is read.
inline std::uint64_t peek8(const char* p, const char* begin, const char* end) {
    const std::ptrdiff_t left = end - p;
    std::uint64_t v = 0;
    if (left >= 8) {
        std::memcpy(&v, p, sizeof v);
    } else if (left > 0) {
        if (end - begin >= 8) {
            std::memcpy(&v, end - 8, sizeof v); // the last eight bytes of the record
            v >>= 8 * (8 - left);
        } else {
            std::memcpy(&v, p, static_cast<std::size_t>(left));
        }
    }
    return v;
}

// The high bit of every byte that is not a digit. A byte below '0' borrows,
// one above '9' carries into its high bit; the borrows and carries move only
// towards later bytes, so the lowest marked byte is the first non-digit.
inline std::uint64_t non_digits(std::uint64_t v) {
    return ((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
}

// The value of eight digit bytes, first byte most significant (NUL bytes
// count as zeros): pairs, then quadruples, then the whole, each one multiply.
inline std::uint64_t eight_digit_value(std::uint64_t v) {
    v = ((v & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

inline constexpr std::uint64_t powers_of_ten_u64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at the start of v (a word as peek8 gives it): how many (0 to
// 8), and their value.
struct digit_run {
    int count;
    std::uint64_t value;
};

[[gnu::always_inline]] inline digit_run leading_digits(std::uint64_t v) {
    const std::uint64_t mask = non_digits(v);
    const int k = mask == 0 ? 8 : std::countr_zero(mask) >> 3;
    // The k digits moved to the top bytes, the bytes below become NUL (a
    // shift by 64 is undefined).
    const std::uint64_t top = k == 8 ? v : (k == 0 ? 0 : v << (8 * (8 - k)));
    return {k, eight_digit_value(top)};
}

// Appends the digits at p to w and counts them in n. w is only meaningful
// while n <= 19.
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* begin, const char* end,
                                                      std::uint64_t& w, std::int64_t& n) {
    for (;;) {
        const digit_run d = leading_digits(peek8(p, begin, end));
        if (d.count == 0) return p;
        w = w * powers_of_ten_u64[d.count] + d.value;
        n += d.count;
        p += d.count;
        if (d.count < 8) return p;
    }
}

} // namespace decimal_detail

// Scans the number at p, within the record [begin, end).
[[gnu::always_inline]] inline decimal_scan scan_decimal(const char* p, const char* begin, const char* end) {
    using decimal_detail::take_digits;
    decimal_scan s;
    if (p != end && is_sign(*p)) {
        s.negative = *p == '-';
        s.explicit_plus = !s.negative;
        ++p;
    }
    s.int_begin = p;
    if (end - p >= 2 && is_digit(p[0]) && p[1] == '.') {
        // One digit before the period, as in most sample values.
        s.w = static_cast<std::uint64_t>(p[0] - '0');
        s.digit_count = 1;
        ++p;
    } else {
        p = take_digits(p, begin, end, s.w, s.digit_count);
    }
    s.int_end = p;
    s.frac_begin = s.frac_end = p;
    if (p != end && *p == '.') {
        s.frac_begin = p + 1;
        p = take_digits(p + 1, begin, end, s.w, s.digit_count);
        s.frac_end = p;
    }
    if (s.digit_count == 0) return s;
    if (p != end && (is_exponent_letter(*p) || is_sign(*p))) {
        bool need_digits = false;
        if (is_exponent_letter(*p)) {
            s.form = (*p == 'e' || *p == 'E') ? exponent_form::e_letter : exponent_form::other;
            ++p;
        } else {
            s.form = exponent_form::other; // a sign without letter
            need_digits = true;
        }
        bool exponent_negative = false;
        if (p != end && is_sign(*p)) {
            exponent_negative = *p == '-';
            ++p;
            need_digits = true;
        }
        const char* digits = p;
        std::int64_t e = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (e < exponent_bound) e = e * 10 + (*p - '0');
        }
        if (p == digits) {
            if (need_digits) return s;     // a sign must be followed by digits
            s.form = exponent_form::other; // a letter alone: exponent 0
        }
        s.exponent = exponent_negative ? -e : e;
    }
    s.end = p;
    return s;
}

} // namespace recordio
