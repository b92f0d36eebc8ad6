// Windows of whole records, for a reader that converts many records at once
// (on several threads) and then takes them in file order: a view onto the
// unit's input stream (input_stream.h).
//
// next_window hands out the whole records that follow the unit's position
// and are already in memory, as one span of bytes; read_ahead (or, for a
// regular file, the same read in pieces on several threads) reads the
// stretch of the file after them into the stream's second buffer, meant to
// run beside the conversion of the window; take_window_records moves the
// unit's position past the records the caller took. Between these calls the
// ordinary record reads (record_input.h) work on the unit as always: they see
// the same records in the same order, whatever was read ahead.
//
// Nothing here reports. The end of the file, a refused read (the system
// code) and a window that cannot be had are kept or declined, and come out
// only when an ordinary read reaches them, which then reports them as it
// always does: so a report is made after the same records, and with the same
// text, as without windows. Every call waits for the end of the process
// instead when the unit takes no more transfers.
#pragma once

#include "recordio/units/input_stream.h"

#include <cstddef>

namespace recordio {

struct unit;

// The whole records after the unit's position that are in memory, at most
// about `window_bytes` of them (0: the default; bytes read ahead are brought
// in first). Reads from the file only when no whole record is in memory, and
// then as an ordinary read would wait: a pipe or terminal is read until a
// record is complete, a regular file in large reads. Empty when no whole
// record can be had without an ordinary read: at the end of the file, at a
// kept failure, when the next record is longer than a window, when the window
// buffers cannot be had or the unit's file is not yet open; the caller then
// reads that record the ordinary way.
record_window next_window(unit& u, std::size_t window_bytes);

// Reads the stretch of the file that follows what the unit holds (at most a
// window) into the read-ahead buffer, leaving the window untouched: it may
// run beside work that reads the window. A regular file is read in large
// reads; a pipe, terminal or device only as far as it has bytes ready, so the
// read never waits where an ordinary read would not.
void read_ahead(unit& u);

// The same read ahead in pieces that several threads read at once, for a
// regular file that says its size: plan_read_ahead says where the pieces lie
// (none for any other file, whose reads at other offsets than the last one's
// end may cost the whole file again, or when read_ahead would read nothing),
// read_ahead_piece reads one, on any thread, touching nothing of the unit
// but its piece of the read-ahead buffer, and finish_read_ahead, once every
// piece is read, makes of them what read_ahead would have left: the bytes up
// to the first piece that was short (the file ended there) or refused (the
// system code is kept), and the stream's reading offset after them.
read_ahead_pieces plan_read_ahead(unit& u);
void read_ahead_piece(const unit& u, read_ahead_pieces& p, std::size_t piece) noexcept;
void finish_read_ahead(unit& u, const read_ahead_pieces& p);

// The unit's position within `w`, in bytes from its start, or window_npos
// when the unit's bytes have moved since the window was taken or its
// position lies beyond the window.
std::size_t window_position(const unit& u, const record_window& w);

// Moves the unit's position to `offset` bytes into `w` (a record boundary
// the caller found; w must still be valid).
void take_window_records(unit& u, const record_window& w, std::size_t offset);

// The reader takes no more windows: gives back the read-ahead buffer and
// what the input buffer holds beyond the bytes not yet read (which stay, so
// the unit's records are unchanged for any later read).
void release_read_ahead(unit& u);

} // namespace recordio
