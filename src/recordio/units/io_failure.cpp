/*
 * Hands a unit's number, file name and system code to the statement report.
 */
#include "recordio/units/io_failure.h"

#include "recordio/report/error_report.h"

namespace recordio {

// Inlined, the return address would belong to an outer caller.
__attribute__((noinline)) void report_io_failure(unit& u, error_number n) {
    report_statement_failure(n, u.number, u.file_name, u.os_error, __builtin_return_address(0));
}

} // namespace recordio
