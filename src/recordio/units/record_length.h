// The output record length of formatted units, from FORT_FMT_RECL, read once
// at start-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace recordio {

// Reads FORT_FMT_RECL. Called once by the process start-up.
void read_record_length_setting();

// L of the list-directed fit tests: 80, or the positive value of FORT_FMT_RECL.
std::int32_t list_line_limit();

// The rule for a FORT_FMT_RECL value: false when erroneous; otherwise
// `limit` receives the line limit (80 for an empty value or 0).
bool parse_record_length(std::string_view text, std::int32_t& limit);

// True when FORT_FMT_RECL held an erroneous value: every open fails with 99.
bool record_length_malformed();

} // namespace recordio
