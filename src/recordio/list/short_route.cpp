// The short route: plain decimal numbers cut and converted in one pass,
// each either by one exact IEEE operation (at most 19 digits and a small
// exponent) or by from_chars on the record's bytes.
//
// The usual sample value ([-] a few digits, a period, up to 15 digits) is
// taken by simple_number, which reads eight digits a word and has nothing
// else to look for; any other number goes through the decimal scanner from
// the same place. Both give the same value for what both take.
#include "recordio/list/short_route.h"

#include "recordio/text/char_class.h"
#include "recordio/text/decimal_scanner.h"
#include "recordio/text/number_input.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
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

// The usual sample value at p: [-] up to 7 digits [. up to 15 digits], at
// most 19 digits in all, no exponent, exact by exact_decimal. The same digits
// make the same w and the same call of exact_decimal as in plain_number, so
// the value is the same; nullptr for anything else (plain_number then reads
// the number from the same place). Reads only the record [begin, end).
[[gnu::always_inline]] inline const char* simple_number(const char* p, const char* begin, const char* end,
                                                        double& out) {
    using decimal_detail::digit_run;
    using decimal_detail::leading_digits;
    using decimal_detail::peek8;
    using decimal_detail::powers_of_ten_u64;
    constexpr int max_digits = 19;
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    digit_run whole{};
    if (end - p >= 2 && is_digit(p[0]) && p[1] == '.') {
        whole = {1, static_cast<std::uint64_t>(p[0] - '0')}; // as in most sample values
    } else {
        whole = leading_digits(peek8(p, begin, end));
        if (whole.count == 8) return nullptr;
    }
    p += whole.count;
    std::uint64_t w = whole.value;
    int fraction = 0;
    if (p != end && *p == '.') {
        ++p;
        const digit_run first = leading_digits(peek8(p, begin, end));
        w = w * powers_of_ten_u64[first.count] + first.value;
        fraction = first.count;
        p += first.count;
        if (first.count == 8) {
            const digit_run second = leading_digits(peek8(p, begin, end));
            if (second.count == 8) return nullptr;
            w = w * powers_of_ten_u64[second.count] + second.value;
            fraction += second.count;
            p += second.count;
        }
    }
    const int digits = whole.count + fraction;
    if (digits == 0 || digits > max_digits) return nullptr;
    if (p != end && (is_exponent_letter(*p) || is_sign(*p))) return nullptr;
    if (!exact_decimal(w, -fraction, negative, out)) return nullptr;
    return p;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The short route for N items (a count known here, so that the loops over
// the items unroll), every one real.
template <std::size_t N>
bool plain_items(std::string_view record, const list_item* items) {
    std::array<double, N> values{};
    std::array<float, N> singles{};
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    const char* p = begin;
    const auto skip_blanks = [&] {
        while (p != end && is_blank(*p)) ++p;
    };
    for (std::size_t i = 0; i < N; ++i) {
        skip_blanks();
        if (i > 0 && p != end && *p == ',') {
            ++p;
            skip_blanks();
        }
        const char* const simple = simple_number(p, begin, end, values[i]);
        p = simple != nullptr ? simple : plain_number(p, begin, end, values[i]);
        if (p == nullptr) return false;
        if (items[i].kind == item_kind::real32) {
            singles[i] = narrow_to_single(values[i]);
            if ((std::bit_cast<std::uint32_t>(singles[i]) & 0x7FFFFFFFU) == 0x7F800000U) return false;
        }
        const bool last = i + 1 == N;
        if (p == end) {
            if (!last) return false; // the next value is on a later record
        } else {
            const char t = *p;
            // After the last item nothing more is looked at.
            if (!is_blank(t) && t != ',' && !(last && (t == '/' || t == ')'))) return false;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (items[i].kind == item_kind::real64) {
            *static_cast<double*>(items[i].target) = values[i];
        } else {
            *static_cast<float*>(items[i].target) = singles[i];
        }
    }
    return true;
}

} // namespace

bool read_plain_reals(std::string_view record, std::span<const list_item> items) {
    for (const list_item& item : items) {
        if (item.kind != item_kind::real32 && item.kind != item_kind::real64) return false;
    }
    switch (items.size()) {
    case 0: return true;
    case 1: return plain_items<1>(record, items.data());
    case 2: return plain_items<2>(record, items.data());
    case 3: return plain_items<3>(record, items.data());
    case 4: return plain_items<4>(record, items.data());
    default: return false;
    }
}

} // namespace recordio
