// Spectrum preparation (spacing, span, polar conversion, zero padding) and
// the per-point result values.
#pragma once

#include "transform/sample_buffer.h"

#include <cstdint>

namespace transform {

struct spacing {
    float d; // sample_spacing
    float t; // span
};

// Works on the first max(point_count, fft_length) ... see prepare.cpp; the
// caller guarantees 2 <= point_count <= fft_length.
spacing prepare_samples(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction,
                        float x_first, float x_last, complex_point* buffer);

struct point_values {
    float axis;    // k / T
    double first;  // amplitude (forward, a widened single) or real part
    double second; // phase (forward, a widened single) or imaginary part
};

point_values result_values(std::int32_t k, std::int32_t direction, spacing s, const complex_point& p);

} // namespace transform
