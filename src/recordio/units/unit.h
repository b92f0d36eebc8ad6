// A unit: the numbered connection to a named file (or to a standard stream),
// with its file descriptor, its input stream and its pending output. The
// unit table (unit_table.h) connects and disconnects units; record_input.h and
// record_output.h move records through them.
#pragma once

#include "recordio/report/end_of_run.h"
#include "recordio/units/input_stream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recordio {

namespace detail {
// The low bits count the generations of units (close_all_units starts a new
// one); the top bit is set when the end of the run is claimed.
extern std::atomic<std::uint64_t> transfer_state;
inline constexpr std::uint64_t end_claimed_bit = std::uint64_t{1} << 63;
inline std::uint64_t current_generation() { return transfer_state.load() & ~end_claimed_bit; }
} // namespace detail

struct unit {
    std::int32_t number = 0;
    std::string file_name;         // unit_file_name: normalised, shown in reports
    int fd = -1;                   // -1 for a FIFO not opened yet
    bool owns_fd = true;           // false for the standard streams
    bool fifo = false;             // a named pipe: opened at the first transfer
    bool read_only = false;        // after the read-only fallback
    bool disk_file = false;        // a regular file (cut-off and locks apply)
    bool truncate_pending = false; // cut the file off after the first record
    int os_error = 0;              // system error code kept for the report; 0 none

    // Input: the bytes read from the file and not yet delivered, the read
    // ahead and what the descriptor said after them (input_stream.h).
    input_stream input{fd};

    // Output: whole records not yet handed to the system are
    // out_buf[0, out_len). One thread at a time writes a unit's records: it
    // builds each record behind out_len and then publishes it by storing the
    // new out_len (release), without the units lock. Every flush, and every
    // change to out_buf itself, happens under the lock, so close_all_units on
    // another thread sends exactly the published, whole records.
    std::vector<char> out_buf;
    std::atomic<std::size_t> out_len{0};
    std::int64_t file_offset = 0; // bytes of whole records already in the file
    bool write_failed = false;    // the system refused a write; nothing more is sent
    bool out_buf_refused = false; // out_buf could not be had: records go out one by one
    // A pipe, FIFO, terminal or device: a write can wait for a reader for as
    // long as the reader likes, so output goes to it in short pieces that
    // end on record ends (record_output.h).
    bool may_block = false;

    // The units generation this unit belongs to (the one it was made and
    // connected in). The unit takes transfers only while the process-wide
    // state still equals it: a close_all_units starts a new generation, and
    // the claim of the end of the run marks the state so that it equals no
    // unit's.
    std::uint64_t generation = detail::current_generation();
};

// Whether `u` may still be read or written: false once close_all_units has
// disconnected it or the end of the run has been claimed. One relaxed load,
// cheap enough for the path of every record.
inline bool transfers_open(const unit& u) {
    return detail::transfer_state.load(std::memory_order_relaxed) == u.generation;
}

// Returns only while `u` takes transfers; once it takes no more, the calling
// thread waits for the end of the process instead (the thread that ends the
// run is about to write out the units and exit).
inline void require_transfers_open(const unit& u) {
    if (!transfers_open(u)) wait_for_end();
}

} // namespace recordio
