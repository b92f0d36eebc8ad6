// The input stream. The ordinary read fills the buffer one block of 64 KiB at
// a time; the buffer doubles (in place) only when one record does not fit.
//
// Windows: the buffer holds the window, and the read ahead fills the second
// buffer at an offset, so that the bytes left over at the end of a window
// (the start of a record, usually a few bytes) can be put in front of what
// was read ahead and the two buffers swapped: the next window is then in
// place without copying what was read. read_some takes the read-ahead bytes
// before the descriptor, so every view sees one file either way.
#include "recordio/units/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recordio {

namespace {

constexpr std::size_t read_block = 64 * 1024;
// Room in front of the bytes read ahead for the start of a record left over
// at the end of a window. A longer leftover is read the ordinary way.
constexpr std::size_t max_carry = 64 * 1024;
// What a buffer is given back to when the windows end.
constexpr std::size_t ordinary_buffer = 64 * 1024;
constexpr std::size_t page = 4096;

std::size_t round_to_page(std::size_t n) { return (n + page - 1) / page * page; }

// Whether a read of the descriptor would return at once.
bool ready_to_read(int fd, int timeout) {
    pollfd p{fd, POLLIN, 0};
    int r = 0;
    do r = ::poll(&p, 1, timeout);
    while (r < 0 && errno == EINTR);
    return r == 1 && p.revents != 0;
}

} // namespace

// What the descriptor is, looked at once, at the first read (a FIFO is
// opened only then): whether it can seek, and from which offset it is read.
void input_stream::look_at_source() {
    if (fd_ < 0) return;
    looked_at_source_ = true;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return; // a pipe, FIFO, terminal or socket: read in order
    read_offset_ = at;
    if (standard_input_) {
        publish_delivered_ = true;
        delivered_offset_.store(at, std::memory_order_relaxed);
    }
}

input_stream::source_read input_stream::read_source(char* at, std::size_t n, bool wait, std::size_t& got) {
    got = 0;
    if (fd_ < 0 && open_ != nullptr) open_(open_context_);
    if (!looked_at_source_) look_at_source();
    if (!wait && !regular_file() && !ready_to_read(fd_, 0)) return source_read::nothing_ready;
    for (;;) {
        const ssize_t r =
            read_offset_ >= 0 ? ::pread(fd_, at, n, static_cast<off_t>(read_offset_)) : ::read(fd_, at, n);
        if (r > 0) {
            got = static_cast<std::size_t>(r);
            if (read_offset_ >= 0) read_offset_ += r;
            return source_read::data;
        }
        if (r == 0 || (errno == EPIPE && standard_input_)) return source_read::end_of_file;
        if (errno == EINTR) continue;
        if (errno == ESPIPE && read_offset_ >= 0) {
            // A device that seeks but cannot be read at an offset: it is read
            // in order from where the reading got to.
            (void)::lseek(fd_, static_cast<off_t>(read_offset_), SEEK_SET);
            read_offset_ = -1;
            publish_delivered_ = false;
            delivered_offset_.store(-1, std::memory_order_relaxed);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor someone made non-blocking: the ordinary read waits
            // for it as a blocking read would; a read ahead takes nothing.
            if (!wait) return source_read::nothing_ready;
            (void)ready_to_read(fd_, -1);
            continue;
        }
        error_ = errno;
        return source_read::failed;
    }
}

bool input_stream::regular_file() const {
    if (regular_ < 0) {
        struct stat st {};
        if (fd_ < 0) return false;
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
        sized_ = regular_ == 1 && st.st_size > 0;
    }
    return regular_ == 1;
}

bool input_stream::sized_file() const { return regular_file() && sized_; }

void input_stream::publish_delivered() noexcept {
    const std::size_t unread = (end_ - begin_) + (ahead_end_ - ahead_begin_);
    delivered_offset_.store(read_offset_ - static_cast<std::int64_t>(unread), std::memory_order_relaxed);
}

bool input_stream::grow() {
    const std::size_t size = buf_.size();
    const std::size_t wanted = size == 0 ? read_block : size * 2;
    if (wanted < size || wanted > limits_.buffer_bytes || !buf_.grow_to(wanted)) {
        out_of_memory_ = true;
        return false;
    }
    return true;
}

void input_stream::compact() {
    if (begin_ == 0) return;
    const std::size_t n = end_ - begin_;
    if (n > 0) std::memmove(buf_.data(), buf_.data() + begin_, n);
    begin_ = 0;
    end_ = n;
    ++moves_;
}

input_stream::read_result input_stream::read_some() {
    if (at_end()) return read_result::end_of_file;
    compact();
    if (end_ == buf_.size() && !grow()) return read_result::failed;
    char* const at = buf_.data() + end_;
    const std::size_t room = buf_.size() - end_;
    if (ahead_begin_ < ahead_end_) {
        const std::size_t n = std::min(ahead_end_ - ahead_begin_, room);
        std::memcpy(at, ahead_.data() + ahead_begin_, n);
        end_ += n;
        ahead_begin_ += n;
        if (ahead_begin_ == ahead_end_) ahead_begin_ = ahead_end_ = 0;
        return read_result::data;
    }
    if (kept_error_ != 0) {
        // Once reported, the next read asks the system again, as after any
        // refused read.
        error_ = kept_error_;
        kept_error_ = 0;
        return read_result::failed;
    }
    std::size_t got = 0;
    switch (read_source(at, std::min(read_block, room), true, got)) {
    case source_read::data: end_ += got; return read_result::data;
    case source_read::end_of_file: end_of_file_ = true; return read_result::end_of_file;
    case source_read::nothing_ready:
    case source_read::failed: break;
    }
    return read_result::failed;
}

// ---- windows -------------------------------------------------------------------

std::size_t input_stream::carry_room() const { return std::min(max_carry, window_); }
// The most bytes a window spans: the carried start of a record and a
// window's worth read behind it.
std::size_t input_stream::window_span() const { return carry_room() + window_; }

// A buffer large enough for a window; false when it cannot be had (or the
// limits allow less).
bool input_stream::window_buffer(input_buffer& b) const {
    const std::size_t bytes = round_to_page(window_span());
    if (b.size() >= bytes) return true;
    return bytes <= limits_.buffer_bytes && b.grow_to(bytes);
}

// The whole records after the position, as far as the buffer holds them and
// a window spans.
record_window input_stream::window_in_buffer() const {
    char* const base = buf_.data();
    char* const begin = base + begin_;
    const std::size_t n = end_ - begin_;
    std::size_t size = 0;
    if (at_end() && n <= window_span()) {
        size = n; // the last record has no LF
    } else if (n > 0) {
        const void* lf = ::memrchr(begin, '\n', std::min(n, window_span()));
        if (lf != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    }
    return {begin, size, base, moves_};
}

// Brings the read-ahead bytes in: the pending bytes go in front of them, and
// the buffers change places.
void input_stream::bring_in_read_ahead() {
    if (ahead_begin_ == ahead_end_) return;
    const std::size_t n = end_ - begin_;
    if (n > ahead_begin_) return; // read the ordinary way until it fits
    char* const at = ahead_.data() + (ahead_begin_ - n);
    if (n > 0) std::memcpy(at, buf_.data() + begin_, n);
    buf_.swap(ahead_);
    begin_ = ahead_begin_ - n;
    end_ = ahead_end_;
    ahead_begin_ = ahead_end_ = 0;
    ++moves_;
}

// Reads into the buffer until it holds a window's worth (a regular file that
// says its size) or a whole record (anything else, read a block at a time):
// the read an ordinary record read would make, in larger pieces. The end of
// the file is kept as after an ordinary read; so is a refused read.
void input_stream::read_into_buffer() {
    if (!window_buffer(buf_)) return;
    compact();
    const std::size_t limit = window_span();
    while (end_ < limit) {
        char* const at = buf_.data() + end_;
        const bool whole_window = sized_file();
        const std::size_t want = whole_window ? limit - end_ : std::min(read_block, limit - end_);
        std::size_t got = 0;
        switch (read_source(at, want, true, got)) {
        case source_read::data:
            end_ += got;
            if (!whole_window && std::memchr(at, '\n', got) != nullptr) return;
            continue;
        case source_read::end_of_file: end_of_file_ = true; return;
        case source_read::nothing_ready: return;
        case source_read::failed: kept_error_ = take_error(); return;
        }
    }
}

record_window input_stream::next_window(std::size_t window_bytes) {
    window_ = window_bytes == 0 ? default_window_bytes : window_bytes;
    bring_in_read_ahead();
    record_window w = window_in_buffer();
    if (!w.empty()) return w;
    // Nothing whole in memory. Read now only where the next bytes come from
    // the descriptor: bytes read ahead that did not fit, a kept failure, the
    // end of the file or a file not yet open are the ordinary read's.
    if (ahead_begin_ != ahead_end_ || kept_error_ != 0 || end_of_file_ || fd_ < 0) return w;
    read_into_buffer();
    return window_in_buffer();
}

void input_stream::read_ahead() {
    if (fd_ < 0 || end_of_file_ || ahead_end_ != 0 || kept_error_ != 0) return;
    if (!window_buffer(ahead_)) return;
    char* const base = ahead_.data();
    const std::size_t begin = carry_room();
    const std::size_t limit = begin + window_;
    std::size_t end = begin;
    bool going = true;
    while (going && end < limit) {
        std::size_t got = 0;
        switch (read_source(base + end, limit - end, false, got)) {
        case source_read::data: end += got; break;
        case source_read::end_of_file:
            end_of_file_ = true;
            going = false;
            break;
        // Nothing ready: the ordinary read waits when it needs the bytes.
        case source_read::nothing_ready: going = false; break;
        case source_read::failed:
            kept_error_ = take_error();
            going = false;
            break;
        }
    }
    if (end > begin) {
        ahead_begin_ = begin;
        ahead_end_ = end;
    }
}

read_ahead_pieces input_stream::plan_read_ahead() {
    read_ahead_pieces p;
    if (fd_ < 0 || !sized_file() || end_of_file_ || ahead_end_ != 0 || kept_error_ != 0) return p;
    if (!looked_at_source_) look_at_source();
    if (read_offset_ < 0 || !window_buffer(ahead_)) return p;
    const std::int64_t offset = read_offset_;
    // Pieces of at least 64 bytes (so that small windows have several), at
    // most `most` of them.
    p.count = std::clamp<std::size_t>(window_ / 64, 1, read_ahead_pieces::most);
    p.piece_bytes = (window_ + p.count - 1) / p.count;
    p.count = (window_ + p.piece_bytes - 1) / p.piece_bytes;
    p.total_bytes = window_;
    p.offset = offset;
    return p;
}

void input_stream::read_ahead_piece(read_ahead_pieces& p, std::size_t piece) const noexcept {
    const std::size_t first = piece * p.piece_bytes;
    const std::size_t want = std::min(p.piece_bytes, p.total_bytes - first);
    char* const at = ahead_.data() + carry_room() + first;
    read_ahead_pieces::result& r = p.results[piece];
    r = {};
    // A regular file gives less than asked only at its end.
    while (r.bytes < want) {
        const ssize_t n = ::pread(fd_, at + r.bytes, want - r.bytes, static_cast<off_t>(p.offset) + first + r.bytes);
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

void input_stream::finish_read_ahead(const read_ahead_pieces& p) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < p.count; ++i) {
        const read_ahead_pieces::result& r = p.results[i];
        bytes += r.bytes;
        if (r.error != 0) {
            kept_error_ = r.error;
            break;
        }
        if (r.bytes < std::min(p.piece_bytes, p.total_bytes - i * p.piece_bytes)) {
            // What came after a short piece is dropped: the file ended there
            // when that piece was read.
            end_of_file_ = true;
            break;
        }
    }
    read_offset_ = p.offset + static_cast<std::int64_t>(bytes);
    if (bytes > 0) {
        ahead_begin_ = carry_room();
        ahead_end_ = carry_room() + bytes;
    }
}

std::size_t input_stream::window_position(const record_window& w) const {
    if (buf_.data() != w.buffer || moves_ != w.moves) return window_npos;
    const auto start = static_cast<std::size_t>(w.data - w.buffer);
    if (begin_ < start || begin_ - start > w.size) return window_npos;
    return begin_ - start;
}

void input_stream::take_window_records(const record_window& w, std::size_t offset) {
    begin_ = static_cast<std::size_t>(w.data - buf_.data()) + offset;
    if (publish_delivered_) publish_delivered();
}

void input_stream::release_read_ahead() {
    const std::size_t ahead = ahead_end_ - ahead_begin_;
    if (begin_ > 0 && (ahead > 0 || buf_.size() > ordinary_buffer)) compact();
    if (ahead > 0) {
        // Bytes read ahead and not yet read stay the stream's, behind the others.
        const std::size_t n = end_ - begin_;
        if (n + ahead > buf_.size() && !buf_.grow_to(round_to_page(n + ahead))) return;
        std::memcpy(buf_.data() + n, ahead_.data() + ahead_begin_, ahead);
        end_ = n + ahead;
        ahead_begin_ = ahead_end_ = 0;
    }
    ahead_.shrink_to(0);
    buf_.shrink_to(std::max(ordinary_buffer, round_to_page(end_)));
}

void input_stream::leave_offset_after_delivered() const noexcept {
    const std::int64_t at = delivered_offset_.load(std::memory_order_relaxed);
    if (at >= 0) (void)::lseek(fd_, static_cast<off_t>(at), SEEK_SET);
}

} // namespace recordio
