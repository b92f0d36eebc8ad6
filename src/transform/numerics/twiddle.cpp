// Correctly rounded single-precision cosine and sine of a single-precision
// angle.
//
// Fast path: the angle (exact in double) is reduced by n * pi/2 with a
// three-piece constant and the reduced argument goes through Taylor
// polynomials in double precision. The result carries an error below
// 2^-48 |y| + 2^-103 (analysis at fast_evaluate). Rounding it to single is
// certainly right when it lies farther than 2^-44 |y| + 2^-90 from the
// midpoint between the two single-precision neighbours; otherwise (about one
// angle in a million, plus the angle 0 and angles outside the fast range) the
// slow path decides.
//
// Slow path: exact reduction into a double-double, double-double Taylor
// series (relative error near 2^-100), then a rounding decision with a margin
// of 2^-96 |y|. An undecided case falls back to the long double functions;
// none is known (the tests check every angle the transform uses up to
// 2^16 points).
#include "transform/numerics/twiddle.h"

#include <array>
#include <cmath>
#include <cstring>

// The four-lane vectors below never cross a call that is not inlined, so the
// note about their calling convention without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace transform {
namespace {

// ---------------------------------------------------------------------------
// Double-double arithmetic. Needs round to nearest and no fused multiply-add
// (the build contracts nothing); magnitudes here stay far from overflow and
// underflow, so flush-to-zero changes nothing.

struct dd {
    double hi;
    double lo;
};

constexpr dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

constexpr dd quick_two_sum(double a, double b) { // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr dd split(double a) {
    const double t = 134217729.0 * a; // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr dd two_prod(double a, double b) {
    const double p = a * b;
    const dd x = split(a);
    const dd y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr dd add(dd a, dd b) {
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s = quick_two_sum(s.hi, s.lo + t.hi);
    return quick_two_sum(s.hi, s.lo + t.lo);
}

constexpr dd mul(dd a, dd b) {
    const dd p = two_prod(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr dd div(dd a, double b) {
    const double q1 = a.hi / b;
    const dd p = two_prod(q1, b);
    const dd s = two_sum(a.hi, -p.hi);
    const double q2 = (s.hi + ((s.lo - p.lo) + a.lo)) / b;
    return quick_two_sum(q1, q2);
}

constexpr dd neg(dd a) { return {-a.hi, -a.lo}; }

// |v| and the nearest integer to v (ties to even, |v| < 2^51), as plain
// operations, so that the precise path can also run when the program is
// compiled (the table of the in-cache stages below).
constexpr double magnitude_of(double v) { return v < 0 ? -v : v; }
constexpr double nearest_integer(double v) {
    constexpr double magic = 0x1.8p52;
    return (v + magic) - magic;
}

// (-1)^(j) / k! for the series, k = 0 .. 31, as double-doubles.
constexpr int series_terms = 16;
constexpr std::array<dd, 2 * series_terms> signed_inverse_factorials = [] {
    std::array<dd, 2 * series_terms> t{};
    dd f{1.0, 0.0};
    for (int k = 0; k < 2 * series_terms; ++k) {
        if (k > 0) f = div(f, static_cast<double>(k));
        t[k] = ((k / 2) % 2 == 0) ? f : neg(f);
    }
    return t;
}();

// pi/2 as nine pieces of 20 significant bits each (sum within 2^-188 of
// pi/2): n * piece is exact for |n| < 2^33.
constexpr double pio2_piece[9] = {
    0x1.921fap+0,   0x1.54442p-20,  0x1.a308cp-41,  0x1.31318p-61,  0x1.8a2ep-81,
    0x1.b839ap-104, 0x1.29024p-127, 0x1.c1114p-148, 0x1.9f31cp-169,
};

constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
constexpr double precise_limit = 0x1p33;

// x - n * pi/2 for |x| < 2^33, x a widened single. The first two steps are
// exact: their results are multiples of 2^-39 (or of the angle's unit in the
// last place) below 2^14 in magnitude. Later steps keep their rounding
// errors, which are tiny next to the remainder, in the low part.
constexpr dd reduce(double x, double n) {
    double hi = x - n * pio2_piece[0];
    hi = hi - n * pio2_piece[1];
    double lo = 0.0;
    for (int i = 2; i < 9; ++i) {
        const dd s = two_sum(hi, -(n * pio2_piece[i]));
        hi = s.hi;
        lo += s.lo;
    }
    return two_sum(hi, lo);
}

// sin r and cos r for |r| <= pi/4 (plus a little), by their Taylor series.
// The first omitted terms are below 2^-116 of the result.
constexpr dd sin_dd(dd r) {
    const dd z = mul(r, r);
    dd p = signed_inverse_factorials[2 * series_terms - 1];
    for (int j = series_terms - 2; j >= 0; --j) p = add(signed_inverse_factorials[2 * j + 1], mul(z, p));
    return mul(r, p);
}

constexpr dd cos_dd(dd r) {
    const dd z = mul(r, r);
    dd p = signed_inverse_factorials[2 * series_terms - 2];
    for (int j = series_terms - 2; j >= 0; --j) p = add(signed_inverse_factorials[2 * j], mul(z, p));
    return p;
}

constexpr float with_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// The single-precision neighbour of nonzero normal f on the side of `toward`
// (a difference, >= 0 meaning larger than f).
constexpr float neighbour(float f, double toward) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
    const bool away_from_zero = (toward >= 0) == (f > 0);
    return with_bits(away_from_zero ? b + 1 : b - 1);
}

// Rounds v = hi + lo to single precision; false when v lies within 2^-96 |v|
// of a rounding boundary (never seen; the caller then falls back).
constexpr bool round_dd(dd v, float& out) {
    if (!(magnitude_of(v.hi) >= 0x1p-100)) return false;
    const float f = static_cast<float>(v.hi);
    const double diff = (v.hi - static_cast<double>(f)) + v.lo;
    if (diff == 0) {
        out = f;
        return true;
    }
    const float fn = neighbour(f, diff);
    const double half = magnitude_of(static_cast<double>(fn) - static_cast<double>(f)) * 0.5;
    const double margin = magnitude_of(v.hi) * 0x1p-96;
    if (magnitude_of(diff) < half - margin) {
        out = f;
        return true;
    }
    if (magnitude_of(diff) > half + margin) {
        out = fn;
        return true;
    }
    return false;
}

twiddle_factor platform_fallback(float angle) {
    const long double x = angle;
    return {static_cast<float>(std::cos(x)), static_cast<float>(std::sin(x))};
}

// ---------------------------------------------------------------------------
// Fast path.

constexpr double fast_limit = 1024.0;
// pi/2 = p1 + p2 + p3 within 2^-122; p1 and p2 have 32 significant bits, so
// n * p1 and n * p2 are exact for |n| <= 2^21.
constexpr double p1 = 0x1.921fb544p+0;
constexpr double p2 = 0x1.0b4611a6p-34;
constexpr double p3 = 0x1.3198a2e037073p-69;

constexpr double inverse_factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i; // exact up to 18!
    return 1.0 / f;
}
constexpr double s3 = -inverse_factorial(3), s5 = inverse_factorial(5), s7 = -inverse_factorial(7),
                 s9 = inverse_factorial(9), s11 = -inverse_factorial(11), s13 = inverse_factorial(13),
                 s15 = -inverse_factorial(15), s17 = inverse_factorial(17);
constexpr double c2 = -inverse_factorial(2), c4 = inverse_factorial(4), c6 = -inverse_factorial(6),
                 c8 = inverse_factorial(8), c10 = -inverse_factorial(10), c12 = inverse_factorial(12),
                 c14 = -inverse_factorial(14), c16 = inverse_factorial(16), c18 = -inverse_factorial(18);

// Error of the fast evaluation, for |x| <= 1024 (so |n| <= 652):
// - reduction: x - n*p1 is exact (Sterbenz, or n = 0), n*p2 is exact, the
//   two remaining subtractions and n*p3 add at most 2^-52 |r| + 2^-105, the
//   three-piece constant at most 652 * 2^-122;
// - Taylor truncation below 2^-62 relative; the evaluation of the tail
//   (|tail| < 0.11 of the result) plus the last addition a few units of
//   2^-53 relative;
// - |sin' |, |cos'| <= 1 carry the reduction error over unchanged.
// Altogether below 2^-48 |y| + 2^-103; the decision (certify) uses a
// margin of 16 times that, 2^-44 |y| + 2^-90.

constexpr std::size_t lanes = 4;

// Four lanes of plain IEEE double operations (compiled to AVX registers
// where the processor has them, to pairs of SSE2 registers otherwise).
using v4d = double __attribute__((vector_size(32)));
using v4i = std::int64_t __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void fast_evaluate(v4d x, v4d& sin_x, v4d& cos_x) {
    const v4d magic = v4d{} + 0x1.8p52;
    const v4d q = x * two_over_pi;
    const v4d n = (q + magic) - magic; // nearest integer
    const v4d r = ((x - n * p1) - n * p2) - n * p3;
    const v4d z = r * r;
    // Estrin's scheme: short dependency chains, the same truncated series.
    const v4d z2 = z * z;
    const v4d z4 = z2 * z2;
    const v4d sa = (s3 + z * s5) + z2 * (s7 + z * s9);
    const v4d sb = (s11 + z * s13) + z2 * (s15 + z * s17);
    const v4d sp = sa + z4 * sb;
    const v4d s = r + (r * z) * sp;
    const v4d ca = (c2 + z * c4) + z2 * (c6 + z * c8);
    const v4d cb = (c10 + z * c12) + z2 * (c14 + z * c16);
    const v4d cp = ca + z4 * (cb + (z4 * z2) * c18);
    const v4d c = 1.0 + z * cp;
    // The quadrant is the low bits of the integer n, read from the magic sum.
    const v4i quadrant = (v4i)(q + magic); // a vector cast reinterprets the bits
    const v4i odd = (quadrant & 1) != 0;
    const v4d sin_sel = odd ? c : s;
    const v4d cos_sel = odd ? s : c;
    sin_x = (quadrant & 2) != 0 ? -sin_sel : sin_sel;
    cos_x = ((quadrant + 1) & 2) != 0 ? -cos_sel : cos_sel;
}

using v4f = float __attribute__((vector_size(16)));
using v4s = std::int32_t __attribute__((vector_size(16)));

inline __attribute__((always_inline)) v4d magnitude(v4d v) { return (v4d)((v4i)v & 0x7FFFFFFFFFFFFFFF); }

// Rounds y to single (f) and tells, per lane, whether that is certainly the
// correctly rounded value of every number within the margin of y:
// rounding is monotonic, so when y - margin and y + margin round to the same
// single, so does everything between them. (The two sums are rounded, but by
// at most 2^-53 |y|, far inside the margin.)
inline __attribute__((always_inline)) v4s certify(v4d y, v4f& f) {
    const v4d ay = magnitude(y);
    const v4d margin = ay * 0x1p-44 + 0x1p-90;
    f = __builtin_convertvector(y, v4f);
    const v4f below = __builtin_convertvector(y - margin, v4f);
    const v4f above = __builtin_convertvector(y + margin, v4f);
    return (below == above) & __builtin_convertvector(ay >= 0x1p-60, v4s);
}

constexpr std::size_t chunk = 64;

// A chunk at a time: first the fast evaluation and its certificate, four
// lanes wide and without branches (so that independent lanes overlap), then
// the results, with the slow path for every lane the fast path could not
// decide (also the angle 0 and angles beyond the fast range).
inline __attribute__((always_inline)) void twiddles_body(const float* angles, std::size_t count, twiddle_factor* out) {
    alignas(32) float cos_f[chunk];
    alignas(32) float sin_f[chunk];
    alignas(32) std::int32_t decided[chunk];
    for (std::size_t base = 0; base < count; base += chunk) {
        const std::size_t m = count - base < chunk ? count - base : chunk;
        alignas(16) float a[chunk] = {};
        std::memcpy(a, angles + base, m * sizeof(float));
        for (std::size_t i = 0; i < m; i += lanes) {
            v4f af;
            std::memcpy(&af, a + i, sizeof af);
            v4d x = __builtin_convertvector(af, v4d);
            const v4i in_range = (magnitude(x) <= fast_limit) & (x != 0);
            x = in_range != 0 ? x : v4d{};
            const v4s in_range_s = __builtin_convertvector(in_range, v4s);
            v4d s;
            v4d c;
            fast_evaluate(x, s, c);
            v4f fs;
            v4f fc;
            const v4s ok = certify(s, fs) & certify(c, fc) & in_range_s;
            std::memcpy(sin_f + i, &fs, sizeof fs);
            std::memcpy(cos_f + i, &fc, sizeof fc);
            std::memcpy(decided + i, &ok, sizeof ok);
        }
        for (std::size_t i = 0; i < m; ++i)
            out[base + i] = decided[i] != 0 ? twiddle_factor{cos_f[i], sin_f[i]} : twiddle_precise(angles[base + i]);
    }
}

void twiddles_baseline(const float* angles, std::size_t count, twiddle_factor* out) {
    twiddles_body(angles, count, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void twiddles_avx2(const float* angles, std::size_t count, twiddle_factor* out) {
    twiddles_body(angles, count, out);
}
#endif

using twiddles_fn = void (*)(const float*, std::size_t, twiddle_factor*);

twiddles_fn pick_twiddles() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return twiddles_avx2;
#endif
    return twiddles_baseline;
}

twiddles_fn twiddles_impl() {
    static const twiddles_fn chosen = pick_twiddles();
    return chosen;
}

// The slow path without its fallback: false when the angle is beyond its
// range or a rounding cannot be decided.
constexpr bool precise_twiddle(float angle, twiddle_factor& w) {
    if (angle == 0) {
        w = {1.0f, angle};
        return true;
    }
    const double x = angle;
    if (!(magnitude_of(x) < precise_limit)) return false;
    const double n = nearest_integer(x * two_over_pi);
    const dd r = n == 0 ? dd{x, 0.0} : reduce(x, n);
    const dd s = sin_dd(r);
    const dd c = cos_dd(r);
    dd sin_x;
    dd cos_x;
    switch (static_cast<long long>(n) & 3) {
    case 0:
        sin_x = s;
        cos_x = c;
        break;
    case 1:
        sin_x = c;
        cos_x = neg(s);
        break;
    case 2:
        sin_x = neg(s);
        cos_x = neg(c);
        break;
    default:
        sin_x = neg(c);
        cos_x = s;
        break;
    }
    return round_dd(cos_x, w.re) && round_dd(sin_x, w.im);
}

// Stops the compilation when the table meets an angle the slow path cannot
// decide (it is not a constant expression).
twiddle_factor undecided_at_compile_time() { return {}; }

// The table of the in-cache stages for multiplier `direction`: entry h + k
// is group k of stage h. An even group of a stage has the angle of half its
// number in the stage below (the doubling that the transform's own fill
// relies on holds for every k < 2^30), so only odd groups are evaluated.
constexpr std::array<twiddle_factor, twiddle_table_points> make_twiddle_table(std::int32_t direction) {
    std::array<twiddle_factor, twiddle_table_points> t{};
    for (std::int32_t h = 1; h < twiddle_table_points; h *= 2) {
        for (std::int32_t k = 0; k < h; ++k) {
            if (k % 2 == 0 && h > 1) {
                t[h + k] = t[h / 2 + k / 2];
            } else if (!precise_twiddle(twiddle_angle(k, direction, h), t[h + k])) {
                t[h + k] = undecided_at_compile_time();
            }
        }
    }
    return t;
}

constexpr std::array<twiddle_factor, twiddle_table_points> table_of_plus_one = make_twiddle_table(1);
constexpr std::array<twiddle_factor, twiddle_table_points> table_of_minus_one = make_twiddle_table(-1);

} // namespace

const twiddle_factor* twiddle_table(std::int32_t direction) {
    if (direction == 1) return table_of_plus_one.data();
    if (direction == -1) return table_of_minus_one.data();
    return nullptr;
}

twiddle_factor twiddle_precise(float angle) {
    twiddle_factor w{};
    if (!precise_twiddle(angle, w)) return platform_fallback(angle);
    return w;
}

void twiddles(const float* angles, std::size_t count, twiddle_factor* out) { twiddles_impl()(angles, count, out); }

twiddle_factor twiddle(float angle) {
    twiddle_factor w;
    twiddles_impl()(&angle, 1, &w);
    return w;
}

} // namespace transform
