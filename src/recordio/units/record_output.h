// Output records: the characters of a line followed by CR LF, gathered as
// whole records and handed to the system in order.
//
// A unit that may block (a pipe, FIFO, terminal or device, see unit.h) gets
// its output in pieces of at most stream_piece_bytes that end on record
// ends, each handed over on its own, so that the end of the run, which
// writes out what the unit holds and must not wait long for a slow reader,
// can come between two pieces. A disk file gets each transfer in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recordio {

struct unit;

// The most bytes one write to a unit that may block hands to the system
// (more only when a single record is longer).
inline constexpr std::size_t stream_piece_bytes = 32 * 1024;

// Appends `chars` and CR LF. Error 47 on a read-only unit, 38 when the system
// refuses the write; neither returns. Like every transfer, it waits for the
// end of the process instead when the unit takes no more (see
// transfers_open): the end of the run is claimed, or the unit was retired.
void write_record(unit& u, std::string_view chars);

// One record holding exactly `text`.
void write_text_record(unit& u, std::string_view text);

// Where the unit's next record goes: the bytes of output on this connection
// so far, the records still held in the unit included. Called by the thread
// that writes the unit; read under the units lock, since the end of the run
// may be writing the unit out on another thread meanwhile.
std::int64_t output_position(const unit& u);

// Writes `records`, whole records (each its characters and CR LF) built in
// the caller's memory, straight from there: the unit's pending records
// first, then these, in order, under the units lock (per piece, for a unit
// that may block). `at` is where the block goes in the unit's output; every
// block now follows the output before it (at == output_position(u)), which
// leaves a writer room to know each block's place before it is written. The
// first records to reach a disk file cut its old content off; a refused
// write cuts the file back to the last whole record that got in. Until the
// call (until its piece, for a unit that may block) the records are the
// caller's alone: an end of the run meanwhile (close_all_units) leaves them
// out. Errors and the end of the run as write_record: error 47 on a
// read-only unit, 38 when the system refuses (neither returns), and once the
// unit takes no more, the thread waits for the end of the process and
// nothing more is written.
void write_record_block(unit& u, std::int64_t at, std::string_view records);

} // namespace recordio
