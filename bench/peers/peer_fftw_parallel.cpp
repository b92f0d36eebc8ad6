// Benchmark peer: the job of fourier done by a parallel C++ tool written for
// speed, the strongest competitor we know how to write with standard parts:
//
//   peer_fftw_parallel SAMPLES RESULT [N [DIRECTION]]
//
// - the sample file is mapped (copy-on-write, so that it costs no memory of
//   its own) or, with PEER_READ=pread, read in pread pieces, one per core,
//   into one buffer; every core counts the line ends of its piece, and after
//   a prefix sum of the counts parses its lines with std::from_chars straight
//   into FFTW's buffer (x as float, the value as double rounded to float, as
//   fourier reads them);
// - FFTW in single precision with its threads, in place, forward (DIRECTION
//   -1, the default) or backward (DIRECTION 1: the lines hold frequency,
//   amplitude and phase, converted to rectangular form and divided by
//   N / span, as fourier does); with N given, the plan is made on a thread
//   of its own while the file is read;
// - every result line has the same width, so line k starts at a known
//   offset. The file is sized and mapped, and every core formats its lines
//   with std::to_chars straight into the mapping (the default: the fastest
//   of the three here); PEER_WRITER=every has every core format blocks of
//   lines into a buffer of its own and pwrite each at its offset;
//   PEER_WRITER=one has every core format into one buffer of the whole file
//   and one write send it. An existing result file is overwritten in place
//   and cut to the new length, never truncated first.
//
// N is the transform length (default: the number of sample lines; more
// samples than N are not read, fewer are padded with zeros). The cores are
// those of the affinity mask (taskset -c 0,1 gives two); PEER_THREADS
// overrides the count. PEER_PLAN=measure plans with FFTW_MEASURE, importing
// wisdom from PEER_WISDOM (default peer_fftw_parallel.wisdom in the current
// directory) when that file exists and exporting it after planning, so only a
// first run pays for the measurement; the default is FFTW_ESTIMATE.
// PEER_PHASES=1 prints the seconds of each phase on the standard error.
//
// Result lines: the axis value, then the amplitude and phase (forward) or the
// real and imaginary parts (backward), each the shortest scientific text that
// names its float exactly (at most 9 significant digits), right-justified in
// 15 columns, separated by commas, ended by CR LF: 49 bytes a line.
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

// The sample file, with starts[t] .. starts[t + 1] - 1 the numbers of the
// lines that belong to piece t of the file: line 0 (the header) to piece 0,
// and the line after each '\n' to the piece that holds that '\n' (a '\n'
// that is the last byte starts no line).
struct file_bytes {
    char* data = nullptr; // size bytes and a '\n' after them
    std::size_t size = 0;
    std::vector<std::size_t> starts;
    std::unique_ptr<char[]> owned; // the read copy; a mapping lasts until the process ends
};

// The '\n' bytes of [from, to): a plain loop, which the compiler vectorises.
std::size_t count_line_ends(const char* from, const char* to) {
    std::size_t count = 0;
    for (const char* q = from; q < to; ++q) count += *q == '\n' ? 1 : 0;
    return count;
}

// The file mapped copy-on-write with one writable byte after it for the
// sentinel: inside the file's last page, or in an anonymous page reserved
// behind the file when the file ends at a page boundary.
char* map_with_sentinel(int fd, std::size_t size, const char* name) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t span = (size + page) / page * page;
    void* area = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) fail(std::strerror(errno), name);
    if (size > 0 && ::mmap(area, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        fail(std::strerror(errno), name);
    }
    return static_cast<char*>(area);
}

// Every core reads its piece (PEER_READ=pread: in pread blocks into one
// buffer; the default: from a mapping of the file, which takes no memory of
// its own) and counts the line ends of each block while it is still in the
// cache; a prefix sum numbers the lines.
file_bytes read_whole_file(const char* name, unsigned threads) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) fail(std::strerror(errno), name);
    file_bytes f;
    f.size = static_cast<std::size_t>(st.st_size);
    const char* how = std::getenv("PEER_READ");
    const bool mapped = how == nullptr || std::strcmp(how, "pread") != 0;
    if (mapped) {
        f.data = map_with_sentinel(fd, f.size, name);
    } else {
        f.owned = std::make_unique_for_overwrite<char[]>(f.size + 1);
        f.data = f.owned.get();
    }
    f.starts.assign(threads + 1, 0);
    std::atomic<bool> failed{false};
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(f.size, t, threads);
        std::size_t lines = t == 0 && f.size > 0 ? 1 : 0;
        constexpr std::size_t block = std::size_t{1} << 20;
        for (std::size_t at = p.begin; at < p.end;) {
            std::size_t got = std::min(block, p.end - at);
            if (!mapped) {
                const ssize_t r = ::pread(fd, f.data + at, got, static_cast<off_t>(at));
                if (r <= 0) {
                    if (r < 0 && errno == EINTR) continue;
                    failed = true;
                    return;
                }
                got = static_cast<std::size_t>(r);
            }
            lines += count_line_ends(f.data + at, f.data + at + got);
            at += got;
        }
        if (p.end == f.size && p.end > p.begin && f.data[p.end - 1] == '\n') --lines; // the last byte
        f.starts[t + 1] = lines;
    });
    if (failed) fail("read error or the file shrank", name);
    ::close(fd);
    f.data[f.size] = '\n'; // a sentinel: every line, the last one too, ends at a '\n'
    for (unsigned t = 0; t < threads; ++t) f.starts[t + 1] += f.starts[t];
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

// Parses the sample lines after the header into a[0 .. count); with polar
// set, the values of each line are x, amplitude and phase, and a[i] holds
// (amplitude, phase) until the conversion. At most n lines are read.
samples parse_samples(const file_bytes& f, fftwf_complex* a, std::size_t n, bool polar, unsigned threads,
                      const char* name) {
    const std::vector<std::size_t>& starts = f.starts;
    const char* const text = f.data;
    samples s;
    s.count = std::min(starts[threads] - 1, n); // line 0 is the header
    if (s.count < 2) fail("fewer than two sample lines", name);

    // Pass 2: every piece parses the lines that start in it; line L (L >= 1)
    // is sample L - 1.
    std::atomic<std::size_t> bad_line{0};
    on_every_core(threads, [&](unsigned t) {
        const piece p = piece_of(f.size, t, threads);
        const char* q = text;
        if (t != 0) { // its first line follows its first '\n'; the sentinel stops the search
            q = static_cast<const char*>(std::memchr(text + p.begin, '\n', f.size + 1 - p.begin)) + 1;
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
    // The shortest digits that name the float exactly (at most 9 significant).
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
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
        // From float parts the double squares can neither overflow nor lose
        // anything that matters: no need for a scaled hypotenuse.
        const double re2 = static_cast<double>(re) * re;
        const double im2 = static_cast<double>(im) * im;
        p = put_field(p, static_cast<float>(std::sqrt(re2 + im2) * static_cast<double>(sp.d)));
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
    if (writer == nullptr || std::strcmp(writer, "mmap") == 0) { // a full disk shows as SIGBUS: fine for a peer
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
    // FFTW's buffer and plan. With N given they are made on a thread of their
    // own while the sample file is read (the plan does not look at the data).
    fftwf_complex* a = nullptr;
    fftwf_plan plan = nullptr;
    auto make_transform = [&](std::size_t length) {
        if (length < 2 || length > (std::size_t{1} << 30)) fail("N must be from 2 to 2^30", argv[1]);
        if (fftwf_init_threads() == 0) fail("cannot start FFTW's threads", argv[1]);
        fftwf_plan_with_nthreads(static_cast<int>(threads));
        a = static_cast<fftwf_complex*>(fftwf_malloc(length * sizeof(fftwf_complex)));
        if (a == nullptr) fail("out of memory", argv[1]);
        plan = make_plan(length, a, forward ? FFTW_FORWARD : FFTW_BACKWARD);
        if (plan == nullptr) fail("FFTW cannot plan this length", argv[1]);
    };
    std::size_t n = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    std::thread planner;
    if (n != 0) planner = std::thread(make_transform, n);
    const file_bytes text = read_whole_file(argv[1], threads);
    if (planner.joinable()) {
        planner.join();
    } else { // the transform length is the number of lines after the header
        n = std::max<std::size_t>(text.starts.back(), 1) - 1;
        make_transform(n);
    }
    clock.mark("read+plan");

    const samples s = parse_samples(text, a, n, !forward, threads, argv[1]);
    const float d = (s.x_last - s.x_first) / static_cast<float>(s.count - 1);
    const spacing sp{d, static_cast<float>(n) * d};
    const float u = static_cast<float>(n) * (1.0F / sp.span); // the divisor of the backward input
    if (!forward || s.count < n)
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
