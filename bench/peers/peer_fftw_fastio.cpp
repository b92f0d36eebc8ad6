// Benchmark peer: the program of peer_fftw_stdio.c written for speed, as a
// user who cares about I/O would: the whole sample file in one block read,
// numbers scanned in place with std::from_chars, result lines formatted with
// std::to_chars into a large buffer that goes out in big writes.
//
//   peer_fftw_fastio SAMPLES RESULT
//
// Same input and the same result bytes as peer_fftw_stdio (std::to_chars with
// the general form and a precision gives exactly the text of printf's %.Ng).
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fftw3.h>

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    std::fprintf(stderr, "peer_fftw_fastio: %s: %s\n", what, name);
    std::exit(1);
}

std::vector<char> read_whole_file(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) fail(std::strerror(errno), name);
    // One read of the whole file when its size is known; growing otherwise.
    std::vector<char> bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) bytes.resize(static_cast<std::size_t>(size) + 1);
        std::rewind(f);
    }
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() == used) bytes.resize(bytes.empty() ? (std::size_t{1} << 24) : bytes.size() * 2);
        std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, f);
        used += got;
        if (got == 0) break;
    }
    if (std::ferror(f) != 0) fail("read error", name);
    std::fclose(f);
    bytes.resize(used);
    return bytes;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct samples {
    std::vector<double> x;
    std::vector<double> v;
};

samples scan_samples(const std::vector<char>& bytes, const char* name) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', bytes.size()));
    if (nl == nullptr) fail("no header line", name);
    p = nl + 1;

    samples s;
    s.x.reserve(bytes.size() / 24);
    s.v.reserve(bytes.size() / 24);
    while (p < end) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) break;
        if (*p == '\n') { // blank line
            ++p;
            continue;
        }
        double xv = 0;
        double vv = 0;
        auto rx = std::from_chars(p, end, xv);
        if (rx.ec != std::errc()) fail("bad x value", name);
        p = rx.ptr;
        while (p < end && is_space(*p)) ++p;
        if (p == end || *p != ',') fail("missing comma", name);
        ++p;
        while (p < end && is_space(*p)) ++p;
        auto rv = std::from_chars(p, end, vv);
        if (rv.ec != std::errc()) fail("bad sample value", name);
        p = rv.ptr;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        p = eol == nullptr ? end : eol + 1;
        s.x.push_back(xv);
        s.v.push_back(vv);
    }
    return s;
}

// Result lines go through this buffer; it is written out whenever fewer bytes
// than the longest line are left.
class line_sink {
public:
    explicit line_sink(std::FILE* f) : f_(f), buf_(std::size_t{1} << 20) {}

    void put(const char* s, std::size_t n) {
        std::memcpy(buf_.data() + used_, s, n);
        used_ += n;
    }
    void number(double value, std::chars_format form, int precision) {
        auto r = std::to_chars(buf_.data() + used_, buf_.data() + buf_.size(), value, form, precision);
        used_ = static_cast<std::size_t>(r.ptr - buf_.data());
    }
    void end_line() {
        put("\r\n", 2);
        if (buf_.size() - used_ < 128) flush();
    }
    bool flush() {
        bool ok = std::fwrite(buf_.data(), 1, used_, f_) == used_;
        used_ = 0;
        return ok;
    }

private:
    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: peer_fftw_fastio SAMPLES RESULT\n");
        return 2;
    }
    samples s = scan_samples(read_whole_file(argv[1]), argv[1]);
    const std::size_t n = s.v.size();
    if (n < 2) fail("fewer than two samples", argv[1]);
    const double d = (s.x[n - 1] - s.x[0]) / static_cast<double>(n - 1);
    const double span = static_cast<double>(n) * d;
    std::vector<double>().swap(s.x);

    auto* a = static_cast<fftw_complex*>(fftw_malloc(n * sizeof(fftw_complex)));
    if (a == nullptr) fail("out of memory", argv[1]);
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), a, a, FFTW_FORWARD, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < n; ++i) {
        a[i][0] = s.v[i];
        a[i][1] = 0.0;
    }
    std::vector<double>().swap(s.v);
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) fail(std::strerror(errno), argv[2]);
    std::setvbuf(out, nullptr, _IONBF, 0); // the sink does the buffering
    line_sink sink(out);
    sink.put("Freq,Amp,Phase", 14);
    sink.end_line();
    for (std::size_t k = 0; k < n; ++k) {
        const double re = a[k][0];
        const double im = a[k][1];
        sink.number(static_cast<double>(k) / span, std::chars_format::general, 9);
        sink.put(",", 1);
        sink.number(std::hypot(re, im) * d, std::chars_format::general, 17);
        sink.put(",", 1);
        sink.number(std::atan2(im, re), std::chars_format::general, 17);
        sink.end_line();
    }
    if (!sink.flush() || std::fclose(out) != 0) fail("write error", argv[2]);
    fftw_free(a);
    return 0;
}
