// Small helpers over the system's file calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. False when
// the system refuses (errno tells why); what was written before stays.
bool write_fully(int fd, std::string_view bytes) noexcept;

// The content of a small regular file (/proc/meminfo, a message catalog);
// nothing when it cannot be opened at once, is no regular file (the open
// does not wait for a FIFO's writer), cannot be read, or holds more than
// `limit` bytes.
std::optional<std::string> read_small_file(const char* path, std::size_t limit = 1 << 20);

} // namespace platform
