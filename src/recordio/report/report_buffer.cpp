/*
 * Copies text into storage the caller owns, cutting what passes the limit and returning false for
 * it.
 */
#include "recordio/report/report_buffer.h"

#include <charconv>
#include <cstring>

namespace recordio {

bool report_buffer::append_up_to(std::string_view s, std::size_t end) {
    // After an append into the reserved tail, size_ can exceed `end`, and the unsigned difference
    // would wrap.
    std::size_t room = end > size_ ? end - size_ : 0;
    std::size_t n = s.size() < room ? s.size() : room;
    if (n != 0) std::memcpy(data_ + size_, s.data(), n);
    size_ += n;
    return n == s.size();
}

bool report_buffer::append_decimal(std::int64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec; // 24 characters always hold a 64-bit integer
    // Short of room, only the leading digits are kept.
    return append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

} // namespace recordio
