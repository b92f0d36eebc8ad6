// Whole-run phase timer: reads "setting.ini" in the current directory and
// performs the steps of transform_file through the real modules, timing each
// phase, then prints one "phase seconds" line per phase on standard output.
// The result file is the one the settings name, byte for byte the same as
// fourier writes. bench/end_to_end uses it for the breakdown of a run.
//
// Phases: settings (the settings read), read (sample buffer, open, header
// and sample lines, close), prepare (spacing, conversion, padding),
// transform (the FFT), write (open, header and result lines, close).
#include "recordio/error_report.h"
#include "recordio/startup.h"
#include "recordio/unit.h"
#include "transform/fft.h"
#include "transform/fp_mode.h"
#include "transform/prepare.h"
#include "transform/result_writer.h"
#include "transform/run_driver.h"
#include "transform/sample_buffer.h"
#include "transform/sample_reader.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

namespace {

using clock_type = std::chrono::steady_clock;

struct phase_clock {
    clock_type::time_point last = clock_type::now();
    // Seconds since the previous lap (or since construction).
    double lap()
    {
        const auto now = clock_type::now();
        const double s = std::chrono::duration<double>(now - last).count();
        last = now;
        return s;
    }
};

constexpr std::int32_t sample_unit = 15;
constexpr std::int32_t result_unit = 16;

} // namespace

int main()
{
    recordio::start_record_io();
    transform::set_run_fp_mode();
    phase_clock clock;

    const transform::run_settings settings = transform::read_settings();
    const std::int32_t point_count = settings.point_count.value_or(0);
    const std::int32_t fft_length = settings.fft_length.value_or(0);
    const std::int32_t direction = settings.direction.value_or(-1);
    if (point_count < 2 || point_count > fft_length || (fft_length & (fft_length - 1)) != 0) {
        std::fprintf(stderr, "run_phases: needs 2 <= point_count <= fft_length, fft_length a power of two\n");
        return 2;
    }
    const double settings_s = clock.lap();

    auto* buffer = static_cast<transform::complex_point*>(
        ::operator new(static_cast<std::size_t>(fft_length) * sizeof(transform::complex_point), std::align_val_t{16}));
    recordio::unit& samples = recordio::open_unit(sample_unit, settings.input());
    const transform::sample_range range = transform::read_samples(samples, point_count, direction, buffer);
    const double read_s = clock.lap();

    const transform::spacing s =
        transform::prepare_samples(point_count, fft_length, direction, range.x_first, range.x_last, buffer);
    const double prepare_s = clock.lap();
    recordio::close_unit(sample_unit);
    const double close_s = clock.lap();

    transform::fft_in_place(fft_length, buffer, direction);
    const double transform_s = clock.lap();

    recordio::unit& results = recordio::open_unit(result_unit, settings.output());
    transform::write_results(results, fft_length, direction, s, buffer);
    recordio::close_unit(result_unit);
    const double write_s = clock.lap();
    ::operator delete(buffer, std::align_val_t{16});

    std::printf("settings %.6f\nread %.6f\nprepare %.6f\ntransform %.6f\nwrite %.6f\n", settings_s,
                read_s + close_s, prepare_s, transform_s, write_s);
    std::fflush(stdout);
    recordio::end_run(0);
}
