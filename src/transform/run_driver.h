// The whole run: settings, samples, preparation, transform, results.
#pragma once

#include <cstdint>
#include <string_view>

namespace transform {

// Reads "setting.ini" and performs the run. Returns only after success.
void run_driver();

// Steps from obtaining the sample buffer to releasing it.
void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path);

} // namespace transform
