// Expected files: the bytes that a test holds the program's output to, kept
// in the source tree (the folders of examples/, tests/data/run/).
//
// With UPDATE_EXPECTED=1 in the environment a comparison with an expected
// file does not compare: it writes the actual bytes to the file (a file that
// would not change is left alone) and passes. After a deliberate change of
// the output,
//   UPDATE_EXPECTED=1 ctest --preset release -L expected
// rewrites every expected file from the built program, and git diff shows
// what the change did; on an unchanged tree it changes nothing. Tests that
// only read an expected file (as the input of a run, or to compare another
// run with it) may read the old bytes in that same ctest run: run the suite
// again without the switch afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Whether UPDATE_EXPECTED=1 is set.
bool updating_expected();

// The file's bytes: the expected result of some run.
std::string expected_bytes(const std::filesystem::path& file);

// Expects `actual` to be the file's bytes, or rewrites the file with them.
void expect_file_bytes(const std::filesystem::path& file, const std::string& actual);

// The same for an expectation that may be absent: no file stands for no
// bytes. Rewriting removes the file when `actual` is empty.
void expect_optional_file_bytes(const std::filesystem::path& file, const std::string& actual);

} // namespace test_support
