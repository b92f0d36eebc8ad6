// Output records. Output is gathered as whole records (characters, CR LF)
// and handed to the system when 256 KiB are pending (a piece, for a unit
// that may block) and at close, in order; a writer that gathers whole
// records itself hands over blocks of them from its own memory
// (write_record_block).
#include "recordio/units/record_output.h"

#include "platform/test_pause.h"
#include "recordio/report/end_of_run.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/unit.h"
#include "recordio/units/unit_output.h"
#include "recordio/units/unit_table.h"

#include <cassert>
#include <cstring>
#include <new>

#include <sys/uio.h>

namespace recordio {

namespace {

// Pending output is handed to the system once it reaches flush_threshold;
// the buffer has room beyond that for the record that crosses it, so every
// write but the last is at least flush_threshold bytes.
constexpr std::size_t flush_threshold = 256 * 1024;
constexpr std::size_t output_buffer_size = flush_threshold + 4 * 1024;

// A unit that may block flushes at a piece.
std::size_t flush_point(const unit& u) { return u.may_block ? stream_piece_bytes : flush_threshold; }

// A named pipe is opened for writing at its first record, outside the lock:
// the open waits until a reader comes.
void open_fifo_for_output(unit& u) {
    if (u.fd >= 0 || !u.fifo) return;
    require_transfers_open(u);
    open_fifo(u, true);
}

// Makes room for a record of `need` bytes (characters and CR LF) in the
// output buffer: allocates the buffer on first use, flushes it when the
// record does not fit behind what is pending. Under the lock, like every
// change to the buffer itself or to the file. Null when even the empty
// buffer is too small (or could not be had): the caller writes the record
// past the buffer.
char* make_output_room(unit& u, std::size_t need) {
    if (u.read_only) report_io_failure(u, error_number::write_read_only);
    open_fifo_for_output(u);
    units_lock lock;
    require_transfers_open(u, lock);
    if (u.out_buf.empty() && !u.out_buf_refused) {
        // Asked for once: when there is no room for a buffer, records go to
        // the system one by one from then on, without asking again at each.
        try {
            u.out_buf.resize(output_buffer_size);
        } catch (const std::bad_alloc&) {
            u.out_buf_refused = true;
        }
    }
    bool ok = true;
    if (u.out_len.load(std::memory_order_relaxed) + need > u.out_buf.size()) ok = flush_records(u);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
    if (need > u.out_buf.size()) return nullptr;
    return u.out_buf.data() + u.out_len.load(std::memory_order_relaxed);
}

// A record too long for the buffer: what is pending first, then the record
// straight from the caller's memory.
void write_past_buffer(unit& u, std::string_view chars) {
    open_fifo_for_output(u);
    units_lock lock;
    require_transfers_open(u, lock);
    char crlf[2] = {'\r', '\n'};
    iovec iov[2] = {{const_cast<char*>(chars.data()), chars.size()}, {crlf, 2}};
    bool ok = flush_records(u) && write_whole_records(u, iov, 2);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
}

void flush_full_buffer(unit& u) {
    units_lock lock;
    require_transfers_open(u, lock);
    bool ok = flush_records(u);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
}

// Room for a record of `size` characters (and the CR LF that end_record
// adds) in the unit's output, or null when the record cannot go through the
// buffer (longer than the buffer, or no buffer could be had). end_record(u,
// end), with `end` just past the characters, completes the record and makes
// it part of the unit's output, flushing when enough is pending; until then
// the record is invisible, also to close_all_units.
char* begin_record(unit& u, std::size_t size) {
    const std::size_t need = size + 2;
    const std::size_t pending = u.out_len.load(std::memory_order_relaxed);
    if (pending + need <= u.out_buf.size() && transfers_open(u)) [[likely]]
        return u.out_buf.data() + pending;
    return make_output_room(u, need);
}

void end_record(unit& u, char* end) {
    end[0] = '\r';
    end[1] = '\n';
    const auto pending = static_cast<std::size_t>(end + 2 - u.out_buf.data());
    // The record is whole in the buffer before its length is published: a
    // flush on another thread sends only published bytes.
    u.out_len.store(pending, std::memory_order_release);
    if (pending >= flush_point(u)) [[unlikely]]
        flush_full_buffer(u);
}

// The first piece of `records` (whole records) that one write hands over:
// all of them for a disk file; for a unit that may block, the records that
// end within stream_piece_bytes, or the first record when it is longer.
std::string_view next_piece(const unit& u, std::string_view records) {
    if (!u.may_block || records.size() <= stream_piece_bytes) return records;
    const void* lf = memrchr(records.data(), '\n', stream_piece_bytes);
    if (lf == nullptr) lf = std::memchr(records.data() + stream_piece_bytes, '\n', records.size() - stream_piece_bytes);
    if (lf == nullptr) return records;
    return records.substr(0, static_cast<std::size_t>(static_cast<const char*>(lf) - records.data()) + 1);
}

} // namespace

void write_record(unit& u, std::string_view chars) {
    char* at = begin_record(u, chars.size());
    if (at == nullptr) {
        write_past_buffer(u, chars);
        return;
    }
    if (!chars.empty()) std::memcpy(at, chars.data(), chars.size());
    end_record(u, at + chars.size());
}

void write_text_record(unit& u, std::string_view text) { write_record(u, text); }

namespace {

// Under the units lock: the end of the run may be flushing the unit on
// another thread, which moves file_offset.
std::int64_t position_under_lock(const unit& u) {
    return u.file_offset + static_cast<std::int64_t>(u.out_len.load(std::memory_order_relaxed));
}

} // namespace

std::int64_t output_position(const unit& u) {
    units_lock lock;
    return position_under_lock(u);
}

void write_record_block(unit& u, [[maybe_unused]] std::int64_t at, std::string_view records) {
    if (u.read_only) report_io_failure(u, error_number::write_read_only);
    open_fifo_for_output(u);
    bool first = true;
    do {
        const std::string_view piece = next_piece(u, records);
        units_lock lock;
        require_transfers_open(u, lock);
        if (first) {
            assert(at == position_under_lock(u));
            platform::test_pause("block_write");
        }
        // No empty piece: a write of nothing would read as a refusal.
        iovec iov[2];
        int count = 0;
        if (const std::size_t pending = u.out_len.load(std::memory_order_acquire); pending > 0)
            iov[count++] = {u.out_buf.data(), pending};
        if (!piece.empty()) iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
        const bool ok = count == 0 ? !u.write_failed : write_whole_records(u, iov, count);
        u.out_len.store(0, std::memory_order_relaxed);
        lock.unlock();
        if (!ok) report_io_failure(u, error_number::write_failure);
        records.remove_prefix(piece.size());
        first = false;
    } while (!records.empty());
}

} // namespace recordio
