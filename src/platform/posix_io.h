// Small helpers over the system's file calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. False when
// the system refuses (errno tells why); what was written before stays.
bool write_fully(int fd, std::string_view bytes) noexcept;

// The content of a small file such as /proc/meminfo, up to `limit` bytes;
// empty when it cannot be read.
std::string read_small_file(const char* path, std::size_t limit = 1 << 20);

} // namespace platform
