// Whole-run phase timer: reads "setting.ini" in the current directory and
// performs the steps of transform_file, the program's own run, one after the
// other with the program's own functions, timing each from here, then prints
// one "phase seconds" line per phase on standard output. The result file is
// the one the settings name, byte for byte the same as fourier writes
// (bench/end_to_end checks it).
//
// Phases: settings (the settings read), read (sample buffer, workers, open,
// header and sample lines, close), prepare (spacing, conversion, padding),
// transform (the FFT), write (open, header and result lines, close).
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "recordio/units/unit_table.h"
#include "transform/numerics/fft.h"
#include "transform/numerics/prepare.h"
#include "transform/run/result_writer.h"
#include "transform/run/run_driver.h"
#include "transform/run/sample_reader.h"
#include "transform/run/settings.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using clock_type = std::chrono::steady_clock;

class phase_clock {
public:
    // Seconds since the previous lap (or since construction).
    double lap() {
        const auto now = clock_type::now();
        const double s = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return s;
    }

private:
    clock_type::time_point last_ = clock_type::now();
};

constexpr std::int32_t sample_unit = 15;
constexpr std::int32_t result_unit = 16;

} // namespace

int main() {
    recordio::start_record_io();
    platform::set_run_fp_mode();
    phase_clock clock;

    const transform::run_settings settings = transform::read_settings();
    const transform::integer_settings n = transform::require_values(settings);
    const double settings_s = clock.lap();

    transform::check_settings(n.point_count, n.fft_length);
    transform::sample_buffer owned_buffer = transform::obtain_sample_buffer(n.fft_length);
    transform::complex_point* const buffer = owned_buffer.get();
    std::optional<platform::worker_pool> pool;
    transform::start_run_workers(n.fft_length, pool);
    platform::worker_pool* const workers = pool ? &*pool : nullptr;
    recordio::unit& samples = recordio::open_unit(sample_unit, settings.input());
    const transform::sample_range range = transform::read_samples(samples, n.point_count, n.direction, buffer, workers);
    double read_s = clock.lap();

    const transform::spacing s =
        transform::prepare_samples(n.point_count, n.fft_length, n.direction, range.x_first, range.x_last, buffer);
    const double prepare_s = clock.lap();

    recordio::close_unit(sample_unit);
    read_s += clock.lap();

    if (workers != nullptr) {
        transform::fft_in_place(n.fft_length, buffer, n.direction, *workers);
    } else {
        transform::fft_in_place(n.fft_length, buffer, n.direction);
    }
    const double transform_s = clock.lap();

    recordio::unit& results = recordio::open_unit(result_unit, settings.output());
    transform::write_results(results, n.fft_length, n.direction, s, buffer, workers);
    recordio::close_unit(result_unit);
    const double write_s = clock.lap();

    owned_buffer.reset();
    pool.reset();
    std::printf("settings %.6f\nread %.6f\nprepare %.6f\ntransform %.6f\nwrite %.6f\n", settings_s, read_s, prepare_s,
                transform_s, write_s);
    std::fflush(stdout);
    recordio::end_run(0);
}
