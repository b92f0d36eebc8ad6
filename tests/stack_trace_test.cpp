// The layout of the trace for given frames: columns, the "Unknown" columns,
// and the two trailers that end a trace early.
#include "recordio/report/stack_trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace recordio;

namespace {

const std::string header = "Image              PC        Routine            Line        Source             \n";

__attribute__((noinline)) void some_function() { asm volatile(""); }

// An address that lies in no image.
void* stray_address(std::uintptr_t a) { return reinterpret_cast<void*>(a); } // NOLINT(performance-no-int-to-ptr)

std::vector<std::string> lines_of(std::string_view s) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(s)};
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string trace_of(std::vector<void*> frames, bool walked, std::size_t capacity = 16384) {
    std::vector<char> storage(capacity);
    report_buffer out(storage.data(), capacity);
    out.reserve_tail(trace_tail_reserve());
    append_trace_frames(out, trace_style::table, frames, walked);
    return std::string(out.view());
}

} // namespace

TEST(StackTrace, TableColumns) {
    void* here = reinterpret_cast<void*>(&some_function);
    void* nowhere = stray_address(0x1234);
    std::string t = trace_of({here, nowhere}, true);
    ASSERT_EQ(t.substr(0, header.size()), header);
    EXPECT_EQ(header.size(), 80U); // 79 characters and the line end
    auto lines = lines_of(t.substr(header.size()));
    ASSERT_EQ(lines.size(), 2U);
    // The image of this test program, cut to 17; the PC as 8 hex digits.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("stack_trace_test   [0-9A-F]{8}  Unknown {15}Unknown  Unknown")))
        << lines[0];
    // An address in no image: the image is unknown and the address is shown as it is.
    EXPECT_EQ(lines[1], "Unknown            00001234  Unknown               Unknown  Unknown");
}

TEST(StackTrace, FailedWalkEndsWithAbnormalNotice) {
    EXPECT_EQ(trace_of({}, false), header + "\nStack trace terminated abnormally.\n");
    std::string t = trace_of({stray_address(0x10)}, false);
    EXPECT_TRUE(t.ends_with("  Unknown\n\nStack trace terminated abnormally.\n")) << t;
}

TEST(StackTrace, FullBufferCutsTheLineAndEndsWithOverflowNotice) {
    const std::string trailer = "\n\nStack trace buffer overflow; further frames not shown.\n";
    std::vector<void*> frames(50, stray_address(0x10));
    // Room for the header, two whole frame lines and part of a third.
    const std::size_t line = 68;
    std::size_t capacity = header.size() + 2 * line + 20 + trace_tail_reserve();
    std::string t = trace_of(frames, true, capacity);
    EXPECT_EQ(t.size(), header.size() + 2 * line + 20 + trailer.size());
    EXPECT_LE(t.size(), capacity);
    EXPECT_EQ(t.substr(t.size() - trailer.size()), trailer);
    EXPECT_EQ(t.substr(header.size() + 2 * line, 20), std::string("Unknown            00000010").substr(0, 20));
    // A cut that falls right after a whole line adds no extra line end.
    capacity = header.size() + 2 * line + trace_tail_reserve();
    t = trace_of(frames, true, capacity);
    EXPECT_EQ(t, trace_of({frames[0], frames[1]}, true).append(trailer.substr(1)));
}

TEST(StackTrace, OnlyOneTraceAtATime) {
    ASSERT_TRUE(try_begin_trace());
    EXPECT_FALSE(try_begin_trace());
    end_trace();
    EXPECT_TRUE(try_begin_trace());
    end_trace();
}
