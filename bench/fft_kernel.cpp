// Times fft_in_place for N = 2^10 .. 2^24 and prints nanoseconds per point,
// on one thread and on pools of 2 and of all usable CPUs (or the counts
// given); with FFTW available, also an in-place complex double FFTW plan
// (FFTW_ESTIMATE, one thread) of the same N in the same run, and the ratio
// of each of ours to it. Each timed transform starts from the same input
// (copied in before the clock starts) in memory obtained as the run obtains
// its buffer; the figure is the median over the runs.
//
//   fft_kernel [--sizes 10,14,20] [--runs 7] [--kernel automatic|baseline|avx2] [--threads 1,2,8]
#include "platform/cpu_count.h"
#include "platform/fp_mode.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "transform/numerics/fft.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using transform::complex_point;
using clock_type = std::chrono::steady_clock;

// strtol moves p past the digits it read, so the loop then stands on the separator; other text
// ends the list, and "10,14x,20" gives 10 and 14. An entry without digits still yields a 0
// ("10,,14" gives 10, 0, 14), which main drops from both lists. An empty string gives an empty
// list.
std::vector<int> number_list(char* p) {
    std::vector<int> v;
    while (*p) {
        v.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p != ',') break;
        ++p;
    }
    return v;
}

// Takes its own copy, so the sort leaves the caller's order alone. Needs at least one value; for
// an even count it picks the upper of the two middle ones: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The refill before each run matters because the transform works in place: without it, run two
// would transform the output of run one. Needs runs >= 1 and a non-empty input, and work must hold
// input.size() points.
template <class F>
double time_runs(int runs, complex_point* work, const std::vector<complex_point>& input, F&& transform) {
    std::vector<double> ns;
    for (int r = 0; r < runs; ++r) {
        std::memcpy(work, input.data(), input.size() * sizeof(complex_point));
        const auto start = clock_type::now();
        transform();
        const auto stop = clock_type::now();
        ns.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    return median(ns) / static_cast<double>(input.size());
}

// Zero or less means no request. The defaults are odd, so the median is a true middle run: 2^16
// gets 51, 2^20 gets 11, 2^22 gets 5.
int runs_for(int log_n, int requested) {
    if (requested > 0) return requested;
    return log_n <= 16 ? 51 : (log_n <= 20 ? 11 : 5);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{10, 14, 16, 20, 22, 24};
    const unsigned cpus = platform::usable_cpu_count();
    std::vector<int> thread_counts{1, 2, static_cast<int>(cpus)};
    int runs = 0;
    transform::fft_kernel kernel = transform::fft_kernel::automatic;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc) {
            sizes = number_list(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            thread_counts = number_list(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            // Text that is not a number becomes 0, which runs_for treats as no request.
            runs = std::atoi(argv[++i]);
        } else if (a == "--kernel" && i + 1 < argc) {
            const std::string k = argv[++i];
            // An unknown name selects automatic instead of ending in the usage text.
            kernel = k == "baseline" ? transform::fft_kernel::baseline
                     : k == "avx2"   ? transform::fft_kernel::avx2
                                     : transform::fft_kernel::automatic;
        } else {
            std::fprintf(stderr, "usage: fft_kernel [--sizes 10,14,...] [--runs n] [--kernel automatic|baseline|avx2] "
                                 "[--threads 1,2,...]\n");
            return 2;
        }
    }
    if (!transform::fft_kernel_available(kernel)) {
        std::fprintf(stderr, "fft_kernel: that kernel is not available on this processor\n");
        return 2;
    }
    // Drops zeros from number_list and negative counts before they are cast to unsigned for a
    // pool.
    thread_counts.erase(std::remove_if(thread_counts.begin(), thread_counts.end(), [](int t) { return t < 1; }),
                        thread_counts.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come first. With two
    // usable CPUs the default 1, 2, 2 becomes 1, 2.
    std::sort(thread_counts.begin(), thread_counts.end());
    thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()), thread_counts.end());
    const char* kernel_name = kernel == transform::fft_kernel::baseline                      ? "baseline"
                              : kernel == transform::fft_kernel::avx2                        ? "avx2"
                              : transform::fft_kernel_available(transform::fft_kernel::avx2) ? "automatic (avx2)"
                                                                                             : "automatic (baseline)";
    std::printf("fft_in_place, kernel %s, %u usable CPUs, ns per point (median of timed runs)\n", kernel_name, cpus);

    // One pool per thread count, made once, as a run makes its own.
    std::vector<std::unique_ptr<platform::worker_pool>> pools;
    std::printf("%-6s", "N");
    for (int t : thread_counts) {
        platform::worker_pool::options o;
        o.threads = static_cast<unsigned>(t);
        pools.push_back(std::make_unique<platform::worker_pool>(o));
        const std::string column = std::to_string(pools.back()->size()) + (t == 1 ? " thread" : " threads");
        std::printf(" %12s", column.c_str());
    }
#if HAVE_FFTW
    std::printf(" %12s", "FFTW");
    for (int t : thread_counts) std::printf(" %8s", (std::to_string(t) + "t/FFTW").c_str());
#else
    std::printf("   (FFTW not found at build time: no ratio)");
#endif
    if (thread_counts.size() > 1) std::printf(" %8s", ("1t/" + std::to_string(thread_counts.back()) + "t").c_str());
    std::printf("\n");

    // The fixed seed repeats the data between invocations with the same sizes. The generator is
    // not reset per size, so a size's points depend on the sizes before it.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int log_n : sizes) {
        // Keeps the shift below within 32 signed bits: 2^30 is 1073741824, while 2^31 would not
        // fit. Sizes outside the range get no row.
        if (log_n < 1 || log_n > 30) continue;
        const std::int32_t n = std::int32_t{1} << log_n;
        const int r = runs_for(log_n, runs);
        std::vector<complex_point> input(static_cast<std::size_t>(n));
        for (auto& p : input) p = {value(rng), value(rng)};

        // Memory as the run has it (marked for huge pages), for both sides.
        const std::size_t bytes = input.size() * sizeof(complex_point);
        auto* work = static_cast<complex_point*>(platform::obtain_large_buffer(bytes, 64));
        if (work == nullptr) {
            std::fprintf(stderr, "fft_kernel: no memory for 2^%d points\n", log_n);
            return 1;
        }
        std::vector<double> ours;
        {
            // This block ends the mode object's life before FFTW is timed, so it covers our
            // transforms only.
            platform::run_fp_mode_scope mode;
            for (auto& pool : pools) {
                // A pool of one is passed as null, so the one-thread column measures the transform
                // without a pool.
                platform::worker_pool* p = pool->size() > 1 ? pool.get() : nullptr;
                ours.push_back(
                    time_runs(r, work, input, [&] { transform::fft_in_place_with(kernel, n, work, -1, p); }));
            }
        }
        std::printf("2^%-4d", log_n);
        for (double t : ours) std::printf(" %12.2f", t);
#if HAVE_FFTW
        auto* fw = reinterpret_cast<fftw_complex*>(work);
        // Planned outside the clock and tied to this buffer, so it must be executed before work is
        // released. FFTW_FORWARD matches the -1 given to our transform.
        fftw_plan plan = fftw_plan_dft_1d(n, fw, fw, FFTW_FORWARD, FFTW_ESTIMATE);
        const double theirs = time_runs(r, work, input, [&] { fftw_execute(plan); });
        fftw_destroy_plan(plan);
        std::printf(" %12.2f", theirs);
        // Below 1 means ours is faster: 3.00 ns against 4.00 ns prints 0.75.
        for (double t : ours) std::printf(" %8.2f", t / theirs);
#endif
        if (ours.size() > 1) std::printf(" %8.2f", ours.front() / ours.back());
        std::printf("\n");
        // Shows each finished row at once, even through a pipe, while larger sizes still run.
        std::fflush(stdout);
        platform::release_large_buffer(work, 64);
    }
    return 0;
}
