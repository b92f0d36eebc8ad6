/*
 * Maps, resizes and unmaps one block of private memory, where a null pointer and a size of zero
 * together mean that nothing is held.
 */
#include "platform/anonymous_mapping.h"

#include <utility>

#include <sys/mman.h>

namespace platform {

anonymous_mapping::~anonymous_mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

bool anonymous_mapping::grow_to(std::size_t bytes) noexcept {
    if (bytes <= size_) return true;
    // Later growth may move the block, so pointers taken from data() before the call must be
    // fetched again.
    void* p = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, size_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    size_ = bytes;
    return true;
}

void anonymous_mapping::shrink_to(std::size_t bytes) noexcept {
    if (data_ == nullptr || bytes >= size_) return;
    // mremap rejects a new size of zero, so this case unmaps instead.
    if (bytes == 0) {
        ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
        return;
    }
    // Shrinking in place never moves the mapping.
    void* p = ::mremap(data_, size_, bytes, 0);
    if (p == MAP_FAILED) return;
    size_ = bytes;
}

void anonymous_mapping::swap(anonymous_mapping& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
}

} // namespace platform
