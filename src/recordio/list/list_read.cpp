// One list-directed read statement. The statement walks the records of the
// unit once, left to right: white space and record ends are passed over,
// commas are told apart as separators or null values by the nearest
// character before them that is not white space, and each value is cut out
// by the scanner and converted where it stands in the record buffer. Only
// delimited character values are copied (doubled delimiters and record ends
// make their text differ from the record bytes).
//
// Sample lines of the shape "x,value" or "x value" (plain decimal numbers
// for real items) take the short route (short_route.h) that converts them
// directly; any line it does not fully recognise goes through the general
// rules from the start, so both routes give the same items and the same
// errors.
#include "recordio/list/list_read.h"

#include "recordio/list/short_route.h"
#include "recordio/list/value_scanner.h"
#include "recordio/report/error_report.h"
#include "recordio/text/number_input.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_input.h"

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
    void run(std::string_view first_record, std::span<const list_item> items, std::span<bool> assigned) {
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

    void load(std::string_view record) {
        pos_ = record.data();
        end_ = pos_ + record.size();
    }

    // Within a delimited value or a parenthesised pair a record end is part
    // of the value: any failure to get the next record is a syntax error.
    void continue_value() {
        std::string_view record;
        if (try_read_record(u_, read_mode::list_directed, record) != read_status::ok) {
            fail(error_number::list_syntax);
        }
        load(record);
    }

    void skip_white_in_value() {
        for (;;) {
            while (pos_ != end_ && is_list_white(*pos_)) ++pos_;
            if (pos_ != end_) return;
            continue_value();
        }
    }

    // Steps to the next value for an item of `kind`.
    value find(item_kind kind) {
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
    value repeat(item_kind kind, std::string_view count_text) {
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

    value undelimited(const char* e) {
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
    value delimited() {
        const char delimiter = *pos_++;
        std::size_t n = 0;
        for (;;) {
            while (pos_ != end_) {
                const char* stop =
                    static_cast<const char*>(std::memchr(pos_, delimiter, static_cast<std::size_t>(end_ - pos_)));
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
    value pair(item_kind kind) {
        // An integer item takes no parenthesised value.
        if (kind == item_kind::integer32) fail(error_number::list_syntax);
        ++pos_;
        skip_white_in_value();
        if (*pos_ == '(' || *pos_ == ',') fail(error_number::list_syntax);
        const numeric_scan scan = scan_numeric(pos_, end_);
        if (!scan.valid || scan.repeat) fail(error_number::list_syntax);
        value v{
            value_kind::pair, {}, decimal_to_double(std::string_view(pos_, static_cast<std::size_t>(scan.end - pos_)))};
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

    void assign(const list_item& item, const value& v) {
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

    void store_real(const list_item& item, const double_result& r) {
        if (item.kind == item_kind::real64) {
            if (r.status != conversion_status::ok) fail(error_number::input_conversion);
            *static_cast<double*>(item.target) = r.value;
            return;
        }
        float f = 0.0F;
        if (single_from_double(r, f) != conversion_status::ok) fail(error_number::input_conversion);
        *static_cast<float*>(item.target) = f;
    }

    void assign_text(const list_item& item, const value& v) {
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

} // namespace

void list_read(unit& u, std::span<const list_item> items, const list_read_options& options) {
    list_read(u, items, {}, options);
}

void list_read(unit& u, std::span<const list_item> items, std::span<bool> assigned, const list_read_options& options) {
    std::fill(assigned.begin(), assigned.end(), false);
    // A statement always begins with a record of its own.
    const std::string_view record = read_record(u, read_mode::list_directed);
    if (options.short_route && read_plain_reals(record, items)) {
        std::fill(assigned.begin(), assigned.end(), true);
        return;
    }
    statement s(u);
    s.run(record, items, assigned);
}

} // namespace recordio
