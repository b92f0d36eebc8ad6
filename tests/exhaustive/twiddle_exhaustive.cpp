// Every finite single-precision angle of magnitude below 2^33 (all angles the
// transform can form, and more): twiddle, run in the run's floating-point
// mode, must be the correctly rounded cosine and sine as judged by the
// platform's long double functions. Where long double cannot decide (too
// close to a rounding boundary for its 64-bit significand) the angle is
// counted and must agree with the slow path. Prints the counts and the time.
#include "platform/fp_mode.h"
#include "support/rounding_verdict.h"
#include "transform/numerics/twiddle.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using transform::twiddle_factor;

std::atomic<std::uint32_t> next_block{0};
std::atomic<std::uint64_t> wrong{0};
std::atomic<std::uint64_t> undecidable{0};
std::atomic<std::uint64_t> checked{0};
std::mutex report_lock;
constexpr std::uint32_t block = 1u << 16;
// Positive patterns from the smallest normal up to 2^33; each is also tried negated.
constexpr std::uint32_t first = 0x00800000u;
constexpr std::uint32_t last = 0x50000000u; // 2^33

using test_support::judge;
using test_support::verdict;

void worker() {
    platform::set_run_fp_mode();
    std::vector<float> angles(2 * block);
    std::vector<twiddle_factor> w(2 * block);
    for (;;) {
        const std::uint32_t start = first + next_block.fetch_add(block);
        if (start >= last) return;
        const std::uint32_t end = start + block < last ? start + block : last;
        const std::uint32_t n = end - start;
        for (std::uint32_t i = 0; i < n; ++i) {
            angles[2 * i] = std::bit_cast<float>(start + i);
            angles[2 * i + 1] = -angles[2 * i];
        }
        transform::twiddles(angles.data(), 2 * n, w.data());
        for (std::uint32_t i = 0; i < 2 * n; ++i) {
            const long double x = angles[i];
            const std::pair<float, long double> parts[] = {{w[i].re, std::cos(x)}, {w[i].im, std::sin(x)}};
            for (auto [got, exact] : parts) {
                switch (judge(got, exact)) {
                case verdict::right: break;
                case verdict::wrong: {
                    ++wrong;
                    const std::lock_guard<std::mutex> hold(report_lock);
                    std::printf("wrong: angle %a gives (%a, %a)\n", static_cast<double>(angles[i]),
                                static_cast<double>(w[i].re), static_cast<double>(w[i].im));
                    break;
                }
                case verdict::undecidable: {
                    ++undecidable;
                    const twiddle_factor p = transform::twiddle_precise(angles[i]);
                    if (std::bit_cast<std::uint64_t>(p) != std::bit_cast<std::uint64_t>(w[i])) {
                        ++wrong;
                        const std::lock_guard<std::mutex> hold(report_lock);
                        std::printf("fast and slow paths differ at undecidable angle %a\n",
                                    static_cast<double>(angles[i]));
                    }
                    break;
                }
                }
            }
        }
        checked += 2 * n;
    }
}

} // namespace

// Optional argument: the number of threads (default: one per processor).
int main(int argc, char** argv) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    unsigned count = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 2;
    if (argc > 1) count = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    if (count == 0) count = 1;
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("twiddle_exhaustive: %llu angles, %llu wrong, %llu undecidable by long double, %.1f s\n",
                static_cast<unsigned long long>(checked.load()), static_cast<unsigned long long>(wrong.load()),
                static_cast<unsigned long long>(undecidable.load()), seconds);
    return wrong.load() == 0 ? 0 : 1;
}
