// The numbered messages of the record I/O layer: the one place that knows
// the error numbers, their severities and their texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace recordio {

enum class severity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

// Every number this system can raise. Call sites name these, never a literal.
enum class error_number : std::int32_t {
    permission_denied = 9,    // open refused: access denied, write-protected, a directory
    cannot_overwrite = 10,    // open refused: file exists
    end_of_file = 24,         // a read meets the end of the file (or a lone Ctrl-Z record)
    file_not_found = 29,      // open: a directory of the path does not exist
    open_failure = 30,        // open: too many files, or any other system reason
    write_failure = 38,       // the system refuses to write a record
    read_failure = 39,        // the system refuses to read
    insufficient_memory = 41, // the sample buffer cannot be obtained
    no_such_device = 42,      // open: invalid drive or unit
    file_name_error = 43,     // open: invalid name, name too long
    write_read_only = 47,     // a record written to a unit connected read-only
    list_syntax = 59,         // malformed value in list-directed input
    input_conversion = 64,    // value not acceptable for its item
    file_buffer_memory = 98,  // the input buffer cannot grow for a long record
    record_length_syntax = 99,// FORT_FMT_RECL holds an erroneous value
    access_violation = 157,   // processor exception: segmentation fault
    stack_overflow = 170,     // processor exception: stack exhausted
    program_aborting = 200,   // console event (interrupt, break, hang-up)
};

struct message_row {
    std::int32_t number;
    recordio::severity severity;
    std::string_view text; // printf-style: %d unit, %s file name or text, %i number
};

// The row of `number` (catalog text where a catalog supplies one), or nullptr.
const message_row* find_message(std::int32_t number);

} // namespace recordio
