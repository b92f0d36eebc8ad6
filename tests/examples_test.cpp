// The folders of examples/, run by the built program in a fresh copy of
// each, against the expected files beside them (support/expected_file.h:
// UPDATE_EXPECTED=1 rewrites them all).
//
// forward/ and inverse/ are the worked examples that the documentation
// shows: forward/ run on its own gives expected-result.csv; inverse/'s
// setting.ini, run after it in the same folder, gives expected-samples.csv.
//
// Every folder of mistakes/ is a run that the documentation shows with its
// report: the folder holds the run's files, expected-stderr (the report with
// the stack trace switched off, @DIR@ for the directory the run happens in;
// empty when the run reports nothing), expected-status and, where the run
// leaves files behind or changes one, expected-created (their names, one a
// line, in order). A created file must be empty, unless the folder holds
// expected-NAME: then it must hold exactly those bytes (a mistake that still
// writes a result, such as a result path cut at an unquoted slash). A case
// may keep files in folders of its own (a deep result folder). Each case
// must give exactly that report and status, write nothing on standard
// output, and leave the rest of its own files unchanged.
#include "support/expected_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_support::read_file;

namespace {

const fs::path examples_dir = fs::path(SOURCE_DIR) / "examples";
const fs::path mistakes_dir = examples_dir / "mistakes";

bool is_expectation(const fs::path& p) { return p.filename().string().rfind("expected-", 0) == 0; }

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    if (fs::is_directory(mistakes_dir))
        for (const auto& entry : fs::directory_iterator(mistakes_dir))
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The case's own files (not its expectations), by path relative to the folder.
std::map<std::string, std::string> case_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !is_expectation(entry.path()))
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Mistake : public ::testing::TestWithParam<std::string> {};

// Writes a case's files (case_files) into `dir`.
void copy_case(const std::map<std::string, std::string>& files, const fs::path& dir) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((dir / name).parent_path());
        test_support::write_file(dir / name, bytes);
    }
}

test_support::run_result run_in(const fs::path& dir) {
    test_support::run_options options;
    options.cwd = dir;
    options.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
    return test_support::run_program(FOURIER_BINARY, options);
}

// The names of the expected files a case may hold beyond expected-NAME.
bool is_fixed_expectation(const std::string& name) {
    return name == "expected-stderr" || name == "expected-status" || name == "expected-created";
}

TEST_P(Mistake, GivesItsRecordedReport) {
    const fs::path folder = mistakes_dir / GetParam();
    const auto files = case_files(folder);

    test_support::temp_dir dir;
    copy_case(files, dir.path());
    // Reports name the directory as the program sees it.
    const std::string here = fs::canonical(dir.path()).string();
    const auto result = run_in(dir.path());

    test_support::expect_file_bytes(folder / "expected-stderr", replace_all(result.err, here, "@DIR@"));
    test_support::expect_file_bytes(folder / "expected-status", std::to_string(result.exit_status) + "\n");
    EXPECT_EQ(result.out, "");

    // What the run created or changed, by name: a failed or refused run
    // leaves no result file.
    const auto after = case_files(dir.path());
    for (const auto& [name, bytes] : files) EXPECT_TRUE(after.count(name)) << name << " is missing after the run";
    std::string created;
    std::set<std::string> expected_contents;
    for (const auto& [name, bytes] : after) {
        const auto before = files.find(name);
        if (before != files.end() && before->second == bytes) continue;
        created += name + "\n";
        test_support::expect_optional_file_bytes(folder / ("expected-" + name), bytes);
        expected_contents.insert("expected-" + name);
    }
    test_support::expect_optional_file_bytes(folder / "expected-created", created);

    // No expectation is left over from a run that no longer makes its file.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!is_expectation(entry.path()) || is_fixed_expectation(name) || expected_contents.count(name)) continue;
        test_support::expect_optional_file_bytes(entry.path(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Mistake, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return replace_all(info.param, "-", "_");
                         });

// The forward example, then the inverse one in the same folder, as the
// README runs them.
TEST(WorkedExamples, ForwardThenInverseGiveTheirExpectedFiles) {
    test_support::temp_dir dir;
    for (const char* example : {"forward", "inverse"}) {
        SCOPED_TRACE(example);
        const fs::path folder = examples_dir / example;
        copy_case(case_files(folder), dir.path());
        const auto result = run_in(dir.path());
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        const bool forward = std::string(example) == "forward";
        const std::string made = forward ? "spectrum.csv" : "samples.csv";
        const std::string expected = forward ? "expected-result.csv" : "expected-samples.csv";
        test_support::expect_file_bytes(folder / expected, test_support::read_file(dir / made));
    }
}

TEST(Mistakes, EveryFolderHasItsExpectations) {
    const auto names = case_names();
    ASSERT_FALSE(names.empty()) << "no cases under " << mistakes_dir;
    for (const auto& name : names) {
        EXPECT_TRUE(fs::is_regular_file(mistakes_dir / name / "expected-stderr")) << name;
        EXPECT_TRUE(fs::is_regular_file(mistakes_dir / name / "expected-status")) << name;
    }
}

} // namespace
