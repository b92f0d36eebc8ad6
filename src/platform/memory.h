// Memory from the system for large buffers: how much can be had without
// bringing the out-of-memory killer, and buffers that ask for huge pages.
#pragma once

#include <cstddef>

namespace platform {

// Bytes the system reports as obtainable now: available memory plus free
// swap, within the control group's limit when there is one; the largest
// value when it cannot tell.
unsigned long long obtainable_bytes();

// A buffer of `bytes`, aligned on `alignment` (a power of two), or nullptr
// when it cannot be had: beyond obtainable_bytes() (an allocation under
// overcommit would succeed and the first touch of its pages would then kill
// the process) or refused by the allocator. Its pages are not touched. The
// whole 2 MiB blocks inside it are marked for transparent huge pages, a hint
// that the system may ignore.
void* obtain_large_buffer(std::size_t bytes, std::size_t alignment);

// Gives back a buffer of obtain_large_buffer.
void release_large_buffer(void* buffer, std::size_t alignment) noexcept;

// Faults in the pages under [memory, memory + bytes) for writing, as a first
// write would (the system zeroes them), without changing a byte: one thread
// can take the cost of the first touch before others write there, instead
// of all of them waiting on it. A hint: where the system cannot, nothing
// changes.
void populate_for_writing(void* memory, std::size_t bytes) noexcept;

} // namespace platform
