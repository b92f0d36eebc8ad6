// Units: numbered connections to named files (or to the standard streams).
// A unit owns its file descriptor, its input buffer and its pending output
// from open_unit to close_unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recordio {

struct unit {
    std::int32_t number = 0;
    std::string file_name;         // unit_file_name: normalised, shown in reports
    int fd = -1;
    bool owns_fd = true;           // false for the standard streams
    bool read_only = false;        // after the read-only fallback
    bool disk_file = false;        // a regular file (cut-off and locks apply)
    bool truncate_pending = false; // cut the file off after the first record
    int os_error = 0;              // system error code kept for the report; 0 none

    // Input: bytes read from the file and not yet delivered are in
    // in_buf[in_begin, in_end). Grows by doubling only for a long record.
    std::vector<char> in_buf;
    std::size_t in_begin = 0;
    std::size_t in_end = 0;
    bool in_exhausted = false;

    // Output: whole records not yet handed to the system.
    std::vector<char> out_buf;
    std::size_t out_len = 0;
    std::int64_t file_offset = 0;  // bytes of whole records already in the file
};

// Connects `number` to the file named by `name` with status "UNKNOWN": open
// the existing file or create it empty; read-only fallback; reports the open
// error and does not return on failure.
unit& open_unit(std::int32_t number, std::string_view name);

// Writes out pending output, releases the connection, keeps the file.
void close_unit(std::int32_t number);

// The connected unit of that number, or nullptr.
unit* find_unit(std::int32_t number);

// Used by end_run: writes out every unit's whole records and disconnects all.
void close_all_units() noexcept;

} // namespace recordio
