// Every folder of examples/mistakes/ is a run that the documentation shows
// with its report: the folder holds the run's files, expected-stderr (the
// report with the stack trace switched off, @DIR@ for the directory the run
// happens in; empty when the run reports nothing), expected-status and, where
// the run leaves files behind, expected-created (one name a line). A created
// file must be empty, unless the folder holds expected-NAME: then it must
// hold exactly those bytes (a mistake that still writes a result, such as a
// result path cut at an unquoted slash). A case may keep files in folders of
// its own (a deep result folder). Each case runs the built program in a fresh
// copy of its folder and must give exactly that report and status, write
// nothing on standard output, leave its own files unchanged and create no
// other file.
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_support::read_file;

namespace {

const fs::path mistakes_dir = fs::path(SOURCE_DIR) / "examples" / "mistakes";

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

TEST_P(Mistake, GivesItsRecordedReport) {
    const fs::path folder = mistakes_dir / GetParam();
    const auto files = case_files(folder);

    test_support::temp_dir dir;
    for (const auto& [name, bytes] : files) {
        fs::create_directories((dir / name).parent_path());
        test_support::write_file(dir / name, bytes);
    }
    // Reports name the directory as the program sees it.
    const std::string here = fs::canonical(dir.path()).string();

    test_support::run_options options;
    options.cwd = dir.path();
    options.set_env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
    const auto result = test_support::run_program(FOURIER_BINARY, options);

    EXPECT_EQ(result.err, replace_all(read_file(folder / "expected-stderr"), "@DIR@", here));
    EXPECT_EQ(result.exit_status, std::stoi(read_file(folder / "expected-status")));
    EXPECT_EQ(result.out, "");

    // Nothing else is created: a failed or refused run leaves no result file.
    auto expected_names = files;
    std::istringstream created(fs::exists(folder / "expected-created") ? read_file(folder / "expected-created") : "");
    for (std::string name; std::getline(created, name);) {
        const fs::path content = folder / ("expected-" + name);
        expected_names[name] = fs::is_regular_file(content) ? read_file(content) : "";
    }
    const auto after = case_files(dir.path());
    for (const auto& [name, bytes] : expected_names) {
        ASSERT_TRUE(after.count(name)) << name << " is missing after the run";
        EXPECT_EQ(after.at(name), bytes) << name;
    }
    EXPECT_EQ(after.size(), expected_names.size()) << "the run created files it should not";
}

INSTANTIATE_TEST_SUITE_P(Examples, Mistake, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return replace_all(info.param, "-", "_");
                         });

TEST(Mistakes, EveryFolderHasItsExpectations) {
    const auto names = case_names();
    ASSERT_FALSE(names.empty()) << "no cases under " << mistakes_dir;
    for (const auto& name : names) {
        EXPECT_TRUE(fs::is_regular_file(mistakes_dir / name / "expected-stderr")) << name;
        EXPECT_TRUE(fs::is_regular_file(mistakes_dir / name / "expected-status")) << name;
    }
}

} // namespace
