// The end of the run. Exactly one thread ends it: it claims the end, writes
// out what the units hold and ends the process; any other thread that wants
// to end the run, or meets a unit closed by the end, waits for the process
// to end instead.
#pragma once

namespace recordio {

// What the end of the run does to the units, registered once at start-up by
// the layer that owns them: `stop` when the end is claimed (from then on no
// unit takes a transfer, none can be connected), `close` when the process
// ends (every whole record written out, every unit disconnected). Both may be
// called from a signal handler and allocate nothing. Before the
// registration the end of the run touches no unit.
struct end_of_run_actions {
    void (*stop)() noexcept = nullptr;
    void (*close)() noexcept = nullptr;
};
void set_end_of_run_actions(end_of_run_actions actions) noexcept;

// Makes the calling thread the one that ends the run. False when another
// thread already ends it: a console event that arrives while the main thread
// is ending the run (successfully or with a report) must neither add a report
// nor change the exit status. True again for the thread that holds the claim.
bool claim_end_of_run();

// Claims the end of the run for the calling thread, or, when another thread
// already ends it, waits for the process to end. Returns only with the claim.
void claim_or_wait() noexcept;

// The claim for a signal handler that interrupted the main thread: true only
// for the first claim of the run, never for a thread that already holds it
// (the interrupted code is then in the middle of ending the run itself).
bool claim_end_of_run_first();

// Closes every connected unit (keeping whole records) and ends the process
// with _exit: no static destructors run, so nothing races a thread that is
// still in the middle of a statement. The first call ends the run; a call
// from another thread meanwhile waits for that end.
[[noreturn]] void end_run(int status);

// As end_run, but the process then ends by the default action of signal
// `sig` (SIGTERM), which the caller has blocked: the parent sees it killed
// by that signal. No report is written.
[[noreturn]] void end_run_by_signal(int sig);

// For a thread that finds the end of the run claimed by another thread (or
// its unit disconnected by it): the process is about to end, so it waits
// for that.
[[noreturn]] void wait_for_end() noexcept;

} // namespace recordio
