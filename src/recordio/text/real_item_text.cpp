/*
 * Wraps the item_text template in one ordinary function per precision.
 */
#include "recordio/text/real_item_text.h"

#include "recordio/text/item_text.h"

namespace recordio {

void real_item_text(float value, char* out) { real_text::item_text<real_text::single_kind>(value, out); }
// A float widened to double beforehand lands here and needs 24 characters.
void real_item_text(double value, char* out) { real_text::item_text<real_text::double_kind>(value, out); }

} // namespace recordio
