// A fixed-size text buffer for composing one report without the heap, so
// that a report can be made from a fault handler or on an exhausted heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recordio {

class report_buffer {
public:
    report_buffer(char* storage, std::size_t capacity) : data_(storage), capacity_(capacity), limit_(capacity) {}

    // Keeps the last `n` characters free: appends stop short of them, so a
    // trailer can still be added with append_reserved.
    void reserve_tail(std::size_t n) { limit_ = n < capacity_ ? capacity_ - n : 0; }

    // Appends as much of `s` as fits before the reserved tail; true when all of it fit.
    bool append(std::string_view s) { return append_up_to(s, limit_); }
    bool append(char c) { return append(std::string_view(&c, 1)); }
    // Appends the decimal digits of `n`.
    bool append_decimal(std::int64_t n);
    // Appends into the reserved tail too (the trailer itself).
    bool append_reserved(std::string_view s) { return append_up_to(s, capacity_); }

    // Room left before the reserved tail.
    std::size_t room() const { return limit_ > size_ ? limit_ - size_ : 0; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

private:
    bool append_up_to(std::string_view s, std::size_t end);

    char* data_;
    std::size_t capacity_;
    std::size_t limit_;
    std::size_t size_ = 0;
};

} // namespace recordio
