// The sample files of the tests: one generator, so that every test that
// needs "a sample file of n lines" gets the same kind of file, and a change
// to what such a file must hold is made in one place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// A text put into a sample file just before generated line `at` (0 for the
// first line after the header); one at or after the last line goes at the
// end of the file.
struct sample_insertion {
    std::size_t at;
    std::string text;
};

struct sample_options {
    std::string header = "t,signal\n";
    // Three values a line (x, magnitude, phase: an inverse run's polar
    // lines) in place of two (x, value).
    bool polar = false;
    // Different seeds give different values on the same x.
    unsigned seed = 1;
    // Sorted by `at`.
    std::vector<sample_insertion> insertions;
};

// The header, then `lines` lines "x,value\n" (or "x,value phase\n"): x is
// i / 4096 to nine digits; the values change sign and level in runs of 250
// lines, every 97th is zero, every fifth departs from its level by at most
// 10^-7, the rest by up to 0.5, and every seventh is written with an
// exponent, so that the results of a run take every text form. The same
// arguments give the same bytes on every machine.
std::string sample_file(std::size_t lines, const sample_options& options = {});

} // namespace test_support
