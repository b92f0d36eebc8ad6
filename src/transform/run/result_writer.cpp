#include "transform/run/result_writer.h"

#include "platform/worker_pool.h"
#include "recordio/units/record_length.h"
#include "recordio/units/records.h"
#include "transform/run/result_line.h"

#include <algorithm>
#include <string_view>

#include <sys/mman.h>

namespace transform {

namespace {

constexpr std::string_view forward_header = "Freq,Amp,Phase,FOURIER,TRANSFORM";
constexpr std::string_view inverse_header = "Time,Real,Imag,INVERSE,TRANSFORM";
static_assert(forward_header.size() == 32 && inverse_header.size() == 32);

void write_lines_one_by_one(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                            const complex_point* buffer) {
    for (std::int32_t k = 0; k < fft_length; ++k) {
        const point_values v = result_values(k, direction, s, buffer[k]);
        write_result_line(u, v.axis, v.first, v.second);
    }
}

// The two block buffers of the phase, in one anonymous mapping that is given
// back when the phase ends (also when a test's intercepted report unwinds
// it). Their pages are touched first by the tasks that format into them.
class block_buffers {
public:
    explicit block_buffers(std::size_t bytes_each) : bytes_(2 * bytes_each) {
        void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) base_ = static_cast<char*>(memory);
    }
    ~block_buffers() {
        if (base_ != nullptr) ::munmap(base_, bytes_);
    }
    block_buffers(const block_buffers&) = delete;
    block_buffers& operator=(const block_buffers&) = delete;

    bool obtained() const { return base_ != nullptr; }
    // Block b goes to buffer b % 2: the one not being written.
    char* of_block(std::int32_t b) const { return base_ + (b % 2 != 0 ? bytes_ / 2 : 0); }

private:
    std::size_t bytes_;
    char* base_ = nullptr;
};

// How the lines of a run are cut: blocks of whole tasks, at least four
// blocks where the run is long enough (so that writing one overlaps the
// formatting of the next from early on), none above result_block_bytes.
struct block_plan {
    std::int32_t lines;       // every line of the run
    std::size_t line_bytes;   // the bytes of one line's records
    std::int32_t block_lines; // lines of every block but the last

    std::int32_t blocks() const { return (lines + block_lines - 1) / block_lines; }
    std::int32_t first_line(std::int32_t b) const { return b * block_lines; }
    std::int32_t lines_of(std::int32_t b) const { return std::min(block_lines, lines - first_line(b)); }
    std::size_t bytes_of(std::int32_t b) const { return static_cast<std::size_t>(lines_of(b)) * line_bytes; }
    std::size_t tasks_of(std::int32_t b) const {
        return static_cast<std::size_t>((lines_of(b) + result_task_lines - 1) / result_task_lines);
    }
};

block_plan plan_blocks(std::int32_t lines, std::size_t line_bytes) {
    const auto most = static_cast<std::int32_t>(result_block_bytes / line_bytes / result_task_lines);
    const std::int32_t quarter = (lines / 4 + result_task_lines - 1) / result_task_lines;
    const std::int32_t tasks = std::clamp(quarter, 1, std::max(most, 1));
    return {lines, line_bytes, tasks * result_task_lines};
}

// What a task needs to format lines: each line is a function of its point
// alone, so any range of lines can be formatted by any thread, at its place
// in the block.
struct line_source {
    const complex_point* buffer;
    std::int32_t direction;
    spacing s;
    std::int32_t limit;
};

void format_lines(const line_source& src, std::int32_t first, std::int32_t end, char* out) {
    for (std::int32_t k = first; k < end; ++k) {
        const point_values v = result_values(k, src.direction, src.s, src.buffer[k]);
        out += result_line_records(v.axis, v.first, v.second, src.limit, out);
    }
}

// The shared path: block b is formatted by the tasks of one call while the
// calling thread writes block b - 1 beside them; the last block is written
// after the loop. A block reaches the unit only when every task of it has
// returned, so it is whole records whenever it is written, and one that is
// not yet written is nobody's output.
void write_lines_in_blocks(recordio::unit& u, const line_source& src, const block_plan& plan,
                           const block_buffers& buffers, platform::worker_pool& pool) {
    const std::int32_t blocks = plan.blocks();
    for (std::int32_t b = 0; b < blocks; ++b) {
        char* const out = buffers.of_block(b);
        const std::int32_t first = plan.first_line(b);
        const std::int32_t end = first + plan.lines_of(b);
        const auto format = [&](std::size_t t) {
            const std::int32_t from = first + static_cast<std::int32_t>(t) * result_task_lines;
            format_lines(src, from, std::min(end, from + result_task_lines), out + (from - first) * plan.line_bytes);
        };
        if (b == 0) {
            pool.for_each_task(plan.tasks_of(b), format);
        } else {
            const auto write_previous = [&] {
                recordio::write_record_block(u, {buffers.of_block(b - 1), plan.bytes_of(b - 1)});
            };
            pool.for_each_task_beside_own_work(plan.tasks_of(b), format, write_previous);
        }
    }
    recordio::write_record_block(u, {buffers.of_block(blocks - 1), plan.bytes_of(blocks - 1)});
}

} // namespace

void write_results(recordio::unit& u, std::int32_t fft_length, std::int32_t direction, spacing s,
                   const complex_point* buffer, platform::worker_pool* pool) {
    recordio::write_text_record(u, direction == -1 ? forward_header : inverse_header);
    if (pool == nullptr || pool->size() < 2 || fft_length <= 0) {
        write_lines_one_by_one(u, fft_length, direction, s, buffer);
        return;
    }
    const std::int32_t limit = recordio::list_line_limit();
    const block_plan plan = plan_blocks(fft_length, result_line_bytes(limit));
    const block_buffers buffers(static_cast<std::size_t>(plan.block_lines) * plan.line_bytes);
    if (!buffers.obtained()) {
        // No memory for the blocks: the lines go through the unit one by one,
        // as on one thread.
        write_lines_one_by_one(u, fft_length, direction, s, buffer);
        return;
    }
    write_lines_in_blocks(u, {buffer, direction, s, limit}, plan, buffers, *pool);
}

} // namespace transform
