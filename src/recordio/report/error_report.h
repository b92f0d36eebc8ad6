// Run-time error reports. A report is the message line of a numbered row,
// with its placeholders filled, and (as the environment says) a stack trace,
// written to the diagnostic log and the standard error stream. A severe
// report first claims the end of the run and then ends it, with the error
// number as the exit status; it never returns.
#pragma once

#include "recordio/report/end_of_run.h"
#include "recordio/report/message_table.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace recordio {

// One placeholder value of a message row: a number for %d/%i, a text for %s.
struct report_arg {
    report_arg(std::int32_t n) : is_text(false), number(n) {}
    report_arg(std::string_view t) : is_text(true), text(t) {}
    bool is_text;
    std::int32_t number = 0;
    std::string_view text;
};

// The arguments fill the placeholders of the row's text in order; with no
// arguments the text is written as it stands. Arguments are data: a file name
// holding "%" is written unchanged. The stack trace starts at the caller, or
// at `first_frame` (the faulting instruction, for a processor exception).

// The report of a severe row `n`, then the end of the run. When another
// thread has already claimed the end, nothing is written and the caller
// waits for the end of the process.
[[noreturn]] void report_severe(error_number n, std::initializer_list<report_arg> args = {});
[[noreturn]] void report_severe_at(error_number n, std::initializer_list<report_arg> args, const void* first_frame);

// The report of a row below severe (an event that the caller then ends the
// run for); it returns. A severe row goes the way of report_severe.
void report_error(error_number n, std::initializer_list<report_arg> args = {});

// A failed statement on a unit: the claim of the end, the operating-system
// line when `system_error` holds a system code (which is then cleared), the
// report of `n` with the unit number and its file name, the end of the run.
// Its stack trace starts at `first_frame`, the caller of the units layer.
[[noreturn]] void report_statement_failure(error_number n, std::int32_t unit_number, std::string_view file_name,
                                           int& system_error, const void* first_frame);

// Test seam. When set, a severe report calls this with the number and the
// composed message line (without the line end) instead of writing the report
// and ending the run; a failed statement then writes no operating-system line
// and leaves the system code in place. The function must not return (tests
// throw from it); if it does, the process aborts.
using severe_interceptor = void (*)(std::int32_t number, std::string_view message_line);
void set_severe_interceptor(severe_interceptor f);

} // namespace recordio
