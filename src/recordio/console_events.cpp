/*
 * Turns three terminal signals into an orderly end of the run. The signals are blocked in the
 * starting thread and taken by a dedicated thread through sigwait, so the report and the closing
 * of units run in ordinary thread context, not inside a signal handler. Threads inherit the mask,
 * so start_console_events must come before other threads are made.
 */
#include "recordio/console_events.h"

#include "recordio/error_report.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace recordio {

namespace {

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    return set;
}

void* wait_for_events(void*) {
    sigset_t set = console_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // No case runs on into the next: console_event_handler either ends the process or pauses
        // forever.
        switch (sig) {
        case SIGINT: console_event_handler(console_event::interrupt);
        case SIGQUIT: console_event_handler(console_event::break_key);
        case SIGHUP: console_event_handler(console_event::close_window);
        default: break;
        }
    }
}

} // namespace

std::string_view console_event_name(console_event e) {
    switch (e) {
    case console_event::interrupt: return "control-C";
    case console_event::break_key: return "control-BREAK";
    case console_event::close_window: return "window-CLOSE";
    }
    return "unknown";
}

int console_event_status(console_event e) {
    switch (e) {
    // With SIGINT as 2, this gives 130.
    case console_event::interrupt: return 128 + SIGINT;
    case console_event::break_key: return 1;
    case console_event::close_window: return 2;
    }
    return 1;
}

__attribute__((noinline)) void console_event_handler(console_event e) {
    // An event that comes while the run is already ending (the result is
    // complete, or a failure is being reported) changes nothing.
    if (!claim_end_of_run()) for (;;) pause();
    // A severe row ends the run in here with the error number as status; the next line's status
    // counts only for a lower severity.
    report_error(error_number::program_aborting, {console_event_name(e)});
    end_run(console_event_status(e));
}

void start_console_events() {
    sigset_t set = console_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, wait_for_events, nullptr) == 0) pthread_detach(thread);
}

} // namespace recordio
