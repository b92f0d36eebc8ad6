// The numbered messages of the record I/O layer: the one place that knows
// the error numbers, their severities and their texts. The list itself is
// error_list.def; the enums, the list of raisable numbers and the rows are
// all made from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace recordio {

enum class severity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

// Every number this system can raise (error_list.def). Call sites name
// these, never a literal.
enum class error_number : std::int32_t {
#define FOURIER_ERROR(name, number, severity, text) name = (number),
#define FOURIER_PART(name, number, text)
#include "recordio/report/error_list.def"
#undef FOURIER_ERROR
#undef FOURIER_PART
};

// Every value of error_number, for checks that walk them all.
inline constexpr std::array all_error_numbers{
#define FOURIER_ERROR(name, number, severity, text) error_number::name,
#define FOURIER_PART(name, number, text)
#include "recordio/report/error_list.def"
#undef FOURIER_ERROR
#undef FOURIER_PART
};

// The building blocks of a report, which live in the table as rows too.
enum class report_part : std::int32_t {
#define FOURIER_ERROR(name, number, severity, text)
#define FOURIER_PART(name, number, text) name = (number),
#include "recordio/report/error_list.def"
#undef FOURIER_ERROR
#undef FOURIER_PART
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
