// How the transform is traversed. The values are those of the plain loop
// (see fft.h); what changes is only the order of independent butterflies.
//
// 1. Bit-reversal permutation in tiles of 16 x 16 points, so that both points
//    of an exchange are in cache. Each pair (i, r), i < r, is exchanged once;
//    point i receives the old point r rounded to single, point r receives the
//    old point i unchanged. Disjoint pairs: the order does not matter.
// 2. The stages h < block_points, block by block (a block stays in the
//    level-2 cache), with every twiddle of those stages computed once and
//    kept on the stack (half of them are copies; see fill_block_twiddles).
// 3. The stages h >= block_points up to four at a time (as evenly as they
//    divide: ten stages as 4, 3, 3): for a group k of stage h, the 2^s
//    spans p + a*h (a < 2^s) of a pass of s stages get the butterflies of
//    stage h, then those of stage 2h, and so on. Groups are taken in runs
//    of chunk_points, whose twiddles are computed for the run.
// Within a stage no two butterflies share a point, and a butterfly of stage
// 2h only reads points that stage h has finished (the 2^s spans of a pass
// hold every point those butterflies read), so every butterfly sees the
// same operands as in the plain loop.
//
// With a pool, the same work is cut into tasks that threads take as they
// come free: rows of tiles of the permutation (and, beside them, the
// in-cache twiddles), blocks, and runs of groups over a range of positions
// of a stage pass. Each butterfly is the same whoever computes it; the
// pool's end of a pass is the only ordering the passes need. Below
// fft_parallel_min_points the calling thread does it all.
#include "transform/numerics/fft.h"

#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "transform/numerics/twiddle.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include <immintrin.h>

namespace transform {
namespace {

constexpr std::int32_t block_points = 1 << 12;
constexpr std::int32_t chunk_points = 256;
constexpr int tile_bits = 4;
// Stages h >= block_points per pass over memory: 2^4 runs of chunk_points
// points (64 KiB) stay in the level-2 cache while the four stages work on
// them, so a transform of 2^22 points makes three passes for its ten stages
// beyond the blocks instead of five.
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

inline std::uint32_t reverse_bits(std::uint32_t v, int bits) {
    if (bits == 0) return 0;
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return v >> (32 - bits);
}

// Exchanges points lo < hi: lo gets the old hi through single precision, hi
// gets the old lo unchanged.
inline void exchange(complex_point* x, std::uint32_t lo, std::uint32_t hi) {
    const complex_point moving_down = x[hi];
    x[hi] = x[lo];
    x[lo] = {platform::to_single(moving_down.re), platform::to_single(moving_down.im)};
}

// The whole permutation for n < 2^(2 tile_bits), where there are no tiles.
void small_permutation(std::int32_t n, complex_point* x) {
    const int bits = std::countr_zero(static_cast<std::uint32_t>(n));
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
        const std::uint32_t r = reverse_bits(i, bits);
        if (i < r) exchange(x, i, r);
    }
}

// The tile rows b in [b_begin, b_end) of the permutation of 2^bits points,
// bits >= 2 * tile_bits. Index = (a, b, c) with a and c of tile_bits bits:
// its reversal is (rev c, rev b, rev a). Tile b exchanges with tile rev b as
// a whole, from the lower of the two, so rows taken apart touch disjoint
// points.
void permute_tiles(int bits, complex_point* x, std::uint32_t b_begin, std::uint32_t b_end) {
    constexpr std::uint32_t side = 1u << tile_bits;
    std::uint32_t rev_tile[side];
    for (std::uint32_t v = 0; v < side; ++v) rev_tile[v] = reverse_bits(v, tile_bits);
    const int middle_bits = bits - 2 * tile_bits;
    const int high_shift = bits - tile_bits;
    for (std::uint32_t b = b_begin; b < b_end; ++b) {
        const std::uint32_t br = reverse_bits(b, middle_bits);
        if (br < b) continue; // done from tile br
        for (std::uint32_t a = 0; a < side; ++a) {
            for (std::uint32_t c = 0; c < side; ++c) {
                const std::uint32_t i = (a << high_shift) | (b << tile_bits) | c;
                const std::uint32_t r = (rev_tile[c] << high_shift) | (br << tile_bits) | rev_tile[a];
                if (b == br) {
                    if (i < r) exchange(x, i, r);
                } else if (i < r) {
                    exchange(x, i, r);
                } else {
                    exchange(x, r, i);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Butterfly kernels. `span` runs the butterflies (a[k], b[k]) with twiddle
// w[k] for k < count; `pairs` runs the stage h = 1 on count points.

inline __attribute__((always_inline)) void butterfly(complex_point& a, complex_point& b, twiddle_factor w) {
    const double wr = w.re;
    const double wi = w.im;
    const double tr = platform::to_single(wr * b.re - wi * b.im);
    const double ti = platform::to_single(wr * b.im + wi * b.re);
    b.re = a.re - tr;
    b.im = a.im - ti;
    a.re = a.re + tr;
    a.im = a.im + ti;
}

struct baseline_kernels {
    static inline __attribute__((always_inline)) void span(complex_point* a, complex_point* b, const twiddle_factor* w,
                                                           std::int32_t count) {
        for (std::int32_t k = 0; k < count; ++k) butterfly(a[k], b[k], w[k]);
    }
    static inline __attribute__((always_inline)) void pairs(complex_point* p, std::int32_t count, twiddle_factor w) {
        for (std::int32_t g = 0; g < count; g += 2) butterfly(p[g], p[g + 1], w);
    }
};

// Two butterflies per instruction. A register holds two points
// (re0, im0, re1, im1); with the twiddles duplicated across each point,
// addsub gives (wr*re - wi*im, wr*im + wi*re): the same products, the same
// difference and sum, in the same order as the scalar butterfly. The
// conversions round each component to single exactly as the scalar ones.
struct avx2_kernels {
    static inline __attribute__((target("avx2"))) __m256d twiddle_product(__m256d w, __m256d b) {
        const __m256d wr = _mm256_movedup_pd(w);
        const __m256d wi = _mm256_permute_pd(w, 0xF);
        const __m256d swapped = _mm256_permute_pd(b, 0x5);
        const __m256d t = _mm256_addsub_pd(_mm256_mul_pd(wr, b), _mm256_mul_pd(wi, swapped));
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }

    // One butterfly in the lower half of the same operations (written out
    // rather than left to the compiler: GCC 12's straight-line vectoriser,
    // which the build switches off, fuses the scalar butterfly into an
    // addsub and drops the rounding to single on the way).
    static inline __attribute__((target("avx2"))) void one(complex_point& a, complex_point& b, twiddle_factor w) {
        const __m128d wk = _mm_cvtps_pd(_mm_setr_ps(w.re, w.im, 0.0f, 0.0f));
        const __m128d wr = _mm_movedup_pd(wk);
        const __m128d wi = _mm_permute_pd(wk, 0x3);
        const __m128d bk = _mm_loadu_pd(&b.re);
        const __m128d swapped = _mm_permute_pd(bk, 0x1);
        const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_addsub_pd(_mm_mul_pd(wr, bk), _mm_mul_pd(wi, swapped))));
        const __m128d ak = _mm_loadu_pd(&a.re);
        _mm_storeu_pd(&b.re, _mm_sub_pd(ak, t));
        _mm_storeu_pd(&a.re, _mm_add_pd(ak, t));
    }

    static inline __attribute__((target("avx2"))) void span(complex_point* a, complex_point* b, const twiddle_factor* w,
                                                            std::int32_t count) {
        std::int32_t k = 0;
        for (; k + 2 <= count; k += 2) {
            const __m256d wk = _mm256_cvtps_pd(_mm_loadu_ps(&w[k].re));
            const __m256d t = twiddle_product(wk, _mm256_loadu_pd(&b[k].re));
            const __m256d ak = _mm256_loadu_pd(&a[k].re);
            _mm256_storeu_pd(&b[k].re, _mm256_sub_pd(ak, t));
            _mm256_storeu_pd(&a[k].re, _mm256_add_pd(ak, t));
        }
        for (; k < count; ++k) one(a[k], b[k], w[k]);
    }

    static inline __attribute__((target("avx2"))) void pairs(complex_point* p, std::int32_t count, twiddle_factor w) {
        const __m256d wk = _mm256_cvtps_pd(_mm_setr_ps(w.re, w.im, w.re, w.im));
        std::int32_t g = 0;
        for (; g + 4 <= count; g += 4) {
            const __m256d first = _mm256_loadu_pd(&p[g].re);               // p0 p1
            const __m256d second = _mm256_loadu_pd(&p[g + 2].re);          // p2 p3
            const __m256d a = _mm256_permute2f128_pd(first, second, 0x20); // p0 p2
            const __m256d b = _mm256_permute2f128_pd(first, second, 0x31); // p1 p3
            const __m256d t = twiddle_product(wk, b);
            const __m256d na = _mm256_add_pd(a, t);
            const __m256d nb = _mm256_sub_pd(a, t);
            _mm256_storeu_pd(&p[g].re, _mm256_permute2f128_pd(na, nb, 0x20));
            _mm256_storeu_pd(&p[g + 2].re, _mm256_permute2f128_pd(na, nb, 0x31));
        }
        for (; g < count; g += 2) one(p[g], p[g + 1], w);
    }
};

// ---------------------------------------------------------------------------
// The passes. Each pass is a set of independent tasks; the tasks of a pass
// run in any order, on one thread or spread over a pool, and a pass starts
// only when the one before it has ended. That is all the ordering the
// butterflies need: a pass only reads points that earlier passes finished.

enum class pass_kind {
    permutation, // task 0: the twiddles of the in-cache stages; then rows of tiles
    blocks,      // one block of the stages h < block per task
    stages,      // stages h, 2h, ...: one run of groups over a range of positions
};

struct fft_work {
    std::int32_t n = 0;
    complex_point* x = nullptr;
    std::int32_t direction = 0;
    int bits = 0;                             // log2 n
    std::int32_t block = 0;                   // points of an in-cache block
    twiddle_factor* block_twiddles = nullptr; // stage h < block at offset h
    std::uint32_t rows_per_task = 0;          // tile rows of a permutation task

    pass_kind pass = pass_kind::permutation;
    std::int32_t h = 0;                  // the first stage of a stage pass
    int stages = 0;                      // stages in the pass
    std::int32_t chunks = 0;             // runs of chunk_points groups in stage h
    std::int64_t positions = 0;          // group starts: n / (h * 2^stages)
    std::int64_t positions_per_task = 0; // of one run of groups
};

template <class K>
inline __attribute__((always_inline)) void run_task(const fft_work& w, std::size_t task) {
    switch (w.pass) {
    case pass_kind::permutation: {
        if (task == 0) {
            fill_block_twiddles(w.direction, w.block, w.block_twiddles);
        } else if (w.bits < 2 * tile_bits) {
            small_permutation(w.n, w.x);
        } else {
            const std::uint32_t rows = 1u << (w.bits - 2 * tile_bits);
            const std::uint32_t first = static_cast<std::uint32_t>(task - 1) * w.rows_per_task;
            permute_tiles(w.bits, w.x, first, std::min(rows, first + w.rows_per_task));
        }
        return;
    }
    case pass_kind::blocks: {
        complex_point* p = w.x + static_cast<std::int64_t>(task) * w.block;
        K::pairs(p, w.block, w.block_twiddles[1]);
        for (std::int32_t h = 2; h < w.block; h *= 2)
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

__attribute__((target("avx2"), flatten)) void avx2_task(void* work, std::size_t task) {
    run_task<avx2_kernels>(*static_cast<const fft_work*>(work), task);
}

using task_entry = platform::worker_pool::task_fn;

void run_pass(platform::worker_pool* pool, fft_work& w, std::size_t tasks, task_entry task) {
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

void transform(task_entry task, std::int32_t n, complex_point* x, std::int32_t direction, platform::worker_pool* pool,
               std::int32_t parallel_from) {
    if (n <= 1 || (n & (n - 1)) != 0) return;
    if (pool != nullptr && (pool->size() < 2 || n < parallel_from)) pool = nullptr;
    const unsigned threads = pool != nullptr ? pool->size() : 1;
    // Tasks a pass is cut into, at least, when threads share it: enough that
    // a thread held up elsewhere delays the pass by a small part of it.
    const std::int64_t wanted_tasks = threads == 1 ? 1 : 4 * static_cast<std::int64_t>(threads);

    twiddle_factor block_twiddles[block_points];
    fft_work w;
    w.n = n;
    w.x = x;
    w.direction = direction;
    w.bits = std::countr_zero(static_cast<std::uint32_t>(n));
    w.block = std::min(n, block_points);
    w.block_twiddles = block_twiddles;

    // 1. The permutation, in rows of tiles, beside the in-cache twiddles.
    std::size_t permutation_tasks = 1;
    if (w.bits >= 2 * tile_bits) {
        const std::uint32_t rows = 1u << (w.bits - 2 * tile_bits);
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

task_entry variant(fft_kernel k) {
    switch (k) {
    case fft_kernel::baseline: return baseline_task;
    case fft_kernel::avx2: return __builtin_cpu_supports("avx2") ? avx2_task : nullptr;
    case fft_kernel::automatic: break;
    }
    static const task_entry best = variant(fft_kernel::avx2) ? variant(fft_kernel::avx2) : baseline_task;
    return best;
}

} // namespace

bool fft_kernel_available(fft_kernel k) { return variant(k) != nullptr; }

void fft_in_place_with(fft_kernel k, std::int32_t n, complex_point* buffer, std::int32_t direction,
                       platform::worker_pool* pool, std::int32_t parallel_from) {
    if (const task_entry task = variant(k)) transform(task, n, buffer, direction, pool, parallel_from);
}

void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction) {
    transform(variant(fft_kernel::automatic), n, buffer, direction, nullptr, 0);
}

void fft_in_place(std::int32_t n, complex_point* buffer, std::int32_t direction, platform::worker_pool& pool) {
    transform(variant(fft_kernel::automatic), n, buffer, direction, &pool, fft_parallel_min_points);
}

} // namespace transform
