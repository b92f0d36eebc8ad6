// The report of a run that refuses what it was given before any statement
// fails: a value it read that lies outside what it can do (a setting, for
// the transform). It is no numbered report (no row of the message table
// fits it, and no stack trace or diagnostic log goes with it): one line on
// the standard error stream, then the end of the run with the caller's
// status.
#pragma once

#include <string_view>

namespace recordio {

// Claims the end of the run, writes `line` and a line end to the standard
// error stream in one write, and ends the run through end_run with `status`.
// When another thread has already claimed the end (a console event that came
// first stands for the run), nothing is written and the caller waits for the
// end of the process.
[[noreturn]] void report_rejection(std::string_view line, int status);

} // namespace recordio
