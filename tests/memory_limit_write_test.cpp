// Writing when the buffers of the output cannot be had: the decision is made
// once, and the writing then goes on at the speed of what was had, with the
// same bytes. The unit's own buffer is asked for once per connection (an
// allocation that fails is counted here by this program's own operator
// new); the blocks of the result lines are decided once under an
// address-space limit, and the lines still go out in blocks, not one by one
// (counted as the process's write system calls).
#include "platform/cpu_count.h"
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"
#include "support/process.h"
#include "transform/run/result_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Allocations of at least refused_from bytes fail while refuse_large is set,
// and each such attempt is counted.
constexpr std::size_t refused_from = 128 * 1024;
std::atomic<bool> refuse_large{false};
std::atomic<int> refused_attempts{0};

void* allocate(std::size_t n) {
    if (refuse_large.load(std::memory_order_relaxed) && n >= refused_from) {
        refused_attempts.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace

// The replacements take their memory from malloc and give it back with free,
// as a pair; GCC cannot see that through an inlined new of another unit and
// warns of a mismatch (with the thread sanitizer's instrumentation).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using test_support::read_file;

// Without room for the unit's output buffer, the records go to the system
// one by one, and the buffer is asked for once, not again at every record.
TEST(MemoryLimitWrite, TheUnitsBufferIsAskedForOnce) {
    test_support::temp_dir dir;
    const std::string path = (dir / "out.csv").string();
    recordio::unit& u = recordio::open_unit(16, path);
    refused_attempts = 0;
    refuse_large = true;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string record = "record " + std::to_string(i);
        recordio::write_record(u, record);
        expected += record + "\r\n";
    }
    refuse_large = false;
    EXPECT_EQ(read_file(path), expected) << "records are written at once without a buffer";
    recordio::close_unit(16);
    EXPECT_EQ(refused_attempts.load(), 1);
    EXPECT_EQ(read_file(path), expected);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// What /proc/self/status says of the address space, in bytes. Read with
// plain system calls: nothing may be allocated under the limit.
std::size_t address_space_bytes() {
    char text[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0) ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = std::strstr(text, "VmSize:");
    return at == nullptr ? 0 : std::strtoull(at + 7, nullptr, 10) * 1024;
}

// The write system calls the process has made so far.
long write_calls() {
    char text[1024];
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0) ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* at = std::strstr(text, "syscw:");
    return at == nullptr ? -1 : std::strtol(at + 6, nullptr, 10);
}

// Grows the stack's mapping beyond what the writing needs, before the limit.
[[gnu::noinline]] void touch_stack() {
    volatile char deep[128 * 1024];
    for (std::size_t i = 0; i < sizeof deep; i += 4096) deep[i] = 1;
}

std::vector<transform::complex_point> varied_points(std::size_t n) {
    std::mt19937_64 rng(98);
    std::vector<transform::complex_point> points(n);
    for (auto& p : points)
        p = {static_cast<double>(rng() % 20001) - 1e4, static_cast<double>(static_cast<std::int32_t>(rng())) * 0x1p-20};
    return points;
}

// Writes the result lines of a run with `threads` threads under an
// address-space limit that leaves `room` bytes beyond what the process
// holds, and ends the process: 0 when they are the bytes written without a
// limit, in far fewer writes than lines (the writes are shown on standard
// error).
[[noreturn]] void write_under_a_limit(unsigned threads, std::size_t room) {
    platform::set_run_fp_mode();
    constexpr std::int32_t lines = 1 << 17;
    const std::vector<transform::complex_point> points = varied_points(lines);
    const transform::spacing s{0x1p-10F, 0x1p+7F};
    std::optional<platform::worker_pool> pool;
    if (threads > 1) {
        platform::worker_pool::options o;
        o.threads = threads;
        pool.emplace(o);
    }
    test_support::temp_dir dir;
    const std::string reference = (dir / "reference.csv").string();
    const std::string limited = (dir / "limited.csv").string();
    transform::write_results(recordio::open_unit(16, reference), lines, -1, s, points.data());
    recordio::close_unit(16);
    recordio::unit& u = recordio::open_unit(16, limited);
    touch_stack();

    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = address_space_bytes() + room;
    if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    const long before = write_calls();
    transform::write_results(u, lines, -1, s, points.data(), pool ? &*pool : nullptr);
    recordio::close_unit(16);
    const long writes = write_calls() - before;
    setrlimit(RLIMIT_AS, &old);

    const bool same = read_file(limited) == read_file(reference);
    std::fprintf(stderr, "%ld writes\n", writes);
    std::_Exit(!same ? 3 : writes < 0 || writes > lines / 32 ? 4 : 0);
}

// No room at all (the stack block), room for small blocks only, for one
// block but not two, and for everything.
TEST(MemoryLimitWrite, ResultLinesGoOutInBlocksWhateverMemoryIsLeft) {
    if (test_support::under_emulator())
        GTEST_SKIP() << "the address-space limit falls on the emulator's own reservations";
    const unsigned all = std::max(2U, platform::usable_cpu_count());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const unsigned threads : {1U, 2U, all}) {
        for (const std::size_t room :
             {std::size_t{0}, std::size_t{48} << 10, std::size_t{2200} << 10, std::size_t{8} << 20}) {
            EXPECT_EXIT(write_under_a_limit(threads, room), ::testing::ExitedWithCode(0), "")
                << threads << " threads, " << room << " bytes of room";
        }
    }
}

#endif

} // namespace
