#include "transform/run/result_line.h"

#include "recordio/list/list_item.h"
#include "recordio/list/list_write.h"
#include "recordio/text/item_text.h"
#include "recordio/units/record_length.h"
#include "recordio/units/record_output.h"

#include <cstdint>
#include <string_view>

namespace transform {

namespace {

constexpr std::size_t first_at = recordio::single_width + 2;
constexpr std::size_t second_at = first_at + recordio::double_width + 2;

// The five items of the statement that writes a result line.
struct line_statement {
    recordio::output_item items[5];
};

line_statement statement_items(float axis, double first, double second) {
    constexpr std::string_view comma = ",";
    using recordio::output_item;
    return {{output_item::of(axis), output_item::of(comma), output_item::of(first), output_item::of(comma),
             output_item::of(second)}};
}

} // namespace

// The three texts in one function, so that the processor overlaps the work of
// one with the next.
void result_line_text(float axis, double first, double second, char* out) {
    using recordio::real_text::double_kind;
    using recordio::real_text::item_text;
    using recordio::real_text::single_kind;
    item_text<single_kind>(axis, out);
    out[first_at - 2] = ' ';
    out[first_at - 1] = ',';
    item_text<double_kind>(first, out + first_at);
    out[second_at - 2] = ' ';
    out[second_at - 1] = ',';
    item_text<double_kind>(second, out + second_at);
}

void write_result_line(recordio::unit& u, float axis, double first, double second) {
    // What the list-directed rules make of the five items whenever the limit
    // leaves room for all of them in one record.
    if (recordio::list_line_limit() >= static_cast<std::int32_t>(result_line_width)) [[likely]] {
        if (char* at = recordio::begin_record(u, result_line_width)) [[likely]] {
            result_line_text(axis, first, second, at);
            recordio::end_record(u, at + result_line_width);
            return;
        }
    }
    recordio::list_write(u, statement_items(axis, first, second).items);
}

std::size_t result_line_records(float axis, double first, double second, std::int32_t limit, char* out) {
    if (limit >= static_cast<std::int32_t>(result_line_width)) [[likely]] {
        result_line_text(axis, first, second, out);
        out[result_line_width] = '\r';
        out[result_line_width + 1] = '\n';
        return result_line_width + 2;
    }
    return recordio::list_records_text(statement_items(axis, first, second).items, limit, out);
}

std::size_t result_line_bytes(std::int32_t limit) {
    char line[result_line_records_bound];
    return result_line_records(0.0F, 0.0, 0.0, limit, line);
}

} // namespace transform
