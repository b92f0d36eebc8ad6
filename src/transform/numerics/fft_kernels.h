// The butterflies of the transform, one interface for every instruction set.
//
// A kernel set is a type with four static members:
//   available()            whether the processor can run it (asked at run time)
//   span(a, b, w, count)   the butterflies (a[k], b[k]) under twiddle w[k], k < count
//   pairs(p, count, w)     the stage of half-width 1 on points p[0 .. count), all
//                          under the one twiddle w
//   sixteens(p, count, w)  the stages of half-width 1, 2, 4 and 8 on each 16
//                          points of p[0 .. count) (count a multiple of 16),
//                          group k of stage h under w[h + k], stage by stage
// and each butterfly of every set computes, for a point pair (a, b) and a
// twiddle w,
//   t = (w.re*b.re - w.im*b.im, w.re*b.im + w.im*b.re)   in double,
//   t rounded to single per component,
//   b = a - t, a = a + t                                  in double,
// the same products, difference and sum in the same order: every set gives
// the same bits. The members are inline so that the passes, compiled once
// per set (with that set's instruction set), run them without a call.
#pragma once

#include "platform/fp_mode.h"
#include "transform/numerics/sample_buffer.h"
#include "transform/numerics/twiddle.h"

#include <concepts>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace transform {

template <class K>
concept butterfly_kernels = requires(complex_point* p, const twiddle_factor* w, std::int32_t count) {
    { K::available() } -> std::same_as<bool>;
    K::span(p, p, w, count);
    K::pairs(p, count, *w);
    K::sixteens(p, count, w);
};

// The plain butterfly, on the baseline instruction set (SSE2 on x86-64,
// the base AArch64 set elsewhere): the reference every other set matches.
struct baseline_kernels {
    static bool available() { return true; }

    static inline __attribute__((always_inline)) void one(complex_point& a, complex_point& b, twiddle_factor w) {
        const double wr = w.re;
        const double wi = w.im;
        const double tr = platform::to_single(wr * b.re - wi * b.im);
        const double ti = platform::to_single(wr * b.im + wi * b.re);
        b.re = a.re - tr;
        b.im = a.im - ti;
        a.re = a.re + tr;
        a.im = a.im + ti;
    }
    static inline __attribute__((always_inline)) void span(complex_point* a, complex_point* b, const twiddle_factor* w,
                                                           std::int32_t count) {
        for (std::int32_t k = 0; k < count; ++k) one(a[k], b[k], w[k]);
    }
    static inline __attribute__((always_inline)) void pairs(complex_point* p, std::int32_t count, twiddle_factor w) {
        for (std::int32_t g = 0; g < count; g += 2) one(p[g], p[g + 1], w);
    }
    static inline __attribute__((always_inline)) void sixteens(complex_point* p, std::int32_t count,
                                                               const twiddle_factor* w) {
        for (std::int32_t g = 0; g < count; g += 16) {
            complex_point* const q = p + g;
            for (std::int32_t h = 1; h < 16; h *= 2)
                for (std::int32_t s = 0; s < 16; s += 2 * h)
                    for (std::int32_t k = 0; k < h; ++k) one(q[s + k], q[s + k + h], w[h + k]);
        }
    }
};

#if defined(__x86_64__)
// Two butterflies per instruction. A register holds two points
// (re0, im0, re1, im1); with the twiddles duplicated across each point,
// addsub gives (wr*re - wi*im, wr*im + wi*re): the same products, the same
// difference and sum, in the same order as the plain butterfly. The
// conversions round each component to single exactly as the plain ones.
struct avx2_kernels {
    static bool available() { return __builtin_cpu_supports("avx2"); }

    static inline __attribute__((target("avx2"))) __m256d twiddle_product(__m256d w, __m256d b) {
        const __m256d wr = _mm256_movedup_pd(w);
        const __m256d wi = _mm256_permute_pd(w, 0xF);
        const __m256d swapped = _mm256_permute_pd(b, 0x5);
        const __m256d t = _mm256_addsub_pd(_mm256_mul_pd(wr, b), _mm256_mul_pd(wi, swapped));
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }

    // One butterfly in the lower half of the same operations (written out
    // rather than left to the compiler: GCC 12's straight-line vectoriser,
    // which the build switches off, fuses the plain butterfly into an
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

    // The butterfly of two points in each of a and b under the twiddles w.
    static inline __attribute__((target("avx2"))) void butterfly(__m256d& a, __m256d& b, __m256d w) {
        const __m256d t = twiddle_product(w, b);
        b = _mm256_sub_pd(a, t);
        a = _mm256_add_pd(a, t);
    }

    // The first four stages of sixteen points in eight registers, two points
    // each: stage 1 pairs the points of a register (gathered two registers
    // at a time), stage 2 the halves of two registers, stages 3 and 4 whole
    // registers. Every butterfly is the one above; only where the points
    // stand in the registers differs.
    static inline __attribute__((target("avx2"))) void sixteens(complex_point* p, std::int32_t count,
                                                                const twiddle_factor* w) {
        const __m256d w1 = _mm256_cvtps_pd(_mm_setr_ps(w[1].re, w[1].im, w[1].re, w[1].im));
        __m256d wk[7]; // w[2 + 2i], w[3 + 2i]
        for (int i = 0; i < 7; ++i) wk[i] = _mm256_cvtps_pd(_mm_loadu_ps(&w[2 + 2 * i].re));
        for (std::int32_t g = 0; g < count; g += 16) {
            double* const q = &p[g].re;
            __m256d r[8];
            for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_pd(q + 4 * i);
            for (int i = 0; i < 8; i += 2) {
                // Stage 1: (q0, q1) and (q2, q3) of r[i], r[i + 1].
                __m256d a = _mm256_permute2f128_pd(r[i], r[i + 1], 0x20); // q0 q2
                __m256d b = _mm256_permute2f128_pd(r[i], r[i + 1], 0x31); // q1 q3
                butterfly(a, b, w1);
                // Stage 2: (q0, q2) under w[2], (q1, q3) under w[3].
                __m256d lo = _mm256_permute2f128_pd(a, b, 0x20); // q0 q1
                __m256d hi = _mm256_permute2f128_pd(a, b, 0x31); // q2 q3
                butterfly(lo, hi, wk[0]);
                r[i] = lo;
                r[i + 1] = hi;
            }
            // Stage 3: q0..q3 with q4..q7 under w[4 .. 7], in each half.
            butterfly(r[0], r[2], wk[1]);
            butterfly(r[1], r[3], wk[2]);
            butterfly(r[4], r[6], wk[1]);
            butterfly(r[5], r[7], wk[2]);
            // Stage 4: q0..q7 with q8..q15 under w[8 .. 15].
            for (int i = 0; i < 4; ++i) butterfly(r[i], r[i + 4], wk[3 + i]);
            for (int i = 0; i < 8; ++i) _mm256_storeu_pd(q + 4 * i, r[i]);
        }
    }
};

#endif

static_assert(butterfly_kernels<baseline_kernels>);
#if defined(__x86_64__)
static_assert(butterfly_kernels<avx2_kernels>);
#endif

} // namespace transform
