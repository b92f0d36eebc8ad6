// The stack walk is the unwinder the program is linked with
// (_Unwind_Backtrace), collecting frames as glibc's backtrace() does; images
// and symbols come from dladdr(). Everything here runs without the heap and
// without stdio, since a trace may be built in a fault handler.
#include "recordio/report/stack_trace.h"

#include <atomic>

#include <dlfcn.h>
#include <elf.h>
#include <unwind.h>

namespace recordio {

namespace {

// More frames than any buffer of lines can show, so a deep stack ends in the
// overflow notice rather than silently.
constexpr int max_frames = 1024;
void* frame_storage[max_frames]; // used only while the trace flag is held

std::atomic_flag trace_in_progress = ATOMIC_FLAG_INIT;

// The walk, frame by frame: the return address of each (the first frame, the
// walk's own, left out), stopping when the list is full or the unwinder makes
// no progress (the same address at the same frame address twice).
// backtrace() collects the same list, but loads its unwinder (libgcc_s) with
// dlopen on first use, which took a tenth of a short run; the unwinder linked
// into the program needs no loading.
struct walk_state {
    void** frames;
    int size;
    int count; // -1 before the walk's own frame
    _Unwind_Word cfa;
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* state) {
    auto& w = *static_cast<walk_state*>(state);
    if (w.count != -1) {
        w.frames[w.count] = reinterpret_cast<void*>(_Unwind_GetIP(context)); // NOLINT(performance-no-int-to-ptr)
        const _Unwind_Word cfa = _Unwind_GetCFA(context);
        if (w.count > 0 && w.frames[w.count - 1] == w.frames[w.count] && cfa == w.cfa) return _URC_END_OF_STACK;
        w.cfa = cfa;
    }
    if (++w.count == w.size) return _URC_END_OF_STACK;
    return _URC_NO_REASON;
}

// The return addresses of the frames above this call's, innermost first;
// how many (0 when none could be had). The frame above the outermost one
// (_start's caller) reads as a null address and is left out.
__attribute__((noinline)) int walk_stack(void** frames, int size) {
    if (size <= 0) return 0;
    walk_state w{frames, size, -1, 0};
    _Unwind_Backtrace(take_frame, &w);
    if (w.count > 1 && frames[w.count - 1] == nullptr) --w.count;
    return w.count != -1 ? w.count : 0;
}

constexpr std::string_view unknown = "Unknown";

// The text of one line under construction.
class line_text {
public:
    void add(std::string_view s) {
        for (char c : s)
            if (size_ < sizeof chars_) chars_[size_++] = c;
    }
    // `s` cut to `width` and padded on the right (left) to it.
    void left(std::string_view s, std::size_t width) {
        s = s.substr(0, width);
        add(s);
        pad(width - s.size());
    }
    void right(std::string_view s, std::size_t width) {
        s = s.substr(0, width);
        pad(width - s.size());
        add(s);
    }
    void hex(std::uint64_t v, int min_digits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v != 0 || n < min_digits);
        while (n > 0) add(std::string_view(&digits[--n], 1));
    }
    std::string_view view() const { return {chars_, size_}; }

private:
    void pad(std::size_t n) {
        while (n-- > 0) add(" ");
    }
    char chars_[512];
    std::size_t size_ = 0;
};

struct frame_info {
    std::string_view image = unknown; // file name of the image, no directory
    std::uint64_t pc = 0;             // offset in the image, or the address
    std::string_view symbol;          // empty when not known
    std::uint64_t symbol_offset = 0;
};

std::string_view base_name(const char* path) {
    std::string_view s(path);
    auto slash = s.rfind('/');
    return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

frame_info describe(const void* address) {
    frame_info f;
    auto a = reinterpret_cast<std::uintptr_t>(address);
    f.pc = a;
    Dl_info info{};
    if (dladdr(address, &info) == 0) return f;
    if (info.dli_fname != nullptr && *info.dli_fname != '\0') f.image = base_name(info.dli_fname);
    // Relocatable images (shared objects, position-independent executables)
    // load at a different base each run: show the offset inside the image.
    const auto* header = static_cast<const Elf64_Ehdr*>(info.dli_fbase);
    if (header != nullptr && header->e_type == ET_DYN) f.pc = a - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname != nullptr) {
        f.symbol = info.dli_sname;
        f.symbol_offset = a - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    }
    return f;
}

// The columns both kinds of line begin with: the image and the PC.
line_text image_and_pc(const frame_info& f) {
    line_text l;
    l.left(f.image, 17);
    l.add("  ");
    l.hex(f.pc & 0xFFFFFFFFU, 8);
    l.add("  ");
    return l;
}

line_text table_line(const frame_info& f) {
    line_text l = image_and_pc(f);
    l.left(unknown, 17);
    l.add("  ");
    l.right(unknown, 10);
    l.add("  ");
    l.add(unknown);
    l.add("\n");
    return l;
}

line_text verbose_line(const frame_info& f) {
    line_text l = image_and_pc(f);
    if (f.symbol.empty()) {
        l.add(unknown);
    } else {
        l.add(f.symbol);
        l.add("+0x");
        l.hex(f.symbol_offset, 1);
    }
    l.add("\n");
    return l;
}

line_text header_line() {
    line_text l;
    l.left("Image", 19);
    l.left("PC", 10);
    l.left("Routine", 19);
    l.left("Line", 12);
    l.left("Source", 19);
    l.add("\n");
    return l;
}

void append_trailer(report_buffer& out, std::string_view notice) {
    if (out.size() != 0 && out.view().back() != '\n') out.append_reserved("\n");
    out.append_reserved("\n");
    out.append_reserved(notice);
    out.append_reserved("\n");
}

} // namespace

std::size_t trace_tail_reserve() {
    // A cut line's end, the empty line, the longer notice and its line end.
    return trace_overflow_notice.size() + 3;
}

bool try_begin_trace() { return !trace_in_progress.test_and_set(std::memory_order_acquire); }

void end_trace() { trace_in_progress.clear(std::memory_order_release); }

void append_trace_frames(report_buffer& out, trace_style style, std::span<void* const> frames, bool walked) {
    bool fitted = style == trace_style::table ? out.append(header_line().view())
                                              : out.append(verbose_trace_heading) && out.append('\n');
    for (std::size_t i = 0; fitted && i < frames.size(); ++i) {
        frame_info f = describe(frames[i]);
        fitted = out.append((style == trace_style::table ? table_line(f) : verbose_line(f)).view());
    }
    if (!fitted)
        append_trailer(out, trace_overflow_notice);
    else if (!walked)
        append_trailer(out, trace_abnormal_notice);
}

__attribute__((noinline)) void append_stack_trace(report_buffer& out, trace_style style, const void* first_frame) {
    int n = walk_stack(frame_storage, max_frames);
    if (n <= 0) {
        append_trace_frames(out, style, {}, false);
        return;
    }
    auto count = static_cast<std::size_t>(n);
    // frame_storage[0] is this function; by default begin with its caller.
    std::size_t start = count > 1 ? 1 : count;
    for (std::size_t i = 0; i < count; ++i) {
        if (frame_storage[i] == first_frame) {
            start = i;
            break;
        }
    }
    append_trace_frames(out, style, std::span<void* const>(frame_storage + start, count - start), true);
}

void prepare_stack_trace() {
    void* frames[2];
    (void)walk_stack(frames, 2);
}

} // namespace recordio
