// Memory straight from the system: an anonymous, private mapping that one
// owner holds, grows in place (mremap) and gives back when it goes. Growing
// never copies the content into a second buffer, so a buffer that grows to N
// bytes needs N bytes, and pages are taken only as they are first touched.
#pragma once

#include <cstddef>

namespace platform {

class anonymous_mapping {
public:
    anonymous_mapping() = default;
    anonymous_mapping(const anonymous_mapping&) = delete;
    anonymous_mapping& operator=(const anonymous_mapping&) = delete;
    anonymous_mapping(anonymous_mapping&& other) noexcept { swap(other); }
    anonymous_mapping& operator=(anonymous_mapping&& other) noexcept {
        anonymous_mapping(static_cast<anonymous_mapping&&>(other)).swap(*this);
        return *this;
    }
    ~anonymous_mapping();

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Grows the mapping to `bytes` (maps it when there is none yet), keeping
    // its content; false when the system cannot give that much (the mapping
    // is then unchanged). The mapping may move.
    bool grow_to(std::size_t bytes) noexcept;
    // Shrinks the mapping to `bytes` (not more than its size) in place,
    // keeping the content that fits and giving the rest of its pages back;
    // 0 gives back the whole mapping.
    void shrink_to(std::size_t bytes) noexcept;
    void swap(anonymous_mapping& other) noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
