#include "platform/memory.h"

#include "platform/posix_io.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <sys/mman.h>

namespace platform {

namespace {

// A figure of /proc/meminfo in bytes ("MemAvailable:   123 kB"), or -1.
long long meminfo_bytes(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return -1;
    std::size_t p = at + key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    long long kib = 0;
    const auto r = std::from_chars(text.data() + p, text.data() + text.size(), kib);
    return r.ec == std::errc{} ? kib * 1024 : -1;
}

// A whole number at the start of a small system file, when it holds one.
bool leading_number(const std::optional<std::string>& text, unsigned long long& value) {
    return text && std::from_chars(text->data(), text->data() + text->size(), value).ec == std::errc{};
}

// Asks for transparent huge pages on the whole 2 MiB blocks inside the
// buffer, so that its first touch takes one fault per 2 MiB instead of one
// per 4 KiB. Where the system refuses or has them off, nothing changes.
void advise_huge_pages(void* memory, std::size_t bytes) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    // Offsets from the buffer's own address keep the pointer's provenance.
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t head = (huge_page - start % huge_page) % huge_page;
    if (bytes <= head) return;
    const std::uintptr_t length = (bytes - head) & ~(huge_page - 1);
    if (length > 0) (void)::madvise(static_cast<char*>(memory) + head, length, MADV_HUGEPAGE);
}

} // namespace

unsigned long long obtainable_bytes() {
    unsigned long long limit = std::numeric_limits<unsigned long long>::max();
    const std::string meminfo = read_small_file("/proc/meminfo").value_or(std::string());
    const long long available = meminfo_bytes(meminfo, "MemAvailable:");
    const long long swap_free = meminfo_bytes(meminfo, "SwapFree:");
    if (available >= 0) limit = static_cast<unsigned long long>(available + (swap_free > 0 ? swap_free : 0));

    unsigned long long max = 0;
    unsigned long long current = 0;
    if (leading_number(read_small_file("/sys/fs/cgroup/memory.max"), max) &&
        leading_number(read_small_file("/sys/fs/cgroup/memory.current"), current)) {
        const unsigned long long room = max > current ? max - current : 0;
        if (room < limit) limit = room;
    }
    return limit;
}

void* obtain_large_buffer(std::size_t bytes, std::size_t alignment) {
    if (bytes > obtainable_bytes()) return nullptr;
    void* memory = ::operator new (bytes, std::align_val_t{alignment}, std::nothrow);
    if (memory != nullptr) advise_huge_pages(memory, bytes);
    return memory;
}

void release_large_buffer(void* buffer, std::size_t alignment) noexcept {
    ::operator delete (buffer, std::align_val_t{alignment});
}

void populate_for_writing(void* memory, std::size_t bytes) noexcept {
    constexpr std::uintptr_t page = 4096;
    if (bytes == 0) return;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t head = start % page;
    // The whole pages under the range: they belong to the same mapping.
    const std::uintptr_t length = (head + bytes + page - 1) & ~(page - 1);
    (void)::madvise(static_cast<char*>(memory) - head, length, MADV_POPULATE_WRITE);
}

} // namespace platform
