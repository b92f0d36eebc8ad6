// The compiler must keep a rounding to single of two neighbouring doubles
// (GCC 12's straight-line vectoriser removes it; the build turns that pass
// off). Every rounding of a point's two parts in this program has this shape.
#include <gtest/gtest.h>

namespace {

struct pair_of_doubles {
    double re;
    double im;
};

__attribute__((noipa)) void round_both(pair_of_doubles& p) {
    p.re = static_cast<double>(static_cast<float>(p.re));
    p.im = static_cast<double>(static_cast<float>(p.im));
}

__attribute__((noipa)) void add_rounded(pair_of_doubles& a, const pair_of_doubles& b) {
    const double re = static_cast<double>(static_cast<float>(b.re));
    const double im = static_cast<double>(static_cast<float>(b.im));
    a.re = a.re + re;
    a.im = a.im + im;
}

TEST(RoundingCodegen, PairedRoundingsToSingleAreKept) {
    pair_of_doubles p{0.1, 0.2};
    round_both(p);
    EXPECT_EQ(p.re, static_cast<double>(0.1f));
    EXPECT_EQ(p.im, static_cast<double>(0.2f));

    pair_of_doubles a{1.0, 1.0};
    add_rounded(a, {0.1, 0.2});
    EXPECT_EQ(a.re, 1.0 + static_cast<double>(0.1f));
    EXPECT_EQ(a.im, 1.0 + static_cast<double>(0.2f));
}

} // namespace
