// List-directed output: one write statement places its items into records of
// at most list_line_limit() characters, by the fit rules of the item kinds.
//
// A real item takes its 15 or 24 characters of real_item_text; a text item its
// n characters as they are, preceded by one blank when it is the first item of
// the statement (and fits) or follows a number. An item that does not fit in
// the room left begins a new record; nothing is trimmed, and a statement that
// places nothing writes one blank. An item that cannot fit even in an empty
// record (a line limit below the item's width) is placed whole in a record of
// its own, longer than the limit; no item is ever split.
#pragma once

#include "recordio/list/list_item.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace recordio {

// The records that one statement with these items builds when the line limit
// is `limit`, as text in memory, each followed by CR LF, for writers that
// gather whole records themselves: writes them to `out`, which has room
// for list_records_text_bound(items) bytes, and returns how many it wrote.
// When `item_at` is given (one entry per item), item_at[i] receives the
// offset in `out` of item i's characters (for an integer item, which places
// nothing, it is left alone). Allocates nothing for a statement of a few
// items.
std::size_t list_records_text(std::span<const output_item> items, std::int32_t limit, char* out,
                              std::size_t* item_at = nullptr);
std::size_t list_records_text_bound(std::span<const output_item> items);

} // namespace recordio
