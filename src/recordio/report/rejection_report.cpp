#include "recordio/report/rejection_report.h"

#include "platform/posix_io.h"
#include "recordio/report/end_of_run.h"

#include <string>

#include <unistd.h>

namespace recordio {

void report_rejection(std::string_view line, int status) {
    std::string text(line);
    text += '\n';
    claim_or_wait();
    // One write, like the numbered reports, so that the line cannot be
    // interleaved with other output on a shared standard error stream; with a
    // broken standard error there is nothing sensible left to do with it.
    (void)platform::write_fully(STDERR_FILENO, text);
    end_run(status);
}

} // namespace recordio
