// A record ends at a CR LF that list_records_text put after it; a CR LF
// inside a text item is that item's, so the records are cut only outside
// the items' characters.
#include "support/list_statement.h"

#include "recordio/list/list_write.h"
#include "recordio/text/real_item_text.h"
#include "recordio/units/record_length.h"
#include "recordio/units/record_output.h"

#include <cstddef>
#include <vector>

namespace test_support {

std::vector<std::string> list_records(std::span<const recordio::output_item> items, std::int32_t limit) {
    std::string text(recordio::list_records_text_bound(items), '\0');
    std::vector<std::size_t> item_at(items.size(), 0);
    text.resize(recordio::list_records_text(items, limit, text.data(), item_at.data()));

    // Which characters belong to an item (a real's field or a text).
    std::vector<bool> in_item(text.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t width = 0;
        switch (items[i].kind) {
        case recordio::item_kind::real32: width = recordio::single_width; break;
        case recordio::item_kind::real64: width = recordio::double_width; break;
        case recordio::item_kind::text: width = items[i].text.size(); break;
        case recordio::item_kind::integer32: break;
        }
        for (std::size_t k = 0; k < width; ++k) in_item[item_at[i] + k] = true;
    }

    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t k = 0; k + 1 < text.size(); ++k) {
        if (text[k] == '\r' && text[k + 1] == '\n' && !in_item[k]) {
            records.push_back(text.substr(start, k - start));
            start = k + 2;
            ++k;
        }
    }
    return records;
}

void list_write(recordio::unit& u, std::span<const recordio::output_item> items) {
    for (const std::string& record : list_records(items, recordio::list_line_limit()))
        recordio::write_record(u, record);
}

} // namespace test_support
