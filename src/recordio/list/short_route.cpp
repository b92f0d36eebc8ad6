// The short route: plain decimal numbers cut and converted in one pass of
// the decimal scanner, each either by one exact IEEE operation (at most 19
// digits and a small exponent) or by from_chars on the record's bytes.
#include "recordio/list/short_route.h"

#include "recordio/text/decimal_scanner.h"
#include "recordio/text/number_input.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace recordio {

namespace {

// A plain decimal number at p ([sign] digits [. digits] [e|E [sign] digits],
// digits on at least one side of the period), converted to double. Returns
// one past the number, or nullptr when the text is not of that shape or does
// not convert without error.
[[gnu::always_inline]] inline const char* plain_number(const char* p, const char* begin, const char* end, double& out) {
    constexpr int max_digits = 19;
    const decimal_scan s = scan_decimal(p, begin, end);
    if (s.end == nullptr || s.form == exponent_form::other) return nullptr;
    const std::int64_t q = s.exponent - (s.frac_end - s.frac_begin); // decimal exponent of w
    if (s.digit_count <= max_digits && exact_decimal(s.w, q, s.negative, out)) return s.end;
    const char* start = s.explicit_plus ? p + 1 : p;
    const std::from_chars_result r = std::from_chars(start, s.end, out, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.end) return nullptr;
    return s.end;
}

} // namespace

bool read_plain_reals(std::string_view record, std::span<const list_item> items) {
    if (items.size() > short_route_items) return false;
    std::array<double, short_route_items> values{};
    std::array<float, short_route_items> singles{};
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    const char* p = begin;
    const auto skip_blanks = [&] {
        while (p != end && (*p == ' ' || *p == '\t')) ++p;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const item_kind kind = items[i].kind;
        if (kind != item_kind::real32 && kind != item_kind::real64) return false;
        skip_blanks();
        if (i > 0 && p != end && *p == ',') {
            ++p;
            skip_blanks();
        }
        p = plain_number(p, begin, end, values[i]);
        if (p == nullptr) return false;
        const bool last = i + 1 == items.size();
        if (p == end) {
            if (!last) return false; // the next value is on a later record
        } else {
            const char t = *p;
            const bool separator = t == ' ' || t == '\t' || t == ',';
            // After the last item nothing more is looked at.
            if (!separator && !(last && (t == '/' || t == ')'))) return false;
        }
        if (kind == item_kind::real32) {
            singles[i] = narrow_to_single(values[i]);
            if ((std::bit_cast<std::uint32_t>(singles[i]) & 0x7FFFFFFFU) == 0x7F800000U) return false;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == item_kind::real64) {
            *static_cast<double*>(items[i].target) = values[i];
        } else {
            *static_cast<float*>(items[i].target) = singles[i];
        }
    }
    return true;
}

} // namespace recordio
