#include "transform/run/result_line.h"

#include "recordio/list/list_item.h"

#include <string_view>

namespace transform {

namespace {

// The five items of the statement; the values are the line's and do not
// change the layout.
struct line_statement {
    recordio::output_item items[5];
};

line_statement statement_items() {
    constexpr std::string_view comma = ",";
    using recordio::output_item;
    return {{output_item::of(0.0F), output_item::of(comma), output_item::of(0.0), output_item::of(comma),
             output_item::of(0.0)}};
}

} // namespace

recordio::fixed_records result_line_records() { return recordio::fixed_records(statement_items().items); }

recordio::fixed_records result_line_records(std::int32_t limit) {
    return recordio::fixed_records(statement_items().items, limit);
}

} // namespace transform
