// Times fft_in_place for N = 2^10 .. 2^24 and prints nanoseconds per point;
// with FFTW available, also an in-place complex double FFTW plan
// (FFTW_ESTIMATE) of the same N in the same run, and the ratio ours/FFTW.
// Single-threaded. Each timed transform starts from the same input (copied
// in before the clock starts); the figure is the median over the runs.
//
//   fft_kernel [--sizes 10,14,20] [--runs 7] [--kernel automatic|baseline|avx2]
#include "platform/fp_mode.h"
#include "transform/numerics/fft.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using transform::complex_point;
using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

int runs_for(int log_n, int requested) {
    if (requested > 0) return requested;
    return log_n <= 16 ? 51 : (log_n <= 20 ? 11 : 5);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{10, 14, 16, 20, 22, 24};
    int runs = 0;
    transform::fft_kernel kernel = transform::fft_kernel::automatic;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (char* p = argv[++i]; *p;) {
                sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
            }
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--kernel" && i + 1 < argc) {
            const std::string k = argv[++i];
            kernel = k == "baseline" ? transform::fft_kernel::baseline
                     : k == "avx2"   ? transform::fft_kernel::avx2
                                     : transform::fft_kernel::automatic;
        } else {
            std::fprintf(stderr,
                         "usage: fft_kernel [--sizes 10,14,...] [--runs n] [--kernel automatic|baseline|avx2]\n");
            return 2;
        }
    }
    if (!transform::fft_kernel_available(kernel)) {
        std::fprintf(stderr, "fft_kernel: that kernel is not available on this processor\n");
        return 2;
    }
    const char* kernel_name = kernel == transform::fft_kernel::baseline                      ? "baseline"
                              : kernel == transform::fft_kernel::avx2                        ? "avx2"
                              : transform::fft_kernel_available(transform::fft_kernel::avx2) ? "automatic (avx2)"
                                                                                             : "automatic (baseline)";
    std::printf("fft_in_place, kernel %s, single thread, median of timed runs\n", kernel_name);
#if HAVE_FFTW
    std::printf("%-6s %14s %14s %8s\n", "N", "ours ns/pt", "FFTW ns/pt", "ratio");
#else
    std::printf("%-6s %14s   (FFTW not found at build time: no ratio)\n", "N", "ours ns/pt");
#endif

    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int log_n : sizes) {
        if (log_n < 1 || log_n > 30) continue;
        const std::int32_t n = std::int32_t{1} << log_n;
        const int r = runs_for(log_n, runs);
        std::vector<complex_point> input(static_cast<std::size_t>(n));
        for (auto& p : input) p = {value(rng), value(rng)};

        auto* work = static_cast<complex_point*>(std::aligned_alloc(64, input.size() * sizeof(complex_point)));
        double ours;
        {
            platform::run_fp_mode_scope mode;
            ours = time_runs(r, work, input, [&] { transform::fft_in_place_with(kernel, n, work, -1); });
        }
#if HAVE_FFTW
        auto* fw = reinterpret_cast<fftw_complex*>(work);
        fftw_plan plan = fftw_plan_dft_1d(n, fw, fw, FFTW_FORWARD, FFTW_ESTIMATE);
        const double theirs = time_runs(r, work, input, [&] { fftw_execute(plan); });
        fftw_destroy_plan(plan);
        std::printf("2^%-4d %14.2f %14.2f %8.2f\n", log_n, ours, theirs, ours / theirs);
#else
        std::printf("2^%-4d %14.2f\n", log_n, ours);
#endif
        std::fflush(stdout);
        std::free(work);
    }
    return 0;
}
