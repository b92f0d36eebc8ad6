// The short route of a list-directed read: a statement of real items whose
// values all stand in its first record as plain decimal numbers, separated by
// blanks or TABs with at most one comma, each converted without error. Such a
// record (the common "x,value" or "x value" sample line) is taken in one pass;
// for it, the result is exactly that of the general rules.
#pragma once

#include "recordio/list/list_item.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace recordio {

// The most items a statement may have to take the short route.
inline constexpr std::size_t short_route_items = 4;

// Assigns the items from `record` and returns true when the record is such a
// statement; assigns nothing and returns false for anything else (the
// general rules then decide). A pure function of the record and the item
// kinds: it touches no unit.
bool read_plain_reals(std::string_view record, std::span<const list_item> items);

} // namespace recordio
