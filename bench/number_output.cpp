// Number text speed: ns per value of real_item_text for single- and double-
// precision items, against snprintf("%24.15E") (the usual way to print a
// double with the same number of digits) and std::to_chars.
//
// Value sets, 2^20 values each, seeded:
//   axis       single precision k / T, as the first column of a result file
//   amplitudes single-precision magnitudes of 1e-7 .. 10 (log-uniform), widened
//   phases     single-precision angles of -pi .. pi, widened
//   file mix   amplitudes and phases alternating: the two double columns of a
//              forward result file
//   full       doubles of 1e-10 .. 1e10 (log-uniform) with 53-bit significands
// real_item_text runs in the run's flush-to-zero / denormals-are-zero mode.
#include "platform/fp_mode.h"
#include "recordio/text/real_item_text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>
namespace {

constexpr std::size_t count = std::size_t{1} << 20;
constexpr int runs = 15;

volatile std::uint64_t sink;

// Fastest run (the machine is shared; slower runs are other work) of the ns per value of `convert` over `values`.
template <class T, class Convert>
double ns_per_value(const std::vector<T>& values, Convert convert) {
    std::vector<char> out(64);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        std::uint64_t check = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (T v : values) {
            convert(v, out.data());
            check += static_cast<unsigned char>(out[3]);
        }
        const auto t1 = std::chrono::steady_clock::now();
        sink = check;
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(values.size()));
    }
    std::sort(times.begin(), times.end());
    return times.front();
}

void line(const char* what, double ns) { std::printf("  %-58s %7.1f ns/value\n", what, ns); }

} // namespace

int main() {
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    std::vector<float> axis(count);
    const auto span = static_cast<float>(count) * 1e-3F;
    for (std::size_t k = 0; k < count; ++k) axis[k] = static_cast<float>(k) / span;

    std::vector<double> amplitudes(count);
    std::vector<double> phases(count);
    std::vector<double> mix(count);
    std::vector<double> full(count);
    for (std::size_t i = 0; i < count; ++i) {
        amplitudes[i] = static_cast<double>(static_cast<float>(std::pow(10.0, -7.0 + 8.0 * unit(rng))));
        phases[i] = static_cast<double>(static_cast<float>((2.0 * unit(rng) - 1.0) * 3.141592653589793));
        full[i] = std::pow(10.0, -10.0 + 20.0 * unit(rng)) * ((rng() & 1) != 0 ? -1.0 : 1.0);
    }
    for (std::size_t i = 0; i < count; ++i) mix[i] = (i % 2 == 0) ? amplitudes[i] : phases[i];

    const auto snprintf_e = [](double v, char* out) { std::snprintf(out, 64, "%24.15E", v); };
    const auto to_chars_e = [](double v, char* out) {
        std::to_chars(out, out + 64, v, std::chars_format::scientific, 15);
    };
    const auto item_double = [](double v, char* out) { recordio::real_item_text(v, out); };
    const auto item_single = [](float v, char* out) { recordio::real_item_text(v, out); };
    const auto snprintf_single = [](float v, char* out) { std::snprintf(out, 64, "%15.7E", static_cast<double>(v)); };

    std::printf("number_output: %zu values per set, fastest of %d runs\n", count, runs);
    const double s_snprintf = ns_per_value(axis, snprintf_single);
    const double d_mix_snprintf = ns_per_value(mix, snprintf_e);
    const double d_full_snprintf = ns_per_value(full, snprintf_e);
    const double d_full_to_chars = ns_per_value(full, to_chars_e);

    std::optional<platform::run_fp_mode_scope> mode(std::in_place); // the run's flush-to-zero and denormals-are-zero
    const double s_item = ns_per_value(axis, item_single);
    const double d_amp = ns_per_value(amplitudes, item_double);
    const double d_phase = ns_per_value(phases, item_double);
    const double d_mix = ns_per_value(mix, item_double);
    const double d_full = ns_per_value(full, item_double);
    mode.reset();

    line("real_item_text single (axis)", s_item);
    line("snprintf %15.7E single (axis)", s_snprintf);
    line("real_item_text double (amplitudes, widened singles)", d_amp);
    line("real_item_text double (phases, widened singles)", d_phase);
    line("real_item_text double (file mix)", d_mix);
    line("real_item_text double (full doubles)", d_full);
    line("snprintf %24.15E (file mix)", d_mix_snprintf);
    line("snprintf %24.15E (full doubles)", d_full_snprintf);
    line("std::to_chars scientific 15 (full doubles)", d_full_to_chars);
    std::printf("  speed-up over snprintf %%24.15E: file mix %.1fx, full doubles %.1fx; single vs %%15.7E %.1fx\n",
                d_mix_snprintf / d_mix, d_full_snprintf / d_full, s_snprintf / s_item);
    std::printf("  file-mix goal (<= 40 ns per double value): %s\n", d_mix <= 40.0 ? "met" : "missed");
    return 0;
}
