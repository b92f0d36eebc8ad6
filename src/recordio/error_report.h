// Run-time error reports and the end of the run. A severe report writes the
// message line (and the stack trace table), closes every unit keeping what was
// written, and ends the process with the error number as its exit status.
#pragma once

#include "recordio/message_table.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace recordio {

struct unit;

// One placeholder value of a message row: a number for %d/%i, a text for %s.
struct report_arg {
    report_arg(std::int32_t n) : is_text(false), number(n) {}
    report_arg(std::string_view t) : is_text(true), text(t) {}
    bool is_text;
    std::int32_t number = 0;
    std::string_view text;
};

// Composes and writes the report of row `n`; for a severe row it ends the run.
// A severe report first claims the end of the run (claim_end_of_run); when
// another thread has it, nothing is written and the caller waits for the end.
// The arguments fill the placeholders of the row's text in order; with no
// arguments the text is written as it stands. Arguments are data: a file
// name holding "%" is written unchanged. The stack trace starts at the caller.
void report_error(error_number n, std::initializer_list<report_arg> args = {});

// As report_error, with the stack trace starting at the frame that holds
// `first_frame` (the faulting instruction, for a processor exception).
void report_error_at(error_number n, std::initializer_list<report_arg> args, const void* first_frame);

// A failed statement on unit `u`: the operating-system line when the unit
// holds a system error code, then the report of `n` with the unit number and
// its unit_file_name. Never returns.
[[noreturn]] void report_io_failure(unit& u, error_number n);

// Closes every connected unit (keeping whole records) and ends the process
// with _exit: no static destructors run, so nothing races a thread that is
// still in the middle of a statement. The first call ends the run; a call
// from another thread meanwhile waits for that end.
[[noreturn]] void end_run(int status);

// As end_run, but the process then ends by the default action of signal
// `sig` (SIGTERM), which the caller has blocked: the parent sees it killed
// by that signal. No report is written.
[[noreturn]] void end_run_by_signal(int sig);

// Makes the calling thread the one that ends the run. False when another
// thread already ends it: a console event that arrives while the main thread
// is ending the run (successfully or with a report) must neither add a report
// nor change the exit status. True again for the thread that holds the claim.
// From the claim on, no unit takes a transfer (stop_transfers).
bool claim_end_of_run();

// The claim for a signal handler that interrupted the main thread: true only
// for the first claim of the run, never for a thread that already holds it
// (the interrupted code is then in the middle of ending the run itself).
bool claim_end_of_run_first();

// Test seam. When set, a severe report calls this with the number and the
// composed message line (without the line end) instead of writing the report
// and ending the run; report_io_failure then writes no operating-system line
// and leaves the unit's code in place. The function must not return (tests
// throw from it); if it does, the process aborts.
using severe_interceptor = void (*)(std::int32_t number, std::string_view message_line);
void set_severe_interceptor(severe_interceptor f);

} // namespace recordio
