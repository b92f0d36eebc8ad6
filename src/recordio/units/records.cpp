// Records. Input is read in blocks of 64 KiB and cut at LF with memchr; the
// buffer doubles (in place, see input_buffer) only when one record does not
// fit. Output is gathered as whole records (characters, CR LF) and handed to
// the system when 256 KiB are pending and at close, in order; a writer that
// gathers whole records itself hands over blocks of them from its own
// memory (write_record_block).
#include "recordio/units/records.h"

#include "platform/test_pause.h"
#include "recordio/report/end_of_run.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_scan.h"
#include "recordio/units/unit_output.h"
#include "recordio/units/unit_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace recordio {

namespace {

constexpr std::size_t read_block = 64 * 1024;
// Pending output is handed to the system once it reaches flush_threshold;
// the buffer has room beyond that for the record that crosses it, so every
// write but the last is at least flush_threshold bytes.
constexpr std::size_t flush_threshold = 256 * 1024;
constexpr std::size_t output_buffer_size = flush_threshold + 4 * 1024;
constexpr char ctrl_z = '\x1a';

std::size_t g_input_buffer_limit = std::numeric_limits<std::size_t>::max();

// ---- input -----------------------------------------------------------------

enum class fill_result { data, exhausted, failed };

bool grow_input(unit& u) {
    std::size_t size = u.in_buf.size();
    std::size_t wanted = size == 0 ? read_block : size * 2;
    if (wanted < size || wanted > g_input_buffer_limit || !u.in_buf.grow_to(wanted)) {
        u.in_out_of_memory = true;
        return false;
    }
    return true;
}

// The file as the read ahead of record_window.h left it: first the bytes it
// read, then what it met after them (the end of the file, or a refused read,
// which is reported only now that a read reaches it).
fill_result fill_from_read_ahead(unit& u) {
    if (u.ahead_begin < u.ahead_end) {
        const std::size_t n = std::min(u.ahead_end - u.ahead_begin, u.in_buf.size() - u.in_end);
        std::memcpy(u.in_buf.data() + u.in_end, u.in_ahead.data() + u.ahead_begin, n);
        u.in_end += n;
        u.ahead_begin += n;
        if (u.ahead_begin == u.ahead_end) u.ahead_begin = u.ahead_end = 0;
        return fill_result::data;
    }
    if (u.ahead_end_of_file) {
        u.in_exhausted = true;
        return fill_result::exhausted;
    }
    // Once reported, the next read asks the system again, as after any
    // refused read.
    u.os_error = u.ahead_error;
    u.ahead_error = 0;
    return fill_result::failed;
}

// Reads more of the file into in_buf[in_end, size), at most one block at a
// time: a buffer grown for a long record is filled only as far as the
// record needs, so it holds the record and less than a block beyond it.
fill_result fill_input(unit& u) {
    if (u.ahead_end != 0 || u.ahead_end_of_file || u.ahead_error != 0) [[unlikely]]
        return fill_from_read_ahead(u);
    if (u.fd < 0 && u.fifo) open_fifo(u, false);
    for (;;) {
        ssize_t n = ::read(u.fd, u.in_buf.data() + u.in_end, std::min(read_block, u.in_buf.size() - u.in_end));
        if (n > 0) {
            u.in_end += static_cast<std::size_t>(n);
            return fill_result::data;
        }
        if (n == 0 || (errno == EPIPE && u.standard_input)) {
            u.in_exhausted = true;
            return fill_result::exhausted;
        }
        if (errno == EINTR) continue;
        if (!transfers_open(u)) wait_for_end(); // the descriptor was closed under us
        u.os_error = errno;
        return fill_result::failed;
    }
}

// Makes room behind the undelivered bytes: moves them to the front, and
// doubles the buffer when they fill it (or it has none yet).
bool make_room(unit& u) {
    std::size_t pending = u.in_end - u.in_begin;
    if (u.in_begin > 0) {
        std::memmove(u.in_buf.data(), u.in_buf.data() + u.in_begin, pending);
        u.in_begin = 0;
        u.in_end = pending;
        ++u.in_moves;
    }
    return u.in_end < u.in_buf.size() || grow_input(u);
}

read_status next_record(unit& u, std::string_view& record) {
    std::size_t scanned = u.in_begin; // bytes before this hold no LF
    for (;;) {
        char* base = u.in_buf.data();
        char* lf = find_lf(base + scanned, base + u.in_end);
        if (lf != nullptr) {
            record = {base + u.in_begin, static_cast<std::size_t>(lf - (base + u.in_begin))};
            u.in_begin = static_cast<std::size_t>(lf - base) + 1;
            return read_status::ok;
        }
        if (u.in_exhausted) {
            if (u.in_begin == u.in_end) return read_status::end_of_file;
            record = {base + u.in_begin, u.in_end - u.in_begin};
            u.in_begin = u.in_end;
            return read_status::ok;
        }
        std::size_t already = u.in_end - u.in_begin;
        if (!make_room(u)) return read_status::failed;
        scanned = already;
        if (fill_input(u) == fill_result::failed) return read_status::failed;
    }
}

} // namespace

void report_read_failure(unit& u, read_status status) {
    if (status == read_status::end_of_file) report_io_failure(u, error_number::end_of_file);
    if (u.in_out_of_memory) {
        u.in_out_of_memory = false;
        report_io_failure(u, error_number::file_buffer_memory);
    }
    report_io_failure(u, error_number::read_failure);
}

namespace {

// Passes over one record without keeping it. Remembers only its length and
// first two bytes: enough to recognise a lone Ctrl-Z (with the one CR this
// mode removes).
read_status skip_next(unit& u) {
    std::size_t length = 0;
    char head[2] = {0, 0};
    for (;;) {
        char* begin = u.in_buf.data() + u.in_begin;
        std::size_t available = u.in_end - u.in_begin;
        char* lf = available > 0 ? static_cast<char*>(std::memchr(begin, '\n', available)) : nullptr;
        std::size_t taken = lf != nullptr ? static_cast<std::size_t>(lf - begin) : available;
        for (std::size_t i = 0; i < taken && length + i < 2; ++i) head[length + i] = begin[i];
        length += taken;
        if (lf != nullptr) {
            u.in_begin += taken + 1;
            break;
        }
        u.in_begin = u.in_end = 0;
        ++u.in_moves;
        if (u.in_exhausted) {
            if (length == 0) return read_status::end_of_file;
            break;
        }
        if (u.in_buf.empty() && !grow_input(u)) return read_status::failed;
        if (fill_input(u) == fill_result::failed) return read_status::failed;
    }
    bool lone_ctrl_z = head[0] == ctrl_z && (length == 1 || (length == 2 && head[1] == '\r'));
    return lone_ctrl_z ? read_status::end_of_file : read_status::ok;
}

// ---- output ----------------------------------------------------------------

// Makes room for a record of `need` bytes (characters and CR LF) in the
// output buffer: allocates the buffer on first use, flushes it when the
// record does not fit behind what is pending. Under the lock, like every
// change to the buffer itself or to the file. Null when even the empty
// buffer is too small (or could not be had): the caller writes the record
// past the buffer.
// Stops the calling thread when `u` takes no more records (disconnected by
// close_all_units, or the end of the run claimed). Under the lock.
void ensure_transfers_open(unit& u, units_lock& lock) {
    if (transfers_open(u)) return;
    lock.unlock();
    wait_for_end();
}

// A named pipe is opened for writing at its first record, outside the lock:
// the open waits until a reader comes.
void open_fifo_for_output(unit& u) {
    if (u.fd >= 0 || !u.fifo) return;
    if (!transfers_open(u)) wait_for_end();
    open_fifo(u, true);
}

char* make_output_room(unit& u, std::size_t need) {
    if (u.read_only) report_io_failure(u, error_number::write_read_only);
    open_fifo_for_output(u);
    units_lock lock;
    ensure_transfers_open(u, lock);
    if (u.out_buf.empty()) {
        try {
            u.out_buf.resize(output_buffer_size);
        } catch (const std::bad_alloc&) {
            // No room for a buffer: records go to the system one by one.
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
    ensure_transfers_open(u, lock);
    char crlf[2] = {'\r', '\n'};
    iovec iov[2] = {{const_cast<char*>(chars.data()), chars.size()}, {crlf, 2}};
    bool ok = flush_records(u) && write_whole_records(u, iov, 2);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
}

void flush_full_buffer(unit& u) {
    units_lock lock;
    ensure_transfers_open(u, lock);
    bool ok = flush_records(u);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
}

} // namespace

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
    if (pending >= flush_threshold) [[unlikely]]
        flush_full_buffer(u);
}

void set_input_buffer_limit(std::size_t bytes) { g_input_buffer_limit = bytes; }

std::size_t input_buffer_limit() { return g_input_buffer_limit; }

read_status try_read_record(unit& u, read_mode mode, std::string_view& out) {
    if (!transfers_open(u)) wait_for_end();
    std::string_view record;
    read_status status = next_record(u, record);
    if (status != read_status::ok) return status;
    if (mode == read_mode::list_directed) {
        if (!list_directed_record(record)) return read_status::end_of_file;
    } else {
        if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
        if (record.size() == 1 && record[0] == ctrl_z) return read_status::end_of_file;
    }
    out = record;
    return read_status::ok;
}

std::string_view read_record(unit& u, read_mode mode) {
    std::string_view record;
    read_status status = try_read_record(u, mode, record);
    if (status != read_status::ok) report_read_failure(u, status);
    return record;
}

void skip_record(unit& u) {
    if (!transfers_open(u)) wait_for_end();
    read_status status = skip_next(u);
    if (status != read_status::ok) report_read_failure(u, status);
}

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

void write_record_block(unit& u, std::string_view records) {
    if (u.read_only) report_io_failure(u, error_number::write_read_only);
    open_fifo_for_output(u);
    units_lock lock;
    ensure_transfers_open(u, lock);
    platform::test_pause("block_write");
    // No empty piece: a write of nothing would read as a refusal.
    iovec iov[2];
    int count = 0;
    if (const std::size_t pending = u.out_len.load(std::memory_order_acquire); pending > 0)
        iov[count++] = {u.out_buf.data(), pending};
    if (!records.empty()) iov[count++] = {const_cast<char*>(records.data()), records.size()};
    const bool ok = count == 0 ? !u.write_failed : write_whole_records(u, iov, count);
    u.out_len.store(0, std::memory_order_relaxed);
    lock.unlock();
    if (!ok) report_io_failure(u, error_number::write_failure);
}

} // namespace recordio
