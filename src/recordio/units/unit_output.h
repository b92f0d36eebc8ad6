// The file side of a unit's output. Both calls are made with the units lock
// held (unit_table.h) and allocate nothing, so the end of the run can make
// them from a signal handler.
#pragma once

#include "recordio/units/unit.h"

#include <sys/uio.h>

namespace recordio {

// Writes the bytes of the iovecs, whole records, at the unit's end of
// output. The first write to a disk file with an old content cuts it off
// first. False when the system refuses (u.os_error set, nothing more is sent
// on the unit); a disk file is then cut back to the last whole record that
// got in, so the file never ends inside a record.
bool write_whole_records(unit& u, iovec* iov, int count) noexcept;

// Hands the unit's pending whole records (out_buf[0, out_len)) to the
// system. False as write_whole_records; the pending output is dropped either
// way.
bool flush_records(unit& u) noexcept;

} // namespace recordio
