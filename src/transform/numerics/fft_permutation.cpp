// An index of 2^bits points, bits >= 8, is read as (a, b, c) with a and c of
// permutation_tile_bits bits each; its reversal is (rev c, rev b, rev a). So
// tile row b exchanges with tile row rev b as a whole, and the lower of the
// two does the work for both: rows taken apart never touch the same point.
#include "transform/numerics/fft_permutation.h"

#include "platform/fp_mode.h"

#include <bit>

namespace transform {

namespace {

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

} // namespace

void permute_untiled(std::int32_t n, complex_point* x) {
    const int bits = std::countr_zero(static_cast<std::uint32_t>(n));
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
        const std::uint32_t r = reverse_bits(i, bits);
        if (i < r) exchange(x, i, r);
    }
}

void permute_tile_rows(int bits, complex_point* x, std::uint32_t row_begin, std::uint32_t row_end) {
    constexpr std::uint32_t side = 1u << permutation_tile_bits;
    std::uint32_t rev_tile[side];
    for (std::uint32_t v = 0; v < side; ++v) rev_tile[v] = reverse_bits(v, permutation_tile_bits);
    const int middle_bits = bits - 2 * permutation_tile_bits;
    const int high_shift = bits - permutation_tile_bits;
    for (std::uint32_t b = row_begin; b < row_end; ++b) {
        const std::uint32_t br = reverse_bits(b, middle_bits);
        if (br < b) continue; // done from row br
        for (std::uint32_t a = 0; a < side; ++a) {
            for (std::uint32_t c = 0; c < side; ++c) {
                const std::uint32_t i = (a << high_shift) | (b << permutation_tile_bits) | c;
                const std::uint32_t r = (rev_tile[c] << high_shift) | (br << permutation_tile_bits) | rev_tile[a];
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

} // namespace transform
