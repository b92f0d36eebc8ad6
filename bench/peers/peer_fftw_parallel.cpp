// Benchmark peer: the job of fourier done by a parallel C++ tool written for
// speed, the strongest competitor we know how to write with standard parts:
//
//   peer_fftw_parallel SAMPLES RESULT [N [DIRECTION]]
//
// - the sample file is read in pread pieces, one per core, into one buffer;
//   every core finds the line starts of its piece, and after a prefix sum of
//   the line counts parses its lines with std::from_chars straight into
//   FFTW's buffer (x as float, the value as double rounded to float, as
//   fourier reads them);
// - FFTW in single precision with its threads, in place, forward (DIRECTION
//   -1, the default) or backward (DIRECTION 1: the lines hold frequency,
//   amplitude and phase, converted to rectangular form and divided by
//   N / span, as fourier does);
// - every result line has the same width, so line k starts at a known offset:
//   every core formats its lines with std::to_chars and writes them with
//   pwrite at their offsets (PEER_WRITER=every, the default), or every core
//   formats into one buffer of the whole file and one write sends it
//   (PEER_WRITER=one). An existing result file is overwritten in place and
//   cut to the new length, never truncated first.
//
// N is the transform length (default: the number of sample lines; more
// samples than N are not read, fewer are padded with zeros). The cores are
// those of the affinity mask (taskset -c 0,1 gives two); PEER_THREADS
// overrides the count. PEER_PLAN=measure plans with FFTW_MEASURE, importing
// wisdom from PEER_WISDOM (default peer_fftw_parallel.wisdom in the current
// directory) when that file exists and exporting it after planning, so only a
// first run pays for the measurement; the default is FFTW_ESTIMATE.
//
// Result lines: the axis value, then the amplitude and phase (forward) or the
// real and imaginary parts (backward), each the 9 significant digits that
// name a float exactly, in scientific form, right-justified in 15 columns,
// separated by commas, ended by CR LF.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fftw3.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what, const char* name) {
    std::fprintf(stderr, "peer_fftw_parallel: %s: %s\n", what.c_str(), name);
    std::exit(1);
}

unsigned core_count() {
    if (const char* env = std::getenv("PEER_THREADS"); env != nullptr && std::atoi(env) > 0) {
        return static_cast<unsigned>(std::atoi(env));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

// Runs body(t) for t = 0 .. threads - 1, body(0) on the calling thread.
template <class Body>
void on_every_core(unsigned threads, const Body& body) {
    std::vector<std::thread> others;
    others.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) others.emplace_back([&body, t] { body(t); });
    body(0);
    for (std::thread& th : others) th.join();
}

// The piece [begin, end) of total for worker t of threads.
struct piece {
    std::size_t begin;
    std::size_t end;
};
piece piece_of(std::size_t total, unsigned t, unsigned threads) {
    return {total * t / threads, total * (t + 1) / threads};
}

struct file_bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

file_bytes read_whole_file(const char* name, unsigned threads) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) fail(std::strerror(errno), name);
    file_bytes f;
    f.size = static_cast<std::size_t>(st.st_size);
    f.data = std::make_unique_for_overwrite<char[]>(f.size + 1);
    std::atomic<bool> failed{false};
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(f.size, t, threads);
        for (std::size_t at = p.begin; at < p.end;) {
            const ssize_t got = ::pread(fd, f.data.get() + at, p.end - at, static_cast<off_t>(at));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                failed = true;
                return;
            }
            at += static_cast<std::size_t>(got);
        }
    });
    if (failed) fail("read error or the file shrank", name);
    ::close(fd);
    f.data[f.size] = '\n'; // a sentinel: every line, the last one too, ends at a '\n'
    return f;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// One number of a sample line, with an optional '+' that from_chars refuses.
template <class Number>
const char* scan_number(const char* p, const char* end, Number& value) {
    if (*p == '+') ++p;
    auto [ptr, ec] = std::from_chars(p, end, value);
    return ec == std::errc() ? ptr : nullptr;
}

// The separator between two values: a comma with blanks around it, or blanks.
const char* skip_separator(const char* p) {
    const char* q = skip_blanks(p);
    if (*q == ',') return skip_blanks(q + 1);
    return q != p ? q : nullptr;
}

struct samples {
    std::size_t count = 0; // sample lines read into the buffer
    float x_first = 0;
    float x_last = 0;
};

// The lines that start in each piece of the file, as a prefix sum: the lines
// of piece t are starts[t] .. starts[t + 1] - 1, and starts.back() is the
// number of lines (a line starts at 0 and after every '\n' but the last
// byte's).
std::vector<std::size_t> line_starts(const file_bytes& f, unsigned threads) {
    const char* const text = f.data.get();
    std::vector<std::size_t> starts(threads + 1, 0);
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(f.size, t, threads);
        std::size_t lines = p.begin == 0 && p.end > 0 ? 1 : 0;
        const std::size_t from = p.begin == 0 ? 0 : p.begin - 1;
        const std::size_t to = p.end == 0 ? 0 : p.end - 1;
        for (const char* q = text + from; q < text + to;) {
            q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(text + to - q)));
            if (q == nullptr) break;
            ++lines;
            ++q;
        }
        starts[t + 1] = lines;
    });
    for (unsigned t = 0; t < threads; ++t) starts[t + 1] += starts[t];
    return starts;
}

// Parses the sample lines after the header into a[0 .. count); with polar
// set, the values of each line are x, amplitude and phase, and a[i] holds
// (amplitude, phase) until the conversion. At most n lines are read.
samples parse_samples(const file_bytes& f, const std::vector<std::size_t>& starts, fftwf_complex* a, std::size_t n,
                      bool polar, unsigned threads, const char* name) {
    const char* const text = f.data.get();
    samples s;
    s.count = std::min(starts[threads] - 1, n); // line 0 is the header
    if (s.count < 2) fail("fewer than two sample lines", name);

    // Pass 2: every piece parses the lines that start in it; line L (L >= 1)
    // is sample L - 1.
    std::atomic<std::size_t> bad_line{0};
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(f.size, t, threads);
        const char* q = text + p.begin;
        if (p.begin != 0 && text[p.begin - 1] != '\n') {
            q = static_cast<const char*>(std::memchr(q, '\n', f.size + 1 - p.begin)) + 1; // the sentinel stops it
        }
        const char* const end = text + f.size + 1; // the sentinel '\n' included
        for (std::size_t line = starts[t]; line < starts[t + 1] && line <= s.count; ++line) {
            const char* eol = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
            if (line == 0) {
                q = eol + 1;
                continue;
            }
            float x = 0;
            double v = 0;
            double phase = 0;
            const char* r = scan_number(skip_blanks(q), eol, x);
            if (r != nullptr) r = skip_separator(r);
            if (r != nullptr) r = scan_number(r, eol, v);
            if (polar && r != nullptr) r = skip_separator(r);
            if (polar && r != nullptr) r = scan_number(r, eol, phase);
            if (r == nullptr) {
                std::size_t none = 0;
                bad_line.compare_exchange_strong(none, line + 1);
                return;
            }
            const std::size_t i = line - 1;
            a[i][0] = static_cast<float>(v);
            a[i][1] = static_cast<float>(phase);
            if (i == 0) s.x_first = x;
            if (i == s.count - 1) s.x_last = x;
            q = eol + 1;
        }
    });
    if (bad_line != 0) fail("line " + std::to_string(bad_line.load()) + " is not a sample line", name);
    return s;
}

fftwf_plan make_plan(std::size_t n, fftwf_complex* a, int sign) {
    const char* mode = std::getenv("PEER_PLAN");
    const bool measure = mode != nullptr && std::strcmp(mode, "measure") == 0;
    if (!measure) return fftwf_plan_dft_1d(static_cast<int>(n), a, a, sign, FFTW_ESTIMATE);
    const char* wisdom = std::getenv("PEER_WISDOM");
    if (wisdom == nullptr) wisdom = "peer_fftw_parallel.wisdom";
    (void)fftwf_import_wisdom_from_filename(wisdom); // absent on the first run
    // FFTW_MEASURE overwrites the buffer: plan before the samples go in.
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), a, a, sign, FFTW_MEASURE);
    if (plan != nullptr && fftwf_export_wisdom_to_filename(wisdom) == 0) fail("cannot write wisdom", wisdom);
    return plan;
}

// The text of one result line: three fields of field_width columns.
constexpr std::size_t field_width = 15; // "-1.23456789e+38"
constexpr std::size_t line_width = 3 * field_width + 2 + 2;

char* put_field(char* at, float value) {
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 8);
    const auto used = static_cast<std::size_t>(r.ptr - digits);
    std::memset(at, ' ', field_width - used);
    std::memcpy(at + field_width - used, digits, used);
    return at + field_width;
}

struct spacing {
    float d;    // sample spacing
    float span; // n d
};

// The line of point k, at out (line_width bytes).
void format_line(char* out, std::size_t k, const fftwf_complex* a, spacing sp, bool forward) {
    const float re = a[k][0];
    const float im = a[k][1];
    char* p = put_field(out, static_cast<float>(k) / sp.span);
    *p++ = ',';
    if (forward) {
        p = put_field(p, static_cast<float>(std::hypot(static_cast<double>(re), static_cast<double>(im)) *
                                            static_cast<double>(sp.d)));
        *p++ = ',';
        p = put_field(p, static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re))));
    } else {
        p = put_field(p, re);
        *p++ = ',';
        p = put_field(p, im);
    }
    p[0] = '\r';
    p[1] = '\n';
}

void write_all(int fd, const char* data, std::size_t size, off_t at, const char* name) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail(std::strerror(errno), name);
        data += put;
        size -= static_cast<std::size_t>(put);
        at += put;
    }
}

void write_results(const char* name, const fftwf_complex* a, std::size_t n, spacing sp, bool forward,
                   unsigned threads) {
    const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666); // O_RDWR for the mapping
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) fail(std::strerror(errno), name);
    const std::string header = forward ? "Freq,Amp,Phase\r\n" : "Time,Real,Imag\r\n";
    const std::size_t total = header.size() + n * line_width;
    const char* writer = std::getenv("PEER_WRITER");
    if (writer != nullptr && std::strcmp(writer, "mmap") == 0) {
        if (::ftruncate(fd, static_cast<off_t>(total)) != 0) fail(std::strerror(errno), name);
        void* map = ::mmap(nullptr, total, PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) fail(std::strerror(errno), name);
        char* text = static_cast<char*>(map);
        header.copy(text, header.size());
        on_every_core(threads, [&](unsigned t) {
            const piece p = piece_of(n, t, threads);
            for (std::size_t k = p.begin; k < p.end; ++k) {
                format_line(text + header.size() + k * line_width, k, a, sp, forward);
            }
        });
        if (::munmap(map, total) != 0) fail(std::strerror(errno), name);
    } else if (writer != nullptr && std::strcmp(writer, "one") == 0) {
        auto text = std::make_unique_for_overwrite<char[]>(total);
        header.copy(text.get(), header.size());
        on_every_core(threads, [&](unsigned t) {
            const piece p = piece_of(n, t, threads);
            for (std::size_t k = p.begin; k < p.end; ++k) {
                format_line(text.get() + header.size() + k * line_width, k, a, sp, forward);
            }
        });
        write_all(fd, text.get(), total, 0, name);
    } else {
        write_all(fd, header.data(), header.size(), 0, name);
        constexpr std::size_t block_lines = 16384; // about 800 KB a write
        on_every_core(threads, [&](unsigned t) {
            const piece p = piece_of(n, t, threads);
            auto block = std::make_unique_for_overwrite<char[]>(block_lines * line_width);
            for (std::size_t k0 = p.begin; k0 < p.end; k0 += block_lines) {
                const std::size_t k1 = std::min(p.end, k0 + block_lines);
                for (std::size_t k = k0; k < k1; ++k)
                    format_line(block.get() + (k - k0) * line_width, k, a, sp, forward);
                write_all(fd, block.get(), (k1 - k0) * line_width, static_cast<off_t>(header.size() + k0 * line_width),
                          name);
            }
        });
    }
    if (static_cast<std::size_t>(st.st_size) > total && ::ftruncate(fd, static_cast<off_t>(total)) != 0) {
        fail(std::strerror(errno), name);
    }
    if (::close(fd) != 0) fail(std::strerror(errno), name);
}

// With PEER_PHASES set, the seconds of each phase go to the standard error.
class phase_clock {
public:
    phase_clock() : on_(std::getenv("PEER_PHASES") != nullptr), last_(std::chrono::steady_clock::now()) {}
    void mark(const char* phase) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%s %.4f\n", phase, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: peer_fftw_parallel SAMPLES RESULT [N [DIRECTION]]\n");
        return 2;
    }
    const int direction = argc == 5 ? std::atoi(argv[4]) : -1;
    if (direction != -1 && direction != 1) fail("DIRECTION must be -1 or 1", argv[4]);
    const bool forward = direction == -1;
    const unsigned threads = core_count();

    phase_clock clock;
    const file_bytes text = read_whole_file(argv[1], threads);
    clock.mark("read");
    const std::vector<std::size_t> starts = line_starts(text, threads);
    // Without N, the transform length is the number of lines after the header.
    const std::size_t n = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : std::max<std::size_t>(starts.back(), 1) - 1;
    if (n < 2 || n > (std::size_t{1} << 30)) fail("N must be from 2 to 2^30", argv[1]);

    if (fftwf_init_threads() == 0) fail("cannot start FFTW's threads", argv[1]);
    fftwf_plan_with_nthreads(static_cast<int>(threads));
    auto* a = static_cast<fftwf_complex*>(fftwf_malloc(n * sizeof(fftwf_complex)));
    if (a == nullptr) fail("out of memory", argv[1]);
    fftwf_plan plan = make_plan(n, a, forward ? FFTW_FORWARD : FFTW_BACKWARD);
    if (plan == nullptr) fail("FFTW cannot plan this length", argv[1]);
    clock.mark("lines+plan");

    const samples s = parse_samples(text, starts, a, n, !forward, threads, argv[1]);
    const float d = (s.x_last - s.x_first) / static_cast<float>(s.count - 1);
    const spacing sp{d, static_cast<float>(n) * d};
    const float u = static_cast<float>(n) * (1.0F / sp.span); // the divisor of the backward input
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(n, t, threads);
        for (std::size_t i = p.begin; i < p.end; ++i) {
            if (i >= s.count) {
                a[i][0] = 0;
                a[i][1] = 0;
            } else if (!forward) {
                const double amp = a[i][0];
                const double phase = a[i][1];
                a[i][0] = static_cast<float>(amp * std::cos(phase) / static_cast<double>(u));
                a[i][1] = static_cast<float>(amp * std::sin(phase) / static_cast<double>(u));
            }
        }
    });

    clock.mark("parse");
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    clock.mark("transform");
    write_results(argv[2], a, n, sp, forward, threads);
    clock.mark("write");
    fftwf_free(a);
    fftwf_cleanup_threads();
    return 0;
}
