// Spectrum preparation (spacing, span, polar conversion, zero padding) and
// the per-point result values. Every quantity has the precision the result
// file's digits depend on: `float` where the value is rounded to single,
// `double` where it is not. Runs in the run's floating-point mode, except the
// forward amplitude's magnitude (see result_values).
#pragma once

#include "transform/numerics/sample_buffer.h"

#include <cstdint>

namespace transform {

struct spacing {
    float d; // sample_spacing: (x_last - x_first) / (point_count - 1), single
    float t; // span: fft_length * d, single
};

// Computes d and T, then, for every direction other than -1, converts the
// read points from polar (amplitude, phase in radians) to rectangular form
// divided by the polar divisor u = fft_length * (1 / T) (each part a double
// product and a double division, rounded to single), then sets points
// point_count .. fft_length-1 to (+0, +0).
//
// Buffer range: only points [0, fft_length) are ever read or written. The
// run checks 2 <= point_count <= fft_length before the buffer is touched;
// outside that range this still keeps to [0, fft_length): it converts the
// first min(point_count, fft_length) points and pads from max(point_count, 0).
// Nothing is allocated, reported or failed.
spacing prepare_samples(std::int32_t point_count, std::int32_t fft_length, std::int32_t direction, float x_first,
                        float x_last, complex_point* buffer);

struct point_values {
    float axis;    // k / T
    double first;  // amplitude (forward, a widened single) or real part
    double second; // phase (forward, a widened single) or imaginary part
};

// The three values written for transform point k (p is the transformed
// point). The axis value is k / T in single precision. Forward (direction
// -1): the amplitude sqrt(re^2 + im^2) * d with every step rounded to a
// double significand but no step overflowing or underflowing, rounded once
// to single (a subnormal single becomes a zero of its sign, a value beyond
// the single range an infinity); the phase atan2(im, re) rounded to single.
// Every other direction: re and im unchanged.
point_values result_values(std::int32_t k, std::int32_t direction, spacing s, const complex_point& p);

// The forward amplitude alone (exposed for tests).
float forward_amplitude(double re, double im, float d);
// The same by the evaluation that scales the parts by a power of two first,
// which forward_amplitude uses wherever a step could leave the double range
// (exposed so that tests can hold the two paths identical).
float forward_amplitude_scaled(double re, double im, float d);

} // namespace transform
