// Decimal text to binary: the syntax of a numeric value is taken apart here.
// A value of at most 19 significant digits with a small exponent is one exact
// IEEE operation (exact_decimal); every other value goes to std::from_chars
// (correctly rounded for any number of digits; libstdc++ does it with integer
// arithmetic and exact floating-point steps only, so flush-to-zero and
// denormals-are-zero do not reach it). The narrowing to single precision is
// done on bit patterns.
#include "recordio/text/number_input.h"

#include "recordio/text/char_class.h"
#include "recordio/text/decimal_scanner.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace recordio {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view upper_word) {
    if (text.size() != upper_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_upper(text[i]) != upper_word[i]) return false;
    }
    return true;
}

constexpr std::uint64_t double_sign_bit = 0x8000000000000000ULL;
constexpr std::uint64_t double_infinity = 0x7FF0000000000000ULL;
constexpr std::uint64_t double_quiet_nan = 0x7FF8000000000000ULL;

double_result make(conversion_status s, std::uint64_t bits) { return {s, std::bit_cast<double>(bits)}; }

// INF, INFINITY, NAN, NAN(...) after the sign. Letters in any case; the
// parenthesis group may hold letters, digits and underscores only.
double_result special_form(std::string_view body, bool negative, bool explicit_plus) {
    const std::uint64_t sign = negative ? double_sign_bit : 0;
    if (to_upper(body.front()) == 'I') {
        if (equals_ignoring_case(body, "INF") || equals_ignoring_case(body, "INFINITY")) {
            return make(conversion_status::ok, sign | double_infinity);
        }
        return {};
    }
    if (body.size() < 3 || !equals_ignoring_case(body.substr(0, 3), "NAN")) return {};
    std::string_view group = body.substr(3);
    if (!group.empty()) {
        if (group.size() < 2 || group.front() != '(' || group.back() != ')') return {};
        for (char c : group.substr(1, group.size() - 2)) {
            const char u = to_upper(c);
            if (!(is_digit(c) || (u >= 'A' && u <= 'Z') || c == '_')) return {};
        }
    }
    // Without an explicit plus sign the not-a-number has its sign bit set.
    return make(conversion_status::ok, (explicit_plus ? 0 : double_sign_bit) | double_quiet_nan);
}

// Significant digits kept for the conversion. Deciding the rounding of a
// binary64 value never needs more than 769 of them; the digits after those
// only matter through whether any is non-zero, which one extra non-zero
// digit stands for.
constexpr std::size_t kept_digits = 800;

// Value magnitude of at least 1? Used to tell overflow from underflow when
// the conversion reports the value out of range.
bool at_least_one(const decimal_scan& d) {
    std::int64_t significant = 0; // digits from the first non-zero one
    bool started = false;
    std::int64_t leading_fraction_zeros = 0;
    for (const char* p = d.int_begin; p != d.int_end; ++p) {
        if (*p != '0') started = true;
        if (started) ++significant;
    }
    if (started) return significant + d.exponent >= 1;
    for (const char* p = d.frac_begin; p != d.frac_end; ++p) {
        if (*p != '0') break;
        ++leading_fraction_zeros;
    }
    // 0.00ddd * 10^e: the first digit stands at 10^(e - zeros - 1).
    return d.exponent - leading_fraction_zeros - 1 >= 0;
}

// The text rewritten as "[-]digits e exponent" in `buf`, for the forms that
// from_chars does not read (D and Q letters, a plus sign, an exponent
// without letter or without digits).
std::size_t normalise(const decimal_scan& d, std::array<char, kept_digits + 32>& buf, bool& all_zero) {
    std::size_t n = 0;
    if (d.negative) buf[n++] = '-';
    const std::size_t first_digit = n;
    std::int64_t dropped = 0; // significant digits not kept
    bool sticky = false;
    const auto take = [&](const char* b, const char* e) {
        for (const char* p = b; p != e; ++p) {
            if (n == first_digit && *p == '0') continue; // leading zeros
            if (n - first_digit < kept_digits) {
                buf[n++] = *p;
            } else {
                ++dropped;
                if (*p != '0') sticky = true;
            }
        }
    };
    take(d.int_begin, d.int_end);
    take(d.frac_begin, d.frac_end);
    all_zero = (n == first_digit);
    std::int64_t exponent = d.exponent - static_cast<std::int64_t>(d.frac_end - d.frac_begin) + dropped;
    if (sticky) {
        buf[n++] = '1';
        --exponent;
    }
    buf[n++] = 'e';
    if (exponent > exponent_bound) exponent = exponent_bound;
    if (exponent < -exponent_bound) exponent = -exponent_bound;
    const auto r = std::to_chars(buf.data() + n, buf.data() + buf.size(), exponent);
    return static_cast<std::size_t>(r.ptr - buf.data());
}

// The value through exact_decimal, when the significant digits (from the
// first non-zero one) number at most 19 and so fit an unsigned 64-bit w.
bool short_decimal(const decimal_scan& d, double& out) {
    constexpr int max_digits = 19;
    const std::int64_t q = d.exponent - (d.frac_end - d.frac_begin);
    if (d.digit_count <= max_digits) return exact_decimal(d.w, q, d.negative, out);
    // More digits, but perhaps leading zeros among them.
    std::uint64_t w = 0;
    int count = 0;
    const auto take = [&](const char* b, const char* e) {
        for (const char* p = b; p != e; ++p) {
            if (count == 0 && *p == '0') continue;
            if (++count > max_digits) return false;
            w = w * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        return true;
    };
    if (!take(d.int_begin, d.int_end) || !take(d.frac_begin, d.frac_end)) return false;
    return exact_decimal(w, q, d.negative, out);
}

} // namespace

double_result decimal_to_double(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    if (p != end && is_sign(*p)) ++p;
    if (p == end) return {};
    const char first = to_upper(*p);
    if (first == 'I' || first == 'N') {
        return special_form(std::string_view(p, static_cast<std::size_t>(end - p)), *begin == '-', *begin == '+');
    }

    const decimal_scan d = scan_decimal(begin, begin, end);
    // Not a number, or characters left over (a second exponent, a period in
    // the exponent).
    if (d.end != end) return {};
    // The text as it stands is from_chars syntax.
    const bool from_chars_ready = !d.explicit_plus && d.form != exponent_form::other;

    double value = 0.0;
    if (short_decimal(d, value)) return {conversion_status::ok, value};
    std::from_chars_result r{};
    if (from_chars_ready) {
        r = std::from_chars(begin, end, value, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr != end) return {}; // cannot happen after the checks above
    } else {
        std::array<char, kept_digits + 32> buf{};
        bool all_zero = false;
        const std::size_t n = normalise(d, buf, all_zero);
        if (all_zero) return make(conversion_status::ok, d.negative ? double_sign_bit : 0);
        r = std::from_chars(buf.data(), buf.data() + n, value, std::chars_format::general);
    }
    if (r.ec == std::errc::result_out_of_range) {
        if (at_least_one(d)) return {conversion_status::out_of_range, 0.0};
        return make(conversion_status::ok, d.negative ? double_sign_bit : 0); // below every subnormal
    }
    if (r.ec != std::errc()) return {};
    return {conversion_status::ok, value};
}

float round_to_single(double value) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(value);
    const std::uint32_t sign = static_cast<std::uint32_t>(b >> 32) & 0x80000000U;
    const int e = static_cast<int>((b >> 52) & 0x7FF);
    const std::uint64_t m = b & 0x000FFFFFFFFFFFFFULL;
    if (e == 0x7FF) {
        // Infinity, or a not-a-number keeping its sign and upper payload, made quiet.
        const std::uint32_t nan_bits = m != 0 ? (0x00400000U | static_cast<std::uint32_t>(m >> 29)) : 0U;
        return std::bit_cast<float>(sign | 0x7F800000U | nan_bits);
    }
    // Double subnormals lie far below half of the smallest single subnormal.
    if (e == 0) return std::bit_cast<float>(sign);

    // value = sig * 2^(e - 1075) with a 53-bit sig. In units of the smallest
    // single subnormal (2^-149) that is sig * 2^(e - 926): the kept integer
    // part is sig >> shift with shift = 926 - e, at least 29 (the 24-bit
    // single significand) for results in the normal range.
    const std::uint64_t sig = m | (1ULL << 52);
    const int single_exponent = e - 1023 + 127; // biased, before rounding
    if (single_exponent >= 0xFF) return std::bit_cast<float>(sign | 0x7F800000U);
    const int shift = single_exponent >= 1 ? 29 : 926 - e;
    if (shift > 54) return std::bit_cast<float>(sign); // below half the smallest subnormal
    std::uint64_t q = sig >> shift;
    const std::uint64_t rest = sig & ((1ULL << shift) - 1);
    const std::uint64_t half = 1ULL << (shift - 1);
    // Round half to even: up when above half, or exactly half with q odd.
    if (rest > half || (rest == half && (q & 1U) != 0)) ++q;
    std::uint32_t bits = 0;
    if (single_exponent >= 1) {
        // q holds the hidden bit (2^23 <= q <= 2^24): adding it to the
        // exponent field one below carries into the exponent when the
        // rounding reached 2^24, and into the infinity pattern past the top.
        bits = (static_cast<std::uint32_t>(single_exponent - 1) << 23) + static_cast<std::uint32_t>(q);
    } else {
        bits = static_cast<std::uint32_t>(q); // 2^23 here is the smallest normal
    }
    if (bits > 0x7F800000U) bits = 0x7F800000U;
    return std::bit_cast<float>(sign | bits);
}

conversion_status single_from_double(const double_result& r, float& out) {
    if (r.status != conversion_status::ok) return r.status;
    const std::uint64_t b = std::bit_cast<std::uint64_t>(r.value);
    const bool infinite = (b & ~double_sign_bit) == double_infinity; // asked for by INF
    const float f = round_to_single(r.value);
    if (!infinite && (std::bit_cast<std::uint32_t>(f) & 0x7FFFFFFFU) == 0x7F800000U) {
        return conversion_status::out_of_range;
    }
    out = f;
    return conversion_status::ok;
}

conversion_status decimal_to_single(std::string_view text, float& out) {
    return single_from_double(decimal_to_double(text), out);
}

namespace {

bool has_period_or_exponent_letter(std::string_view text) {
    for (char c : text) {
        if (c == '.' || is_exponent_letter(c)) return true;
    }
    return false;
}

// [sign] digits, nothing else, in the 32-bit range. from_chars reads a
// minus sign itself; a plus sign is passed over first, and must be followed
// by a digit (from_chars would take "+-5" as -5).
conversion_status plain_integer(std::string_view text, std::int32_t& out) {
    const char* begin = text.data();
    const char* const end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin == end || !is_digit(*begin)) return conversion_status::malformed;
    }
    std::int32_t value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ptr != end || r.ec == std::errc::invalid_argument) return conversion_status::malformed;
    if (r.ec == std::errc::result_out_of_range) return conversion_status::out_of_range;
    out = value;
    return conversion_status::ok;
}

bool is_special_form(std::string_view text) {
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i >= text.size()) return false;
    const char c = to_upper(text[i]);
    return c == 'I' || c == 'N';
}

} // namespace

conversion_status decimal_to_integer(std::string_view text, std::int32_t& out) {
    if (is_special_form(text)) return conversion_status::malformed;
    if (!has_period_or_exponent_letter(text)) return plain_integer(text, out);
    const double_result r = decimal_to_double(text);
    if (r.status != conversion_status::ok) return r.status;
    // Truncation toward zero; outside the range the most negative value.
    if (r.value > -2147483649.0 && r.value < 2147483648.0) {
        out = static_cast<std::int32_t>(r.value);
    } else {
        out = std::numeric_limits<std::int32_t>::min();
    }
    return conversion_status::ok;
}

conversion_status repeat_count(std::string_view text, std::int32_t& out) {
    if (is_special_form(text) || has_period_or_exponent_letter(text)) return conversion_status::malformed;
    std::int32_t r = 0;
    const conversion_status s = plain_integer(text, r);
    if (s != conversion_status::ok) return s;
    out = r < 1 ? 1 : r;
    return conversion_status::ok;
}

} // namespace recordio
