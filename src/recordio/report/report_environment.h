// The environment variables that shape error reports, read at report time.
#pragma once

#include "recordio/report/message_table.h"

#include <optional>

namespace recordio {

// The rule for a switch variable: set when its value begins with T, t, Y or
// y, or is all decimal digits with a non-zero value. Anything else, an
// empty value or no value at all is not set.
bool flag_value_set(const char* value);
bool environment_flag(const char* name);

enum class trace_choice { none, table, verbose };

// What follows the message line of a report of severity `s`:
// FOR_DISABLE_STACK_TRACE wins over FOR_FORCE_STACK_TRACE; either verbose
// variable turns a table into the verbose listing.
trace_choice chosen_trace(severity s);

// FORT0: at the first call of the run (under a lock, once whatever the
// outcome) the standard error stream is redirected, appending, to the file
// it names. A file that cannot be opened leaves the stream as it was.
void redirect_standard_error_once();

// Appends `text` to the file named by FOR_DIAGNOSTIC_LOG_FILE (created if
// missing); skipped silently when unset or when the file cannot be opened.
void append_to_diagnostic_log(std::string_view text);

// Whether the report proper goes to the standard error stream.
bool diagnostic_display_enabled();

} // namespace recordio
