/*
 * Turns the text a program passes as a file name into either a device or an absolute path, working
 * on text alone apart from asking for the current directory. normalise_name drives the rest: it
 * trims the value, tests the untrimmed value for running on, tries the device table, and only then
 * builds a path. The helpers keep no state, and the views they pass around point into the caller's
 * text until a result is copied into a string.
 */
#include "recordio/units/file_name.h"

#include <array>
#include <cctype>
#include <climits>
#include <vector>

#include <unistd.h>

namespace recordio {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // toupper is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A blank or a zero byte: what trimming removes at the end of a name.
bool ends_a_name(char c) { return c == ' ' || c == '\0'; }

struct device_row {
    std::string_view name;
    bool with_extension; // still the device when an extension follows
    device_kind kind;
};

// The lookup stops at the row with the empty name, so a new row must go before it and the array
// size must grow with it.
constexpr std::array<device_row, 18> device_rows{{
    {"CON", true, device_kind::standard_output},
    {"CONOUT$", false, device_kind::standard_output},
    {"USER", false, device_kind::standard_output},
    {"CONIN$", false, device_kind::standard_input},
    {"ERR", false, device_kind::standard_error},
    {"NUL", true, device_kind::null_device},
    {"PRN", true, device_kind::absent_device},
    {"AUX", true, device_kind::absent_device},
    {"COM1", true, device_kind::absent_device},
    {"COM2", true, device_kind::absent_device},
    {"COM3", true, device_kind::absent_device},
    {"COM4", true, device_kind::absent_device},
    {"LPT1", false, device_kind::absent_device},
    {"LPT2", false, device_kind::absent_device},
    {"LPT3", false, device_kind::absent_device},
    {"LPT4", false, device_kind::absent_device},
    {"LINE", false, device_kind::absent_device},
    {"", false, device_kind::none},
}};

} // namespace

std::string_view trim_name_value(std::string_view value) {
    value = value.substr(0, name_value_limit);
    std::size_t first = 0;
    while (first < value.size() && value[first] == ' ') ++first;
    // Bounded by `first`, so a value of blanks alone gives an empty view.
    std::size_t last = value.size();
    while (last > first && (value[last - 1] == ' ' || value[last - 1] == '\0')) --last;
    return value.substr(first, last - first);
}

bool name_runs_on(std::string_view value) {
    return value.size() > name_value_limit && !ends_a_name(value[name_value_limit - 1]) &&
           !ends_a_name(value[name_value_limit]);
}

device_kind match_device_name(std::string_view trimmed, std::string_view& base) {
    if (trimmed.empty() || trimmed.find('/') != std::string_view::npos) return device_kind::none;
    // The extension runs from the last "."; a "." at the very end is none.
    std::string_view stem = trimmed;
    bool has_extension = false;
    std::size_t dot = trimmed.rfind('.');
    // "CON.txt" gives the stem "CON"; "CON." keeps its dot, matches no row and stays an ordinary
    // name.
    if (dot != std::string_view::npos && dot + 1 < trimmed.size()) {
        stem = trimmed.substr(0, dot);
        has_extension = true;
    }
    for (const device_row& row : device_rows) {
        if (row.name.empty()) break;
        if (!equal_ignoring_case(stem, row.name)) continue;
        if (has_extension && !row.with_extension) return device_kind::none;
        // A view into `trimmed`, in the letter case the program used; it is left untouched when no
        // device matches.
        base = stem;
        return row.kind;
    }
    return device_kind::none;
}

std::string absolute_name(std::string_view trimmed, std::string_view cwd) {
    if (trimmed.empty()) return {};
    std::string joined;
    if (trimmed.front() != '/') {
        joined.assign(cwd);
        joined += '/';
    }
    joined += trimmed;

    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the root is dropped: "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (std::string_view part : parts) {
        result += '/';
        result += part;
    }
    // When every part cancels out, as in "/a/..", the root remains; the single test adds one "/"
    // even for "/a/../".
    if (result.empty() || trimmed.back() == '/') result += '/';
    if (result.size() > name_value_limit) return std::string(trimmed);
    return result;
}

normalised_name normalise_name(std::string_view value) {
    std::string_view trimmed = trim_name_value(value);
    // Must look at `value`: `trimmed` is already cut to the limit and could never exceed it.
    const bool runs_on = name_runs_on(value);
    std::string_view base;
    device_kind device = runs_on ? device_kind::none : match_device_name(trimmed, base);
    if (device != device_kind::none) return {std::string(base), device};

    std::string cwd;
    // Absolute and empty names skip getcwd, so its failure affects only relative ones, which then
    // stay relative.
    if (!trimmed.empty() && trimmed.front() != '/') {
        std::array<char, PATH_MAX> buf{};
        if (getcwd(buf.data(), buf.size()) == nullptr) return {std::string(trimmed), device_kind::none, runs_on};
        cwd = buf.data();
    }
    return {absolute_name(trimmed, cwd), device_kind::none, runs_on};
}

} // namespace recordio
