// The fixed-width text of a real item: 15 characters for single precision,
// 24 for double precision. Exact digits, independent of the run's
// floating-point mode.
//
// The text of a value:
//   - NaN (any sign, any payload): "NaN", right-justified;
//   - infinities: "Infinity" / "-Infinity", right-justified;
//   - both zeros: the unsigned exponent form of zero, "  0.0000000E+00";
//   - otherwise, with r the magnitude rounded to d decimals (d = 7 or 15):
//     fixed form when 0.1 <= r < 10^d, the magnitude rounded again from its
//     exact value to d - k decimals (k the integer digits of r), right-justified
//     in w - (e + 2) columns and followed by e + 2 blanks; exponent form
//     otherwise, d + 1 significant digits and an exponent of e digits (e = 2
//     or 3), right-justified in w.
// Every rounding is of the exact binary value to the nearer decimal, ties to
// the even last digit.
#pragma once

#include <cstddef>

namespace recordio {

inline constexpr std::size_t single_width = 15;
inline constexpr std::size_t double_width = 24;

// Writes exactly single_width characters to out.
void real_item_text(float value, char* out);
// Writes exactly double_width characters to out.
void real_item_text(double value, char* out);

// The 67 characters of a result line whose items fit one record: the
// single-precision text of axis, " ,", the double-precision text of first,
// " ,", that of second. The three texts in one function, so that the work of
// one overlaps the next.
inline constexpr std::size_t result_line_width = single_width + 2 + double_width + 2 + double_width;
void result_line_text(float axis, double first, double second, char* out);

namespace detail {

// The same texts built the slow, literal way: the first rounding and the
// second one each made by the standard library's exact conversion, with the
// processor's flush-to-zero and denormals-are-zero modes switched off around
// them. real_item_text must agree with it for every value; the tests and the
// exhaustive check compare the two.
void real_item_text_reference(float value, char* out);
void real_item_text_reference(double value, char* out);

} // namespace detail

} // namespace recordio
