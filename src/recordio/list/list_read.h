// List-directed input: one read statement fills its items, in order, from
// free-form values in the records of a unit.
#pragma once

#include "recordio/list/list_item.h"

#include <span>

namespace recordio {

struct unit;

// How a statement reads; the defaults are the program's.
struct list_read_options {
    // Statements of real items whose first record holds plain decimal
    // numbers take a shorter route (short_route.h) with the same results.
    // Without it every statement goes through the general rules, so that
    // tests can compare the two.
    bool short_route = true;
};

// One statement. Each item receives a value or is left unchanged (null value,
// slash). A failure reports (24, 39, 59, 64, 98) and does not return; items
// before the failing one keep what they received.
void list_read(unit& u, std::span<const list_item> items, const list_read_options& options = {});

// The same statement, also telling which items received a value: assigned[i]
// is set to whether items[i] did (false for a null value and for every item
// after a slash). `assigned` has one element per item.
void list_read(unit& u, std::span<const list_item> items, std::span<bool> assigned,
               const list_read_options& options = {});

} // namespace recordio
