// FORT_FMT_RECL is read once, before any unit is connected. The accepted form
// is deliberately narrow: one or more decimal digits and nothing else (no
// sign, no blanks), at most 2147483647. 0 and an empty value mean "not set";
// every other form is erroneous and makes each open fail with error 99.
#include "recordio/units/record_length.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace recordio {

namespace {

constexpr std::int32_t default_line_limit = 80;

std::int32_t g_line_limit = default_line_limit;
bool g_malformed = false;

} // namespace

bool parse_record_length(std::string_view text, std::int32_t& limit) {
    limit = default_line_limit;
    if (text.empty()) return true;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return false; // out of range
    if (value > 0) limit = value;
    return true;
}

void read_record_length_setting() {
    const char* value = std::getenv("FORT_FMT_RECL");
    g_line_limit = default_line_limit;
    g_malformed = value != nullptr && !parse_record_length(value, g_line_limit);
}

std::int32_t list_line_limit() { return g_line_limit; }

bool record_length_malformed() { return g_malformed; }

} // namespace recordio
