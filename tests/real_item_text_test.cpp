// The text forms of real items: the worked examples, two complete result
// lines, and seeded random comparisons with a construction of the same rules
// from the C library's exact printf conversions. real_item_text always runs
// with flush-to-zero and denormals-are-zero set, as it does in a run.
#include "platform/fp_mode.h"
#include "recordio/text/real_item_text.h"
#include "support/list_statement.h"
#include "support/real_item_text_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using recordio::double_width;
using recordio::single_width;

// The run's mode (flush-to-zero, denormals-are-zero) for the lifetime of
// the object.
using run_mode = platform::run_fp_mode_scope;

// The buffer is prefilled with '#', a character no expected text contains, so a position the
// conversion leaves unwritten fails the comparison instead of passing as a blank.
std::string text_of(float v) {
    std::string s(single_width, '#');
    run_mode mode;
    recordio::real_item_text(v, s.data());
    return s;
}

std::string text_of(double v) {
    std::string s(double_width, '#');
    run_mode mode;
    recordio::real_item_text(v, s.data());
    return s;
}

template <class T>
std::string reference_of(T v) {
    // Sets no run mode here, whereas compare_batch calls the same reference inside one; the
    // reference has to give the same text either way.
    std::string s(sizeof(T) == 4 ? single_width : double_width, '#');
    test_support::real_item_text_reference(v, s.data());
    return s;
}

// Both counts must be non-negative, since a negative one would turn into a huge size. For example,
// field(2, "0.5000000", 4) gives 2 + 9 + 4 = 15 characters, the whole width of a single.
std::string field(int before, std::string_view chars, int after) {
    return std::string(static_cast<std::size_t>(before), ' ') + std::string(chars) +
           std::string(static_cast<std::size_t>(after), ' ');
}

// The value is held as bits because the table needs patterns no ordinary literal gives, such as a
// NaN with its sign set or a signalling NaN. The blanks before, the text and the blanks after must
// add up to the field width.
struct single_row {
    std::uint32_t bits;
    int before;
    const char* chars;
    int after;
};

struct double_row {
    std::uint64_t bits;
    int before;
    const char* chars;
    int after;
};

// Lets a row be written as a hexadecimal literal, which states the binary value exactly, with no
// decimal rounding between the row and the tested bits.
constexpr std::uint32_t fbits(float f) { return std::bit_cast<std::uint32_t>(f); }
constexpr std::uint64_t dbits(double d) { return std::bit_cast<std::uint64_t>(d); }
// Widening is exact, so the double form shows the rounding error the single already carried:
// single 0.1 becomes 0.100000001490116.
constexpr std::uint64_t widened(float f) { return std::bit_cast<std::uint64_t>(static_cast<double>(f)); }

TEST(RealItemText, SinglePrecisionWorkedExamples) {
    const single_row rows[] = {
        {0x00000000, 2, "0.0000000E+00", 0},
        {0x80000000, 2, "0.0000000E+00", 0}, // negative zero: no sign
        {fbits(0x1p+0F), 3, "1.000000", 4},
        {fbits(-0x1p+0F), 2, "-1.000000", 4},
        {fbits(0x1p-1F), 2, "0.5000000", 4},
        {fbits(-0x1.4p+1F), 2, "-2.500000", 4},
        {fbits(0x1.99999ap-4F), 2, "0.1000000", 4},      // 0.1
        {fbits(0x1.edd2f2p+6F), 3, "123.4560", 4},       // 123.456
        {fbits(0x1.921fb6p+1F), 3, "3.141593", 4},       // 3.1415927
        {fbits(0x1.2d687p+20F), 3, "1234567.", 4},       // 1234567
        {fbits(0x1.312cfep+23F), 3, "9999999.", 4},      // 9999999
        {fbits(0x1.000002p+22F), 3, "4194304.", 4},      // 4194304.5, tie to even
        {fbits(0x1.000006p+22F), 3, "4194306.", 4},      // 4194305.5, tie to even
        {fbits(0x1.999998p-4F), 2, "0.1000000", 4},      // 0.099999994: rounds up into fixed form
        {fbits(0x1.99998ep-4F), 2, "0.1000000", 4},      // the smallest value that does
        {fbits(0x1.99998cp-4F), 2, "9.9999949E-02", 0},  // 0.09999995: the next below does not
        {fbits(0x1.998f1ep-4F), 2, "9.9990003E-02", 0},  // 0.09999
        {fbits(0x1.47ae14p-7F), 2, "9.9999998E-03", 0},  // 0.01
        {fbits(0x1.312dp+23F), 2, "1.0000000E+07", 0},   // 10 000 000, also 9999999.5
        {fbits(0x1.78c29cp+23F), 2, "1.2345678E+07", 0}, // 12 345 678
        {fbits(0x1.4484cp-100F), 2, "1.0000000E-30", 0}, // 1.0E-30
        {fbits(0x1.0c6f7ap-20F), 2, "1.0000000E-06", 0}, // 9.9999999747e-7: carry into a new digit
        {fbits(0x1.d1a94ap+39F), 2, "1.0000000E+12", 0}, // 999999995904: carry
        {0x7f7fffff, 2, "3.4028235E+38", 0},             // largest finite
        {0x00000001, 2, "1.4012985E-45", 0},             // smallest subnormal
        {0x807fffff, 1, "-1.1754942E-38", 0},            // largest subnormal, negative
        {0x7fc00000, 12, "NaN", 0},
        {0xffc00000, 12, "NaN", 0}, // what 0 / 0 gives: sign bit set
        {0x7f800001, 12, "NaN", 0}, // signalling, payload 1
        {0x7f800000, 7, "Infinity", 0},
        {0xff800000, 6, "-Infinity", 0},
    };
    for (const single_row& row : rows) {
        const float v = std::bit_cast<float>(row.bits);
        const std::string expected = field(row.before, row.chars, row.after);
        // Checks the row itself, not the conversion: a miscounted blank stops the test here rather
        // than appearing as a conversion error.
        ASSERT_EQ(expected.size(), single_width) << row.chars;
        EXPECT_EQ(text_of(v), expected) << std::hex << row.bits;
        // Holding the reference to the same handwritten rows ties it to known answers before the
        // random tests compare against it.
        EXPECT_EQ(reference_of(v), expected) << std::hex << row.bits;
    }
}

// With 15 digits instead of 7 the fixed form reaches further: 9999999.5 and 10000000 stay fixed
// here, while as a single 10000000 already takes the exponent form.
TEST(RealItemText, DoublePrecisionWorkedExamples) {
    const double_row rows[] = {
        {0x0000000000000000, 2, "0.000000000000000E+000", 0},
        {0x8000000000000000, 2, "0.000000000000000E+000", 0},
        {dbits(0x1p+0), 3, "1.00000000000000", 5},
        {dbits(-0x1p+0), 2, "-1.00000000000000", 5},
        {dbits(0x1p-1), 2, "0.500000000000000", 5},
        {dbits(0x1.999999999999ap-4), 2, "0.100000000000000", 5},      // 0.1
        {dbits(0x1.edd2f1a9fbe77p+6), 3, "123.456000000000", 5},       // 123.456
        {dbits(0x1.312dp+23), 3, "10000000.0000000", 5},               // 10 000 000
        {dbits(0x1.312cffp+23), 3, "9999999.50000000", 5},             // 9999999.5
        {widened(0x1.99999ap-4F), 2, "0.100000001490116", 5},          // single 0.1
        {widened(0x1.921fb6p+1F), 3, "3.14159274101257", 5},           // single 3.1415927
        {widened(-0x1.333334p-2F), 1, "-0.300000011920929", 5},        // single -0.3
        {widened(0x1.edd2f2p+6F), 3, "123.456001281738", 5},           // single 123.456
        {dbits(0x1.0002p+0), 3, "1.00003051757812", 5},                // 1.000030517578125, tie to even
        {dbits(0x1.9999999999999p-4), 2, "0.100000000000000", 5},      // 0.09999999999999999
        {dbits(0x1.9999999999976p-4), 2, "0.100000000000000", 5},      // smallest that rounds to 0.1
        {dbits(0x1.9999999999975p-4), 2, "9.999999999999949E-002", 0}, // the next below
        {dbits(0x1.ffffffffffffcp-1), 3, "1.00000000000000", 5},       // below 1, first rounding gives 1
        {dbits(0x1.ffffffffffffbp-1), 2, "0.999999999999999", 5},
        {dbits(0x1.3fffffffffffep+3), 2, "10.00000000000000", 5},        // 9.999999999999996: carry
        {dbits(0x1.c6bf52633ffffp+49), 2, "1000000000000000.", 5},       // 999999999999999.9: carry
        {dbits(0x1.c6bf52634p+49), 2, "1.000000000000000E+015", 0},      // 1.0E15
        {dbits(0x1.998f1d3ed527ep-4), 2, "9.999000000000000E-002", 0},   // 0.09999
        {dbits(0x1.47ae147ae147bp-7), 2, "1.000000000000000E-002", 0},   // 0.01
        {dbits(0x1.4484bfeebc2ap-100), 2, "1.000000000000000E-030", 0},  // 1.0E-30
        {dbits(0x1.7e43c8800759cp+996), 2, "1.000000000000000E+300", 0}, // 1.0E300
        {0x7fefffffffffffff, 2, "1.797693134862316E+308", 0},
        {0x0000000000000001, 2, "4.940656458412465E-324", 0},
        {0x8010000000000000, 1, "-2.225073858507201E-308", 0},          // smallest normal, negative
        {dbits(0x1.ad7f29abcaf48p-24), 2, "1.000000000000000E-007", 0}, // 9.99999999999999954748e-8: carry
        {dbits(0x1.a784379d99db4p+79), 2, "1.000000000000000E+024", 0}, // 9.99999999999999983222e23: carry
        {0x7ff8000000000000, 21, "NaN", 0},
        {0xfff8000000000000, 21, "NaN", 0},
        {0x7ff0000000000001, 21, "NaN", 0},
        {0x7ff0000000000000, 16, "Infinity", 0},
        {0xfff0000000000000, 15, "-Infinity", 0},
    };
    for (const double_row& row : rows) {
        const double v = std::bit_cast<double>(row.bits);
        const std::string expected = field(row.before, row.chars, row.after);
        ASSERT_EQ(expected.size(), double_width) << row.chars;
        EXPECT_EQ(text_of(v), expected) << std::hex << row.bits;
        EXPECT_EQ(reference_of(v), expected) << std::hex << row.bits;
    }
}

// A blank line of 67 columns with the given texts placed at 1-based columns.
std::string line_with(std::initializer_list<std::pair<int, std::string_view>> parts) {
    // The 67 columns are a single of 15, a blank and a comma, a double of 24, a blank and a comma,
    // and another double of 24. Parentheses are needed: braces would make a string of two
    // characters.
    std::string line(67, ' ');
    // Replaces exactly as many blanks as the text has characters, so the length stays 67 as long
    // as each text ends within the line.
    for (const auto& [column, text] : parts) line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return line;
}

TEST(RealItemText, CompleteResultLines) {
    using recordio::output_item;
    // The doubles come from singles, so their digits depart from the true values after about the
    // eighth: 1.41421341896057 rather than the square root of 2.
    const output_item forward[] = {
        output_item::of(0x1.47ae14p-7F),
        output_item::of(std::string_view(",")),
        output_item::of(static_cast<double>(0x1.6a09e4p+0F)),
        output_item::of(std::string_view(",")),
        output_item::of(static_cast<double>(-0x1.921fb6p-1F)),
    };
    // Here the last two values are double literals, so -0.3 prints as -0.300000000000000, without
    // the tail a widened single would show.
    const output_item inverse[] = {
        output_item::of(0x1.8p-1F),
        output_item::of(std::string_view(",")),
        output_item::of(0x1.4p+0),
        output_item::of(std::string_view(",")),
        output_item::of(-0x1.3333333333333p-2),
    };
    run_mode mode;
    // Comparing with a vector of one element also requires that the five items stay together in
    // one record.
    EXPECT_EQ(test_support::list_records(forward, 80),
              std::vector<std::string>{line_with(
                  {{3, "9.9999998E-03"}, {17, ","}, {21, "1.41421341896057"}, {43, ","}, {45, "-0.785398185253143"}})});
    EXPECT_EQ(test_support::list_records(inverse, 80),
              std::vector<std::string>{line_with(
                  {{3, "0.7500000"}, {17, ","}, {21, "1.25000000000000"}, {43, ","}, {45, "-0.300000000000000"}})});
}

TEST(RealItemText, LeavesTheCallersModeAsItWas) {
    run_mode mode;
    // Read after the run mode is set, so the later comparison is against that mode and not the
    // default one.
    const std::uint32_t before = platform::current_fp_control().bits;
    // Sized for the wider form, so the single-precision call can use it too.
    char out[double_width];
    recordio::real_item_text(std::bit_cast<double>(std::uint64_t{1}), out); // exponent form, library path
    recordio::real_item_text(std::bit_cast<float>(std::uint32_t{1}), out);
    recordio::real_item_text(0.5, out);
    EXPECT_EQ(platform::current_fp_control().bits, before);
}

// ---- Random comparison with the printf construction ---------------------

// The rules of the forms, built from glibc's "%.*f" and "%.*E", which are
// exact with ties to even in the default rounding mode.
std::string printf_construction(double value, int w, int d, int e) {
    const auto pad_left = [w](const std::string& s) {
        // The text must not be longer than w, because the unsigned subtraction would wrap. The
        // longest exponent forms with a sign take 14 of 15 and 23 of 24 characters.
        return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
    };
    if (std::isnan(value)) return pad_left("NaN");
    if (std::isinf(value)) return pad_left(value < 0 ? "-Infinity" : "Infinity");
    // True for negative zero as well, which is why a zero gets no sign. Zero takes the exponent
    // form, so it has to be handled before the choice between the forms.
    if (value == 0)
        return pad_left("0." + std::string(static_cast<std::size_t>(d), '0') + "E+" +
                        std::string(static_cast<std::size_t>(e), '0'));
    const std::string sign = std::signbit(value) ? "-" : "";
    const double a = std::fabs(value);
    // Large enough for the largest double in %f: 309 digits, the period, 15 decimals and the
    // terminator.
    char r[512];
    // This first rounding, to d decimals, only chooses the form and the digit count; the printed
    // digits come from a second rounding of the unrounded value.
    std::snprintf(r, sizeof r, "%.*f", d, a);
    const std::string_view first(r);
    const std::size_t period = first.find('.');
    int k = 0;
    bool fixed = false;
    if (first.substr(0, period) == "0") {
        // Fixed if the rounded value is at least 0.1. With d = 7, 0.099999994 becomes 0.1000000
        // and is fixed, while 0.09999995 as a single lies just below the tie, becomes 0.0999999
        // and takes the exponent form.
        fixed = first[period + 1] != '0';
    } else {
        // The number of digits before the period after rounding. A double just below 1 that rounds
        // to 1.000000000000000 gets k = 1, and so 14 decimals instead of 15.
        k = static_cast<int>(period);
        fixed = k <= d;
    }
    char t[512];
    if (fixed) {
        // Rounds a again, not the text in r, which avoids rounding twice. A carry here does not
        // change k: 9.999999999999996 has k = 1 and prints as 10.00000000000000, one digit longer
        // than usual.
        std::snprintf(t, sizeof t, "%.*f", d - k, a);
        // With no decimals printf leaves the period out, so it is added: 1234567 with d = 7
        // becomes "1234567.".
        std::string body = sign + t + (d == k ? "." : "");
        // The number is right-aligned in the part before the exponent, and the e + 2 places of the
        // exponent stay blank. For a single, "1.000000" gets 15 - 4 - 8 = 3 blanks before it and 4
        // after.
        return std::string(static_cast<std::size_t>(w - e - 2) - body.size(), ' ') + body +
               std::string(static_cast<std::size_t>(e + 2), ' ');
    }
    std::snprintf(t, sizeof t, "%.*E", d, a);
    const std::string_view s(t);
    const std::size_t epos = s.find('E');
    // Skips the E and its sign. printf writes at least two exponent digits, so a double's "02" is
    // widened to "002", while a single's two digits already suffice.
    std::string digits(s.substr(epos + 2));
    while (digits.size() < static_cast<std::size_t>(e)) digits.insert(digits.begin(), '0');
    return pad_left(sign + std::string(s.substr(0, epos + 2)) + digits);
}

// Values of type T drawn from several families, in batches.
template <class T>
class value_source {
public:
    using bits_type = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static constexpr int d = sizeof(T) == 4 ? 7 : 15;
    // Counts the implicit leading bit, 24 or 53, so the stored fraction has one bit fewer.
    static constexpr int mantissa = std::numeric_limits<T>::digits;

    // Equal seeds give equal sequences, so a failure can be repeated. All families draw from the
    // one generator, so changing the order or number of draws changes the values that follow.
    explicit value_source(std::uint64_t seed) : rng_(seed) {}

    // Each bit pattern is equally likely, which brings in NaNs, infinities and subnormals and
    // spreads the values over all exponents.
    T uniform_bits() { return std::bit_cast<T>(static_cast<bits_type>(rng_())); }

    // Within about 2^s units in the last place of a form or digit-count
    // boundary (0.1, 1, 10, ..., 10^(d+1)), s itself random.
    T near_boundary() {
        const int j = static_cast<int>(rng_() % (d + 3)) - 1; // 10^-1 .. 10^(d+1)
        const T centre = static_cast<T>(std::pow(10.0, j));
        const int s = static_cast<int>(rng_() % 24);
        // Roughly centred on zero: s = 4 gives -8 to 7. For s = 0 the remainder is 0 and the shift
        // is held at 0, so the offset is -1, the neighbour just below the boundary.
        const auto offset =
            static_cast<std::int64_t>(rng_() % (std::uint64_t{1} << s)) - (std::int64_t{1} << (s - 1 < 0 ? 0 : s - 1));
        // Adding to the bits of a positive finite value steps through its neighbours in order, so
        // the offset counts representable values, across a power of two as well.
        const T v = std::bit_cast<T>(static_cast<bits_type>(std::bit_cast<bits_type>(centre) + offset));
        return (rng_() & 1) != 0 ? -v : v;
    }

    // Exactly halfway between two neighbours at the decimals of its form:
    // an odd multiple of 2^-(p+1) is (odd * 5^p) / 2 after scaling by 10^p.
    T halfway() {
        for (;;) {
            // Decimal exponent of the value: fixed forms for -1 .. d-1,
            // exponent forms below, and the first exponent decade above.
            const int x = static_cast<int>(rng_() % (d + 12)) - 11;
            // p is the number of decimals the form of this decade keeps. For singles, x = 0 gives
            // 6, x = -1 gives 7, and x = -2, in exponent form, gives 9.
            const int p = x >= d ? 0 : (x < 0 && x >= -1 ? d : (x < -1 ? d - x : d - x - 1));
            const double scale = std::ldexp(1.0, p + 1);
            const double lo = std::pow(10.0, x) * scale;
            // The cap keeps the odd multiplier exactly representable in T. Singles from 10^7 up
            // are rejected by it, as 2 * 10^7 exceeds 2^24: they have no halves there. The same
            // step for doubles passes, 2 * 10^15 being below 2^53.
            const double hi = std::min(std::pow(10.0, x + 1) * scale, std::ldexp(1.0, mantissa));
            if (lo >= hi) continue;
            const auto span = static_cast<std::uint64_t>(hi - lo);
            // In small decades the scaled interval can hold too few integers to choose from;
            // another decade is drawn instead.
            if (span < 2) continue;
            // Setting the lowest bit makes the multiplier odd, without which the value would not
            // be a tie. With d = 7 and x = 0, the multiplier 129 gives 129 / 128 = 1.0078125,
            // halfway at 6 decimals, and the even neighbour is 1.007812.
            const std::uint64_t o = (static_cast<std::uint64_t>(std::ceil(lo)) + rng_() % span) | 1;
            return static_cast<T>(std::ldexp(static_cast<double>(o), -(p + 1)));
        }
    }

    // Doubles of 1e-21 .. 1e21 with full 53-bit significands.
    T moderate() {
        const auto bias = static_cast<bits_type>(sizeof(T) == 4 ? 127 : 1023);
        // Exponents run from -70 to 70 around the bias, so no zero, subnormal, infinity or NaN can
        // arise.
        const bits_type exponent = bias - 70 + static_cast<bits_type>(rng_() % 141);
        const bits_type fraction = static_cast<bits_type>(rng_()) & ((bits_type{1} << (mantissa - 1)) - 1);
        return std::bit_cast<T>(static_cast<bits_type>((exponent << (mantissa - 1)) | fraction));
    }

    // A single-precision value widened: what most of a result file holds.
    double widened_single() { return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng_()))); }

private:
    std::mt19937_64 rng_;
};

// Converts the batch in the run's mode and compares with both the printf
// construction and the reference path. Returns the number of mismatches.
template <class T>
int compare_batch(const std::vector<T>& values, int& reported) {
    constexpr std::size_t w = sizeof(T) == 4 ? single_width : double_width;
    std::vector<std::string> expected;
    expected.reserve(values.size());
    for (T v : values) {
        // The expected texts are all built before the run mode is entered, because the printf
        // construction relies on the default mode.
        expected.push_back(printf_construction(static_cast<double>(v), static_cast<int>(w), sizeof(T) == 4 ? 7 : 15,
                                               sizeof(T) == 4 ? 2 : 3));
    }
    // One flat buffer with w characters per value and no terminators. It starts as zero bytes, so
    // an unwritten position cannot match a blank.
    std::vector<char> fast(values.size() * w);
    std::vector<char> reference(values.size() * w);
    {
        run_mode mode;
        for (std::size_t i = 0; i < values.size(); ++i) {
            recordio::real_item_text(values[i], fast.data() + i * w);
            test_support::real_item_text_reference(values[i], reference.data() + i * w);
        }
    }
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string_view f(fast.data() + i * w, w);
        const std::string_view r(reference.data() + i * w, w);
        if (f != expected[i] || r != expected[i]) {
            ++mismatches;
            // The counter belongs to the calling test and runs on through its batches and
            // families, so at most ten failures are printed per test while every mismatch is still
            // counted.
            if (reported++ < 10) {
                ADD_FAILURE() << std::hexfloat << static_cast<double>(values[i]) << ": expected [" << expected[i]
                              << "] fast [" << f << "] reference [" << r << "]";
            }
        }
    }
    return mismatches;
}

template <class T, class Draw>
int compare_drawn(std::size_t count, Draw draw, int& reported) {
    // Bounds the memory to one batch of values and texts, whatever the count.
    constexpr std::size_t batch = 8192;
    int mismatches = 0;
    std::vector<T> values;
    for (std::size_t done = 0; done < count; done += batch) {
        values.clear();
        // The second condition shortens the last batch: 220000 values make 26 full batches and one
        // of 7008.
        for (std::size_t i = 0; i < batch && done + i < count; ++i) values.push_back(draw());
        mismatches += compare_batch(values, reported);
    }
    return mismatches;
}

TEST(RealItemText, RandomDoublesMatchPrintfConstruction) {
    value_source<double> src(0x5eed0001);
    int reported = 0;
    constexpr std::size_t n = 220'000; // per family; 1.1 million values in all
    // EXPECT rather than ASSERT, so a family with mismatches does not keep the later ones from
    // running.
    EXPECT_EQ(compare_drawn<double>(
                  n, [&] { return src.uniform_bits(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<double>(
                  n, [&] { return src.near_boundary(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<double>(
                  n, [&] { return src.halfway(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<double>(
                  n, [&] { return src.moderate(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<double>(
                  n, [&] { return src.widened_single(); }, reported),
              0);
}

// A different seed from the doubles, and T = float selects 7 decimals, two exponent digits and the
// width of 15 throughout the helpers.
TEST(RealItemText, RandomFloatsMatchPrintfConstruction) {
    value_source<float> src(0x5eed0002);
    int reported = 0;
    constexpr std::size_t n = 400'000; // per family; 1.2 million values in all
    EXPECT_EQ(compare_drawn<float>(
                  n, [&] { return src.uniform_bits(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<float>(
                  n, [&] { return src.near_boundary(); }, reported),
              0);
    EXPECT_EQ(compare_drawn<float>(
                  n, [&] { return src.halfway(); }, reported),
              0);
}

} // namespace
