/*
 * Turns the settings file into checked numbers in steps: read_settings reads without judging,
 * require_values unwraps the optionals, and check_settings tests the limits. The last two reject
 * through reject_setting, which does not return, so code after a failed test never runs.
 */
#include "transform/run/settings.h"

#include "recordio/list/list_read.h"
#include "recordio/report/rejection_report.h"
#include "recordio/units/unit_table.h"

#include <bit>
#include <charconv>
#include <iterator>
#include <string>

namespace transform {

namespace {

constexpr std::int32_t settings_unit = 14;

constexpr std::string_view fft_length_rule = "a power of two from 2 to 1073741824";
static_assert(max_fft_length == 1073741824);

} // namespace

run_settings read_settings() {
    run_settings s;
    s.input_path.fill(' ');
    s.output_path.fill(' ');
    std::int32_t point_count = 0;
    std::int32_t fft_length = 0;
    std::int32_t direction = 0;
    recordio::unit& settings = recordio::open_unit(settings_unit, "setting.ini");
    const recordio::list_item items[] = {
        recordio::list_item::text(s.input_path.data(), s.input_path.size()),
        recordio::list_item::of(point_count),
        recordio::list_item::of(fft_length),
        recordio::list_item::of(direction),
        recordio::list_item::text(s.output_path.data(), s.output_path.size()),
    };
    // A null value leaves its variable at the 0 set above, which looks the same as a 0 in the
    // file. These flags, in item order, tell the two apart; indexes 1 to 3 are the integers.
    std::array<bool, std::size(items)> assigned{};
    recordio::list_read(settings, items, assigned);
    recordio::close_unit(settings_unit);
    if (assigned[1]) s.point_count = point_count;
    if (assigned[2]) s.fft_length = fft_length;
    if (assigned[3]) s.direction = direction;
    return s;
}

bool fft_length_within_limits(std::int32_t fft_length) {
    // The lower bound also keeps out -2147483648, whose unsigned form has a single bit set. Of the
    // rest, 6 (binary 110) fails the bit test and 8 (1000) passes.
    return fft_length >= 2 && fft_length <= max_fft_length &&
           std::has_single_bit(static_cast<std::uint32_t>(fft_length));
}

bool point_count_within_limits(std::int32_t point_count, std::int32_t fft_length) {
    return point_count >= 2 && point_count <= fft_length;
}

void check_settings(std::int32_t point_count, std::int32_t fft_length) {
    // This test goes first because fft_length is the upper bound that the point_count test uses
    // and its message quotes.
    if (!fft_length_within_limits(fft_length)) reject_setting("fft_length", fft_length, fft_length_rule);
    if (!point_count_within_limits(point_count, fft_length))
        reject_setting("point_count", point_count, "from 2 to fft_length (" + std::to_string(fft_length) + ")");
}

integer_settings require_values(const run_settings& s) {
    if (!s.point_count) reject_setting("point_count", std::nullopt, "an integer from 2 to fft_length");
    if (!s.fft_length) reject_setting("fft_length", std::nullopt, fft_length_rule);
    if (!s.direction)
        reject_setting("direction", std::nullopt, "an integer: -1 for the forward transform, 1 for the inverse");
    return {*s.point_count, *s.fft_length, *s.direction};
}

void reject_setting(std::string_view setting, std::optional<std::int32_t> found, std::string_view allowed) {
    std::string line = "setting.ini: ";
    line += setting;
    if (found) {
        // The longest 32-bit text, "-2147483648", takes 11 characters, so to_chars always has room
        // and only its end pointer is needed.
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, *found).ptr;
        line += " is ";
        line.append(digits, end);
    } else {
        line += " has no value (a null value, or a slash ended the list before it)";
    }
    line += "; it must be ";
    line += allowed;
    recordio::report_rejection(line, rejected_settings_status);
}

} // namespace transform
