#include "transform/run_driver.h"

#include "recordio/error_report.h"
#include "recordio/list_read.h"
#include "recordio/settings_report.h"
#include "recordio/unit.h"
#include "transform/fft.h"
#include "transform/fp_mode.h"
#include "transform/prepare.h"
#include "transform/result_writer.h"
#include "transform/sample_buffer.h"
#include "transform/sample_reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <sys/mman.h>

namespace transform {

namespace {

constexpr std::int32_t settings_unit = 14;
constexpr std::int32_t sample_unit = 15;
constexpr std::int32_t result_unit = 16;

constexpr std::string_view fft_length_rule = "a power of two from 2 to 1073741824";
static_assert(max_fft_length == 1073741824);

bool is_power_of_two(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// --- Memory the system could still give without swapping a run to death. ---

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

std::string read_small_file(const char* path) {
    std::string text;
    if (std::FILE* f = std::fopen(path, "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Bytes the system reports as obtainable now (free and reclaimable memory plus
// free swap, within the control group's limit when there is one), or the
// largest value when it cannot tell. An allocation beyond this would succeed
// under overcommit and then bring the out-of-memory killer once the padding
// touches the pages; refusing it up front ends the run with a report instead.
unsigned long long obtainable_bytes() {
    unsigned long long limit = std::numeric_limits<unsigned long long>::max();
    const std::string meminfo = read_small_file("/proc/meminfo");
    const long long available = meminfo_bytes(meminfo, "MemAvailable:");
    const long long swap_free = meminfo_bytes(meminfo, "SwapFree:");
    if (available >= 0) limit = static_cast<unsigned long long>(available + (swap_free > 0 ? swap_free : 0));

    const std::string max_text = read_small_file("/sys/fs/cgroup/memory.max");
    const std::string current_text = read_small_file("/sys/fs/cgroup/memory.current");
    unsigned long long max = 0, current = 0;
    if (std::from_chars(max_text.data(), max_text.data() + max_text.size(), max).ec == std::errc{} &&
        std::from_chars(current_text.data(), current_text.data() + current_text.size(), current).ec == std::errc{}) {
        const unsigned long long room = max > current ? max - current : 0;
        if (room < limit) limit = room;
    }
    return limit;
}

// Asks for transparent huge pages on the whole 2 MiB blocks inside a large
// buffer, so that its first touch (reading or padding) takes one fault per
// 2 MiB instead of one per 4 KiB. Only a hint: where the system refuses it or
// has huge pages off, the pages stay small and nothing else changes.
void advise_huge_pages(void* memory, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    // Offsets from the buffer's own address keep the pointer's provenance.
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t head = (huge_page - start % huge_page) % huge_page;
    if (bytes <= head) return;
    const std::uintptr_t length = (bytes - head) & ~(huge_page - 1);
    if (length > 0) (void)::madvise(static_cast<char*>(memory) + head, length, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// The sample buffer: fft_length points, 16-byte aligned, error 41 when it
// cannot be had. The allocation does not throw and does not touch the pages.
complex_point* obtain_sample_buffer(std::int32_t fft_length) {
    const std::size_t bytes = static_cast<std::size_t>(fft_length > 0 ? fft_length : 0) * sizeof(complex_point);
    void* memory = nullptr;
    if (bytes <= obtainable_bytes()) memory = ::operator new(bytes, std::align_val_t{16}, std::nothrow);
    if (memory == nullptr) {
        recordio::report_error(recordio::error_number::insufficient_memory);
        std::abort(); // a severe report does not return
    }
    advise_huge_pages(memory, bytes);
    return static_cast<complex_point*>(memory);
}

// Releases the sample buffer, also when a report that a test intercepts
// unwinds the run instead of ending the process.
struct release_sample_buffer {
    void operator()(complex_point* buffer) const noexcept { ::operator delete(buffer, std::align_val_t{16}); }
};

} // namespace

void check_settings(std::int32_t point_count, std::int32_t fft_length) {
    if (!is_power_of_two(fft_length) || fft_length < 2 || fft_length > max_fft_length)
        recordio::reject_setting("fft_length", fft_length, fft_length_rule);
    if (point_count < 2 || point_count > fft_length)
        recordio::reject_setting("point_count", point_count,
                                 "from 2 to fft_length (" + std::to_string(fft_length) + ")");
}

run_settings read_settings() {
    run_settings s;
    s.input_path.fill(' ');
    s.output_path.fill(' ');
    std::int32_t point_count = 0;
    std::int32_t fft_length = 0;
    std::int32_t direction = 0;
    recordio::unit& settings = recordio::open_unit(settings_unit, "setting.ini");
    const recordio::list_item items[] = {
        recordio::list_item::text(s.input_path.data(), s.input_path.size()),
        recordio::list_item::of(point_count),
        recordio::list_item::of(fft_length),
        recordio::list_item::of(direction),
        recordio::list_item::text(s.output_path.data(), s.output_path.size()),
    };
    std::array<bool, std::size(items)> assigned{};
    recordio::list_read(settings, items, assigned);
    recordio::close_unit(settings_unit);
    if (assigned[1]) s.point_count = point_count;
    if (assigned[2]) s.fft_length = fft_length;
    if (assigned[3]) s.direction = direction;
    return s;
}

void run_driver() {
    set_run_fp_mode();

    const run_settings s = read_settings();
    if (!s.point_count) recordio::reject_setting("point_count", std::nullopt, "an integer from 2 to fft_length");
    if (!s.fft_length) recordio::reject_setting("fft_length", std::nullopt, fft_length_rule);
    if (!s.direction)
        recordio::reject_setting("direction", std::nullopt, "an integer: -1 for the forward transform, 1 for the inverse");

    transform_file(*s.point_count, *s.fft_length, *s.direction, s.input(), s.output());
}

void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path) {
    check_settings(point_count, fft_length);

    std::unique_ptr<complex_point, release_sample_buffer> owned_buffer(obtain_sample_buffer(fft_length));
    complex_point* const buffer = owned_buffer.get();

    recordio::unit& samples = recordio::open_unit(sample_unit, input_path);
    const sample_range range = read_samples(samples, point_count, direction, buffer);
    const spacing s = prepare_samples(point_count, fft_length, direction, range.x_first, range.x_last, buffer);
    recordio::close_unit(sample_unit);

    fft_in_place(fft_length, buffer, direction);

    recordio::unit& results = recordio::open_unit(result_unit, output_path);
    write_results(results, fft_length, direction, s, buffer);
    recordio::close_unit(result_unit);

    owned_buffer.reset();
}

} // namespace transform
