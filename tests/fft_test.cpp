// The transform's values: the worked examples bit for bit, the lengths that
// do nothing, and the fast traversal, on one thread and shared among
// several, against the plain loop.
#include "platform/cpu_count.h"
#include "platform/fp_mode.h"
#include "platform/worker_pool.h"
#include "transform/numerics/fft.h"
#include "transform/numerics/twiddle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using transform::complex_point;
using transform::fft_kernel;

class Fft : public ::testing::Test {
protected:
    platform::run_fp_mode_scope mode_;
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

double through_single(double v) { return static_cast<float>(v); }

// The routine as written down: points numbered from 1, the permutation's
// index loop, one twiddle per group, the butterflies of a group in order.
void plain_fft(std::int32_t n, complex_point* buffer, std::int32_t s) {
    complex_point* x = buffer - 1; // x[1] .. x[n]
    if (n <= 0) return;
    std::int32_t j = 1;
    const std::int32_t half = n / 2;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (i < j) {
            const complex_point old_j = x[j];
            x[j] = x[i];
            x[i] = {through_single(old_j.re), through_single(old_j.im)};
        }
        std::int32_t m = half;
        for (;;) {
            if (j <= m) break;
            j -= m;
            m /= 2;
            if (m < 2) break;
        }
        j += m;
    }
    if (n <= 1) return;
    for (std::int32_t h = 1; h < n; h *= 2) {
        for (std::int32_t m = 1; m <= h; ++m) {
            const transform::twiddle_factor w = transform::twiddle(transform::twiddle_angle(m - 1, s, h));
            const double wr = w.re;
            const double wi = w.im;
            for (std::int32_t i = m; i <= n; i += 2 * h) {
                const std::int32_t k = i + h;
                double t_re = wr * x[k].re - wi * x[k].im;
                double t_im = wr * x[k].im + wi * x[k].re;
                t_re = through_single(t_re);
                t_im = through_single(t_im);
                x[k].re = x[i].re - t_re;
                x[k].im = x[i].im - t_im;
                x[i].re = x[i].re + t_re;
                x[i].im = x[i].im + t_im;
            }
        }
    }
}

std::vector<fft_kernel> kernels() {
    std::vector<fft_kernel> k{fft_kernel::automatic, fft_kernel::baseline};
    if (transform::fft_kernel_available(fft_kernel::avx2)) k.push_back(fft_kernel::avx2);
    return k;
}

const char* name(fft_kernel k) {
    switch (k) {
    case fft_kernel::automatic: return "automatic";
    case fft_kernel::baseline: return "baseline";
    case fft_kernel::avx2: return "avx2";
    }
    return "?";
}

// Index of the first point whose bits differ, or -1.
long first_difference(const std::vector<complex_point>& a, const std::vector<complex_point>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bits(a[i].re) != bits(b[i].re) || bits(a[i].im) != bits(b[i].im)) return static_cast<long>(i);
    return -1;
}

TEST_F(Fft, WorkedExampleForwardFourPoints) {
    for (fft_kernel k : kernels()) {
        std::vector<complex_point> x{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
        transform::fft_in_place_with(k, 4, x.data(), -1);
        const std::vector<complex_point> expected{
            {10, 0}, {-0x1.fffffa8885ap+0, 2}, {-2, 0}, {-0x1.000002bbbd3p+1, -2}};
        EXPECT_EQ(first_difference(x, expected), -1) << name(k);
        EXPECT_EQ(x[1].re, -1.9999996741586301);
        EXPECT_EQ(x[3].re, -2.0000003258413699);
    }
}

TEST_F(Fft, WorkedExampleUnitImpulseAtPointTwo) {
    for (fft_kernel k : kernels()) {
        std::vector<complex_point> x{{0, 0}, {1, 0}, {0, 0}, {0, 0}};
        transform::fft_in_place_with(k, 4, x.data(), -1);
        const std::vector<complex_point> expected{{1, 0}, {-0x1.5dde98p-23, -1}, {-1, 0}, {0x1.5dde98p-23, 1}};
        EXPECT_EQ(first_difference(x, expected), -1) << name(k);
        EXPECT_EQ(x[1].re, -1.6292068494294654e-07);
    }
}

TEST_F(Fft, TwoPointsRoundThePartnerThroughSingle) {
    for (fft_kernel k : kernels()) {
        std::vector<complex_point> x{{1, -0.0}, {0.1, 0.2}};
        transform::fft_in_place_with(k, 2, x.data(), -1);
        const double re = through_single(0.1);
        const double im = through_single(0.2);
        const std::vector<complex_point> expected{{1 + re, -0.0 + im}, {1 - re, -0.0 - im}};
        EXPECT_EQ(first_difference(x, expected), -1) << name(k);
    }
}

// Under flush-to-zero a product below the smallest normal single becomes 0
// instead of a subnormal single.
TEST_F(Fft, TinyProductsFlushToZero) {
    std::vector<complex_point> x{{0, 0}, {0x1p-130, -0x1p-140}};
    transform::fft_in_place(2, x.data(), -1);
    const std::vector<complex_point> expected{{0, 0}, {0, 0}};
    EXPECT_EQ(first_difference(x, expected), -1);
}

TEST_F(Fft, LengthsThatLeaveTheBufferAlone) {
    for (fft_kernel k : kernels()) {
        // Nothing is read or written: a null buffer is never touched.
        for (std::int32_t n : {0, -1, -4, std::numeric_limits<std::int32_t>::min()})
            transform::fft_in_place_with(k, n, nullptr, -1);
        // One point, and lengths that are not powers of two.
        for (std::int32_t n : {1, 3, 6, 12, 1000}) {
            std::vector<complex_point> x(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) x[i] = {0.1 * i, -0.3 * i}; // not single values
            const std::vector<complex_point> before = x;
            transform::fft_in_place_with(k, n, x.data(), -1);
            EXPECT_EQ(first_difference(x, before), -1) << name(k) << " n=" << n;
        }
    }
}

// Random single values, some that are not single values (so that the
// exchange's rounding shows), a negative zero and tiny magnitudes that the
// run's mode flushes. No huge ones: a single one would turn into infinities
// in the products and hide every other value of the result.
std::vector<complex_point> random_input(std::int32_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::uniform_real_distribution<double> wide(-1.0, 1.0);
    std::vector<complex_point> input(static_cast<std::size_t>(n));
    for (auto& p : input) p = {value(rng), value(rng)};
    for (std::int32_t i = 0; i < n; i += 5) input[i].im = wide(rng);
    if (n >= 8) {
        input[1].re = -0.0;
        input[n - 2] = {0x1p-1000, -0x1p-140};
    }
    return input;
}

// The traversal (tiles, cached twiddles, two stages per pass, several
// butterflies per instruction) against the plain loop, bit for bit, on
// random inputs. The lengths cover the in-cache stages alone (up to 2^12)
// and one, two, three and four stages beyond them.
TEST_F(Fft, FastTraversalMatchesPlainLoopBitForBit) {
    std::mt19937_64 rng(20240611);
    for (int log_n : {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15, 16}) {
        const std::int32_t n = 1 << log_n;
        for (std::int32_t s : {-1, 1, 3, 0, -7, std::numeric_limits<std::int32_t>::min()}) {
            if (log_n > 13 && s != -1 && s != 1 && s != 3) continue; // the small lengths cover these
            const std::vector<complex_point> input = random_input(n, rng);
            std::vector<complex_point> expected = input;
            plain_fft(n, expected.data(), s);
            for (fft_kernel k : kernels()) {
                std::vector<complex_point> got = input;
                transform::fft_in_place_with(k, n, got.data(), s, nullptr);
                EXPECT_EQ(first_difference(got, expected), -1) << name(k) << " n=2^" << log_n << " s=" << s;
            }
        }
    }
}

// Pools of 1, 2, 3, 8 and 12 threads (with 12, the positions of a stage pass
// are cut into unequal ranges) and of every usable CPU, made once.
const std::vector<std::unique_ptr<platform::worker_pool>>& pools() {
    static const auto made = [] {
        std::vector<unsigned> counts{1, 2, 3, 8, 12, platform::usable_cpu_count()};
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        std::vector<std::unique_ptr<platform::worker_pool>> p;
        for (unsigned t : counts) {
            platform::worker_pool::options o;
            o.threads = t;
            p.push_back(std::make_unique<platform::worker_pool>(o));
        }
        return p;
    }();
    return made;
}

std::vector<fft_kernel> instruction_sets() {
    std::vector<fft_kernel> k{fft_kernel::baseline};
    if (transform::fft_kernel_available(fft_kernel::avx2)) k.push_back(fft_kernel::avx2);
    return k;
}

const std::int32_t directions[] = {
    -1, 1, 0, 3, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};

// The work cut into tasks and shared among threads, at every length from 2
// to 2^16 (cut from two points on, although a run shares only long
// transforms, so that every way of cutting is tried), every thread count and
// every kind of multiplier, against the plain loop bit for bit.
TEST_F(Fft, SharedTraversalMatchesPlainLoopAtEveryThreadCount) {
    std::mt19937_64 rng(20250214);
    for (int log_n = 1; log_n <= 16; ++log_n) {
        const std::int32_t n = 1 << log_n;
        for (std::int32_t s : directions) {
            const std::vector<complex_point> input = random_input(n, rng);
            std::vector<complex_point> expected = input;
            plain_fft(n, expected.data(), s);
            for (const auto& pool : pools()) {
                for (fft_kernel k : instruction_sets()) {
                    std::vector<complex_point> got = input;
                    transform::fft_in_place_with(k, n, got.data(), s, pool.get(), 2);
                    EXPECT_EQ(first_difference(got, expected), -1)
                        << name(k) << " n=2^" << log_n << " s=" << s << " threads=" << pool->size();
                }
            }
        }
    }
}

// Long transforms through the entry the run uses, which shares them from
// fft_parallel_min_points on: just below, at and well beyond it.
TEST_F(Fft, LongSharedTransformsMatchPlainLoop) {
    std::mt19937_64 rng(7);
    for (int log_n : {14, 15, 17, 20}) {
        const std::int32_t n = 1 << log_n;
        for (std::int32_t s : {-1, 1, std::numeric_limits<std::int32_t>::min()}) {
            if (log_n == 20 && s != -1) continue; // the plain loop takes long here
            const std::vector<complex_point> input = random_input(n, rng);
            std::vector<complex_point> expected = input;
            plain_fft(n, expected.data(), s);
            for (const auto& pool : pools()) {
                std::vector<complex_point> got = input;
                transform::fft_in_place(n, got.data(), s, *pool);
                EXPECT_EQ(first_difference(got, expected), -1)
                    << "n=2^" << log_n << " s=" << s << " threads=" << pool->size();
            }
        }
    }
}

// Infinities and NaNs run through: the same ones as in the plain loop.
TEST_F(Fft, SpecialValuesMatchPlainLoop) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t n = 1 << 14;
    std::vector<complex_point> input(static_cast<std::size_t>(n), complex_point{1, 2});
    input[3] = {inf, 0};
    input[5000] = {0, -inf};
    std::vector<complex_point> expected = input;
    plain_fft(n, expected.data(), 1);
    const auto mismatch = [&](const std::vector<complex_point>& got) {
        for (std::int32_t i = 0; i < n; ++i) {
            const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : bits(a) == bits(b); };
            if (!same(got[i].re, expected[i].re) || !same(got[i].im, expected[i].im)) return static_cast<long>(i);
        }
        return -1L;
    };
    for (fft_kernel k : kernels()) {
        std::vector<complex_point> got = input;
        transform::fft_in_place_with(k, n, got.data(), 1);
        EXPECT_EQ(mismatch(got), -1) << name(k);
        for (const auto& pool : pools()) {
            got = input;
            transform::fft_in_place_with(k, n, got.data(), 1, pool.get(), 2);
            EXPECT_EQ(mismatch(got), -1) << name(k) << " threads=" << pool->size();
        }
    }
}

} // namespace
