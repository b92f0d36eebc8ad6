// One line of the result file: the statement that writes the axis value, ",",
// the first value, ",", the second value with the list-directed rules.
#pragma once

#include "recordio/text/real_item_text.h"

#include <cstddef>
#include <cstdint>

namespace recordio {
struct unit;
}

namespace transform {

// The line when its five items fit one record: columns 1-15 the
// single-precision text of the axis value, 16 a blank, 17 ",", 18-41 the
// double-precision text of the first value, 42 a blank, 43 ",", 44-67 that of
// the second value.
inline constexpr std::size_t result_line_width =
    recordio::single_width + 2 + recordio::double_width + 2 + recordio::double_width;
static_assert(result_line_width == 67);

// Writes those 67 characters to out.
void result_line_text(float axis, double first, double second, char* out);

// Writes the records of the statement list_write(u, {axis, ",", first, ",",
// second}), exactly. From a line limit of 67 on (one record holds the line)
// the record is formatted straight into the unit's output; below that, the
// items go through the general rules. Does not return when the record
// cannot be written.
void write_result_line(recordio::unit& u, float axis, double first, double second);

// The same records as text in memory, each followed by CR LF, at the line
// limit `limit`: written to `out`, which has room for
// result_line_records_bound bytes. Returns result_line_bytes(limit): every
// item has a fixed width, so where the records break, and how many bytes
// they take, depends on the limit alone, never on the values.
std::size_t result_line_records(float axis, double first, double second, std::int32_t limit, char* out);
std::size_t result_line_bytes(std::int32_t limit);
inline constexpr std::size_t result_line_records_bound = 96;

} // namespace transform
