// The report for settings that the run cannot use: one line on the standard
// error stream, then the end of the run with rejected_settings_status. It is
// a separate path from the numbered reports because no I/O statement failed:
// the values were read correctly but lie outside what the data model allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace recordio {

// Exit status of a run whose settings were rejected. It is none of the numbers
// of the message table, and none of 0 (success), 1 and 2 (break and hang-up)
// and 130 (interrupt), so a script can tell the cases apart.
inline constexpr int rejected_settings_status = 3;

// Writes the line
//   setting.ini: <setting> is <found>; it must be <allowed>
// or, when `found` is empty (the read left the setting without a value),
//   setting.ini: <setting> has no value (a null value, or a slash ended the
//   list before it); it must be <allowed>
// on one line, and ends the run through end_run. Nothing else is written.
[[noreturn]] void reject_setting(std::string_view setting, std::optional<std::int32_t> found,
                                 std::string_view allowed);

} // namespace recordio
