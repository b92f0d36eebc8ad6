// The whole run: settings, samples, preparation, transform, results.
#pragma once

#include <cstdint>
#include <string_view>

namespace transform {

// Sets the run's floating-point mode, reads "setting.ini", rejects integer
// settings without a value, and performs the run. Returns only after success.
void run_driver();

// The steps of transform_file, in the order they end.
enum class run_step {
    samples_read,       // the header and the sample lines are read
    samples_prepared,   // spacing, conversion and padding are done
    sample_file_closed, // unit 15 is disconnected
    transformed,        // the FFT is done
    results_written,    // the result file is written and unit 16 disconnected
};

// Told as each step ends (a benchmark's phase clock; the program passes none).
class run_observer {
public:
    virtual void step_done(run_step step) = 0;

protected:
    ~run_observer() = default;
};

// From obtaining the sample buffer to releasing it. Settings outside the
// limits (settings.h) are rejected first, before the buffer is obtained and
// before any file is opened.
void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path, run_observer* observer = nullptr);

} // namespace transform
