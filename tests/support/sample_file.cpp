/*
 * Builds the text line by line from a small integer generator, merging in the caller's insertions
 * by line index as it goes.
 */
#include "support/sample_file.h"

#include <cstdio>

namespace test_support {

std::string sample_file(std::size_t lines, const sample_options& options) {
    std::string s = options.header;
    s.reserve(s.size() + lines * 32);
    std::size_t next = 0;
    unsigned state = 2024u + 7919u * options.seed;
    char line[96];
    for (std::size_t i = 0; i < lines; ++i) {
        // Entries sharing an index go in list order, verbatim, with no line end added.
        while (next < options.insertions.size() && options.insertions[next].at == i)
            s += options.insertions[next++].text;
        // Unsigned arithmetic wraps modulo 2^32 where unsigned has 32 bits. Seed 1 starts at 9943,
        // steps to 2905619396, and (state >> 8) % 20001 = 9508 gives noise -0.0492.
        state = state * 1103515245u + 12345u;
        // In [-1, 1], in steps of 10^-4.
        const double noise = static_cast<double>((state >> 8) % 20001) / 10000.0 - 1.0;
        const double level = (i % 500 < 250 ? 2.5 : -0.75) * options.seed;
        const double value = i % 97 == 0 ? 0.0 : level + noise * (i % 5 == 0 ? 1e-7 : 0.5);
        const double x = static_cast<double>(i) / 4096.0;
        // Every seventh value with an exponent, the rest in fixed form.
        const char* form = i % 7 == 3 ? "%.9g,%.6e" : "%.9g,%.9g";
        int length = std::snprintf(line, sizeof line, form, x, value);
        if (options.polar)
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), " %.4f", noise * 3);
        // Overwrites the terminating null, which append does not need as it gets the length.
        line[length++] = '\n';
        s.append(line, static_cast<std::size_t>(length));
    }
    while (next < options.insertions.size()) s += options.insertions[next++].text;
    return s;
}

} // namespace test_support
