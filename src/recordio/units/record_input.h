// Input records: lines of a text file, cut at LF (a CR before it is
// dropped), as a view onto the unit's input stream (input_stream.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace recordio {

struct unit;

enum class read_mode {
    list_directed, // every trailing CR removed
    skip,          // one trailing CR removed
};

enum class read_status { ok, end_of_file, failed };

// Next record of `u` without its terminator; `out` stays valid until the next
// read on the unit. end_of_file also for a lone Ctrl-Z record; failed when the
// system refuses the read (the unit then holds the system code) or the buffer
// cannot grow. Reports nothing.
read_status try_read_record(unit& u, read_mode mode, std::string_view& out);

// As try_read_record, but end of file is error 24, a refused read error 39
// and a buffer that cannot grow error 98; never returns on those.
std::string_view read_record(unit& u, read_mode mode);

// Passes over the next record without keeping it, so a header line of any
// length needs no buffer room. Errors as read_record (a lone Ctrl-Z is 24).
void skip_record(unit& u);

// The report of a read that try_read_record did not complete: 24 for
// end_of_file; for failed, 98 when the buffer could not grow, otherwise 39
// with the system code. Waits for the end of the process instead when the
// unit takes no more transfers (its descriptor may have been closed under
// the read).
[[noreturn]] void report_read_failure(unit& u, read_status status);

} // namespace recordio
