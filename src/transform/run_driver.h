// The whole run: settings, samples, preparation, transform, results.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace transform {

// The longest transform a run accepts: 2^30 points, a sample buffer of 16 GiB.
inline constexpr std::int32_t max_fft_length = std::int32_t{1} << 30;

// The five settings in the order of "setting.ini"; the paths are 300
// characters, blank-padded. An integer setting is empty when the read gave
// it no value (a null value, or a slash that ended the list before it);
// every value of the integer range, 2147483647 included, is a value.
struct run_settings {
    std::array<char, 300> input_path;
    std::optional<std::int32_t> point_count;
    std::optional<std::int32_t> fft_length;
    std::optional<std::int32_t> direction;
    std::array<char, 300> output_path;

    std::string_view input() const { return {input_path.data(), input_path.size()}; }
    std::string_view output() const { return {output_path.data(), output_path.size()}; }
};

// Connects "setting.ini", reads the five settings with one list-directed read
// and disconnects it. Checks nothing.
run_settings read_settings();

// Reads "setting.ini" and performs the run. Returns only after success.
// Integer settings that the read leaves without a value (a null value, or a
// slash that ends the list early) are rejected before anything else happens.
void run_driver();

// Steps from obtaining the sample buffer to releasing it. Settings outside the
// limits (2 <= point_count <= fft_length, fft_length a power of two no larger
// than max_fft_length) are rejected first, before any file is opened; a
// rejection writes one line and ends the run (settings_report.h).
void transform_file(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                    std::string_view input_path, std::string_view output_path);

// The limit checks of transform_file on their own; returns only when the
// settings are within the limits.
void check_settings(std::int32_t point_count, std::int32_t fft_length);

} // namespace transform
