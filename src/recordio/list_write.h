// List-directed output: one write statement places its items into records of
// at most list_line_limit() characters, by the fit rules of the item kinds.
#pragma once

#include "recordio/list_item.h"

#include <span>

namespace recordio {

struct unit;

void list_write(unit& u, std::span<const output_item> items);

} // namespace recordio
