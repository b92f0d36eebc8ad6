// Until the report module is linked in, tests of the unit and record layers
// see a failure as an exception carrying its number and the unit's system
// code. Included by exactly one source of a test program.
#pragma once

#include "recordio/error_report.h"
#include "recordio/unit.h"

#include <cstdlib>

namespace recordio {

namespace {
severe_interceptor g_standin_interceptor = nullptr;
}

void set_severe_interceptor(severe_interceptor f) { g_standin_interceptor = f; }

void report_error(error_number n, std::initializer_list<report_arg>) {
    if (g_standin_interceptor != nullptr) g_standin_interceptor(static_cast<std::int32_t>(n), {});
    std::abort();
}

void report_io_failure(unit&, error_number n) {
    report_error(n);
    std::abort();
}

void end_run(int status) {
    close_all_units();
    std::_Exit(status);
}

} // namespace recordio
