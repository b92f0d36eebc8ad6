// The whole run: settings, samples, preparation, transform, results.
#pragma once

#include "platform/worker_pool.h"
#include "transform/numerics/sample_buffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace transform {

// Sets the run's floating-point mode, reads "setting.ini", rejects integer
// settings without a value, and performs the run. Returns only after success.
void run_driver();

// The sample buffer of a run: fft_length points on a 16-byte boundary,
// released when the owner goes, also when a report that a test intercepts
// unwinds the run instead of ending the process.
struct release_sample_buffer {
    void operator()(complex_point* buffer) const noexcept;
};
using sample_buffer = std::unique_ptr<complex_point, release_sample_buffer>;

// fft_length points; error 41 when they cannot be had.
sample_buffer obtain_sample_buffer(std::int32_t fft_length);

// Starts the workers of a run of fft_length points (run_threads.h) in
// `workers`, which stays empty when the run is too short to share or no
// worker could be had. Called after obtain_sample_buffer.
void start_run_workers(std::int32_t fft_length, std::optional<platform::worker_pool>& workers);

// From obtaining the sample buffer to releasing it. Settings outside the
// limits (settings.h) are rejected first, before the buffer is obtained and
// before any file is opened.
void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path);

} // namespace transform
