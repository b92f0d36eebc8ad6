// Records: lines of a text file. Input records end at LF (a CR before it is
// dropped); output records are the characters followed by CR LF.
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
// end_of_file; for failed, 98 when the buffer could not grow (unit field
// in_out_of_memory), otherwise 39 with the system code.
[[noreturn]] void report_read_failure(unit& u, read_status status);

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

// Test seam: the largest input buffer a unit may grow to (the default is no
// limit beyond the memory available). A record that needs more is error 98.
void set_input_buffer_limit(std::size_t bytes);
std::size_t input_buffer_limit();

} // namespace recordio
