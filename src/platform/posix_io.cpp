/*
 * Repeats the raw write and read calls until the whole text has moved, so that an interrupted call
 * or a partial transfer is carried on with instead of being reported.
 */
#include "platform/posix_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool write_fully(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_small_file(const char* path, std::size_t limit) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        char chunk[4096];
        // Reads until end of file instead of relying on st_size, which is 0 for files of /proc.
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            // Checked before the chunk is added: exactly `limit` bytes are kept, one more drops
            // the whole text.
            if (n < 0 || text->size() + static_cast<std::size_t>(n) > limit) {
                text.reset();
                break;
            }
            text->append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

} // namespace platform
