/* Benchmark peer: the short C program a user would write with FFTW and the
 * C standard I/O functions.
 *
 *   peer_fftw_stdio SAMPLES RESULT
 *
 * SAMPLES: one header line, then one "x,value" line per sample (blank lines
 * are skipped). Every sample is transformed (forward, negative exponent, no
 * padding) and RESULT gets the header "Freq,Amp,Phase" and one line per point
 * k: k / (n d), |X_k| d and atan2(Im X_k, Re X_k), where d is the spacing of
 * the first and last x. Lines end with CR LF. The text forms are %.9g for the
 * frequency and %.17g for the other two, the same as the other peers. */
#include <errno.h>
#include <fftw3.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(const char* what, const char* name) {
    fprintf(stderr, "peer_fftw_stdio: %s: %s\n", what, name);
    exit(1);
}

static int blank(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    return *s == '\0';
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: peer_fftw_stdio SAMPLES RESULT\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "r");
    if (!in) fail(strerror(errno), argv[1]);

    char line[4096];
    if (!fgets(line, sizeof line, in)) fail("no header line", argv[1]);

    size_t cap = 1u << 16, n = 0;
    double* x = malloc(cap * sizeof *x);
    double* v = malloc(cap * sizeof *v);
    if (!x || !v) fail("out of memory", argv[1]);
    while (fgets(line, sizeof line, in)) {
        if (blank(line)) continue;
        char* end;
        double xv = strtod(line, &end);
        if (end == line) fail("bad x value", argv[1]);
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != ',') fail("missing comma", argv[1]);
        char* start = end + 1;
        double vv = strtod(start, &end);
        if (end == start) fail("bad sample value", argv[1]);
        if (n == cap) {
            cap *= 2;
            x = realloc(x, cap * sizeof *x);
            v = realloc(v, cap * sizeof *v);
            if (!x || !v) fail("out of memory", argv[1]);
        }
        x[n] = xv;
        v[n] = vv;
        ++n;
    }
    if (ferror(in)) fail("read error", argv[1]);
    fclose(in);
    if (n < 2) fail("fewer than two samples", argv[1]);

    double d = (x[n - 1] - x[0]) / (double)(n - 1);
    double span = (double)n * d;
    free(x);

    fftw_complex* a = fftw_malloc(n * sizeof *a);
    if (!a) fail("out of memory", argv[1]);
    fftw_plan plan = fftw_plan_dft_1d((int)n, a, a, FFTW_FORWARD, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; ++i) {
        a[i][0] = v[i];
        a[i][1] = 0.0;
    }
    free(v);
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    FILE* out = fopen(argv[2], "wb");
    if (!out) fail(strerror(errno), argv[2]);
    fputs("Freq,Amp,Phase\r\n", out);
    for (size_t k = 0; k < n; ++k) {
        double re = a[k][0], im = a[k][1];
        fprintf(out, "%.9g,%.17g,%.17g\r\n", (double)k / span, hypot(re, im) * d, atan2(im, re));
    }
    if (fclose(out) != 0) fail("write error", argv[2]);
    fftw_free(a);
    return 0;
}
