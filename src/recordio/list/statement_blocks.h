// Many statements of one fixed layout (fixed_records.h) written in blocks:
// the one way a writer of many such statements (the result lines of a run)
// puts them on a unit.
//
// Every statement takes the same bytes, so statement i's records lie at a
// known place in the output, and any range of statements can be made by any
// thread, at its place in a block. The statements are cut into blocks; the
// records of a block are made into memory of the block write's own (by the
// threads of the pool when there is one, in tasks of statements_per_task
// statements; by the calling thread otherwise) and then handed to the unit
// whole (write_record_block, in pieces for a unit that may block). Each
// buffer is laid out once with the bytes every statement shares, so a
// statement costs the texts of its numbers alone. With a
// pool and two buffers, the pool makes block b while the calling thread
// writes block b - 1. A block reaches the unit only when all its statements
// are made, so the output is whole records whenever the run ends, and a
// block not yet handed over is nobody's output.
//
// Memory is decided once, before the first block: two buffers of the
// planned block size (with a pool), else one, else one of half the size and
// so on down to least_mapped_block, else a small block on the stack. The
// writing then goes on at the speed of the buffers it got; nothing is asked
// for again.
#pragma once

#include "recordio/list/fixed_records.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {
class worker_pool;
}

namespace recordio {

struct unit;

// Statements made by one task of the pool.
inline constexpr std::int64_t statements_per_task = 1024;
// The most bytes of records one block holds (writes of 3 MiB and more into
// the page cache ran two to three times slower than 2 MiB).
inline constexpr std::size_t most_block_bytes = std::size_t{2} << 20;
// The block of a writer alone: made and written while it stays in the
// processor's cache, the size of the unit's own flushes.
inline constexpr std::size_t block_bytes_alone = 256 * 1024;
// The least block asked of the system before the stack block is taken.
inline constexpr std::size_t least_mapped_block = 16 * 1024;

// Makes the records of statements [first, end) at out, layout.bytes()
// each, in order: out already holds the bytes every statement shares (the
// block write lays out each buffer once, fixed_records::lay_out), so only
// the numbers are written (fixed_records::write_numbers).
using statement_fill = void (*)(void* context, std::int64_t first, std::int64_t end, char* out);

// Writes `count` statements of `layout` after the unit's output so far.
// Every block but the last holds the same number of statements (whole
// tasks with a pool, at most most_block_bytes; block_bytes_alone without
// one), except that with a pool the first is one task and each next twice
// the one before until that size is reached; the first block also carries
// the records the unit still holds (the header of a result file). Errors as write_record_block (error 47 or 38, neither returns; a
// refusal is reported on the calling thread, from inside the pool's call).
void write_statement_blocks(unit& u, const fixed_records& layout, std::int64_t count, statement_fill fill,
                            void* context, platform::worker_pool* pool);

// The same with `fill(first, end, out)`, for statements of `layout`.
template <class F>
void write_statement_blocks(unit& u, const fixed_records& layout, std::int64_t count, F&& fill,
                            platform::worker_pool* pool) {
    using fill_type = std::remove_reference_t<F>;
    write_statement_blocks(
        u, layout, count,
        [](void* context, std::int64_t first, std::int64_t end, char* out) {
            (*static_cast<fill_type*>(context))(first, end, out);
        },
        const_cast<void*>(static_cast<const void*>(&fill)), pool);
}

} // namespace recordio
