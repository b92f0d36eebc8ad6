// The settings of a run: the five values of "setting.ini", their limits, and
// the line that rejects settings the run cannot use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace transform {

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

// Connects "setting.ini" on unit 14, reads the five settings with one
// list-directed read and disconnects it. Checks nothing.
run_settings read_settings();

// The longest transform a run accepts: 2^30 points, a sample buffer of 16 GiB.
inline constexpr std::int32_t max_fft_length = std::int32_t{1} << 30;

// The limits of the data model: fft_length a power of two from 2 to
// max_fft_length, and 2 <= point_count <= fft_length.
bool fft_length_within_limits(std::int32_t fft_length);
bool point_count_within_limits(std::int32_t point_count, std::int32_t fft_length);

// Returns only when both settings are within the limits; otherwise writes
// the rejection line of the first one outside (fft_length first) and ends
// the run with rejected_settings_status.
void check_settings(std::int32_t point_count, std::int32_t fft_length);

// The three integer settings, which must all have a value; rejects the first
// one without (in the order of the file).
struct integer_settings {
    std::int32_t point_count;
    std::int32_t fft_length;
    std::int32_t direction;
};
integer_settings require_values(const run_settings& s);

// Exit status of a run whose settings were rejected. It is none of the numbers
// of the message table, and none of 0 (success), 1 and 2 (break and hang-up)
// and 130 (interrupt), so a script can tell the cases apart.
inline constexpr int rejected_settings_status = 3;

// Writes the line
//   setting.ini: <setting> is <found>; it must be <allowed>
// or, when `found` is empty (the read left the setting without a value),
//   setting.ini: <setting> has no value (a null value, or a slash ended the
//   list before it); it must be <allowed>
// as the record I/O layer's rejection report (recordio::report_rejection:
// one write to the standard error stream), which ends the run with
// rejected_settings_status. It is not a numbered report: no I/O statement
// failed, the values lie outside what the run can do.
[[noreturn]] void reject_setting(std::string_view setting, std::optional<std::int32_t> found, std::string_view allowed);

} // namespace transform
