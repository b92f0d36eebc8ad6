// Windows of whole records, for a reader that converts many records at once
// (on several threads) and then takes them in file order.
//
// next_window hands out the whole records that follow the unit's position
// and are already in memory, as one span of bytes; read_ahead (or, for a
// disk file, the same read in pieces on several threads) reads the stretch
// of the file after them into a second buffer of the unit, meant to run
// beside the conversion of the window; take_window_records moves the
// unit's position past the records the caller took. Between these calls the
// ordinary record reads (record_input.h) work on the unit as always: they see the
// same records in the same order, whatever was read ahead.
//
// Nothing here reports. The end of the file, a refused read (the system
// code) and a window that cannot be had are kept or declined, and come out
// only when an ordinary read reaches them, which then reports them as it
// always does: so a report is made after the same records, and with the same
// text, as without windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace recordio {

struct unit;

// Whole records of a unit, in its input buffer: data[0, size) begins at the
// unit's position and ends with an LF, or with the last record of the file,
// which has none. Valid until the next record operation on the unit that
// moves its buffered bytes (window_position tells).
struct record_window {
    const char* data = nullptr;
    std::size_t size = 0;

    bool empty() const { return size == 0; }
    std::string_view bytes() const { return {data, size}; }

    // Where the window was taken: the unit's buffer and its count of moves.
    const char* buffer = nullptr;
    std::uint32_t moves = 0;
};

// The whole records after the unit's position that are in memory, at most
// about read_window_bytes() of them (bytes read ahead are brought in first).
// Reads from the file only when no whole record is in memory, and then as
// an ordinary read would wait: a pipe or terminal is read until a record is
// complete, a disk file in large reads. Empty when no whole record can be had
// without an ordinary read: at the end of the file, at a kept failure, when
// the next record is longer than a window, when the window buffers cannot be
// had or the unit's file is not yet open; the caller then reads that record
// the ordinary way. Waits for the end of the process instead when the unit
// takes no more transfers.
record_window next_window(unit& u);

// Reads the stretch of the file that follows what the unit holds (at most
// read_window_bytes()) into the unit's read-ahead buffer, leaving its input
// buffer, and so every window taken from it, untouched: it may run beside
// work that reads the window. A disk file is read in large reads; a pipe,
// terminal or device only as far as it has bytes ready, so the read never
// waits where an ordinary read would not. The end of the file and a refused
// read are kept for the ordinary read that reaches them (see above).
void read_ahead(unit& u);

// The same read ahead in pieces that several threads read at once, for a
// disk file (the system copies a piece into memory on the thread that asks
// for it, and that copy is most of the cost of reading): plan_read_ahead
// says where the pieces lie (none when the unit's file is no disk file, or
// when read_ahead would read nothing), read_ahead_piece reads one, on any
// thread, touching nothing of the unit but its piece of the read-ahead
// buffer, and finish_read_ahead, once every piece is read, makes of them
// what read_ahead would have left: the bytes up to the first piece that
// was short (the file ended there) or refused (the system code is kept),
// and the descriptor's position after them.
struct read_ahead_pieces {
    static constexpr std::size_t most = 16;
    struct result {
        std::size_t bytes = 0;
        int error = 0;
    };
    std::size_t count = 0;       // pieces; 0: none (use read_ahead)
    std::size_t piece_bytes = 0; // every piece but the last
    std::size_t total_bytes = 0;
    std::int64_t offset = 0; // the file offset of the first piece
    result results[most];
};
read_ahead_pieces plan_read_ahead(unit& u);
void read_ahead_piece(const unit& u, read_ahead_pieces& p, std::size_t piece) noexcept;
void finish_read_ahead(unit& u, const read_ahead_pieces& p);

// The unit's position within `w`, in bytes from its start, or npos when the
// unit's bytes have moved since the window was taken or its position lies
// beyond the window.
inline constexpr std::size_t window_npos = std::numeric_limits<std::size_t>::max();
std::size_t window_position(const unit& u, const record_window& w);

// Moves the unit's position to `offset` bytes into `w` (a record boundary
// the caller found; w must still be valid).
void take_window_records(unit& u, const record_window& w, std::size_t offset);

// The reader takes no more windows: gives back the read-ahead buffer and
// what the input buffer holds beyond the bytes not yet read (which stay, so
// the unit's records are unchanged for any later read).
void release_read_ahead(unit& u);

// The largest window (default 4 MiB). Test seam: smaller windows put their
// boundaries everywhere in a small file.
std::size_t read_window_bytes();
void set_read_window_bytes(std::size_t bytes);

} // namespace recordio
