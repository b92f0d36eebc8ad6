// Output records: the characters of a line followed by CR LF, gathered as
// whole records and handed to the system in order.
#pragma once

#include <cstddef>
#include <string_view>

namespace recordio {

struct unit;

// Appends `chars` and CR LF. Error 47 on a read-only unit, 38 when the system
// refuses the write; neither returns. Like every transfer, it waits for the
// end of the process instead when the unit takes no more (see
// transfers_open): the end of the run is claimed, or the unit was retired.
void write_record(unit& u, std::string_view chars);

// A record built in place, for writers that format straight into the unit's
// output: begin_record gives room for `size` characters (and the CR LF that
// end_record adds) and returns where they go; end_record(u, end), with `end`
// just past the characters written, completes the record and makes it part
// of the unit's output, flushing when enough is pending. Until then the
// record is invisible, also to close_all_units. begin_record returns nullptr
// when the record cannot go through the buffer (longer than the buffer, or
// no buffer could be had): write it with write_record instead. Errors as
// write_record; neither returns on them.
char* begin_record(unit& u, std::size_t size);
void end_record(unit& u, char* end);

// One record holding exactly `text`.
void write_text_record(unit& u, std::string_view text);

// Writes `records`, whole records (each its characters and CR LF) built in
// the caller's memory, straight from there: the unit's pending records
// first, then these, in order, in one transfer under the units lock. The
// first records to reach a disk file cut its old content off; a refused
// write cuts the file back to the last whole record that got in. Until the
// call the records are the caller's alone: an end of the run meanwhile
// (close_all_units) leaves them out. Errors and the end of the run as
// write_record: error 47 on a read-only unit, 38 when the system refuses
// (neither returns), and once the unit takes no more, the thread waits for
// the end of the process and nothing is written.
void write_record_block(unit& u, std::string_view records);

} // namespace recordio
