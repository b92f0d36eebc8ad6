// The file side of a unit's output: whole records handed to the system at
// the unit's end of output, the old content cut off at the first of them, and
// a refused write cut back to the last whole record that got in.
#include "recordio/units/unit_output.h"

#include "platform/test_pause.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace recordio {

namespace {

// How many bytes at the start of the records about to be written, up to the
// end of a record, the file already holds byte for byte at the unit's
// offset (at most one page is compared; 0 when it cannot be read). A run
// written again over its own earlier result finds at least its header
// there.
std::int64_t records_already_there(const unit& u, const iovec* iov, int count) noexcept {
    char now[4096];
    std::size_t wanted = 0;
    for (int i = 0; i < count && wanted < sizeof now; ++i) {
        const std::size_t step = std::min(iov[i].iov_len, sizeof now - wanted);
        std::memcpy(now + wanted, iov[i].iov_base, step);
        wanted += step;
    }
    char before[sizeof now];
    ssize_t got = 0;
    do {
        got = ::pread(u.fd, before, wanted, u.file_offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    const auto same = static_cast<std::size_t>(
        std::mismatch(now, now + std::min(wanted, static_cast<std::size_t>(got)), before).first - now);
    const void* lf = memrchr(now, '\n', same);
    return lf != nullptr ? static_cast<const char*>(lf) - now + 1 : 0;
}

} // namespace

bool write_whole_records(unit& u, iovec* iov, int count) noexcept {
    if (u.write_failed) return false;
    platform::test_pause("flush");
    if (u.truncate_pending) {
        // The old content goes when the first records arrive, so the file
        // never shows new records followed by old ones. A file with nothing
        // beyond them (a new one) is left alone: on some file systems (ext4)
        // a cut to length 0 makes the close write the whole file out to the
        // disk before it returns, a tenth of a second for a large result.
        // For the same reason a file that already begins with the first of
        // these records (the same header) is cut after them instead: the
        // file then shows exactly those records, as after writing them.
        struct stat st {};
        const bool longer = ::fstat(u.fd, &st) != 0 || st.st_size > u.file_offset;
        if (longer && ::ftruncate(u.fd, u.file_offset + records_already_there(u, iov, count)) != 0) {
            u.os_error = errno;
            u.write_failed = true;
            return false;
        }
        u.truncate_pending = false;
    }
    std::int64_t written = 0;
    std::int64_t last_line_end = 0; // within the bytes written by this call
    int first = 0;
    while (first < count) {
        ssize_t n = u.disk_file ? ::pwritev(u.fd, iov + first, count - first, u.file_offset + written)
                                : ::writev(u.fd, iov + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            u.os_error = n < 0 ? errno : EIO;
            if (u.disk_file) {
                // Cut the file back to the last complete line of what got in.
                (void)::ftruncate(u.fd, u.file_offset + last_line_end);
                u.file_offset += last_line_end;
            }
            u.write_failed = true;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            auto* bytes = static_cast<const char*>(iov[first].iov_base);
            std::size_t step = std::min(left, iov[first].iov_len);
            if (const void* lf = memrchr(bytes, '\n', step))
                last_line_end = written + (static_cast<const char*>(lf) - bytes) + 1;
            written += static_cast<std::int64_t>(step);
            left -= step;
            iov[first].iov_base = const_cast<char*>(bytes + step);
            iov[first].iov_len -= step;
            if (iov[first].iov_len == 0) ++first;
        }
        while (first < count && iov[first].iov_len == 0) ++first;
    }
    u.file_offset += written;
    return true;
}

bool flush_records(unit& u) noexcept {
    const std::size_t pending = u.out_len.load(std::memory_order_acquire);
    if (pending == 0) return !u.write_failed;
    iovec iov{u.out_buf.data(), pending};
    bool ok = write_whole_records(u, &iov, 1);
    u.out_len.store(0, std::memory_order_relaxed);
    return ok;
}

} // namespace recordio
