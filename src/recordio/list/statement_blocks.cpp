// The block plan, the memory of the blocks and the order of making and
// writing them.
#include "recordio/list/statement_blocks.h"

#include "platform/anonymous_mapping.h"
#include "platform/worker_pool.h"
#include "recordio/units/record_output.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <type_traits>

namespace recordio {

namespace {

constexpr std::size_t page_bytes = 4096;
// The block of last resort, on the calling thread's stack.
constexpr std::size_t stack_block_bytes = 4096;

// Where the blocks end: every block but the last holds `per_block`
// statements, the first also the records the unit held before it (the
// header of a result file), which go out in the same write. Cut by a count
// of statements, not at multiples of the block size in the output: blocks
// whose writes ended just past each 2 MiB of a disk file made the page
// cache take them about a third slower (see bench/README.md).
struct block_cut {
    std::int64_t base;      // the unit's output position before the first statement
    std::int64_t bytes;     // of one statement
    std::int64_t per_block; // statements
    std::int64_t count;     // statements

    std::int64_t end_of(std::int64_t first) const { return std::min(first + per_block, count); }
    std::int64_t at(std::int64_t first) const { return base + first * bytes; }
    std::size_t block_bytes() const { return static_cast<std::size_t>(per_block * bytes); }
};

struct block_source {
    const fixed_records* layout;
    statement_fill fill;
    void* context;
    std::int64_t bytes;
};

// A buffer that blocks are made into, each from the buffer's start, and how
// many statements from its start already hold the bytes every statement
// shares (fixed_records::lay_out). Whoever first makes a statement at a
// place lays it out there, so a buffer is laid out once, as far as its
// blocks reach, by the threads that make them (its pages first touched in
// parallel), and later statements at the same place cost their numbers
// alone.
struct block_buffer {
    char* data;
    std::int64_t laid_out = 0;
};

std::size_t tasks_of(std::int64_t first, std::int64_t end) {
    return static_cast<std::size_t>((end - first + statements_per_task - 1) / statements_per_task);
}

// Statements [from, to) of the block that starts with statement `first`,
// into buffer `b`, after laying out the part of them beyond b.laid_out.
void make_statements(const block_source& src, const block_buffer& b, std::int64_t first, std::int64_t from,
                     std::int64_t to) {
    const std::int64_t begin = from - first;
    const std::int64_t end = to - first;
    if (end > b.laid_out) {
        const std::int64_t at = std::max(begin, b.laid_out);
        src.layout->lay_out(b.data + at * src.bytes, static_cast<std::size_t>(end - at));
    }
    src.fill(src.context, from, to, b.data + begin * src.bytes);
}

// Makes the block of statements [first, end) into b: in tasks of
// statements_per_task on the pool's threads (beside `own`, the calling
// thread's work, when given), or on the calling thread.
template <class Own = std::nullptr_t>
void make_block(const block_source& src, block_buffer& b, std::int64_t first, std::int64_t end,
                platform::worker_pool* pool, Own own = nullptr) {
    const auto task = [&](std::size_t t) {
        const std::int64_t from = first + static_cast<std::int64_t>(t) * statements_per_task;
        make_statements(src, b, first, from, std::min(end, from + statements_per_task));
    };
    if (pool == nullptr) {
        make_statements(src, b, first, first, end);
    } else if constexpr (std::is_same_v<Own, std::nullptr_t>) {
        pool->for_each_task(tasks_of(first, end), task);
    } else {
        pool->for_each_task_beside_own_work(tasks_of(first, end), task, own);
    }
    b.laid_out = std::max(b.laid_out, end - first);
}

void write_block(unit& u, const block_cut& cut, std::int64_t first, std::int64_t end, const char* records) {
    write_record_block(u, cut.at(first), {records, static_cast<std::size_t>((end - first) * cut.bytes)});
}

// One buffer: each block is made (by the pool's threads, or by the calling
// thread), then written.
void blocks_one_after_another(unit& u, const block_cut& cut, const block_source& src, char* buffer,
                              platform::worker_pool* pool) {
    block_buffer b{buffer};
    for (std::int64_t first = 0; first < cut.count;) {
        const std::int64_t end = cut.end_of(first);
        make_block(src, b, first, end, pool);
        write_block(u, cut, first, end, buffer);
        first = end;
    }
}

// Two buffers and a pool: the pool makes block b into one buffer while the
// calling thread writes block b - 1 from the other; the last block is
// written after the loop. The first block is one task and each next one
// twice the one before, up to the planned size, so that the writing starts
// at once (and with it the cut-off of an old, longer file) instead of after
// a whole block.
void blocks_beside_the_writing(unit& u, const block_cut& cut, const block_source& src, char* const buffers[2],
                               platform::worker_pool& pool) {
    block_buffer both[2] = {{buffers[0]}, {buffers[1]}};
    std::int64_t previous_first = 0;
    std::int64_t previous_end = 0;
    std::int64_t size = std::min(statements_per_task, cut.per_block);
    int b = 0;
    for (std::int64_t first = 0; first < cut.count; ++b) {
        const std::int64_t end = std::min(first + size, cut.count);
        if (b == 0) {
            make_block(src, both[0], first, end, &pool);
        } else {
            make_block(src, both[b % 2], first, end, &pool,
                       [&] { write_block(u, cut, previous_first, previous_end, buffers[(b - 1) % 2]); });
        }
        previous_first = first;
        previous_end = end;
        first = end;
        size = std::min(2 * size, cut.per_block);
    }
    write_block(u, cut, previous_first, previous_end, buffers[(b - 1) % 2]);
}

// No block could be had from the system: the least one, on the stack. In a
// function of its own so that the stack holds it only in this case.
[[gnu::noinline]] void blocks_from_the_stack(unit& u, block_cut cut, const block_source& src,
                                             platform::worker_pool* pool) {
    char buffer[stack_block_bytes];
    cut.per_block = static_cast<std::int64_t>(stack_block_bytes) / cut.bytes;
    blocks_one_after_another(u, cut, src, buffer, pool);
}

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_bytes - 1) / page_bytes * page_bytes; }

} // namespace

void write_statement_blocks(unit& u, const fixed_records& layout, std::int64_t count, statement_fill fill,
                            void* context, platform::worker_pool* pool) {
    assert(layout.bytes() > 0 && layout.bytes() <= fixed_records::max_bytes);
    if (count <= 0) return;
    if (pool != nullptr && pool->size() < 2) pool = nullptr;
    const auto bytes = static_cast<std::int64_t>(layout.bytes());
    // With a pool, whole tasks and at least four blocks where the run is
    // long enough, so that writing one overlaps the making of the next from
    // early on; alone, the block of a writer alone.
    std::int64_t per_block = std::max<std::int64_t>(1, static_cast<std::int64_t>(block_bytes_alone) / bytes);
    if (pool != nullptr) {
        const std::int64_t most_tasks =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(most_block_bytes) / bytes / statements_per_task);
        const std::int64_t quarter = (count / 4 + statements_per_task - 1) / statements_per_task;
        per_block = std::clamp<std::int64_t>(quarter, 1, most_tasks) * statements_per_task;
    }
    const block_source src{&layout, fill, context, bytes};
    block_cut cut{output_position(u), bytes, per_block, count};

    // The one decision about memory.
    platform::anonymous_mapping memory;
    if (pool != nullptr && memory.grow_to(2 * whole_pages(cut.block_bytes()))) {
        char* const buffers[2] = {memory.data(), memory.data() + whole_pages(cut.block_bytes())};
        blocks_beside_the_writing(u, cut, src, buffers, *pool);
        return;
    }
    for (; cut.block_bytes() >= least_mapped_block; cut.per_block /= 2) {
        if (memory.grow_to(whole_pages(cut.block_bytes()))) {
            blocks_one_after_another(u, cut, src, memory.data(), pool);
            return;
        }
    }
    blocks_from_the_stack(u, cut, src, pool);
}

} // namespace recordio
