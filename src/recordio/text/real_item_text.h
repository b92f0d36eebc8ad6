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

// Writers that make many texts in a row (a result line has three) can use
// the same texts inline, from recordio/text/item_text.h, so that the work of
// one overlaps the next: real_text::item_text<real_text::single_kind> and
// <real_text::double_kind>.

} // namespace recordio
