// File names of units: the text value a program passes becomes the
// unit_file_name (trimmed, made absolute with "." and ".." resolved as text),
// or one of the reserved device names that connect a unit to a standard
// stream or a system device. A name that runs on past the characters that
// count names no file this layer could open: the unit reports it rather than
// open the file its first 256 characters would name.
#pragma once

#include <string>
#include <string_view>

namespace recordio {

// The characters of a name value that count: at most the first 256.
inline constexpr std::size_t name_value_limit = 256;

enum class device_kind {
    none,            // an ordinary file name
    standard_output, // CON (any extension), CONOUT$, USER
    standard_input,  // CONIN$
    standard_error,  // ERR
    null_device,     // NUL (any extension): /dev/null
    absent_device,   // PRN, AUX, COM1-4 (any extension), LPT1-4, LINE: none on this system
};

struct normalised_name {
    std::string name; // the unit_file_name
    device_kind device = device_kind::none;
    // The value's name goes on past character 256: `name` is the name of its
    // first 256 characters, for the report, and no device; nothing may be
    // opened or created under it.
    bool runs_on = false;
};

// First 256 characters, leading blanks removed, trailing blanks and zero
// bytes removed.
std::string_view trim_name_value(std::string_view value);

// Characters 256 and 257 of the value are both part of a name (neither a
// blank nor a zero byte): the cut at 256 falls inside the name, and the name
// of the first 256 characters is another file's. Text after a blank or a zero
// byte at 256 or 257 is ignored as before.
bool name_runs_on(std::string_view value);

// The device a trimmed name denotes (letter case ignored); `base` receives the
// name without its extension when it is a device.
device_kind match_device_name(std::string_view trimmed, std::string_view& base);

// `trimmed` joined to `cwd` when relative, with "." and ".." resolved without
// consulting the file system. A trailing "/" is kept. An empty name stays
// empty; an absolute name of 257 characters or more gives `trimmed` unchanged.
std::string absolute_name(std::string_view trimmed, std::string_view cwd);

// The whole rule, against the process's current directory. A name that runs
// on is never a device: its `name` is made absolute as an ordinary file's.
normalised_name normalise_name(std::string_view value);

} // namespace recordio
