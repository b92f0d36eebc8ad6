#include "recordio/startup.h"

#include "recordio/console_events.h"
#include "recordio/message_table.h"
#include "recordio/processor_exceptions.h"
#include "recordio/record_length.h"
#include "recordio/stack_trace.h"

namespace recordio {

void start_record_io() {
    read_record_length_setting();
    // Everything a report needs is made ready now, in ordinary context, so
    // that a report from a fault handler loads and allocates nothing: the
    // unwinder, and the message table with any catalog laid over it.
    prepare_stack_trace();
    (void)find_message(report_part::prefix_severe);
    // First, while this is the only thread: every thread started later
    // inherits the blocked console signals.
    start_console_events();
    install_exception_handlers();
}

} // namespace recordio
