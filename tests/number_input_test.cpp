// Exactness of the numeric input conversions. Every conversion under test
// runs with flush-to-zero and denormals-are-zero set, as in a real run; the
// references (glibc strtod, the processor's own double-to-float conversion)
// run in the default mode.
#include "platform/fp_mode.h"
#include "recordio/text/number_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using recordio::conversion_status;

// Runs `f` with flush-to-zero and denormals-are-zero set.
template <class F>
auto in_run_mode(F f) {
    const platform::run_fp_mode_scope mode;
    return f();
}

struct double_outcome {
    conversion_status status;
    std::uint64_t bits;
};

double_outcome convert_double(const std::string& text) {
    const recordio::double_result r = in_run_mode([&] { return recordio::decimal_to_double(text); });
    return {r.status, r.status == conversion_status::ok ? std::bit_cast<std::uint64_t>(r.value) : 0};
}

struct single_outcome {
    conversion_status status;
    std::uint32_t bits;
};

single_outcome convert_single(const std::string& text) {
    float f = 0.0F;
    const conversion_status s = in_run_mode([&] { return recordio::decimal_to_single(text, f); });
    return {s, s == conversion_status::ok ? std::bit_cast<std::uint32_t>(f) : 0};
}

constexpr auto ok = conversion_status::ok;
constexpr auto range = conversion_status::out_of_range;
constexpr auto bad = conversion_status::malformed;

TEST(DecimalToDouble, AcceptedFormsAndTheirValues) {
    const struct {
        const char* text;
        conversion_status status;
        std::uint64_t bits;
    } cases[] = {
        {"5", ok, 0x4014000000000000},
        {"5.", ok, 0x4014000000000000},
        {".5", ok, 0x3FE0000000000000},
        {"+5e0", ok, 0x4014000000000000},
        {"5D0", ok, 0x4014000000000000},
        {"5q0", ok, 0x4014000000000000},
        {"5E+0", ok, 0x4014000000000000},
        {"50d-1", ok, 0x4014000000000000},
        {"0.5Q1", ok, 0x4014000000000000},
        {"1.5-3", ok, 0x3F589374BC6A7EFA}, // sign exponent without letter
        {"1.5+3", ok, 0x4097700000000000},
        {"1.5e", ok, 0x3FF8000000000000}, // letter without digits: exponent 0
        {"-2.5D-1", ok, 0xBFD0000000000000},
        {"0.75", ok, 0x3FE8000000000000},
        {"-0", ok, 0x8000000000000000},
        {"-0.0d5", ok, 0x8000000000000000},
        {"+0", ok, 0},
        {"1e-320", ok, 0x00000000000007E8}, // subnormal kept
        {"4.9406564584124654e-324", ok, 1},
        {"2.4703282292062328e-324", ok, 1},
        {"2.4703282292062327e-324", ok, 0}, // below half the smallest subnormal
        {"1e-400", ok, 0},
        {"-1e-400", ok, 0x8000000000000000},
        {"-1d-400", ok, 0x8000000000000000},
        {"1e-99999999999999999999", ok, 0},
        {"1.7976931348623157e308", ok, 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623158e308", ok, 0x7FEFFFFFFFFFFFFF}, // just below the halfway point
        {"1.7976931348623159e308", range, 0},
        {"1e309", range, 0},
        {"-1D309", range, 0},
        {"1e99999999999999999999", range, 0},
        {"0e99999999999999999999", ok, 0},
        {"INF", ok, 0x7FF0000000000000},
        {"-infinity", ok, 0xFFF0000000000000},
        {"+Inf", ok, 0x7FF0000000000000},
        {"nan", ok, 0xFFF8000000000000},
        {"-NaN", ok, 0xFFF8000000000000},
        {"+nan", ok, 0x7FF8000000000000},
        {"NAN(abc_12)", ok, 0xFFF8000000000000},
        {"nan()", ok, 0xFFF8000000000000},
        // Characters left over, malformed special forms, lone signs.
        {"1+2+3", bad, 0},
        {"1e5-2", bad, 0},
        {"15e3.5", bad, 0},
        {"1-2e3", bad, 0},
        {"1.2.3", bad, 0},
        {"1e+", bad, 0},
        {"1-", bad, 0},
        {"-", bad, 0},
        {".", bad, 0},
        {"", bad, 0},
        {"e5", bad, 0},
        {"INFIN", bad, 0},
        {"INFX", bad, 0},
        {"I", bad, 0},
        {"N", bad, 0},
        {"NANX", bad, 0},
        {"nan(", bad, 0},
        {"nan(a-b)", bad, 0},
        {"nan(a)b", bad, 0},
    };
    for (const auto& c : cases) {
        const double_outcome r = convert_double(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        if (c.status == ok) {
            EXPECT_EQ(r.bits, c.bits) << std::hex << c.text << " gave " << r.bits;
        }
    }
}

TEST(DecimalToDouble, ManyDigitsAreAllSignificant) {
    // 1 + 2^-53, halfway between 1 and the next double: the very last digit
    // decides the rounding, also past 800 digits.
    const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
    const std::string below = "1.00000000000000011102230246251565404236316680908203124";
    EXPECT_EQ(convert_double(halfway).bits, 0x3FF0000000000000U); // tie to even
    EXPECT_EQ(convert_double(halfway + std::string(900, '0') + "1").bits, 0x3FF0000000000001U);
    EXPECT_EQ(convert_double(halfway + std::string(900, '0') + "1d0").bits, 0x3FF0000000000001U);
    EXPECT_EQ(convert_double("+" + halfway + std::string(900, '0') + "1").bits, 0x3FF0000000000001U);
    EXPECT_EQ(convert_double(below + "9999d0").bits, 0x3FF0000000000000U);
    // Leading zeros do not count towards the kept digits.
    EXPECT_EQ(convert_double(std::string(2000, '0') + "1.5d0").bits, 0x3FF8000000000000U);
    EXPECT_EQ(convert_double("0." + std::string(2000, '0') + "15d2001").bits, 0x3FF8000000000000U);
}

TEST(DecimalToSingle, RangeSubnormalsAndSpecialForms) {
    const struct {
        const char* text;
        conversion_status status;
        std::uint32_t bits;
    } cases[] = {
        {"0.001", ok, 0x3A83126F},
        {"1.5-3", ok, 0x3AC49BA6},
        {"1.5e", ok, 0x3FC00000},
        {"2", ok, 0x40000000},
        {"1e-50", ok, 0},
        {"-1e-50", ok, 0x80000000},
        {"1e-46", ok, 0},
        {"-0", ok, 0x80000000},
        {"7.1e-46", ok, 0x00000001},
        {"1.401298464324817e-45", ok, 0x00000001},
        {"1.1754942e-38", ok, 0x007FFFFF},
        {"1.17549435e-38", ok, 0x00800000},
        {"3.4028234663852886e+38", ok, 0x7F7FFFFF},
        {"3.4028235677973362e+38", ok, 0x7F7FFFFF}, // just below the halfway point
        {"3.4028235677973366e+38", range, 0},
        {"1e39", range, 0},
        {"-1e39", range, 0},
        {"1e309", range, 0},
        {"-INF", ok, 0xFF800000},
        {"infinity", ok, 0x7F800000},
        {"nan", ok, 0xFFC00000},
        {"+NaN(x)", ok, 0x7FC00000},
        {"1e5-2", bad, 0},
        {"INFX", bad, 0},
    };
    for (const auto& c : cases) {
        const single_outcome r = convert_single(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        if (c.status == ok) {
            EXPECT_EQ(r.bits, c.bits) << std::hex << c.text << " gave " << r.bits;
        }
    }
}

TEST(DecimalToInteger, RangeTruncationAndForms) {
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* text;
        conversion_status status;
        std::int32_t value;
    } cases[] = {
        {"-2147483648", ok, min},
        {"2147483647", ok, 2147483647},
        {"+0012", ok, 12},
        {"0000000000000000000000000000001", ok, 1},
        {"-0", ok, 0},
        {"2147483648", range, 0},
        {"-2147483649", range, 0},
        {"99999999999999999999999", range, 0},
        {"1e3", ok, 1000},
        {"-7.9", ok, -7},
        {"1024.9", ok, 1024},
        {"-0.5", ok, 0},
        {"1.5-3", ok, 0},
        {"2147483647.9", ok, 2147483647},
        {"-2147483648.9", ok, min},
        {"3e9", ok, min},
        {"-3e9", ok, min},
        {"2147483648.0", ok, min},
        {"1d300", ok, min},
        {"1e400", range, 0}, // the double conversion's own error
        {"1-2", bad, 0},
        {"1+2", bad, 0},
        {"+-5", bad, 0},
        {"-+5", bad, 0},
        {"+", bad, 0},
        {"-", bad, 0},
        {"99999999999999999999999x", bad, 0}, // malformed before out of range
        {"inf", bad, 0},
        {"-Infinity", bad, 0},
        {"nan", bad, 0},
        {"-", bad, 0},
        {"1e5-2", bad, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        const conversion_status s = in_run_mode([&] { return recordio::decimal_to_integer(c.text, v); });
        EXPECT_EQ(s, c.status) << c.text;
        if (c.status == ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(RepeatCount, IntegerFormOnlyAndAtLeastOne) {
    const struct {
        const char* text;
        conversion_status status;
        std::int32_t value;
    } cases[] = {
        {"3", ok, 3},
        {"+2", ok, 2},
        {"0", ok, 1},
        {"-5", ok, 1},
        {"2147483647", ok, 2147483647},
        {"2147483648", range, 0},
        {"1.0", bad, 0},
        {"1e1", bad, 0},
        {"2d0", bad, 0},
        {"1-2", bad, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(recordio::repeat_count(c.text, v), c.status) << c.text;
        if (c.status == ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The narrowing against the processor's own conversion in the default mode
// (round to nearest even, no flush): random patterns across the whole single
// range, its subnormals and the neighbourhood of its top.
// round_to_single in the run's mode against the processor's conversion in
// the default mode; narrow_to_single, which uses the processor's conversion
// in the run's mode where that is safe, must give round_to_single's bits.
// Out of line: the compiler takes the mode for fixed and may otherwise move
// an inline conversion past the call that sets the run's mode.
__attribute__((noipa)) float default_mode_conversion(double d) { return static_cast<float>(d); }

TEST(RoundToSingle, AgreesWithTheProcessorConversion) {
    std::mt19937_64 rng(20240601);
    const auto check = [](std::uint64_t bits) {
        const double d = std::bit_cast<double>(bits);
        const std::uint32_t expected = std::bit_cast<std::uint32_t>(default_mode_conversion(d));
        const std::uint32_t got =
            std::bit_cast<std::uint32_t>(in_run_mode([&] { return recordio::round_to_single(d); }));
        const std::uint32_t narrowed =
            std::bit_cast<std::uint32_t>(in_run_mode([&] { return recordio::narrow_to_single(d); }));
        if (narrowed != got) return false;
        if (std::isnan(d)) return (got & 0x7FC00000U) == 0x7FC00000U && (got >> 31) == (expected >> 31);
        return got == expected;
    };
    std::size_t failures = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        // Exponents from well below the smallest single subnormal to past the largest single.
        const std::uint64_t exponent = 1023 - 160 + rng() % 300;
        std::uint64_t mantissa = rng() & 0x000FFFFFFFFFFFFFULL;
        if (i % 4 == 0) mantissa = (mantissa & ~0x1FFFFFFFULL) | 0x10000000ULL; // exact ties
        if (i % 4 == 1) mantissa |= 0x1FFFFFFFULL;                              // carries
        const std::uint64_t bits = (static_cast<std::uint64_t>(rng() & 1) << 63) | (exponent << 52) | mantissa;
        if (!check(bits) && ++failures < 10) ADD_FAILURE() << std::hex << bits;
    }
    for (std::uint64_t bits :
         {0x47EFFFFFF0000000ULL, 0x47EFFFFFEFFFFFFFULL, 0x47EFFFFFE0000000ULL, 0x36A0000000000000ULL,
          0x36A0000000000001ULL, 0x3690000000000000ULL, 0x0000000000000001ULL, 0x7FF0000000000000ULL,
          0xFFF8000000000000ULL, 0x8000000000000000ULL, 0x380FFFFFF0000000ULL,
          // The ends of the range narrow_to_single hands to the processor.
          0x3810000000000000ULL, 0x380FFFFFFFFFFFFFULL, 0xB80FFFFFFFFFFFFFULL, 0x47EFFFFFE0000000ULL,
          0x47EFFFFFE0000001ULL, 0xC7EFFFFFE0000001ULL}) {
        EXPECT_TRUE(check(bits)) << std::hex << bits;
    }
    EXPECT_EQ(failures, 0U);
}

// A decimal string of varied shape and, beside it, the same number in the
// form strtod reads.
struct decimal_pair {
    std::string ours;
    std::string reference;
};

class decimal_generator {
public:
    explicit decimal_generator(std::uint64_t seed) : rng_(seed) {}

    decimal_pair next() {
        const int shape = static_cast<int>(rng_() % 10);
        if (shape == 0) return halfway(true);
        if (shape == 1) return halfway(false);
        return random_decimal();
    }

private:
    std::string digits(std::size_t n) {
        std::string s(n, '0');
        for (char& c : s) c = static_cast<char>('0' + rng_() % 10);
        return s;
    }

    // Digits, a period somewhere, an exponent of any accepted form; the
    // magnitude spread from below the smallest subnormal to past the largest double.
    decimal_pair random_decimal() {
        static constexpr std::size_t lengths[] = {1, 2, 3, 5, 8, 9, 12, 15, 16, 17, 18, 19, 20, 25, 40, 120, 900};
        const std::size_t n = lengths[rng_() % std::size(lengths)];
        const std::string d = digits(n);
        const std::size_t point = rng_() % (n + 2); // n + 1: no period
        const int integer_digits = static_cast<int>(point <= n ? point : n);
        const int magnitude = static_cast<int>(rng_() % 660) - 348;
        const int exponent = magnitude - integer_digits;
        std::string sign;
        switch (rng_() % 3) {
        case 0: sign = "-"; break;
        case 1: sign = "+"; break;
        default: break;
        }
        const std::string mantissa = point <= n ? d.substr(0, point) + "." + d.substr(point) : d;
        decimal_pair p;
        p.reference = sign + mantissa + "e" + std::to_string(exponent);
        static constexpr const char* letters[] = {"e", "E", "d", "D", "q", "Q", ""};
        const char* letter = letters[rng_() % std::size(letters)];
        std::string exponent_text = std::to_string(exponent);
        if (exponent >= 0 && (*letter == '\0' || rng_() % 2 == 0)) exponent_text = "+" + exponent_text;
        p.ours = sign + mantissa + letter + exponent_text;
        if (exponent == 0 && *letter != '\0' && rng_() % 2 == 0) p.ours = sign + mantissa + letter; // letter alone
        return p;
    }

    // The exact midpoint between two neighbouring doubles (or singles),
    // exactly, a hair below or a hair above it.
    decimal_pair halfway(bool of_doubles) {
        long double mid = 0;
        if (of_doubles) {
            // Exponents across the whole range, subnormals and the top included.
            const std::uint64_t bits = rng_() % 0x7FEFFFFFFFFFFFFFULL;
            const double a = std::bit_cast<double>(bits);
            const double b = std::nextafter(a, std::numeric_limits<double>::infinity());
            mid = (static_cast<long double>(a) + static_cast<long double>(b)) / 2;
        } else {
            const std::uint32_t bits = static_cast<std::uint32_t>(rng_() % 0x7F7FFFFFU);
            const float a = std::bit_cast<float>(bits);
            const float b = std::nextafter(a, std::numeric_limits<float>::infinity());
            mid = (static_cast<long double>(a) + static_cast<long double>(b)) / 2;
        }
        // Exact: a midpoint 2^k * odd with k < 0 has about 0.7 * -k + 20
        // significant digits, and fewer for k >= 0.
        int k = 0;
        std::frexp(mid, &k);
        const int precision = std::min(800, 30 + (k < 64 ? (64 - k) * 7 / 10 : k * 31 / 100));
        char buf[1200];
        std::snprintf(buf, sizeof buf, "%.*Le", precision, mid);
        std::string s = buf;
        const std::size_t e = s.find('e');
        std::string m = s.substr(0, e);
        const std::string exponent = s.substr(e + 1);
        if (m.back() != '0') ++inexact_; // the printed digits did not reach the end
        while (m.back() == '0') m.pop_back();
        switch (rng_() % 3) {
        case 0: break;                       // exactly halfway
        case 1: m += "0000000000001"; break; // just above
        default:                             // just below: last digit lowered, nines after
            for (std::size_t i = m.size(); i-- > 0;) {
                if (m[i] >= '1' && m[i] <= '9') {
                    m[i] = static_cast<char>(m[i] - 1);
                    break;
                }
            }
            m += "99999999";
            break;
        }
        return {m + (rng_() % 2 ? "d" : "e") + exponent, m + "e" + exponent};
    }

    std::mt19937_64 rng_;

public:
    std::size_t inexact_ = 0;
};

// A million strings against glibc's correctly rounded strtod, as double
// items and as single items (strtod, then the processor's narrowing).
TEST(DecimalConversion, MillionRandomStringsAgreeWithStrtod) {
    decimal_generator gen(7);
    std::size_t failures = 0;
    std::size_t counted_overflow = 0;
    std::size_t counted_subnormal = 0;
    const auto fail = [&](const decimal_pair& p, const char* what, std::uint64_t got, std::uint64_t want) {
        if (++failures < 20) {
            ADD_FAILURE() << what << " " << p.ours << " got " << std::hex << got << " want " << want;
        }
    };
    for (int i = 0; i < 1'000'000; ++i) {
        decimal_pair p = gen.next();
        if (i % 4 == 3) p.ours = p.reference; // the plain form through our conversion too
        const double ref = std::strtod(p.reference.c_str(), nullptr);
        const bool overflow = std::isinf(ref);
        const double_outcome d = convert_double(p.ours);
        if (overflow) {
            ++counted_overflow;
            if (d.status != conversion_status::out_of_range) fail(p, "double overflow", d.bits, 0);
        } else {
            const std::uint64_t want = std::bit_cast<std::uint64_t>(ref);
            if (want != 0 && want < 0x0010000000000000ULL) ++counted_subnormal;
            if (d.status != ok || d.bits != want) fail(p, "double", d.bits, want);
        }
        const float ref_single = static_cast<float>(ref);
        const single_outcome s = convert_single(p.ours);
        if (std::isinf(ref_single)) {
            if (s.status != conversion_status::out_of_range) fail(p, "single overflow", s.bits, 0);
        } else {
            const std::uint32_t want = std::bit_cast<std::uint32_t>(ref_single);
            if (s.status != ok || s.bits != want) fail(p, "single", s.bits, want);
        }
    }
    EXPECT_EQ(failures, 0U);
    EXPECT_EQ(gen.inexact_, 0U);
    // The mix really reaches the ends of the range.
    EXPECT_GT(counted_overflow, 1000U);
    EXPECT_GT(counted_subnormal, 1000U);
}

// Values of at most 19 significant digits with an exponent within 22 of the
// digits are converted by one exact multiplication or division; the edges
// of that shape, and the neighbours just outside it that must go the long
// way, all give the correctly rounded value.
TEST(DecimalToDouble, EdgesOfTheShortExactRoute) {
    const struct {
        const char* text;
        std::uint64_t bits;
    } cases[] = {
        {"9007199254740991", 0x433FFFFFFFFFFFFF}, // 2^53 - 1: short
        {"9007199254740992", 0x4340000000000000}, // 2^53: long way
        {"9007199254740993", 0x4340000000000000}, // halfway, to even
        {"9007199254740995", 0x4340000000000002},
        {"1e22", 0x4480F0CF064DD592},
        {"1e23", 0x44B52D02C7E14AF6}, // 10^23 is not exact
        {"9007199254740991e22", 0x47D0F0CF064DD591},
        {"1e-22", 0x3B5E392010175EE6},
        {"1e-23", 0x3B282DB34012B251},
        {"4.9e-22", 0x3B8282FD3D0E5086},
        {"0.0000000000000000000001", 0x3B5E392010175EE6}, // 21 leading zeros, q = -22
        {"1234567890123456789", 0x43B12210F47DE981},      // 19 digits, w >= 2^53
        {"12345678901234567890e-1", 0x43B12210F47DE981},  // 20 digits
        {"0.000122070312", 0x3F1FFFFFFDCD0CD0},
        {"-0.648279323", 0xBFE4BEB4475EA81B},
        {"0.1", 0x3FB999999999999A},
        {"-0.3", 0xBFD3333333333333},
        {"000000000000000000000001.5", 0x3FF8000000000000}, // leading zeros are not significant
        {"1.50000000000000000000", 0x3FF8000000000000},     // trailing zeros are
        {"-0", 0x8000000000000000},
        {"-0.000e-5", 0x8000000000000000},
        {"-.0d30", 0x8000000000000000},
        {"0e-99", 0},
        {"+0.0", 0},
    };
    for (const auto& c : cases) {
        const double_outcome r = convert_double(c.text);
        EXPECT_EQ(r.status, ok) << c.text;
        EXPECT_EQ(r.bits, c.bits) << std::hex << c.text << " gave " << r.bits;
        EXPECT_EQ(r.bits, std::bit_cast<std::uint64_t>(std::strtod(c.text, nullptr)))
            << c.text << ": the table itself disagrees with strtod";
    }
}

// Random texts of the shapes the short route takes (and just past its
// bounds: 19 and 20 digits, w around 2^53, exponents up to 25), against
// glibc's strtod in the default mode, as double and as single items.
TEST(DecimalConversion, ShortShapesAgreeWithStrtod) {
    std::mt19937_64 rng(2024);
    std::size_t failures = 0;
    for (int i = 0; i < 400'000; ++i) {
        std::string digits;
        if (i % 7 == 0) {
            // Near 2^53, where the exact integer range ends.
            digits = std::to_string((1ULL << 53) + rng() % 64 - 32);
        } else {
            const std::size_t n = 1 + rng() % 20;
            for (std::size_t k = 0; k < n; ++k) digits += static_cast<char>('0' + rng() % 10);
        }
        const std::size_t lead = rng() % 4 == 0 ? rng() % 25 : 0;
        digits.insert(0, lead, '0');
        const std::size_t point = rng() % (digits.size() + 2); // past the end: no period
        std::string text = rng() % 3 == 0 ? "-" : (rng() % 5 == 0 ? "+" : "");
        if (point <= digits.size()) digits.insert(point, 1, '.');
        text += digits;
        if (digits == ".") text += '0';
        if (rng() % 2 == 0) text.append("e").append(std::to_string(static_cast<int>(rng() % 51) - 25));
        const double ref = std::strtod(text.c_str(), nullptr);
        const double_outcome d = convert_double(text);
        if (d.status != ok || d.bits != std::bit_cast<std::uint64_t>(ref)) {
            if (++failures < 20) ADD_FAILURE() << "double " << text;
        }
        const single_outcome f = convert_single(text);
        const float ref_single = static_cast<float>(ref);
        const bool single_ok = std::isinf(ref_single)
                                   ? f.status == range
                                   : f.status == ok && f.bits == std::bit_cast<std::uint32_t>(ref_single);
        if (!single_ok) {
            if (++failures < 20) ADD_FAILURE() << "single " << text;
        }
    }
    EXPECT_EQ(failures, 0U);
}

// The public decimal-to-binary vectors: binary64 exactly (error where the
// column is an infinity); binary32 either directly rounded or narrowed from
// the double, both acceptable, with the number of differences stated.
TEST(DecimalConversion, PublicVectors) {
    const char* files[] = {"freetype-2-7.txt", "google-wuffs.txt", "lemire-fast-float.txt", "more-test-cases.txt",
                           "tencent-rapidjson.txt"};
    std::size_t lines = 0;
    std::size_t single_differs = 0;
    std::size_t failures = 0;
    for (const char* name : files) {
        std::ifstream in(std::string(TEST_DATA_DIR) + "/parse-number-fxx/" + name);
        ASSERT_TRUE(in) << name;
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() < 65) continue;
            ++lines;
            const std::uint32_t f32 = static_cast<std::uint32_t>(std::stoul(line.substr(5, 8), nullptr, 16));
            const std::uint64_t f64 = std::stoull(line.substr(14, 16), nullptr, 16);
            const std::string text = line.substr(64);
            const double_outcome d = convert_double(text);
            const bool f64_infinite = (f64 & 0x7FFFFFFFFFFFFFFFULL) == 0x7FF0000000000000ULL;
            const bool d_ok = f64_infinite ? d.status == range : (d.status == ok && d.bits == f64);
            if (!d_ok && ++failures < 20) ADD_FAILURE() << "double " << text << " got " << std::hex << d.bits;

            const single_outcome s = convert_single(text);
            const std::uint32_t narrowed = std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(f64)));
            const bool narrowed_infinite = (narrowed & 0x7FFFFFFFU) == 0x7F800000U;
            bool s_ok = false;
            if (narrowed_infinite) {
                s_ok = s.status == range;
            } else {
                s_ok = s.status == ok && (s.bits == f32 || s.bits == narrowed);
                if (s_ok && s.bits != f32) ++single_differs;
            }
            if (!s_ok && ++failures < 20) ADD_FAILURE() << "single " << text << " got " << std::hex << s.bits;
        }
    }
    EXPECT_EQ(lines, 21232U);
    EXPECT_EQ(failures, 0U);
    // Narrowing from the double differs from rounding the decimal directly
    // only for values within a double rounding step of a single halfway point.
    std::printf("single items differing from the directly rounded binary32 column: %zu of %zu\n", single_differs,
                lines);
    EXPECT_LT(single_differs, 100U);
}

} // namespace
