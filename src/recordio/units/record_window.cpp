// Windows of whole records: the unit's transfer check in front of its input
// stream's windows.
#include "recordio/units/record_window.h"

#include "recordio/units/unit.h"

namespace recordio {

// The check comes first: once the unit takes no more transfers, the thread waits there and the
// stream stays untouched.
record_window next_window(unit& u, std::size_t window_bytes) {
    require_transfers_open(u);
    return u.input.next_window(window_bytes);
}

void read_ahead(unit& u) {
    require_transfers_open(u);
    u.input.read_ahead();
}

read_ahead_pieces plan_read_ahead(unit& u) {
    require_transfers_open(u);
    return u.input.plan_read_ahead();
}

// Makes no transfer check itself; plan_read_ahead and finish_read_ahead check before and after the
// pieces.
void read_ahead_piece(const unit& u, read_ahead_pieces& p, std::size_t piece) noexcept {
    u.input.read_ahead_piece(p, piece);
}

// Checks again, since transfers may have closed while the pieces were being read.
void finish_read_ahead(unit& u, const read_ahead_pieces& p) {
    require_transfers_open(u);
    u.input.finish_read_ahead(p);
}

// Rule out window_npos before using the result as an offset.
std::size_t window_position(const unit& u, const record_window& w) { return u.input.window_position(w); }

void take_window_records(unit& u, const record_window& w, std::size_t offset) {
    u.input.take_window_records(w, offset);
}

void release_read_ahead(unit& u) { u.input.release_read_ahead(); }

} // namespace recordio
