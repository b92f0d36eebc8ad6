// Composing and writing reports. A report is built in a buffer on the
// reporting thread's own stack (the alternate signal stack for a processor
// exception): it needs no heap, so it can always be made, even when the heap
// is exhausted or damaged, and the one-line low-memory notice never arises.
#include "recordio/report/error_report.h"

#include "platform/posix_io.h"
#include "platform/test_pause.h"
#include "recordio/report/report_buffer.h"
#include "recordio/report/report_environment.h"
#include "recordio/report/stack_trace.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace recordio {

namespace {

// The message line and the trace share one buffer of this many characters.
constexpr std::size_t report_capacity = 16384;

std::atomic<severe_interceptor> interceptor{nullptr};

// A severe report ends the run, so it claims the end before it writes
// anything: a report that finds the end claimed by another thread (a console
// event, or a report already under way there) adds nothing and waits for
// that thread to end the process.
void claim_for_report() {
    claim_or_wait();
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
                if (a.is_text)
                    out.append(a.text);
                else
                    out.append_decimal(a.number);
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
    const message_row* prefix = find_message(prefix_of(row_severity(row)));
    if (prefix != nullptr) {
        const report_arg n[] = {report_arg(number)};
        substitute(out, prefix->text, n);
    }
    if (row != nullptr) {
        if (args.empty())
            out.append(row->text);
        else
            substitute(out, row->text, args);
    }
}

// Writes the report of row `n`. For a severe row it first hands the message
// line to the test interceptor, when there is one, or claims the end of the
// run; it does not end the run itself.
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
        append_stack_trace(out, trace == trace_choice::table ? trace_style::table : trace_style::verbose, first_frame);
        end_trace();
    }

    redirect_standard_error_once();
    append_to_diagnostic_log(out.view());
    if (diagnostic_display_enabled()) (void)platform::write_fully(STDERR_FILENO, out.view());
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
    (void)platform::write_fully(STDERR_FILENO, out.view());
}

} // namespace

__attribute__((noinline)) void report_severe(error_number n, std::initializer_list<report_arg> args) {
    compose_and_write(n, std::span<const report_arg>(args.begin(), args.size()), __builtin_return_address(0));
    end_run(static_cast<int>(n));
}

void report_severe_at(error_number n, std::initializer_list<report_arg> args, const void* first_frame) {
    compose_and_write(n, std::span<const report_arg>(args.begin(), args.size()), first_frame);
    end_run(static_cast<int>(n));
}

__attribute__((noinline)) void report_error(error_number n, std::initializer_list<report_arg> args) {
    compose_and_write(n, std::span<const report_arg>(args.begin(), args.size()), __builtin_return_address(0));
    if (severe_row(n)) end_run(static_cast<int>(n));
}

void report_statement_failure(error_number n, std::int32_t unit_number, std::string_view file_name, int& system_error,
                              const void* first_frame) {
    const bool intercepted = interceptor.load() != nullptr && severe_row(n);
    // The operating-system line is part of the report: the claim comes first.
    if (!intercepted && severe_row(n)) claim_for_report();
    if (system_error != 0 && !intercepted) {
        write_system_line(system_error);
        system_error = 0;
    }
    const report_arg args[] = {report_arg(unit_number), report_arg(file_name)};
    compose_and_write(n, args, first_frame);
    // A failed statement ends the run, whatever the row's severity.
    end_run(static_cast<int>(n));
}

void set_severe_interceptor(severe_interceptor f) { interceptor.store(f); }

} // namespace recordio
