// One line of the result file: the list-directed statement that writes the
// axis value (single precision), ",", the first value (double precision),
// ",", the second value (double precision).
#pragma once

#include "recordio/list/fixed_records.h"

#include <cstdint>

namespace transform {

// The records of that statement, at the run's line limit or at `limit`:
// at a limit of 67 or more one record of 67 characters (columns 1-15 the
// axis value, 16 a blank, 17 ",", 18-41 the first value, 42 a blank, 43 ",",
// 44-67 the second value), below that the records the list-directed rules
// make of the five items. Every line of a run takes the same bytes.
// Write a line with `records.write(out, axis, first, second)`.
recordio::fixed_records result_line_records();
recordio::fixed_records result_line_records(std::int32_t limit);

} // namespace transform
