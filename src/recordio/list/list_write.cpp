// How a list-directed write statement builds its records.
//
// The records are built in one buffer sized for the whole statement (every
// item and every blank the rules can add), so no record can outgrow it,
// whatever the line limit; for the five items of a result line it is a stack
// array, and nothing is allocated.
#include "recordio/list/list_write.h"

#include "recordio/text/real_item_text.h"

#include <cstring>
#include <memory>
#include <string_view>

namespace recordio {

namespace {

// Characters of a statement's output, at most: each item, up to two blanks
// per text (one ending the record before it, one before it in a new record),
// and the blank of an empty record.
std::size_t statement_bound(std::span<const output_item> items) {
    std::size_t n = 1;
    for (const output_item& item : items) {
        switch (item.kind) {
        case item_kind::real32: n += single_width; break;
        case item_kind::real64: n += double_width; break;
        case item_kind::text: n += item.text.size() + 2; break;
        case item_kind::integer32: break; // not an output kind; ignored
        }
    }
    return n;
}

// Places the items into records in `buf` (statement_bound characters) and
// hands each finished record to `emit`; `placed(i, at)` learns that item i
// went to buf + at of the record being built.
template <class Emit, class Placed>
void place_items(std::span<const output_item> items, std::int64_t limit, char* buf, Emit&& emit, Placed&& placed) {
    enum class previous { none, number, text };
    std::size_t length = 0;
    previous last = previous::none;
    bool record_start = true;
    const auto room = [&] { return limit - static_cast<std::int64_t>(length); };
    const auto finish_record = [&] {
        emit(std::string_view(buf, length));
        length = 0;
        last = previous::none;
        record_start = true;
    };

    for (std::size_t i = 0; i < items.size(); ++i) {
        const output_item& item = items[i];
        if (item.kind == item_kind::real32 || item.kind == item_kind::real64) {
            const std::int64_t w = item.kind == item_kind::real32 ? single_width : double_width;
            // An empty record keeps the item even when it is wider than the
            // limit: a new record would be no wider.
            if (w > room() && length != 0) finish_record();
            placed(i, length);
            if (item.kind == item_kind::real32) {
                real_item_text(item.real32, buf + length);
            } else {
                real_item_text(item.real64, buf + length);
            }
            length += static_cast<std::size_t>(w);
            last = previous::number;
            record_start = false;
        } else if (item.kind == item_kind::text) {
            const auto n = static_cast<std::int64_t>(item.text.size());
            const std::int64_t r = room();
            if ((record_start && r >= n && r > 1) || (!record_start && last == previous::number && r > 0)) {
                buf[length++] = ' ';
            }
            // The fit test counts the room before that blank, so a text that
            // exactly fills the room overshoots the limit by the blank.
            if (n > r && length != 0) {
                finish_record();
                if (room() > n && room() > 1) buf[length++] = ' ';
            }
            placed(i, length);
            std::memcpy(buf + length, item.text.data(), item.text.size());
            length += item.text.size();
            last = previous::text;
            record_start = false;
        }
    }
    if (length == 0) buf[length++] = ' ';
    emit(std::string_view(buf, length));
}

struct nothing_placed {
    void operator()(std::size_t, std::size_t) const {}
};

// Runs place_items with a stack buffer when the statement is small enough.
template <class Emit, class Placed = nothing_placed>
void build_records(std::span<const output_item> items, std::int64_t limit, Emit&& emit, Placed placed = {}) {
    constexpr std::size_t stack_size = 256;
    const std::size_t bound = statement_bound(items);
    if (bound <= stack_size) {
        char buf[stack_size];
        place_items(items, limit, buf, emit, placed);
    } else {
        const auto buf = std::make_unique_for_overwrite<char[]>(bound);
        place_items(items, limit, buf.get(), emit, placed);
    }
}

} // namespace

std::size_t list_records_text(std::span<const output_item> items, std::int32_t limit, char* out, std::size_t* item_at) {
    char* at = out;
    build_records(
        items, limit,
        [&at](std::string_view record) {
            std::memcpy(at, record.data(), record.size());
            at += record.size();
            *at++ = '\r';
            *at++ = '\n';
        },
        [&at, out, item_at](std::size_t i, std::size_t in_record) {
            if (item_at != nullptr) item_at[i] = static_cast<std::size_t>(at - out) + in_record;
        });
    return static_cast<std::size_t>(at - out);
}

// Every item begins at most one record, and a statement that places nothing
// writes one: each record adds its CR LF to the characters.
std::size_t list_records_text_bound(std::span<const output_item> items) {
    return statement_bound(items) + 2 * (items.size() + 1);
}

} // namespace recordio
