// A rewritten file is written beside its place and renamed into it, so that
// a test reading it at the same time (ctest runs them side by side) sees
// the old bytes or the new ones, never a part.
#include "support/expected_file.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

namespace {

void rewrite(const fs::path& file, const std::string& bytes) {
    if (fs::is_regular_file(file) && read_file(file) == bytes) return;
    const fs::path part = file.string() + ".new-" + std::to_string(::getpid());
    write_file(part, bytes);
    fs::rename(part, file);
    std::printf("rewrote %s\n", file.string().c_str());
}

} // namespace

bool updating_expected() {
    const char* v = std::getenv("UPDATE_EXPECTED");
    return v != nullptr && std::string_view(v) == "1";
}

std::string expected_bytes(const fs::path& file) {
    if (!fs::is_regular_file(file)) {
        ADD_FAILURE() << "no expected file " << file << " (UPDATE_EXPECTED=1 makes it)";
        return {};
    }
    return read_file(file);
}

void expect_file_bytes(const fs::path& file, const std::string& actual) {
    if (updating_expected()) {
        rewrite(file, actual);
        return;
    }
    EXPECT_EQ(actual, expected_bytes(file)) << "expected in " << file;
}

void expect_optional_file_bytes(const fs::path& file, const std::string& actual) {
    if (updating_expected()) {
        if (!actual.empty()) {
            rewrite(file, actual);
        } else if (fs::exists(file)) {
            fs::remove(file);
            std::printf("removed %s\n", file.string().c_str());
        }
        return;
    }
    EXPECT_EQ(actual, fs::is_regular_file(file) ? read_file(file) : std::string()) << "expected in " << file;
}

} // namespace test_support
