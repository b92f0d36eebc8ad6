// Console events: the interrupt key, the break key and the loss of the
// terminal end the run with a report. On Linux they arrive as SIGINT
// ("control-C"), SIGQUIT ("control-BREAK") and SIGHUP ("window-CLOSE").
// SIGTERM ends the run the same way, without a report, and then kills the
// process by its default action (unless it was ignored when the process
// started).
//
// The signals are blocked in the calling thread (and so in every thread
// started after it) and taken with sigwait on a thread of their own, so the
// report is made in ordinary thread context. When that thread cannot be
// started, handlers on the main thread take them instead; the units lock
// then blocks them while it is held.
#pragma once

#include <string_view>

namespace recordio {

enum class console_event { interrupt, break_key, close_window };

// The event's name in the report, and the exit status of the run it ends:
// 130 for control-C (128 plus SIGINT, what shells expect of an interrupted
// program, so that an incomplete result is never taken for a success), 1
// for control-BREAK, 2 for window-CLOSE.
std::string_view console_event_name(console_event e);
int console_event_status(console_event e);

// Reports error 200 naming the event, with the stack trace of the calling
// thread, and ends the run with the event's status.
[[noreturn]] void console_event_handler(console_event e);

// Blocks the signals in the calling thread, so that one that comes before
// start_console_events waits for it. Call before any other thread is
// started.
void hold_console_events();

// Blocks the signals in the calling thread and starts the thread that waits
// for them (or installs the handlers; a signal held meanwhile is taken then).
// Call once, before any other thread is started.
void start_console_events();

} // namespace recordio
