// The points that are read, prepared, transformed and written.
#pragma once

namespace transform {

// One complex point: two doubles, 16 bytes. Every value stored before the
// transform is a single-precision value widened to double.
struct complex_point {
    double re;
    double im;
};
static_assert(sizeof(complex_point) == 16);

} // namespace transform
