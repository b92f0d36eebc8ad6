#include "recordio/process/startup.h"

#include "platform/test_pause.h"
#include "recordio/process/console_events.h"
#include "recordio/process/processor_exceptions.h"
#include "recordio/report/end_of_run.h"
#include "recordio/report/message_table.h"
#include "recordio/report/stack_trace.h"
#include "recordio/units/record_length.h"
#include "recordio/units/unit_table.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace recordio {

namespace {

// A process started with descriptor 0, 1 or 2 closed would hand that number
// to the first file it opens: the settings or sample file would become the
// standard error stream, and a report would be written into it. So each one
// that is closed is opened on /dev/null, before anything else opens a file.
// Going up from 0, the lowest free number, which open returns, is the one
// just found closed. If even /dev/null cannot be opened, nothing better is
// left; the number stays closed.
void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        (void)::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

} // namespace

void start_record_io() {
    // First of all, before anything that takes stack or time: the console
    // signals are held (blocked, here and so in every thread started later)
    // until the thread that takes them exists, so that one that comes now
    // ends the run as it would later instead of killing the process; and a
    // fault is reported from here on, so that a stack limit too small for
    // the rest of the start-up gives the stack overflow report, not a plain
    // SIGSEGV, at whatever depth the system happened to start the stack.
    hold_console_events();
    install_exception_handlers();
    open_missing_standard_streams();
    // The end of the run stops and closes the units (the reports, below the
    // units, know them only through these two actions).
    set_end_of_run_actions({stop_transfers, close_all_units});
    read_record_length_setting();
    // Everything a report needs is made ready now, in ordinary context, so
    // that a report from a fault handler loads and allocates nothing: the
    // unwinder, and the message table with any catalog laid over it.
    prepare_stack_trace();
    (void)find_message(report_part::prefix_severe);
    platform::test_pause("start");
    // While this is still the only thread.
    start_console_events();
}

} // namespace recordio
