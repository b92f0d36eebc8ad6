// Windows of whole records. The unit's input buffer holds the window; the
// read ahead fills a second buffer of the unit (in_ahead) at an offset, so
// that the bytes left over at the end of the window (the start of a record,
// usually a few bytes) can be put in front of what was read ahead and the
// two buffers swapped: the next window is then in place without copying what
// was read. Ordinary reads take the read-ahead bytes before the descriptor
// (record_input.cpp, fill_input), so the record reads see one file either way.
#include "recordio/units/record_window.h"

#include "recordio/report/end_of_run.h"
#include "recordio/units/record_input.h"
#include "recordio/units/unit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace recordio {

namespace {

constexpr std::size_t default_window = 4 * 1024 * 1024;
// Room in front of the bytes read ahead for the start of a record left over
// at the end of a window. A longer leftover is read the ordinary way.
constexpr std::size_t max_carry = 64 * 1024;
// What an input buffer is given back to when the windows end.
constexpr std::size_t ordinary_buffer = 64 * 1024;
constexpr std::size_t page = 4096;

std::size_t g_window = default_window;

std::size_t carry_room() { return std::min(max_carry, g_window); }
// The most bytes a window spans: the carried start of a record and a
// window's worth read behind it.
std::size_t window_span() { return carry_room() + g_window; }
std::size_t round_to_page(std::size_t n) { return (n + page - 1) / page * page; }

// A buffer of the unit large enough for a window; false when it cannot be
// had (or a test limits input buffers to less).
bool window_buffer(input_buffer& b) {
    const std::size_t bytes = round_to_page(window_span());
    if (b.size() >= bytes) return true;
    return bytes <= input_buffer_limit() && b.grow_to(bytes);
}

bool file_ends_after_buffer(const unit& u) {
    return u.in_exhausted || (u.ahead_begin == u.ahead_end && u.ahead_end_of_file);
}

// Whether a read of the descriptor would return at once.
bool ready_to_read(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && p.revents != 0;
}

// The whole records after the position, as far as the buffer holds them and
// a window spans.
record_window window_in_buffer(const unit& u) {
    char* const base = u.in_buf.data();
    char* const begin = base + u.in_begin;
    const std::size_t pending = u.in_end - u.in_begin;
    std::size_t size = 0;
    if (file_ends_after_buffer(u) && pending <= window_span()) {
        size = pending; // the last record has no LF
    } else if (pending > 0) {
        const void* lf = ::memrchr(begin, '\n', std::min(pending, window_span()));
        if (lf != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    }
    return {begin, size, base, u.in_moves};
}

// Brings the read-ahead bytes in: the bytes still pending in the input
// buffer go in front of them, and the buffers change places.
void bring_in_read_ahead(unit& u) {
    if (u.ahead_begin == u.ahead_end) return;
    const std::size_t pending = u.in_end - u.in_begin;
    if (pending > u.ahead_begin) return; // read the ordinary way until it fits
    char* const at = u.in_ahead.data() + (u.ahead_begin - pending);
    if (pending > 0) std::memcpy(at, u.in_buf.data() + u.in_begin, pending);
    u.in_buf.swap(u.in_ahead);
    u.in_begin = u.ahead_begin - pending;
    u.in_end = u.ahead_end;
    u.ahead_begin = u.ahead_end = 0;
    ++u.in_moves;
}

// Reads into the input buffer until it holds a whole record (a pipe or
// terminal) or a window's worth (a disk file): the read an ordinary record
// read would make, in larger pieces. The end of the file is the unit's
// as after an ordinary read; a refused read is kept.
void read_into_buffer(unit& u) {
    if (!window_buffer(u.in_buf)) return;
    if (u.in_begin > 0) {
        const std::size_t pending = u.in_end - u.in_begin;
        std::memmove(u.in_buf.data(), u.in_buf.data() + u.in_begin, pending);
        u.in_begin = 0;
        u.in_end = pending;
        ++u.in_moves;
    }
    const std::size_t limit = window_span();
    while (u.in_end < limit) {
        char* const at = u.in_buf.data() + u.in_end;
        const ssize_t n = ::read(u.fd, at, limit - u.in_end);
        if (n > 0) {
            u.in_end += static_cast<std::size_t>(n);
            if (!u.disk_file && std::memchr(at, '\n', static_cast<std::size_t>(n)) != nullptr) return;
            continue;
        }
        if (n == 0 || (errno == EPIPE && u.standard_input)) {
            u.in_exhausted = true;
            return;
        }
        if (errno == EINTR) continue;
        require_transfers_open(u); // the descriptor was closed under us
        u.ahead_error = errno;
        return;
    }
}

} // namespace

record_window next_window(unit& u) {
    require_transfers_open(u);
    bring_in_read_ahead(u);
    record_window w = window_in_buffer(u);
    if (!w.empty()) return w;
    // Nothing whole in memory. Read now only where the next bytes come from
    // the descriptor: bytes read ahead that did not fit, a kept failure, the
    // end of the file or a file not yet open are the ordinary read's.
    if (u.ahead_begin != u.ahead_end || u.ahead_error != 0 || file_ends_after_buffer(u) || u.fd < 0) return w;
    read_into_buffer(u);
    return window_in_buffer(u);
}

void read_ahead(unit& u) {
    require_transfers_open(u);
    if (u.fd < 0 || u.in_exhausted || u.ahead_end != 0 || u.ahead_end_of_file || u.ahead_error != 0) return;
    if (!window_buffer(u.in_ahead)) return;
    char* const base = u.in_ahead.data();
    const std::size_t begin = carry_room();
    const std::size_t limit = begin + g_window;
    std::size_t end = begin;
    while (end < limit) {
        if (!u.disk_file && !ready_to_read(u.fd)) break;
        const ssize_t n = ::read(u.fd, base + end, limit - end);
        if (n > 0) {
            end += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno == EPIPE && u.standard_input)) {
            u.ahead_end_of_file = true;
            break;
        }
        if (errno == EINTR) continue;
        // Nothing ready after all (a descriptor someone made non-blocking):
        // the ordinary read decides what that means when it needs the bytes.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        require_transfers_open(u);
        u.ahead_error = errno;
        break;
    }
    if (end > begin) {
        u.ahead_begin = begin;
        u.ahead_end = end;
    }
}

read_ahead_pieces plan_read_ahead(unit& u) {
    require_transfers_open(u);
    read_ahead_pieces p;
    if (!u.disk_file || u.fd < 0 || u.in_exhausted || u.ahead_end != 0 || u.ahead_end_of_file || u.ahead_error != 0)
        return p;
    if (!window_buffer(u.in_ahead)) return p;
    const off_t offset = ::lseek(u.fd, 0, SEEK_CUR);
    if (offset < 0) return p;
    // Pieces of at least 64 bytes (so that the small windows of the tests
    // have several), at most `most` of them.
    p.count = std::clamp<std::size_t>(g_window / 64, 1, read_ahead_pieces::most);
    p.piece_bytes = (g_window + p.count - 1) / p.count;
    p.count = (g_window + p.piece_bytes - 1) / p.piece_bytes;
    p.total_bytes = g_window;
    p.offset = offset;
    return p;
}

void read_ahead_piece(const unit& u, read_ahead_pieces& p, std::size_t piece) noexcept {
    const std::size_t first = piece * p.piece_bytes;
    const std::size_t want = std::min(p.piece_bytes, p.total_bytes - first);
    char* const at = u.in_ahead.data() + carry_room() + first;
    read_ahead_pieces::result& r = p.results[piece];
    r = {};
    // A disk file gives less than asked only at its end.
    while (r.bytes < want) {
        const ssize_t n = ::pread(u.fd, at + r.bytes, want - r.bytes, static_cast<off_t>(p.offset) + first + r.bytes);
        if (n > 0) {
            r.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return;
        if (errno == EINTR) continue;
        r.error = errno;
        return;
    }
}

void finish_read_ahead(unit& u, const read_ahead_pieces& p) {
    require_transfers_open(u);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < p.count; ++i) {
        const read_ahead_pieces::result& r = p.results[i];
        bytes += r.bytes;
        if (r.error != 0) {
            u.ahead_error = r.error;
            break;
        }
        if (r.bytes < std::min(p.piece_bytes, p.total_bytes - i * p.piece_bytes)) {
            // What came after a short piece is dropped: the file ended there
            // when that piece was read.
            u.ahead_end_of_file = true;
            break;
        }
    }
    (void)::lseek(u.fd, static_cast<off_t>(p.offset + static_cast<std::int64_t>(bytes)), SEEK_SET);
    if (bytes > 0) {
        u.ahead_begin = carry_room();
        u.ahead_end = carry_room() + bytes;
    }
}

std::size_t window_position(const unit& u, const record_window& w) {
    if (u.in_buf.data() != w.buffer || u.in_moves != w.moves) return window_npos;
    const auto start = static_cast<std::size_t>(w.data - w.buffer);
    if (u.in_begin < start || u.in_begin - start > w.size) return window_npos;
    return u.in_begin - start;
}

void take_window_records(unit& u, const record_window& w, std::size_t offset) {
    u.in_begin = static_cast<std::size_t>(w.data - u.in_buf.data()) + offset;
}

void release_read_ahead(unit& u) {
    const std::size_t pending = u.in_end - u.in_begin;
    const std::size_t ahead = u.ahead_end - u.ahead_begin;
    if (u.in_begin > 0 && (ahead > 0 || u.in_buf.size() > ordinary_buffer)) {
        std::memmove(u.in_buf.data(), u.in_buf.data() + u.in_begin, pending);
        u.in_begin = 0;
        u.in_end = pending;
        ++u.in_moves;
    }
    if (ahead > 0) {
        // Bytes read ahead and not yet read stay the unit's, behind the others.
        if (pending + ahead > u.in_buf.size() && !u.in_buf.grow_to(round_to_page(pending + ahead))) return;
        std::memcpy(u.in_buf.data() + pending, u.in_ahead.data() + u.ahead_begin, ahead);
        u.in_end = pending + ahead;
        u.ahead_begin = u.ahead_end = 0;
    }
    u.in_ahead.shrink_to(0);
    u.in_buf.shrink_to(std::max(ordinary_buffer, round_to_page(u.in_end)));
}

std::size_t read_window_bytes() { return g_window; }
void set_read_window_bytes(std::size_t bytes) { g_window = bytes == 0 ? default_window : bytes; }

} // namespace recordio
