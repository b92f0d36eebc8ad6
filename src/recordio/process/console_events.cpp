#include "recordio/process/console_events.h"

#include "platform/test_pause.h"
#include "recordio/report/error_report.h"
#include "recordio/units/unit_table.h"

#include <csignal>
#include <cstddef>

#include <pthread.h>
#include <unistd.h>

namespace recordio {

namespace {

// Room for a report (its 16 KiB buffer) and a stack walk, as on the
// alternate stack of the fault handlers.
constexpr std::size_t event_thread_stack_bytes = 256 * 1024;

// The signals that end the run: each of SIGINT, SIGQUIT, SIGHUP and SIGTERM
// unless this process was started with it ignored. A parent ignores them on
// purpose (nohup ignores SIGHUP so that a run outlives its terminal; a shell
// without job control ignores SIGINT and SIGQUIT in the commands it puts in
// the background), and an ignored signal stays ignored, as for any program.
sigset_t event_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}

// Ends the run for `sig`; the caller holds the claim of the end.
[[noreturn]] void take_event(int sig) {
    platform::test_pause("event_claimed");
    switch (sig) {
    case SIGINT: console_event_handler(console_event::interrupt);
    case SIGQUIT: console_event_handler(console_event::break_key);
    case SIGHUP: console_event_handler(console_event::close_window);
    default: end_run_by_signal(sig); // SIGTERM: no event of the rules, no report
    }
}

void* wait_for_events(void*) {
    sigset_t set = event_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // An event that comes while the run is already ending (the result
        // is complete, or a failure is being reported) changes nothing.
        claim_or_wait();
        take_event(sig);
    }
}

// Without the thread, on whichever thread the signal interrupts (the main
// thread). The units lock is never held here (the signals are blocked
// around it), so the end of the run writes out every whole record. When the
// interrupted code is itself ending the run (its report, or the end of a
// successful run), the event is dropped and that code goes on.
void on_event_signal(int sig) {
    if (!claim_end_of_run_first()) return;
    take_event(sig);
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
    case console_event::interrupt: return 128 + SIGINT;
    case console_event::break_key: return 1;
    case console_event::close_window: return 2;
    }
    return 1;
}

__attribute__((noinline)) void console_event_handler(console_event e) {
    claim_or_wait();
    report_error(error_number::program_aborting, {console_event_name(e)});
    end_run(console_event_status(e));
}

void hold_console_events() {
    const sigset_t set = event_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_console_events() {
    sigset_t set = event_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A stack of its own size: by default a thread's stack is as large as the
    // stack limit, and under a small limit (prlimit --stack) the report, whose
    // buffer alone is 16 KiB, would not fit and the event would end the
    // process by a plain SIGSEGV.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    (void)pthread_attr_setstacksize(&attributes, event_thread_stack_bytes);
    pthread_t thread;
    const int made = pthread_create(&thread, &attributes, wait_for_events, nullptr);
    pthread_attr_destroy(&attributes);
    if (made == 0) {
        pthread_detach(thread);
        return;
    }
    // No thread could be started (a process limit): the events are taken by
    // handlers instead, so that they still end the run.
    struct sigaction on_event {};
    on_event.sa_handler = on_event_signal;
    on_event.sa_mask = set; // one event at a time
    on_event.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
        if (sigismember(&set, sig) == 1) sigaction(sig, &on_event, nullptr);
    block_signals_while_locked(set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr); // one that came meanwhile is taken now
}

} // namespace recordio
