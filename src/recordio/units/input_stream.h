// A unit's input stream: the bytes of its file that have been read and not
// yet delivered as records, and everything that reading them takes. It owns
// the buffer (a mapping that grows in place for a long record), the read
// ahead into a second buffer (pieces read at known offsets for a regular
// file that says its size, only the bytes ready for a pipe, FIFO or
// terminal), the reading offset of a descriptor that can seek (its own
// offset is left alone, and for a standard input set just past the records
// delivered when the unit is closed or the run ends), what the
// descriptor said after the last byte read (the end of the file, or a refused
// read with its system code, kept until a read reaches it), the opening of a
// FIFO at the first read, and the compaction of the undelivered bytes. The
// system is asked for bytes in one place: EINTR is retried, EAGAIN waits for
// the descriptor (or ends a read ahead), a broken pipe on standard input is
// the end of the file.
//
// Records (record_input.h) and windows of records (record_window.h) are views
// onto it: they look at the undelivered bytes, ask for more with read_some or
// a window, and say how many they delivered. Nothing here reports; the
// caller turns a failed read into the report.
#pragma once

#include "platform/anonymous_mapping.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace recordio {

// The bytes of a unit's input buffer: an anonymous mapping that grows in
// place, so a long record is never copied into a second, larger buffer and
// needs only its own length in memory (pages are touched as they are read
// into). Empty until the first read.
using input_buffer = platform::anonymous_mapping;

// Whole records of a unit, in its input buffer: data[0, size) begins at the
// unit's position and ends with an LF, or with the last record of the file,
// which has none. Valid until the next read on the unit that moves its
// buffered bytes (input_stream::window_position tells).
struct record_window {
    const char* data = nullptr;
    std::size_t size = 0;

    bool empty() const { return size == 0; }
    std::string_view bytes() const { return {data, size}; }

    // Where the window was taken: the unit's buffer and its count of moves.
    const char* buffer = nullptr;
    std::uint32_t moves = 0;
};

// Where the pieces of a read ahead of a regular file lie, and what each
// piece gave: several threads read the pieces at once (the system copies a
// piece into memory on the thread that asks for it, and that copy is most of
// the cost of reading).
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

inline constexpr std::size_t window_npos = std::numeric_limits<std::size_t>::max();

// The largest window a reader takes by default.
inline constexpr std::size_t default_window_bytes = 4 * 1024 * 1024;

// Limits of a stream; the defaults are the program's. Tests make them small
// so that a buffer's limit or a window's edges are easy to reach.
struct input_limits {
    // The largest buffer the stream may grow to for a long record; a record
    // that needs more is a read that fails for lack of memory (error 98).
    std::size_t buffer_bytes = std::numeric_limits<std::size_t>::max();
};

class input_stream {
public:
    // `fd` is the unit's descriptor (read at every use: the unit table opens
    // and closes it).
    explicit input_stream(const int& fd) : fd_(fd) {}
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // What the descriptor is, told by the unit table when it connects the
    // unit: standard input (a broken pipe is the end of the file there), and
    // whether a descriptor not yet open is opened at the first read by
    // `open` (a FIFO; `open` sets the unit's descriptor or does not return).
    void describe(bool standard_input) { standard_input_ = standard_input; }
    void open_at_first_read(void (*open)(void*), void* context) {
        open_ = open;
        open_context_ = context;
    }
    void set_limits(const input_limits& limits) { limits_ = limits; }

    // ---- records ----

    // The bytes read and not yet delivered.
    char* pending_data() const { return buf_.data() + begin_; }
    std::size_t pending() const { return end_ - begin_; }
    // Whether the file has no bytes beyond the pending ones.
    bool at_end() const { return end_of_file_ && ahead_begin_ == ahead_end_; }
    // The first `n` pending bytes are delivered: records, or the last part
    // of one.
    void deliver(std::size_t n) {
        begin_ += n;
        if (publish_delivered_) publish_delivered();
    }
    // The first `n` pending bytes are delivered, the start of a record whose
    // end is still to come.
    void deliver_part(std::size_t n) { begin_ += n; }

    // Reads more of the file behind the pending bytes (first moving them to
    // the front of the buffer, doubling it when they fill it): bytes read
    // ahead come first, then the kept end or failure, then the descriptor,
    // at most one block at a time. end_of_file when nothing more will come;
    // failed when the system refused (take_error gives the code) or the
    // buffer cannot grow (take_out_of_memory).
    enum class read_result { data, end_of_file, failed };
    read_result read_some();

    // What the last failed read_some met, once.
    int take_error() {
        const int e = error_;
        error_ = 0;
        return e;
    }
    bool take_out_of_memory() {
        const bool m = out_of_memory_;
        out_of_memory_ = false;
        return m;
    }

    // ---- windows of records (see record_window.h) ----

    record_window next_window(std::size_t window_bytes);
    void read_ahead();
    read_ahead_pieces plan_read_ahead();
    void read_ahead_piece(read_ahead_pieces& p, std::size_t piece) const noexcept;
    void finish_read_ahead(const read_ahead_pieces& p);
    std::size_t window_position(const record_window& w) const;
    void take_window_records(const record_window& w, std::size_t offset);
    void release_read_ahead();

    // ---- the end of the connection ----

    // Puts the offset of a standard input that can seek just past the last
    // record delivered, as a careful reader leaves a file it shares with the
    // programs after it. Nothing for a pipe or terminal, nor for a file the
    // unit opened itself. Reads never move that offset (they read at known
    // offsets), so this may be called on any thread, also while the reading
    // thread is inside a read: what it reads is one atomic.
    void leave_offset_after_delivered() const noexcept;

private:
    enum class source_read { data, nothing_ready, end_of_file, failed };
    // One read of the descriptor into [at, at + n): the one place that asks
    // the system for bytes. `wait` for the ordinary read (a descriptor made
    // non-blocking is waited for); without it a pipe or terminal gives only
    // the bytes it has ready.
    source_read read_source(char* at, std::size_t n, bool wait, std::size_t& got);
    bool grow();
    void compact();
    bool window_buffer(input_buffer& b) const;
    bool regular_file() const;
    bool sized_file() const;
    void look_at_source();
    void publish_delivered() noexcept;
    std::size_t carry_room() const;
    std::size_t window_span() const;
    record_window window_in_buffer() const;
    void bring_in_read_ahead();
    void read_into_buffer();

    const int& fd_;
    bool standard_input_ = false;
    void (*open_)(void*) = nullptr;
    void* open_context_ = nullptr;
    input_limits limits_;

    // buf_[begin_, end_): read, not yet delivered.
    input_buffer buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Counts the moves of buf_'s bytes within it (or their loss), so that a
    // window can tell it still lies where it was taken.
    std::uint32_t moves_ = 0;

    // Read ahead: the bytes of the file that follow buf_'s are
    // ahead_[ahead_begin_, ahead_end_).
    input_buffer ahead_;
    std::size_t ahead_begin_ = 0;
    std::size_t ahead_end_ = 0;
    std::size_t window_ = default_window_bytes;
    mutable int regular_ = -1; // whether the descriptor is a regular file; -1 not yet known
    // Whether a regular file says how long it is. One that says 0 (the
    // files of /proc, which are made as they are read, and whose reads at
    // other offsets than the last one's end start the making over) is read
    // as a stream, in order.
    mutable bool sized_ = false;

    // Reads of a descriptor that can seek are made at known offsets (pread)
    // and leave its offset alone: read_offset_ is the file offset of the
    // next byte to read from the descriptor. -1: reads are plain reads
    // (pipes, terminals), or not yet known (before the first read).
    std::int64_t read_offset_ = -1;
    bool looked_at_source_ = false;
    // For a standard input that can seek: the file offset just past the
    // bytes delivered, kept at every record (-1 otherwise); the end of the
    // run, on whichever thread, leaves the descriptor's offset there.
    bool publish_delivered_ = false;
    std::atomic<std::int64_t> delivered_offset_{-1};

    // What the descriptor said after the last byte held (in buf_ and then
    // ahead_): the end of the file, or a refused read kept for the read
    // that reaches it.
    bool end_of_file_ = false;
    int kept_error_ = 0;
    // What the last failed read_some met.
    int error_ = 0;
    bool out_of_memory_ = false;
};

} // namespace recordio
