// A batch of list-directed read statements: `count` statements of the same
// items, one after the other on one unit, whose values go to a sink.
//
// The invariant: the sink receives the same values, and the run sees the
// same reports at the same record, as from `count` ordinary statements
// (list_read.h) made one at a time, each beginning where the one before left
// the unit, with the items' variables kept from statement to statement (so a
// null value repeats the previous statement's value). Afterwards the items'
// variables hold what the last statement left, and the unit is where it left
// it.
//
// With a pool the statements are made a window of records at a time
// (record_window.h): the records of the window are indexed, each record is
// converted on the pool through the short route (short_route.h) into a slot
// of its own (the values its statement leaves, or "not taken"), and then the
// slots are committed in file order on the calling thread. A run of records
// taken is a run of statements, one record each; at a record not taken one
// ordinary statement runs there, with the variables as the statements before
// left them, and reports as it always does; the commit goes on at the record
// where that statement left the unit. Nothing is parsed twice and no value is
// moved: the sink receives every statement's values once, from its slot.
#pragma once

#include "recordio/list/list_item.h"
#include "recordio/list/list_read.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform {
class worker_pool;
}

namespace recordio {

struct unit;

// How a batch reads; the defaults are the program's.
struct batch_read_options {
    // The largest window of records, in bytes; 0: the stream's default.
    // Tests make it small so that window edges fall on every kind of line.
    std::size_t window_bytes = 0;
    // How every statement of the batch reads, the ordinary ones included.
    list_read_options statement;
};

// Where the values of one statement lie in a row of bytes: each item's
// offset (4 bytes for an integer or single-precision item, 8 for a double),
// one after the other.
struct batch_row_layout {
    static constexpr std::size_t most_items = 4;
    std::array<std::uint8_t, most_items> offset{};
    std::array<std::uint8_t, most_items> width{};
    std::size_t items = 0;
    std::size_t bytes = 0;

    static batch_row_layout of(std::span<const list_item> items) {
        batch_row_layout l;
        l.items = std::min(items.size(), most_items);
        for (std::size_t i = 0; i < l.items; ++i) {
            l.offset[i] = static_cast<std::uint8_t>(l.bytes);
            l.width[i] = items[i].kind == item_kind::real64 ? 8 : 4;
            l.bytes += l.width[i];
        }
        return l;
    }
};

// The values that consecutive statements of a batch left in their items:
// row s is a statement, column i its item i (of the kind the batch's item i
// has). A view; valid during the sink's call only.
class batch_values {
public:
    batch_values(const unsigned char* bytes, const batch_row_layout& layout, std::size_t rows)
        : bytes_(bytes), layout_(layout), rows_(rows) {}

    std::size_t size() const { return rows_; }

    float real32(std::size_t row, std::size_t item) const { return load<float>(row, item); }
    double real64(std::size_t row, std::size_t item) const { return load<double>(row, item); }
    std::int32_t integer32(std::size_t row, std::size_t item) const { return load<std::int32_t>(row, item); }

private:
    template <class T>
    T load(std::size_t row, std::size_t item) const {
        T v;
        std::memcpy(&v, bytes_ + row * layout_.bytes + layout_.offset[item], sizeof v);
        return v;
    }

    const unsigned char* bytes_;
    const batch_row_layout& layout_;
    std::size_t rows_;
};

// Where the values of a batch go.
class batch_sink {
public:
    // Statements [first, first + values.size()) of the batch left `values`.
    // Called once for every statement that completed, possibly on the pool's
    // threads, at once for different statements, in any order; every call
    // has returned when batch_read returns.
    virtual void take(std::int64_t first, const batch_values& values) noexcept = 0;

protected:
    batch_sink() = default;
    ~batch_sink() = default;
    batch_sink(const batch_sink&) = default;
    batch_sink& operator=(const batch_sink&) = default;
};

// Makes `count` statements of `items` on `u`, as above. The items are
// numeric (integer, single or double precision), at most short_route_items
// of them. Without a pool, or with the short route switched off, the
// statements are made one at a time. Failures are the statements' reports,
// made as they always are; they do not return.
void batch_read(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink,
                platform::worker_pool* pool, const batch_read_options& options = {});

} // namespace recordio
