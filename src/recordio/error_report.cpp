// Composing and writing reports. A report is built in a buffer on the
// reporting thread's own stack (the alternate signal stack for a processor
// exception): it needs no heap, so it can always be made, even when the heap
// is exhausted or damaged, and the one-line low-memory notice never arises.
#include "recordio/error_report.h"

#include "recordio/report_buffer.h"
#include "recordio/report_environment.h"
#include "recordio/stack_trace.h"
#include "platform/test_pause.h"
#include "recordio/unit.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace recordio {

namespace {

// The message line and the trace share one buffer of this many characters.
constexpr std::size_t report_capacity = 16384;

std::atomic<severe_interceptor> interceptor{nullptr};

std::atomic<bool> end_claimed{false};
std::atomic<pthread_t> end_owner{};
thread_local bool closing_units = false;

// A severe report ends the run, so it claims the end before it writes
// anything: a report that finds the end claimed by another thread (a console
// event, or a report already under way there) adds nothing and waits for
// that thread to end the process.
void claim_for_report() {
    if (!claim_end_of_run()) wait_for_end();
    platform::test_pause("severe_report");
}

// Appends `format` with the arguments in place of its placeholders, in
// order: %d, %i and %s each take the next argument (a number is written in
// decimal, a text as its bytes, whichever the placeholder), %% is a percent
// sign. A placeholder left without an argument is written as it stands.
void substitute(report_buffer& out, std::string_view format, std::span<const report_arg> args) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            char conv = format[i + 1];
            if (conv == '%') {
                out.append('%');
                ++i;
                continue;
            }
            if ((conv == 'd' || conv == 'i' || conv == 's') && next < args.size()) {
                const report_arg& a = args[next++];
                if (a.is_text) out.append(a.text);
                else out.append_decimal(a.number);
                ++i;
                continue;
            }
        }
        out.append(c);
    }
}

severity row_severity(const message_row* row) { return row != nullptr ? row->severity : severity::severe; }

bool severe_row(error_number n) { return row_severity(find_message(n)) == severity::severe; }

void append_message_line(report_buffer& out, std::int32_t number, const message_row* row,
                         std::span<const report_arg> args) {
    severity s = row_severity(row);
    const message_row* prefix = find_message(static_cast<std::int32_t>(report_part::prefix_none) + static_cast<int>(s));
    if (prefix != nullptr) {
        const report_arg n[] = {report_arg(number)};
        substitute(out, prefix->text, n);
    }
    if (row != nullptr) {
        if (args.empty()) out.append(row->text);
        else substitute(out, row->text, args);
    }
}

void compose_and_write(error_number n, std::span<const report_arg> args, const void* first_frame) {
    auto number = static_cast<std::int32_t>(n);
    const message_row* row = find_message(number);
    severity s = row_severity(row);

    char storage[report_capacity];
    report_buffer out(storage, report_capacity);
    out.reserve_tail(trace_tail_reserve() + 1); // the trailer and the message line's end
    append_message_line(out, number, row, args);

    if (s == severity::severe) {
        if (severe_interceptor f = interceptor.load()) {
            f(number, out.view());
            std::abort();
        }
        claim_for_report();
    }
    out.reserve_tail(trace_tail_reserve());
    out.append_reserved("\n");

    trace_choice trace = chosen_trace(s);
    if (trace != trace_choice::none && try_begin_trace()) {
        append_stack_trace(out, trace == trace_choice::table ? trace_style::table : trace_style::verbose,
                           first_frame);
        end_trace();
    }

    redirect_standard_error_once();
    append_to_diagnostic_log(out.view());
    if (diagnostic_display_enabled()) write_fully(STDERR_FILENO, out.view());

    if (s == severity::severe) end_run(number);
}

// The operating-system line of a failed statement: the opening word, a
// colon, a blank and the system's description of `code`.
void write_system_line(int code) {
    char storage[1024];
    report_buffer out(storage, sizeof storage);
    out.reserve_tail(1);
    if (const message_row* word = find_message(report_part::system_line)) out.append(word->text);
    out.append(": ");
    if (const char* description = strerrordesc_np(code)) {
        out.append(description);
    } else if (const message_row* stand_in = find_message(report_part::no_description)) {
        const report_arg a[] = {report_arg(code)};
        substitute(out, stand_in->text, a);
    }
    out.append_reserved("\n");
    redirect_standard_error_once();
    write_fully(STDERR_FILENO, out.view());
}

} // namespace

__attribute__((noinline)) void report_error(error_number n, std::initializer_list<report_arg> args) {
    compose_and_write(n, std::span<const report_arg>(args.begin(), args.size()), __builtin_return_address(0));
}

void report_error_at(error_number n, std::initializer_list<report_arg> args, const void* first_frame) {
    compose_and_write(n, std::span<const report_arg>(args.begin(), args.size()), first_frame);
}

__attribute__((noinline)) void report_io_failure(unit& u, error_number n) {
    const void* caller = __builtin_return_address(0);
    bool intercepted = interceptor.load() != nullptr && severe_row(n);
    // The operating-system line is part of the report: the claim comes first.
    if (!intercepted && severe_row(n)) claim_for_report();
    if (u.os_error != 0 && !intercepted) {
        write_system_line(u.os_error);
        u.os_error = 0;
    }
    const report_arg args[] = {report_arg(u.number), report_arg(std::string_view(u.file_name))};
    compose_and_write(n, args, caller);
    // Only a row of lower severity comes back here; a failed statement
    // still ends the run.
    end_run(static_cast<int>(n));
}

bool claim_end_of_run_first() {
    bool expected = false;
    if (!end_claimed.compare_exchange_strong(expected, true)) return false;
    end_owner.store(pthread_self());
    stop_transfers();
    return true;
}

bool claim_end_of_run() {
    if (claim_end_of_run_first()) return true;
    // The owner is stored just after the claim; a thread that is not the
    // owner never reads its own id there.
    return pthread_equal(end_owner.load(), pthread_self()) != 0;
}

void end_run(int status) {
    // Another thread is ending the run; its _exit ends this thread too.
    if (!claim_end_of_run()) wait_for_end();
    // A fault while this thread was closing the units: nothing more can be
    // done safely.
    if (closing_units) _exit(status);
    closing_units = true;
    close_all_units();
    _exit(status);
}

void end_run_by_signal(int sig) {
    if (!claim_end_of_run()) wait_for_end();
    if (closing_units) _exit(128 + sig);
    closing_units = true;
    close_all_units();
    // The signal's own default action ends the process, so that the parent
    // sees it killed by that signal. It is blocked here (taken by sigwait,
    // or being handled): raised first, it arrives when it is unblocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig); // not reached
}

void set_severe_interceptor(severe_interceptor f) { interceptor.store(f); }

} // namespace recordio
