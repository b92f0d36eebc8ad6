// The numbered messages of the record I/O layer: the one place that knows
// the error numbers, their severities and their texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace recordio {

enum class severity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

// Every number this system can raise. Call sites name these, never a literal.
enum class error_number : std::int32_t {
    permission_denied = 9,     // open refused: access denied, write-protected, a directory
    cannot_overwrite = 10,     // open refused: file exists
    end_of_file = 24,          // a read meets the end of the file (or a lone Ctrl-Z record)
    file_not_found = 29,       // open: a directory of the path does not exist
    open_failure = 30,         // open: too many files, or any other system reason
    write_failure = 38,        // the system refuses to write a record
    read_failure = 39,         // the system refuses to read
    insufficient_memory = 41,  // the sample buffer cannot be obtained
    no_such_device = 42,       // open: invalid drive or unit
    file_name_error = 43,      // open: invalid name, name too long
    write_read_only = 47,      // a record written to a unit connected read-only
    list_syntax = 59,          // malformed value in list-directed input
    input_conversion = 64,     // value not acceptable for its item
    file_buffer_memory = 98,   // the input buffer cannot grow for a long record
    record_length_syntax = 99, // FORT_FMT_RECL holds an erroneous value
    access_violation = 157,    // processor exception: segmentation fault
    stack_overflow = 170,      // processor exception: stack exhausted
    program_aborting = 200,    // console event (interrupt, break, hang-up)
};

// Every value of error_number, for checks that walk them all.
inline constexpr std::array all_error_numbers{
    error_number::permission_denied, error_number::cannot_overwrite,    error_number::end_of_file,
    error_number::file_not_found,    error_number::open_failure,        error_number::write_failure,
    error_number::read_failure,      error_number::insufficient_memory, error_number::no_such_device,
    error_number::file_name_error,   error_number::write_read_only,     error_number::list_syntax,
    error_number::input_conversion,  error_number::file_buffer_memory,  error_number::record_length_syntax,
    error_number::access_violation,  error_number::stack_overflow,      error_number::program_aborting,
};

// The building blocks of a report, which live in the table as rows too.
enum class report_part : std::int32_t {
    prefix_none = 450,    // "forrtl: "
    prefix_info = 451,    // "forrtl: info (%i): "
    prefix_warning = 452, // "forrtl: warning (%i): "
    prefix_error = 453,   // "forrtl: error (%i): "
    prefix_severe = 454,  // "forrtl: severe (%i): "
    system_line = 455,    // the word that opens the operating-system line
    no_description = 504, // stands in for a system code without a description
};

// The prefix row that opens the message line of a report of severity s.
constexpr report_part prefix_of(severity s) {
    switch (s) {
    case severity::none: return report_part::prefix_none;
    case severity::info: return report_part::prefix_info;
    case severity::warning: return report_part::prefix_warning;
    case severity::error: return report_part::prefix_error;
    case severity::severe: return report_part::prefix_severe;
    }
    return report_part::prefix_severe;
}

struct message_row {
    std::int32_t number;
    recordio::severity severity;
    std::string_view text; // printf-style: %d unit, %s file name or text, %i number
};

// The row of `number` (catalog text where a catalog supplies one), or nullptr.
// The first call looks for the catalog; later calls reuse what it found.
const message_row* find_message(std::int32_t number);
inline const message_row* find_message(error_number n) { return find_message(static_cast<std::int32_t>(n)); }
inline const message_row* find_message(report_part p) { return find_message(static_cast<std::int32_t>(p)); }

// The built-in row of `number`, ignoring any catalog, or nullptr.
const message_row* find_builtin_message(std::int32_t number);

// The built-in table, sorted by number.
std::span<const message_row> builtin_messages();

} // namespace recordio
