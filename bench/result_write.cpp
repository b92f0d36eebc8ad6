// The write phase of a run, taken apart: ns per result line for
//   values  result_values alone (axis, amplitude, phase; or the inverse's
//           pass-through),
//   texts   result_values and the three real item texts into a line in
//           memory,
//   write   write_results to a file (header, lines, close), as a run does,
//   discard write_results to /dev/null (no page-cache copy),
// on 2^22 points (or the count given) of a transformed-looking buffer:
// parts of random sign with log-uniform magnitudes 1e-3 .. 1e3, in the
// run's floating-point mode. Each figure is the fastest of the passes.
//
//   build/release/bench/result_write [points] [passes] [direction]
#include "platform/fp_mode.h"
#include "recordio/process/startup.h"
#include "recordio/text/real_item_text.h"
#include "recordio/units/unit_table.h"
#include "transform/numerics/prepare.h"
#include "transform/numerics/sample_buffer.h"
#include "transform/run/result_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct lcg {
    std::uint64_t state;
    double next() { // in [0, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::int32_t n = argc > 1 ? std::atoi(argv[1]) : 1 << 22;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::int32_t direction = argc > 3 ? std::atoi(argv[3]) : -1;
    recordio::start_record_io();

    std::vector<transform::complex_point> buffer(static_cast<std::size_t>(n));
    lcg rng{12345};
    for (auto& p : buffer) {
        const double a = std::exp(std::log(1e-3) + rng.next() * std::log(1e6));
        const double b = std::exp(std::log(1e-3) + rng.next() * std::log(1e6));
        p.re = rng.next() < 0.5 ? -a : a;
        p.im = rng.next() < 0.5 ? -b : b;
    }
    platform::set_run_fp_mode();
    const transform::spacing s{0x1p-13f, static_cast<float>(n) * 0x1p-13f};

    double best_values = 1e9, best_texts = 1e9, best_write = 1e9, best_null = 1e9;
    double sink = 0;
    char line[80];
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("result_write_bench_" + std::to_string(getpid()) + ".csv");
    for (int pass = 0; pass < passes; ++pass) {
        auto t0 = std::chrono::steady_clock::now();
        for (std::int32_t k = 0; k < n; ++k) {
            const transform::point_values v = transform::result_values(k, direction, s, buffer[k]);
            sink += v.axis + v.first + v.second;
        }
        best_values = std::min(best_values, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        for (std::int32_t k = 0; k < n; ++k) {
            const transform::point_values v = transform::result_values(k, direction, s, buffer[k]);
            recordio::real_item_text(v.axis, line);
            recordio::real_item_text(v.first, line + 17);
            recordio::real_item_text(v.second, line + 43);
            sink += line[k % 67];
        }
        best_texts = std::min(best_texts, seconds_since(t0));

        std::filesystem::remove(file); // a new file, as in a timed run of bench/end_to_end
        t0 = std::chrono::steady_clock::now();
        recordio::unit& u = recordio::open_unit(16, file.string());
        transform::write_results(u, n, direction, s, buffer.data());
        recordio::close_unit(16);
        best_write = std::min(best_write, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        recordio::unit& z = recordio::open_unit(16, "/dev/null");
        transform::write_results(z, n, direction, s, buffer.data());
        recordio::close_unit(16);
        best_null = std::min(best_null, seconds_since(t0));
    }
    std::filesystem::remove(file);
    const double per = 1e9 / n;
    std::printf("points %d, direction %d, fastest of %d passes, ns per line:\n", n, direction, passes);
    std::printf("values  %6.1f\ntexts   %6.1f\nwrite   %6.1f\ndiscard %6.1f\n", best_values * per, best_texts * per,
                best_write * per, best_null * per);
    return sink == 42.0;
}
