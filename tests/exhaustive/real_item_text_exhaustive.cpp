// Every single-precision bit pattern, as a single-precision item and widened
// to a double-precision item: real_item_text (in the run's flush-to-zero and
// denormals-are-zero mode) must give exactly the text of the literal
// two-rounding construction. Runs on every processor; prints the run time.
#include "platform/fp_mode.h"
#include "recordio/text/real_item_text.h"
#include "support/real_item_text_reference.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
namespace {

// The exact double of a float's bit pattern, without the processor's
// conversion (which denormals-are-zero would flush for subnormals).
double widen(std::uint32_t b) {
    // The float is rebuilt from its three bit fields. Exponents are rebiased by 896, which is 1023
    // - 127, and the 23 fraction bits move up by 29 to the top of the double's 52.
    const std::uint64_t sign = static_cast<std::uint64_t>(b >> 31) << 63;
    std::uint32_t e = (b >> 23) & 0xff;
    std::uint32_t f = b & 0x7fffff;
    // Infinities and NaNs keep their fraction bits, so a NaN stays a NaN with its payload.
    if (e == 0xff) return std::bit_cast<double>(sign | 0x7ff0000000000000 | (static_cast<std::uint64_t>(f) << 29));
    if (e == 0) {
        // Zero must leave here: it has no leading bit for the shift below to find.
        if (f == 0) return std::bit_cast<double>(sign);
        // A subnormal becomes a normal double: the shift brings its leading bit to bit 23, where
        // the mask drops it as the implicit one. For f = 1, shift is 23 and e is 874, which is
        // 1023 - 149.
        const int shift = std::countl_zero(f) - 8;
        f = (f << shift) & 0x7fffff;
        e = static_cast<std::uint32_t>(1 - shift + 896);
    } else {
        e += 896;
    }
    return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(e) << 52) | (static_cast<std::uint64_t>(f) << 29));
}

std::atomic<std::uint64_t> next_chunk{0};
std::atomic<std::uint64_t> mismatches{0};
std::mutex report_lock;
constexpr std::uint64_t chunk = 1 << 20;
constexpr std::uint64_t total = std::uint64_t{1} << 32;

// The texts are printed by width because a full-width text leaves no room for a terminator in the
// caller's buffers.
void report(const char* kind, std::uint32_t bits, const char* fast, const char* reference, std::size_t w) {
    const std::lock_guard<std::mutex> hold(report_lock);
    std::printf("mismatch (%s) bits %08x: fast [%.*s] reference [%.*s]\n", kind, bits, static_cast<int>(w), fast,
                static_cast<int>(w), reference);
}

void worker() {
    platform::set_run_fp_mode(); // flush-to-zero, denormals-are-zero, as in a run
    char fast[recordio::double_width];
    char reference[recordio::double_width];
    for (;;) {
        // Each fetch_add hands out a distinct range. Threads step past total before they stop, so
        // the counter needs more than 32 bits.
        const std::uint64_t start = next_chunk.fetch_add(chunk);
        if (start >= total) return;
        // The index is 64 bits wide because the last chunk ends at 2^32, which a 32-bit index
        // could never reach.
        for (std::uint64_t i = start; i < start + chunk; ++i) {
            const auto bits = static_cast<std::uint32_t>(i);
            const float f = std::bit_cast<float>(bits);
            recordio::real_item_text(f, fast);
            test_support::real_item_text_reference(f, reference);
            if (std::memcmp(fast, reference, recordio::single_width) != 0) {
                // Every mismatch counts, but only the first 20 across both kinds and all threads
                // are printed.
                if (mismatches++ < 20) report("single", bits, fast, reference, recordio::single_width);
            }
            // A subnormal single is a normal double once widened, so denormals-are-zero does not
            // affect it here.
            const double d = widen(bits);
            recordio::real_item_text(d, fast);
            test_support::real_item_text_reference(d, reference);
            if (std::memcmp(fast, reference, recordio::double_width) != 0) {
                if (mismatches++ < 20) report("widened", bits, fast, reference, recordio::double_width);
            }
        }
        // True for every 256th chunk, giving 16 lines that may appear out of order while earlier
        // chunks are still running.
        if ((start + chunk) % (total / 16) == 0) {
            const std::lock_guard<std::mutex> hold(report_lock);
            std::printf("%3d%% done\n", static_cast<int>((start + chunk) * 100 / total));
            std::fflush(stdout);
        }
    }
}

} // namespace

int main() {
    const auto t0 = std::chrono::steady_clock::now();
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned n = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %llu mismatches over 2^32 single-precision patterns (each also widened), %u threads, %.1f s\n",
                mismatches == 0 ? "PASS" : "FAIL", static_cast<unsigned long long>(mismatches.load()), n, seconds);
    return mismatches == 0 ? 0 : 1;
}
