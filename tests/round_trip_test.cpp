// A forward run and its inverse give back the samples, for a long signal and
// for the bundled examples.
#include "support/run_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::run_dir;

struct column_values {
    std::vector<double> axis, first, second;
};

// The three columns of a result file (or of a sample file with `skip` header
// lines and "x,value" lines, whose second column is then empty).
column_values columns(const std::string& text) {
    column_values c;
    std::size_t start = text.find('\n') + 1; // the header
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        char* p = nullptr;
        c.axis.push_back(std::strtod(line.c_str(), &p));
        p = std::strchr(p, ',') + 1;
        c.first.push_back(std::strtod(p, &p));
        if (const char* q = std::strchr(p, ',')) c.second.push_back(std::strtod(q + 1, nullptr));
        start = end + 1;
    }
    return c;
}

TEST(RoundTrip, ForwardThenInverseOf65536SamplesGivesThemBack) {
    constexpr int n = 1 << 16;
    constexpr double d = 1.0 / 1024; // exact in single precision and in decimal
    std::string samples = "t,signal\n";
    std::vector<double> stored(n);
    char buf[64];
    for (int i = 0; i < n; ++i) {
        const double t = i * d;
        const double v = std::sin(2 * M_PI * 37.0 * t) + 0.25 * std::cos(2 * M_PI * 101.5 * t) + 0.125;
        std::snprintf(buf, sizeof buf, "%.10g,%.7g\n", t, v);
        samples += buf;
        stored[i] = static_cast<float>(std::strtod(std::strchr(buf, ',') + 1, nullptr));
    }
    run_dir dir;
    dir.put("s.csv", samples);
    dir.put("setting.ini", "'s.csv', 65536, 65536, -1, 'f.csv'\n");
    auto r = dir.run();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    dir.put("setting.ini", "'f.csv', 65536, 65536, 1, 'i.csv'\n");
    r = dir.run();
    ASSERT_EQ(r.exit_status, 0) << r.err;

    const auto back = columns(dir.get("i.csv"));
    ASSERT_EQ(back.axis.size(), static_cast<std::size_t>(n));
    // Bound. Each value passes through about 2 log2(N) + 4 = 36 single-precision
    // roundings (stored sample, amplitude and phase, converted point, one per
    // butterfly stage each way) of relative size 2^-24 = 6e-8, and every
    // twiddle angle carries the relative error 1.04e-7 of the single-precision
    // angle constant, which sums over up to log2(N) = 16 stages in each
    // direction; the forward and inverse matrices are then not exact inverses.
    // With samples of magnitude up to 1.4 the worst point can therefore be off
    // by about 1.4 * (36 * 6e-8 + 2 * 16 * 1.04e-7) = 7.7e-6; the errors mostly
    // cancel, so the check allows 1e-5 absolute on every real and imaginary
    // part, and 1e-6 on the root mean square. Besides, the frequency column
    // holds 7 significant digits (65535 / 64 = 1023.984375 is written as
    // 1023.984), so the inverse run's last x, and with it its spacing, its
    // times and its divisor u, can be off by up to 5e-7 relative; the values
    // absorb that scale error (at most 1.4 * 5e-7 = 7e-7) within the bounds
    // above. The times are written with 7 digits as well, so each is checked
    // to 5e-7 + 5e-7 relative, with a little room for the single roundings.
    double worst = 0, sum_sq = 0;
    for (int i = 0; i < n; ++i) {
        const double e_re = std::fabs(back.first[i] - stored[i]);
        const double e_im = std::fabs(back.second[i]);
        worst = std::max({worst, e_re, e_im});
        sum_sq += e_re * e_re + e_im * e_im;
        ASSERT_NEAR(back.axis[i], i * d, i * d * 1.1e-6) << "time of point " << i;
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_LT(std::sqrt(sum_sq / n), 1e-6);
    std::printf("round trip of 2^16 samples: worst error %.3g, rms %.3g\n", worst, std::sqrt(sum_sq / n));
}

TEST(RoundTrip, BundledExamplesRunForwardThenInverse) {
    run_dir dir;
    for (const char* f : {"setting.ini", "signal.csv"})
        dir.put(f, test_support::read_file(std::string(SOURCE_DIR) + "/examples/forward/" + f));
    auto r = dir.run();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string spectrum = dir.get("spectrum.csv");
    ASSERT_TRUE(spectrum.starts_with("Freq,Amp,Phase,FOURIER,TRANSFORM\r\n"));
    const auto s = columns(spectrum);
    ASSERT_EQ(s.axis.size(), 512U);

    // The two tones (50 Hz, amplitude 1; 120 Hz, amplitude 0.5) are the two
    // largest peaks below the half sampling rate (frequency lines 1.953 Hz
    // apart), and the first is about twice the second.
    std::vector<std::size_t> peaks;
    for (std::size_t k = 1; k < 256; ++k)
        if (s.first[k] > s.first[k - 1] && s.first[k] >= s.first[k + 1]) peaks.push_back(k);
    std::sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return s.first[a] > s.first[b]; });
    ASSERT_GE(peaks.size(), 2U);
    EXPECT_NEAR(s.axis[peaks[0]], 50.0, 1.0);
    EXPECT_NEAR(s.axis[peaks[1]], 120.0, 1.0);
    EXPECT_NEAR(s.first[peaks[0]] / s.first[peaks[1]], 2.0, 0.2);

    dir.put("setting.ini", test_support::read_file(std::string(SOURCE_DIR) + "/examples/inverse/setting.ini"));
    r = dir.run({"setting.ini"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string back_text = dir.get("samples.csv");
    ASSERT_TRUE(back_text.starts_with("Time,Real,Imag,INVERSE,TRANSFORM\r\n"));
    const auto back = columns(back_text);
    const auto original = columns(dir.get("signal.csv"));
    ASSERT_EQ(back.axis.size(), 512U);
    ASSERT_EQ(original.axis.size(), 400U);
    for (std::size_t i = 0; i < 512; ++i) {
        const double expected = i < 400 ? original.first[i] : 0.0; // the padding comes back as zeros
        EXPECT_NEAR(back.first[i], expected, 5e-6) << "sample " << i;
        EXPECT_NEAR(back.second[i], 0.0, 5e-6) << "sample " << i;
        EXPECT_NEAR(back.axis[i], 0.001 * static_cast<double>(i), 1e-7) << "sample " << i;
    }
}

} // namespace
