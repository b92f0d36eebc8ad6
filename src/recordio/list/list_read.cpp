// One list-directed read statement. The statement walks the records of the
// unit once, left to right: white space and record ends are passed over,
// commas are told apart as separators or null values by the nearest
// character before them that is not white space, and each value is cut out
// by the scanner and converted where it stands in the record buffer. Only
// delimited character values are copied (doubled delimiters and record ends
// make their text differ from the record bytes).
//
// Sample lines of the shape "x,value" or "x value" (plain decimal numbers
// for real items) take a shorter route that converts them directly; any
// line it does not fully recognise goes through the general rules from the
// start, so both routes give the same items and the same errors.
#include "recordio/list/list_read.h"

#include "recordio/error_report.h"
#include "recordio/text/number_input.h"
#include "recordio/record.h"
#include "recordio/unit.h"
#include "recordio/list/value_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace recordio {
namespace {

// The longest character value a statement can hold.
constexpr std::size_t value_text_limit = 2049;

bool fast_route_enabled = true;

enum class value_kind : std::uint8_t {
    null_value, // leaves the item unchanged
    slash,      // ends the statement
    chars,      // undelimited character value, in the record
    delimited,  // delimited character value, in the statement's value text
    numeric,    // numeric value, in the record
    logical,    // T, F, .T, .F ...: no item of this system takes one
    pair,       // parenthesised pair; the first number already converted
};

struct value {
    value_kind kind = value_kind::null_value;
    std::string_view text;
    double_result pair_first;
};

class statement {
public:
    explicit statement(unit& u) : u_(u) {}

    // Fills the items in order; assigned, when not empty, learns which of
    // them received a value.
    void run(std::string_view first_record, std::span<const list_item> items, std::span<bool> assigned)
    {
        load(first_record);
        for (std::size_t i = 0; i < items.size(); ++i) {
            value v;
            if (pending_ > 0) {
                v = repeated_;
                --pending_;
            } else {
                v = find(items[i].kind);
            }
            if (v.kind == value_kind::slash) return;
            assign(items[i], v);
            if (!assigned.empty()) assigned[i] = v.kind != value_kind::null_value;
        }
        // The rest of the record and any repetitions left are discarded.
    }

private:
    [[noreturn]] void fail(error_number n) { report_io_failure(u_, n); }

    void load(std::string_view record)
    {
        pos_ = record.data();
        end_ = pos_ + record.size();
    }

    // Within a delimited value or a parenthesised pair a record end is part
    // of the value: any failure to get the next record is a syntax error.
    void continue_value()
    {
        std::string_view record;
        if (try_read_record(u_, read_mode::list_directed, record) != read_status::ok) {
            fail(error_number::list_syntax);
        }
        load(record);
    }

    void skip_white_in_value()
    {
        for (;;) {
            while (pos_ != end_ && is_list_white(*pos_)) ++pos_;
            if (pos_ != end_) return;
            continue_value();
        }
    }

    // Steps to the next value for an item of `kind`.
    value find(item_kind kind)
    {
        for (;;) {
            while (pos_ != end_ && is_list_white(*pos_)) ++pos_;
            if (pos_ == end_) {
                load(read_record(u_, read_mode::list_directed)); // end of file: 24
                continue;
            }
            if (*pos_ == ',') {
                // Null value unless a value or repeat form stands before it.
                const bool null = (prev_ == '\0' || prev_ == ',');
                prev_ = ',';
                ++pos_;
                if (null) return {};
                continue;
            }
            if (*pos_ == '/') return {value_kind::slash, {}, {}};
            break;
        }
        if (*pos_ == '\'' || *pos_ == '"') return delimited();
        if (kind == item_kind::text) {
            if (const char* star = text_repeat_star(pos_, end_)) {
                const std::string_view count(pos_, static_cast<std::size_t>(star - pos_));
                pos_ = star + 1;
                return repeat(kind, count);
            }
            return undelimited(undelimited_end(pos_, end_));
        }
        if (starts_logical(pos_, end_)) return {value_kind::logical, {}, {}};
        if (*pos_ == '(') return pair(kind);
        const numeric_scan scan = scan_numeric(pos_, end_);
        if (!scan.valid) fail(error_number::list_syntax);
        const std::string_view text(pos_, static_cast<std::size_t>(scan.end - pos_));
        if (scan.repeat) {
            pos_ = scan.end + 1;
            return repeat(kind, text);
        }
        pos_ = scan.end;
        prev_ = 'v';
        return {value_kind::numeric, text, {}};
    }

    // After r*: r null values when a blank, TAB, comma or the record end
    // follows (that one character goes with the form), otherwise r copies of
    // the value that follows directly.
    value repeat(item_kind kind, std::string_view count_text)
    {
        std::int32_t count = 1;
        if (repeat_count(count_text, count) != conversion_status::ok) fail(error_number::input_conversion);
        prev_ = '*';
        value v;
        if (pos_ == end_ || *pos_ == ' ' || *pos_ == '\t' || *pos_ == ',') {
            if (pos_ != end_) {
                if (*pos_ == ',') prev_ = ',';
                ++pos_;
            }
        } else if (*pos_ == '\'' || *pos_ == '"') {
            v = delimited();
        } else if (kind == item_kind::text) {
            // A slash or NUL right after the asterisk leaves the value empty.
            const char* e = (*pos_ == '/' || *pos_ == '\0') ? pos_ : undelimited_end(pos_, end_);
            v = undelimited(e);
        } else if (starts_logical(pos_, end_)) {
            v = {value_kind::logical, {}, {}};
        } else if (*pos_ == '(') {
            v = pair(kind);
        } else {
            const numeric_scan scan = scan_numeric(pos_, end_);
            // A second asterisk would be a repeat count inside a repeat.
            if (!scan.valid || scan.repeat) fail(error_number::list_syntax);
            v = {value_kind::numeric, std::string_view(pos_, static_cast<std::size_t>(scan.end - pos_)), {}};
            pos_ = scan.end;
            prev_ = 'v';
        }
        pending_ = count - 1;
        repeated_ = v;
        return v;
    }

    value undelimited(const char* e)
    {
        const std::size_t n = static_cast<std::size_t>(e - pos_);
        if (n > value_text_limit) fail(error_number::list_syntax);
        const std::string_view text(pos_, n);
        pos_ = e;
        prev_ = 'v';
        return {value_kind::chars, text, {}};
    }

    // From the opening delimiter to the closing one, across record ends
    // with nothing inserted; a doubled delimiter stands for one. A delimiter
    // that ends a record closes the value.
    value delimited()
    {
        const char delimiter = *pos_++;
        std::size_t n = 0;
        for (;;) {
            while (pos_ != end_) {
                const char* stop = static_cast<const char*>(
                    std::memchr(pos_, delimiter, static_cast<std::size_t>(end_ - pos_)));
                const char* chunk_end = stop != nullptr ? stop : end_;
                const std::size_t chunk = static_cast<std::size_t>(chunk_end - pos_);
                if (chunk > value_text_limit - n) fail(error_number::list_syntax);
                std::memcpy(text_.data() + n, pos_, chunk);
                n += chunk;
                pos_ = chunk_end;
                if (stop == nullptr) break;
                ++pos_; // past the delimiter
                if (pos_ != end_ && *pos_ == delimiter) {
                    if (n == value_text_limit) fail(error_number::list_syntax);
                    text_[n++] = delimiter;
                    ++pos_;
                    continue;
                }
                prev_ = delimiter;
                return {value_kind::delimited, std::string_view(text_.data(), n), {}};
            }
            continue_value();
        }
    }

    // "(" number "," second part ")" with white space and record ends
    // around each part. The first number is converted now (its errors wait
    // for the assignment); the second part is checked and discarded.
    value pair(item_kind kind)
    {
        // An integer item takes no parenthesised value.
        if (kind == item_kind::integer32) fail(error_number::list_syntax);
        ++pos_;
        skip_white_in_value();
        if (*pos_ == '(' || *pos_ == ',') fail(error_number::list_syntax);
        const numeric_scan scan = scan_numeric(pos_, end_);
        if (!scan.valid || scan.repeat) fail(error_number::list_syntax);
        value v{value_kind::pair, {}, decimal_to_double(std::string_view(pos_, static_cast<std::size_t>(scan.end - pos_)))};
        pos_ = scan.end;
        skip_white_in_value();
        if (*pos_ != ',') fail(error_number::list_syntax);
        ++pos_;
        skip_white_in_value();
        const char* second_end = scan_pair_second(pos_, end_);
        if (second_end == nullptr) fail(error_number::list_syntax);
        pos_ = second_end;
        skip_white_in_value();
        if (*pos_ != ')') fail(error_number::list_syntax);
        ++pos_;
        prev_ = ')';
        return v;
    }

    void assign(const list_item& item, const value& v)
    {
        if (v.kind == value_kind::null_value) return;
        if (item.kind == item_kind::text) {
            assign_text(item, v);
            return;
        }
        if (v.kind == value_kind::delimited || v.kind == value_kind::logical) fail(error_number::input_conversion);
        if (v.kind == value_kind::pair) {
            if (item.kind == item_kind::integer32) fail(error_number::list_syntax);
            store_real(item, v.pair_first);
            return;
        }
        if (v.kind == value_kind::chars) {
            // A character value repeated from a text item: it must be a
            // numeric value as a whole.
            const char* b = v.text.data();
            const char* e = b + v.text.size();
            if (starts_logical(b, e)) fail(error_number::input_conversion);
            const numeric_scan scan = scan_numeric(b, e);
            if (!scan.valid || scan.end != e) fail(error_number::list_syntax);
        }
        if (item.kind == item_kind::integer32) {
            std::int32_t n = 0;
            if (decimal_to_integer(v.text, n) != conversion_status::ok) fail(error_number::input_conversion);
            *static_cast<std::int32_t*>(item.target) = n;
            return;
        }
        store_real(item, decimal_to_double(v.text));
    }

    void store_real(const list_item& item, const double_result& r)
    {
        if (item.kind == item_kind::real64) {
            if (r.status != conversion_status::ok) fail(error_number::input_conversion);
            *static_cast<double*>(item.target) = r.value;
            return;
        }
        float f = 0.0F;
        if (single_from_double(r, f) != conversion_status::ok) fail(error_number::input_conversion);
        *static_cast<float*>(item.target) = f;
    }

    void assign_text(const list_item& item, const value& v)
    {
        // A parenthesised pair or logical value repeated from a numeric item
        // is not a character value of this statement.
        if (v.kind == value_kind::pair) fail(error_number::list_syntax);
        if (v.kind == value_kind::logical) fail(error_number::input_conversion);
        if (v.text.size() > value_text_limit) fail(error_number::list_syntax);
        char* out = static_cast<char*>(item.target);
        const std::size_t n = std::min(v.text.size(), item.length);
        std::memcpy(out, v.text.data(), n);
        std::memset(out + n, ' ', item.length - n);
    }

    unit& u_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    // The nearest character before the position that is not white space,
    // across the records of this statement ('v' for any value character);
    // '\0' while nothing but white space has been met.
    char prev_ = '\0';
    std::int32_t pending_ = 0; // repetitions still to hand out
    value repeated_;
    std::array<char, value_text_limit> text_;
};

constexpr std::size_t fast_route_items = 4;

// ---- short route -------------------------------------------------------------
//
// Digits are taken eight bytes at a time: the run of leading digits of a
// word is found from its non-digit mask, so a number costs a few word
// operations instead of one branch per digit.

// Eight bytes from p as a little-endian word, the first byte lowest. Bytes
// past the record end read as NUL; nothing outside the record is read.
std::uint64_t peek8(const char* p, const char* begin, const char* end)
{
    const std::ptrdiff_t left = end - p;
    std::uint64_t v = 0;
    if (left >= 8) {
        std::memcpy(&v, p, sizeof v);
    } else if (left > 0) {
        if (end - begin >= 8) {
            std::memcpy(&v, end - 8, sizeof v); // the last eight bytes of the record
            v >>= 8 * (8 - left);
        } else {
            std::memcpy(&v, p, static_cast<std::size_t>(left));
        }
    }
    return v;
}

// The high bit of every byte that is not a digit. A byte below '0' borrows,
// one above '9' carries into its high bit; the borrows and carries move only
// towards later bytes, so the lowest marked byte is the first non-digit.
std::uint64_t non_digits(std::uint64_t v)
{
    return ((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
}

// The value of eight digit bytes, first byte most significant (NUL bytes
// count as zeros): pairs, then quadruples, then the whole, each one multiply.
std::uint64_t eight_digit_value(std::uint64_t v)
{
    v = ((v & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

constexpr std::uint64_t powers_of_ten_u64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Appends the digits at p to w and counts them in n. w is only meaningful
// while n <= 19.
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* begin, const char* end,
                                                     std::uint64_t& w, int& n)
{
    for (;;) {
        const std::uint64_t v = peek8(p, begin, end);
        const std::uint64_t mask = non_digits(v);
        const int k = mask == 0 ? 8 : std::countr_zero(mask) >> 3;
        if (k == 0) return p;
        // Move the k digits to the top bytes; the bytes below become NUL.
        w = w * powers_of_ten_u64[k] + eight_digit_value(v << (8 * (8 - k)));
        n += k;
        p += k;
        if (k < 8) return p;
    }
}

// A plain decimal number at p ([sign] digits [. digits] [e|E [sign] digits],
// digits on at least one side of the period), converted to double in the
// same pass: one exact IEEE operation when it fits exact_decimal (at most 19
// digits, leading zeros included), from_chars otherwise. Returns one past
// the number, or nullptr when the text is not of that shape or does not
// convert without error.
const char* plain_number(const char* p, const char* begin, const char* const end, double& out)
{
    constexpr int max_digits = 19;
    const char* start = p;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t w = 0;
    int digits = 0;
    if (end - p >= 2 && p[0] >= '0' && p[0] <= '9' && p[1] == '.') {
        // One digit before the period, as in most sample values.
        w = static_cast<std::uint64_t>(p[0] - '0');
        digits = 1;
        ++p;
    } else {
        p = take_digits(p, begin, end, w, digits);
    }
    std::int64_t q = 0; // decimal exponent of w
    if (p != end && *p == '.') {
        const int before = digits;
        p = take_digits(p + 1, begin, end, w, digits);
        q = before - digits;
    }
    if (digits == 0) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p != end && (*p == '-' || *p == '+')) {
            exponent_negative = *p == '-';
            ++p;
        }
        const char* exponent = p;
        std::int64_t e = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) {
            if (e < 1'000'000) e = e * 10 + (*p - '0'); // beyond this only from_chars decides
        }
        if (p == exponent) return nullptr;
        q += exponent_negative ? -e : e;
    }
    if (digits <= max_digits && exact_decimal(w, q, negative, out)) return p;
    if (*start == '+') ++start;
    const std::from_chars_result r = std::from_chars(start, p, out, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != p) return nullptr;
    return p;
}

// A statement of real items whose values all stand in its first record as
// plain decimal numbers, separated by blanks or TABs with at most one comma,
// each converted without error. Assigns nothing and returns false for
// anything else.
bool read_reals_fast(std::string_view record, std::span<const list_item> items)
{
    if (items.size() > fast_route_items) return false;
    std::array<double, fast_route_items> values{};
    std::array<float, fast_route_items> singles{};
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

} // namespace

void list_read(unit& u, std::span<const list_item> items) { list_read(u, items, {}); }

void list_read(unit& u, std::span<const list_item> items, std::span<bool> assigned)
{
    std::fill(assigned.begin(), assigned.end(), false);
    // A statement always begins with a record of its own.
    const std::string_view record = read_record(u, read_mode::list_directed);
    if (fast_route_enabled && read_reals_fast(record, items)) {
        std::fill(assigned.begin(), assigned.end(), true);
        return;
    }
    statement s(u);
    s.run(record, items, assigned);
}

void set_list_read_fast_route(bool enabled) { fast_route_enabled = enabled; }

} // namespace recordio
