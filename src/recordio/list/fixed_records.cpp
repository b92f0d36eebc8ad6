// The layout is the statement's own records, built once by the list-directed
// write itself (list_records_text) with every real item at zero, and the
// places where that write put each real item. A real text is always exactly
// its field's width, so any other values give the same bytes around them.
#include "recordio/list/fixed_records.h"

#include "recordio/list/list_write.h"
#include "recordio/units/record_length.h"

#include <algorithm>
#include <cstdlib>

namespace recordio {

namespace {

bool is_real(const output_item& item) { return item.kind == item_kind::real32 || item.kind == item_kind::real64; }

} // namespace

bool fixed_records::fits(std::span<const output_item> items) {
    return items.size() <= max_items && list_records_text_bound(items) <= max_bytes &&
           static_cast<std::size_t>(std::count_if(items.begin(), items.end(), is_real)) <= max_reals;
}

fixed_records::fixed_records(std::span<const output_item> items) : fixed_records(items, list_line_limit()) {}

fixed_records::fixed_records(std::span<const output_item> items, std::int32_t limit) {
    // A statement too large for the layout's room is a mistake of the
    // program, never of the data: stop rather than write past the room.
    if (!fits(items)) std::abort();
    output_item zeros[max_items];
    std::size_t item_at[max_items];
    const std::size_t n = std::min(items.size(), max_items);
    for (std::size_t i = 0; i < n; ++i) {
        zeros[i] = items[i];
        zeros[i].real32 = 0.0F;
        zeros[i].real64 = 0.0;
    }
    bytes_ = static_cast<std::uint16_t>(list_records_text({zeros, n}, limit, model_.data(), item_at));
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_real(zeros[i])) continue;
        real_at_[reals_] = static_cast<std::uint16_t>(item_at[i]);
        real_kind_[reals_] = zeros[i].kind;
        ++reals_;
    }
}

} // namespace recordio
