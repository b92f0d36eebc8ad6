// The bit-reversal permutation that opens the transform, with the contract's
// rounding: of each pair (i, r) with i < r and r the reversal of i, point i
// receives the old point r rounded to single precision per component, and
// point r receives the old point i unchanged. Points whose reversal is
// themselves stay as they are.
//
// The work comes in rows of 16 x 16-point tiles, so that both points of an
// exchange are in cache; rows taken apart touch disjoint points, so any set
// of rows can run on any thread in any order.
#pragma once

#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace transform {

// log2 of the side of a tile.
inline constexpr int permutation_tile_bits = 4;

// The tile rows of a permutation of 2^bits points: 2^(bits - 8), or 0 when
// the length is too short for tiles (bits < 8; permute_untiled does it).
constexpr std::uint32_t permutation_rows(int bits) {
    return bits < 2 * permutation_tile_bits ? 0 : std::uint32_t{1} << (bits - 2 * permutation_tile_bits);
}

// The whole permutation of n = 2^bits points, bits < 8, point by point.
void permute_untiled(std::int32_t n, complex_point* x);

// The tile rows [row_begin, row_end) of the permutation of 2^bits points,
// bits >= 8. Every pair is exchanged by exactly one row.
void permute_tile_rows(int bits, complex_point* x, std::uint32_t row_begin, std::uint32_t row_end);

} // namespace transform
