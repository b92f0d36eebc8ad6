// The report of a failed statement on a unit: error `n` with the unit's
// number and file name, after the operating-system line when the unit holds
// a system error code. The stack trace starts at the caller.
#pragma once

#include "recordio/report/message_table.h"
#include "recordio/units/unit.h"

namespace recordio {

[[noreturn]] void report_io_failure(unit& u, error_number n);

} // namespace recordio
