// The fixed-width text of a real item: 15 characters for single precision,
// 24 for double precision. Exact digits, independent of the run's
// floating-point mode.
#pragma once

#include <cstddef>

namespace recordio {

inline constexpr std::size_t single_width = 15;
inline constexpr std::size_t double_width = 24;

// Writes exactly single_width characters to out.
void real_item_text(float value, char* out);
// Writes exactly double_width characters to out.
void real_item_text(double value, char* out);

} // namespace recordio
