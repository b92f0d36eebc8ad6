// Exact conversion of the text of one numeric input value to the variable of
// an item: signed 32-bit integer, single or double precision.
//
// The results do not depend on the processor's floating-point mode
// (flush-to-zero, denormals-are-zero): the decimal work is done by
// std::from_chars or by one exact IEEE operation whose result is always a
// normal number (exact_decimal), and the narrowing from double to single
// precision is done on the bit patterns with integer operations.
#pragma once

#include <cstdint>
#include <string_view>

namespace recordio {

enum class conversion_status : std::uint8_t {
    ok,
    out_of_range, // magnitude beyond the largest finite value of the precision
    malformed,    // not a number of the item's kind: characters left over,
                  // a malformed infinity or not-a-number form, an integer
                  // written with a sign in the middle
};

// A double-precision value with the status of its conversion. Kept whole
// because a single-precision item is narrowed from it: the status of the
// decimal conversion decides the single-precision result too.
struct double_result {
    conversion_status status = conversion_status::malformed;
    double value = 0.0;
};

// The decimal (or infinity / not-a-number) text of a real value:
//   [sign] digits [. digits] [exponent]
// with digits on at least one side of the period; the exponent is a letter
// E e D d Q q, an optional sign and digits (no digits: exponent 0), or a
// sign directly followed by digits. Correctly rounded, ties to even, with
// subnormal results kept and a zero of the value's sign below them;
// out_of_range from 1.7976931348623158e+308 (the halfway point) on.
// INF and INFINITY (any case, optional sign) give an infinity; NAN with an
// optional group "(letters digits _)" a quiet not-a-number whose sign bit is
// set unless the text begins with '+'.
double_result decimal_to_double(std::string_view text);

// The short exact conversion of a decimal w * 10^q, where w is the integer
// formed by the significant digits and q the decimal exponent. It applies
// when w < 2^53 and |q| <= 22: both w and 10^|q| are then exact doubles, so
// one IEEE multiplication or division gives the correctly rounded value. The
// result lies between 10^-22 and 2^53 * 10^22, far inside the normal range,
// so neither flush-to-zero nor denormals-are-zero can touch it. w = 0 gives a
// zero of the value's sign for any q. Returns false, leaving `out` alone,
// when the conversion does not apply.
inline constexpr double exact_powers_of_ten[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

inline bool exact_decimal(std::uint64_t w, std::int64_t q, bool negative, double& out) {
    constexpr std::uint64_t exact_integer_limit = 1ULL << 53;
    double v = 0.0;
    if (w != 0) {
        if (w >= exact_integer_limit || q < -22 || q > 22) return false;
        const double significand = static_cast<double>(w);
        v = q >= 0 ? significand * exact_powers_of_ten[q] : significand / exact_powers_of_ten[-q];
    }
    out = negative ? -v : v;
    return true;
}

// The single-precision value of a real item, narrowed from the double
// conversion of the same text (ties to even, subnormals kept).
// out_of_range where the narrowing gives an infinity that the text did not
// ask for (from 3.4028235677973366e+38 on).
conversion_status decimal_to_single(std::string_view text, float& out);
conversion_status single_from_double(const double_result& r, float& out);

// Round to nearest single precision, ties to even, subnormals kept, on the
// bit patterns (the processor's mode cannot change it). Overflow gives an
// infinity of the value's sign; a not-a-number stays one with its sign.
float round_to_single(double value);

// round_to_single, with the processor's conversion where it gives the same
// bits in every flush-to-zero and denormals-are-zero mode: a magnitude from
// the smallest normal single to the largest finite one is a normal double
// that rounds (to nearest) to a normal single.
inline float narrow_to_single(double value) {
    const double magnitude = value < 0 ? -value : value;
    if (magnitude >= 0x1p-126 && magnitude <= 0x1.fffffep127) return static_cast<float>(value);
    return round_to_single(value);
}

// An integer item. Without a period and without an exponent letter the text
// must be an optional sign and decimal digits with a value in the 32-bit
// range (else out_of_range or malformed). Otherwise it is converted as a
// double-precision value (its errors apply) and truncated toward zero; a
// truncation outside the 32-bit range gives -2147483648 without error.
// Infinity and not-a-number forms are malformed.
conversion_status decimal_to_integer(std::string_view text, std::int32_t& out);

// The count r of a repeat form r*: an optional sign and decimal digits in the
// 32-bit range; a period or an exponent letter is malformed. A count below 1
// counts as 1.
conversion_status repeat_count(std::string_view text, std::int32_t& out);

} // namespace recordio
