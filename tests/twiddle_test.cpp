// The twiddle factors are the correctly rounded single-precision cosine and
// sine of the single-precision angle. Checked against the platform's long
// double functions (64-bit significands), an evaluation independent of the
// code under test.
#include "platform/fp_mode.h"
#include "support/rounding_verdict.h"
#include "transform/numerics/twiddle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using transform::twiddle_factor;

class Twiddle : public ::testing::Test {
protected:
    platform::run_fp_mode_scope mode_;
};

using test_support::judge;
using test_support::verdict;

struct tally {
    long checked = 0;
    long wrong = 0;
    long undecidable = 0;
    float first_wrong = 0;
};

void check(tally& t, float angle, twiddle_factor w) {
    const long double x = angle;
    for (auto [got, exact] : {std::pair{w.re, std::cos(x)}, std::pair{w.im, std::sin(x)}}) {
        ++t.checked;
        switch (judge(got, exact)) {
        case verdict::right: break;
        case verdict::wrong:
            if (t.wrong++ == 0) t.first_wrong = angle;
            break;
        case verdict::undecidable: ++t.undecidable; break;
        }
    }
}

// Every angle a transform of up to 2^16 points uses, for three multipliers,
// through the batch call the transform makes and through the slow path alone.
TEST_F(Twiddle, EveryAngleUpTo65536PointsIsCorrectlyRounded) {
    for (std::int32_t s : {-1, 1, 3}) {
        tally fast;
        tally slow;
        for (std::int32_t h = 1; h <= (1 << 15); h *= 2) {
            std::vector<float> angles(h);
            for (std::int32_t k = 0; k < h; ++k) angles[k] = transform::twiddle_angle(k, s, h);
            std::vector<twiddle_factor> w(h);
            transform::twiddles(angles.data(), angles.size(), w.data());
            for (std::int32_t k = 0; k < h; ++k) {
                check(fast, angles[k], w[k]);
                check(slow, angles[k], transform::twiddle_precise(angles[k]));
            }
        }
        EXPECT_EQ(fast.checked, 2 * 65535);
        EXPECT_EQ(fast.wrong, 0) << "s=" << s << " first wrong angle " << std::hexfloat << fast.first_wrong;
        EXPECT_EQ(slow.wrong, 0) << "s=" << s << " first wrong angle " << std::hexfloat << slow.first_wrong;
        EXPECT_EQ(fast.undecidable + slow.undecidable, 0);
    }
}

// Multipliers whose k * s wraps and whose angles reach 2^33: the exact
// argument reduction of the slow path.
TEST_F(Twiddle, LargeAnglesFromWrappingMultipliers) {
    tally t;
    for (std::int32_t s : {INT32_MAX, INT32_MIN, 123456789, -987654321}) {
        for (std::int32_t h : {1 << 10, 1 << 15}) {
            for (std::int32_t k = 0; k < h; k += 7) {
                const float a = transform::twiddle_angle(k, s, h);
                check(t, a, transform::twiddle(a));
            }
        }
    }
    EXPECT_EQ(t.wrong, 0) << "first wrong angle " << std::hexfloat << t.first_wrong;
    EXPECT_EQ(t.undecidable, 0);
}

// The transform copies group 2k of stage 2h from group k of stage h when the
// wrapping product k * s lies in [-2^30, 2^30); the angles are then equal
// bit for bit. Random cases plus the edges of that range.
TEST_F(Twiddle, DoubledGroupOfDoubledStageHasTheSameAngle) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    struct group {
        std::int32_t k, s;
    };
    std::vector<group> cases{{1, (1 << 30) - 1}, {1, -(1 << 30)}, {3, 357913941}, {(1 << 29) - 1, 2}, {5, -7}};
    for (int i = 0; i < 200000; ++i) cases.push_back({any(rng) & 0x3FFFFFFF, any(rng) >> (i % 31)});
    long compared = 0;
    for (const group& g : cases) {
        const auto ks = static_cast<std::int32_t>(static_cast<std::uint32_t>(g.k) * static_cast<std::uint32_t>(g.s));
        if (ks < -(1 << 30) || ks >= (1 << 30)) continue;
        for (std::int32_t h : {1 << 10, 1 << 29}) {
            ++compared;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(transform::twiddle_angle(2 * g.k, g.s, 2 * h)),
                      std::bit_cast<std::uint32_t>(transform::twiddle_angle(g.k, g.s, h)))
                << g.k << " " << g.s << " " << h;
        }
    }
    EXPECT_GT(compared, 10000);
}

// The table made when the program is compiled holds, for the multipliers 1
// and -1, exactly what the run-time evaluation gives for every group of every
// stage it covers (the angle 0 of group 0 as (1, +0) in both); no other
// multiplier has one.
TEST_F(Twiddle, CompiledTableMatchesTheRunTimeEvaluation) {
    for (std::int32_t s : {1, -1}) {
        const twiddle_factor* table = transform::twiddle_table(s);
        ASSERT_NE(table, nullptr);
        long differing = 0;
        for (std::int32_t h = 1; h < transform::twiddle_table_points; h *= 2) {
            for (std::int32_t k = 0; k < h; ++k) {
                const twiddle_factor w = transform::twiddle(transform::twiddle_angle(k, s, h));
                const twiddle_factor t = table[h + k];
                if (std::bit_cast<std::uint32_t>(t.re) != std::bit_cast<std::uint32_t>(w.re) ||
                    std::bit_cast<std::uint32_t>(t.im) != std::bit_cast<std::uint32_t>(w.im)) {
                    if (differing++ == 0) ADD_FAILURE() << "s=" << s << " h=" << h << " k=" << k;
                }
            }
        }
        EXPECT_EQ(differing, 0) << "s=" << s;
    }
    for (std::int32_t s : {0, 2, 3, -2, INT32_MAX, INT32_MIN}) EXPECT_EQ(transform::twiddle_table(s), nullptr) << s;
}

TEST_F(Twiddle, AnglesOfTheWorkedExamples) {
    // k = 1 of the stage h = 2, forward: -pi_single / 2.
    const float a = transform::twiddle_angle(1, -1, 2);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a), 0xBFC90FDCu); // -1.5707964897155762
    const twiddle_factor w = transform::twiddle(a);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(w.re), 0xB42EEF4Cu); // -1.6292068e-07
    EXPECT_EQ(w.im, -1.0f);

    // Angle 0 (k = 0, and every angle of multiplier 0) is exactly (1, +0).
    for (std::int32_t s : {-1, 0, 1, 7}) {
        const twiddle_factor one = transform::twiddle(transform::twiddle_angle(0, s, 4));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(one.re), 0x3F800000u);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(one.im), 0x00000000u);
    }
    const twiddle_factor z = transform::twiddle(transform::twiddle_angle(5, 0, 8));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(z.im), 0x00000000u);

    // The wrapping product: 2 * INT32_MIN wraps to 0.
    EXPECT_EQ(transform::twiddle_angle(2, INT32_MIN, 4), 0.0f);
    EXPECT_EQ(transform::twiddle_angle(1, INT32_MIN, 1), -0x1p31f * transform::pi_single);
}

} // namespace
