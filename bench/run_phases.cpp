// Whole-run phase timer: reads "setting.ini" in the current directory and
// performs transform_file, the program's own run, with a phase clock as its
// observer, then prints one "phase seconds" line per phase on standard
// output. The result file is the one the settings name, byte for byte the
// same as fourier writes. bench/end_to_end uses it for the breakdown of a run.
//
// Phases: settings (the settings read), read (sample buffer, open, header
// and sample lines, close), prepare (spacing, conversion, padding),
// transform (the FFT), write (open, header and result lines, close).
#include "platform/fp_mode.h"
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "transform/run/run_driver.h"
#include "transform/run/settings.h"

#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

class phase_clock final : public transform::run_observer {
public:
    // Seconds since the previous lap (or since construction).
    double lap() {
        const auto now = clock_type::now();
        const double s = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return s;
    }

    void step_done(transform::run_step step) override {
        const double s = lap();
        switch (step) {
        case transform::run_step::samples_read: read += s; break;
        case transform::run_step::samples_prepared: prepare += s; break;
        case transform::run_step::sample_file_closed: read += s; break;
        case transform::run_step::transformed: transform += s; break;
        case transform::run_step::results_written: write += s; break;
        }
    }

    double read = 0;
    double prepare = 0;
    double transform = 0;
    double write = 0;

private:
    clock_type::time_point last_ = clock_type::now();
};

} // namespace

int main() {
    recordio::start_record_io();
    platform::set_run_fp_mode();
    phase_clock clock;

    const transform::run_settings s = transform::read_settings();
    const transform::integer_settings n = transform::require_values(s);
    const double settings_s = clock.lap();
    transform::transform_file(n.point_count, n.fft_length, n.direction, s.input(), s.output(), &clock);

    std::printf("settings %.6f\nread %.6f\nprepare %.6f\ntransform %.6f\nwrite %.6f\n", settings_s, clock.read,
                clock.prepare, clock.transform, clock.write);
    std::fflush(stdout);
    recordio::end_run(0);
}
