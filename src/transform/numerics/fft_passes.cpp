// How the passes are cut into tasks, and the twiddles each task needs.
//
// Stage passes: for a group k of stage h, the 2^s spans p + a*h (a < 2^s) of
// a pass of s stages get the butterflies of stage h, then those of stage 2h,
// and so on. Within a stage no two butterflies share a point, and a
// butterfly of stage 2h only reads points that stage h has finished (the 2^s
// spans of a pass hold every point those butterflies read). Four stages per
// pass keep 2^4 runs of chunk_points points (64 KiB) in the level-2 cache
// while they work on them, so a transform of 2^22 points makes three passes
// for its ten stages beyond the blocks instead of five.
//
// With a pool the tasks are rows of tiles of the permutation (and, beside
// them, the in-cache twiddles), blocks, and runs of groups over a range of
// positions of a stage pass; below parallel_from the calling thread does all.
#include "transform/numerics/fft_passes.h"

#include "platform/worker_pool.h"
#include "transform/numerics/fft_kernels.h"
#include "transform/numerics/fft_permutation.h"
#include "transform/numerics/twiddle.h"

#include <algorithm>
#include <bit>

namespace transform {
namespace {

constexpr std::int32_t block_points = 1 << 12;
static_assert(block_points <= twiddle_table_points); // the table covers the in-cache stages
constexpr std::int32_t chunk_points = 256;
constexpr int max_pass_stages = 4;

// Twiddles of groups k0 .. k0+count-1 of the stage of half-width h.
void stage_twiddles(std::int32_t direction, std::int32_t h, std::int32_t k0, std::int32_t count, twiddle_factor* out) {
    float angles[chunk_points];
    for (std::int32_t done = 0; done < count; done += chunk_points) {
        const std::int32_t m = std::min(chunk_points, count - done);
        for (std::int32_t i = 0; i < m; ++i) angles[i] = twiddle_angle(k0 + done + i, direction, h);
        twiddles(angles, static_cast<std::size_t>(m), out + done);
    }
}

// Group 2k of stage 2h has the angle of group k of stage h whenever the
// wrapping product k * direction lies in [-2^30, 2^30): then (2k) * direction
// is twice it without wrapping, its conversion to single is twice the
// conversion, the product with pi_single is twice the product (scaling by 2
// commutes with rounding), and dividing by 2h undoes the factor exactly.
inline bool doubles_exactly(std::int32_t k, std::int32_t direction) {
    const auto ks = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(direction));
    return ks >= -(1 << 30) && ks < (1 << 30);
}

// The twiddles of the stages h < block at offset h: cache[h + k] is group k
// of stage h. Even groups are copied from the stage below where the angle is
// provably the same; the rest are evaluated.
void fill_block_twiddles(std::int32_t direction, std::int32_t block, twiddle_factor* cache) {
    float angles[chunk_points];
    std::int32_t where[chunk_points];
    std::int32_t pending = 0;
    const auto flush = [&] {
        twiddle_factor w[chunk_points];
        twiddles(angles, static_cast<std::size_t>(pending), w);
        for (std::int32_t i = 0; i < pending; ++i) cache[where[i]] = w[i];
        pending = 0;
    };
    for (std::int32_t h = 1; h < block; h *= 2) {
        for (std::int32_t k = 0; k < h; ++k) {
            if (k % 2 == 0 && h > 1 && doubles_exactly(k / 2, direction)) {
                cache[h + k] = cache[h / 2 + k / 2]; // evaluated in an earlier stage
                continue;
            }
            angles[pending] = twiddle_angle(k, direction, h);
            where[pending] = h + k;
            if (++pending == chunk_points) flush();
        }
        flush(); // the next stage copies from this one
    }
}

enum class pass_kind {
    permutation, // task 0: the twiddles of the in-cache stages; then rows of tiles
    blocks,      // one block of the stages h < block per task
    stages,      // stages h, 2h, ...: one run of groups over a range of positions
};

struct fft_work {
    std::int32_t n = 0;
    complex_point* x = nullptr;
    std::int32_t direction = 0;
    int bits = 0;                                   // log2 n
    std::int32_t block = 0;                         // points of an in-cache block
    const twiddle_factor* block_twiddles = nullptr; // stage h < block at offset h
    twiddle_factor* to_fill = nullptr;              // block_twiddles, when they are worked out here
    std::uint32_t rows_per_task = 0;                // tile rows of a permutation task

    pass_kind pass = pass_kind::permutation;
    std::int32_t h = 0;                  // the first stage of a stage pass
    int stages = 0;                      // stages in the pass
    std::int32_t chunks = 0;             // runs of chunk_points groups in stage h
    std::int64_t positions = 0;          // group starts: n / (h * 2^stages)
    std::int64_t positions_per_task = 0; // of one run of groups
};

template <butterfly_kernels K>
inline __attribute__((always_inline)) void run_task(const fft_work& w, std::size_t task) {
    switch (w.pass) {
    case pass_kind::permutation: {
        if (task == 0) {
            if (w.to_fill != nullptr) fill_block_twiddles(w.direction, w.block, w.to_fill);
        } else if (const std::uint32_t rows = permutation_rows(w.bits); rows == 0) {
            permute_untiled(w.n, w.x);
        } else {
            const std::uint32_t first = static_cast<std::uint32_t>(task - 1) * w.rows_per_task;
            permute_tile_rows(w.bits, w.x, first, std::min(rows, first + w.rows_per_task));
        }
        return;
    }
    case pass_kind::blocks: {
        complex_point* p = w.x + static_cast<std::int64_t>(task) * w.block;
        std::int32_t h = 2;
        if (w.block >= 16) {
            K::sixteens(p, w.block, w.block_twiddles);
            h = 16;
        } else {
            K::pairs(p, w.block, w.block_twiddles[1]);
        }
        for (; h < w.block; h *= 2)
            for (std::int32_t g = 0; g < w.block; g += 2 * h) K::span(p + g, p + g + h, w.block_twiddles + h, h);
        return;
    }
    case pass_kind::stages: break;
    }
    // Groups k0 .. k0 + chunk_points - 1 of stage h and their partners in the
    // pass's later stages, at the positions [first, last). At a position,
    // span a (a < 2^stages) holds the points base + a*h + [0, chunk_points);
    // stage d*h pairs span a with span a + d (a without the bit d) under
    // the twiddles of its group k + (a mod d)*h. The twiddles of the run are
    // evaluated here, once per task: set d - 1 + j is stage d*h, group
    // k0 + j*h.
    const auto piece = static_cast<std::int64_t>(task / static_cast<std::size_t>(w.chunks));
    const auto k0 = static_cast<std::int32_t>(task % static_cast<std::size_t>(w.chunks)) * chunk_points;
    const std::int64_t first = piece * w.positions_per_task;
    const std::int64_t last = std::min(w.positions, first + w.positions_per_task);
    const std::int32_t h = w.h;
    const int stages = w.stages;
    twiddle_factor tw[(1 << max_pass_stages) - 1][chunk_points];
    for (int d = 1; d < (1 << stages); d *= 2)
        for (int j = 0; j < d; ++j) stage_twiddles(w.direction, d * h, k0 + j * h, chunk_points, tw[d - 1 + j]);
    const int spans = 1 << stages;
    for (std::int64_t pos = first; pos < last; ++pos) {
        complex_point* base = w.x + (pos << stages) * h + k0;
        for (int d = 1; d < spans; d *= 2)
            for (int a = 0; a < spans; ++a)
                if ((a & d) == 0) K::span(base + a * h, base + (a + d) * h, tw[d - 1 + (a & (d - 1))], chunk_points);
    }
}

void baseline_task(void* work, std::size_t task) {
    run_task<baseline_kernels>(*static_cast<const fft_work*>(work), task);
}

#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void avx2_task(void* work, std::size_t task) {
    run_task<avx2_kernels>(*static_cast<const fft_work*>(work), task);
}
#endif

void run_pass(platform::worker_pool* pool, fft_work& w, std::size_t tasks, fft_pass_task task) {
    if (pool != nullptr) {
        pool->for_each_task(tasks, task, &w);
    } else {
        for (std::size_t t = 0; t < tasks; ++t) task(&w, t);
    }
}

template <class T>
T ceil_div(T a, T b) {
    return (a + b - 1) / b;
}

} // namespace

fft_pass_task fft_pass_task_of(fft_kernel k) {
    switch (k) {
    case fft_kernel::baseline: return baseline_task;
#if defined(__x86_64__)
    case fft_kernel::avx2: return avx2_kernels::available() ? avx2_task : nullptr;
#else
    case fft_kernel::avx2: return nullptr;
#endif
    case fft_kernel::automatic: break;
    }
#if defined(__x86_64__)
    static const fft_pass_task best = avx2_kernels::available() ? avx2_task : baseline_task;
    return best;
#else
    return baseline_task;
#endif
}

void run_fft_passes(fft_pass_task task, std::int32_t n, complex_point* x, std::int32_t direction,
                    platform::worker_pool* pool, std::int32_t parallel_from) {
    if (n <= 1 || (n & (n - 1)) != 0) return;
    if (pool != nullptr && (pool->size() < 2 || n < parallel_from)) pool = nullptr;
    const unsigned threads = pool != nullptr ? pool->size() : 1;
    // Tasks a pass is cut into, at least, when threads share it: enough that
    // a thread held up elsewhere delays the pass by a small part of it.
    const std::int64_t wanted_tasks = threads == 1 ? 1 : 4 * static_cast<std::int64_t>(threads);

    twiddle_factor block_twiddles[block_points];
    const twiddle_factor* const table = twiddle_table(direction);
    fft_work w;
    w.n = n;
    w.x = x;
    w.direction = direction;
    w.bits = std::countr_zero(static_cast<std::uint32_t>(n));
    w.block = std::min(n, block_points);
    // The multipliers 1 and -1 (the two documented transforms) find the
    // in-cache stages' twiddles in the table made at compile time; any other
    // works them out beside the permutation.
    w.block_twiddles = table != nullptr ? table : block_twiddles;
    w.to_fill = table != nullptr ? nullptr : block_twiddles;

    // 1. The permutation, in rows of tiles, beside the in-cache twiddles.
    std::size_t permutation_tasks = 1;
    if (const std::uint32_t rows = permutation_rows(w.bits); rows != 0) {
        w.rows_per_task =
            threads == 1 ? rows : std::clamp(rows / (2 * static_cast<std::uint32_t>(wanted_tasks)), 1u, 64u);
        permutation_tasks = ceil_div(rows, w.rows_per_task);
    }
    w.pass = pass_kind::permutation;
    run_pass(pool, w, 1 + permutation_tasks, task);

    // 2. The stages h < block, block by block.
    w.pass = pass_kind::blocks;
    run_pass(pool, w, static_cast<std::size_t>(n / w.block), task);

    // 3. The stages h >= block, up to max_pass_stages per pass, in runs of
    //    chunk_points groups, each run over a range of positions.
    int remaining = w.bits - std::countr_zero(static_cast<std::uint32_t>(w.block));
    for (std::int32_t h = w.block; remaining > 0;) {
        const int passes = (remaining + max_pass_stages - 1) / max_pass_stages;
        w.pass = pass_kind::stages;
        w.stages = (remaining + passes - 1) / passes;
        w.h = h;
        w.chunks = h / chunk_points;
        w.positions = n / (static_cast<std::int64_t>(h) << w.stages);
        const std::int64_t pieces =
            std::clamp<std::int64_t>(ceil_div<std::int64_t>(wanted_tasks, w.chunks), 1, w.positions);
        w.positions_per_task = ceil_div(w.positions, pieces);
        const std::int64_t tasks = w.chunks * ceil_div(w.positions, w.positions_per_task);
        run_pass(pool, w, static_cast<std::size_t>(tasks), task);
        h <<= w.stages;
        remaining -= w.stages;
    }
}

} // namespace transform
