// Input records. The file is read in blocks of 64 KiB and cut at LF with
// memchr; the buffer doubles (in place, see input_buffer) only when one record
// does not fit.
#include "recordio/units/record_input.h"

#include "recordio/report/end_of_run.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_scan.h"
#include "recordio/units/unit.h"
#include "recordio/units/unit_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace recordio {

namespace {

constexpr std::size_t read_block = 64 * 1024;
constexpr char ctrl_z = '\x1a';

std::size_t g_input_buffer_limit = std::numeric_limits<std::size_t>::max();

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
        require_transfers_open(u); // the descriptor was closed under us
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

} // namespace

void set_input_buffer_limit(std::size_t bytes) { g_input_buffer_limit = bytes; }

std::size_t input_buffer_limit() { return g_input_buffer_limit; }

read_status try_read_record(unit& u, read_mode mode, std::string_view& out) {
    require_transfers_open(u);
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
    require_transfers_open(u);
    read_status status = skip_next(u);
    if (status != read_status::ok) report_read_failure(u, status);
}

} // namespace recordio
