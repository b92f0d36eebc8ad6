// One list-directed write statement as the tests see it: its records one by
// one, or written to a unit record by record, as list_records_text builds
// them (the program writes its results through fixed_records, which lays
// out the same records).
#pragma once

#include "recordio/list/list_item.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace recordio {
struct unit;
}

namespace test_support {

// The records that one statement with these items builds when the line limit
// is `limit`, without their terminators.
std::vector<std::string> list_records(std::span<const recordio::output_item> items, std::int32_t limit);

// Writes those records at the run's line limit, list_line_limit(), with
// write_record. Does not return when a record cannot be written.
void list_write(recordio::unit& u, std::span<const recordio::output_item> items);

} // namespace test_support
