// From the text value a program passes to the unit_file_name and the devices.
#include "recordio/units/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

using recordio::device_kind;

TEST(FileName, TrimmingTakesTheFirst256CharactersAndStripsBlanksAndZeroBytes) {
    struct row {
        std::string value, trimmed;
    };
    std::string path300 = std::string(10, ' ') + "dir/name.csv" + std::string(234, ' ') + std::string(44, 'X');
    ASSERT_EQ(path300.size(), 300U);
    const row rows[] = {
        {"  in.csv  ", "in.csv"},
        {std::string("out.csv\0\0 \0", 11), "out.csv"},
        {std::string("\0lead", 5), std::string("\0lead", 5)}, // only trailing zero bytes go
        {"   ", ""},
        {"\tname\t", "\tname\t"}, // blanks only, no tabs
        {path300, "dir/name.csv"},
        {std::string(255, 'a') + "bc", std::string(255, 'a') + "b"},
    };
    for (const row& r : rows) EXPECT_EQ(recordio::trim_name_value(r.value), r.trimmed) << r.value;
}

TEST(FileName, ANameRunsOnWhenCharacters256And257AreBothPartOfIt) {
    struct row {
        std::string value;
        bool runs_on;
    };
    const std::string a255(255, 'a');
    const row rows[] = {
        {a255 + "bc", true},                          // 257 characters, cut inside the name
        {a255 + "b" + std::string(44, 'c'), true},    // the 300 characters of a path
        {a255 + "b", false},                          // exactly 256: nothing is cut
        {a255 + "b " + std::string(43, 'x'), false},  // a blank at 257: the rest is ignored
        {a255 + " " + std::string(44, 'x'), false},   // a blank at 256
        {a255 + "b" + std::string("\0x", 2), false},  // a zero byte ends it as a blank does
        {a255 + std::string("\0x", 2), false},        // and at 256
        {std::string(255, ' ') + "bc", true},         // leading blanks count among the 256
        {std::string(253, ' ') + "CONsole", true},    // "CON" at 254-256, then more name
        {"short.csv" + std::string(291, ' '), false}, // a short name, padded
    };
    for (const row& r : rows) EXPECT_EQ(recordio::name_runs_on(r.value), r.runs_on) << r.value;
}

TEST(FileName, AbsoluteNamesResolveDotAndDotDotAsText) {
    struct row {
        std::string trimmed, cwd, absolute;
    };
    std::string cwd250 = "/" + std::string(249, 'c');
    const row rows[] = {
        {"in.csv", "/work/run", "/work/run/in.csv"},
        {"../data/./in.csv", "/work/run", "/work/data/in.csv"},
        {"a//b/../../c", "/w", "/w/c"},
        {"/x/../../../y", "/ignored", "/y"},
        {"..", "/", "/"},
        {".", "/work", "/work"},
        {"dir/", "/w", "/w/dir/"},
        {"", "/w", ""},                         // passed on unchanged
        {"abcde", cwd250, cwd250 + "/abcde"},   // 256: fits
        {"abcdef", cwd250, "abcdef"},           // 257: the trimmed name
        {"x/../abcdef", cwd250, "x/../abcdef"}, // unchanged, dots and all
    };
    for (const row& r : rows) EXPECT_EQ(recordio::absolute_name(r.trimmed, r.cwd), r.absolute) << r.trimmed;
}

TEST(FileName, DeviceNamesWithAndWithoutExtensions) {
    struct row {
        std::string name;
        device_kind kind;
        std::string base;
    };
    const row rows[] = {
        {"CON", device_kind::standard_output, "CON"},
        {"con.txt", device_kind::standard_output, "con"},
        {"Con.a.b", device_kind::none, ""}, // the part before the last "." is "Con.a"
        {"CON.", device_kind::none, ""},    // a final "." is no extension
        {"conout$", device_kind::standard_output, "conout$"},
        {"CONOUT$.csv", device_kind::none, ""},
        {"USER", device_kind::standard_output, "USER"},
        {"CONIN$", device_kind::standard_input, "CONIN$"},
        {"err", device_kind::standard_error, "err"},
        {"ERR.log", device_kind::none, ""},
        {"NUL.dat", device_kind::null_device, "NUL"},
        {"prn", device_kind::absent_device, "prn"},
        {"COM3.x", device_kind::absent_device, "COM3"},
        {"COM5", device_kind::none, ""},
        {"LPT2", device_kind::absent_device, "LPT2"},
        {"LPT2.txt", device_kind::none, ""},
        {"LINE", device_kind::absent_device, "LINE"},
        {"./CON", device_kind::none, ""}, // a directory part never matches
        {"CONSOLE", device_kind::none, ""},
        {"", device_kind::none, ""},
    };
    for (const row& r : rows) {
        std::string_view base;
        EXPECT_EQ(recordio::match_device_name(r.name, base), r.kind) << r.name;
        if (r.kind != device_kind::none) {
            EXPECT_EQ(base, r.base) << r.name;
        }
    }
}

TEST(FileName, NormaliseUsesTheCurrentDirectoryAndKeepsDeviceNamesShort) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(recordio::normalise_name("  sub/../f.csv   ").name, std::string(cwd) + "/f.csv");
    recordio::normalised_name con = recordio::normalise_name(" Con.Out  ");
    EXPECT_EQ(con.device, device_kind::standard_output);
    EXPECT_EQ(con.name, "Con");
    EXPECT_FALSE(con.runs_on);
}

TEST(FileName, ANameThatRunsOnKeepsItsFirst256CharactersForTheReportAndIsNoDevice) {
    const std::string cut = "results/" + std::string(248, 'r');
    const recordio::normalised_name long_name = recordio::normalise_name(cut + "/spectrum.csv");
    EXPECT_TRUE(long_name.runs_on);
    EXPECT_EQ(long_name.device, device_kind::none);
    EXPECT_EQ(long_name.name, cut); // joined to the directory it would be longer than 256

    // The first 256 characters alone would be the console.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const recordio::normalised_name con = recordio::normalise_name(std::string(253, ' ') + "CON.csv");
    EXPECT_TRUE(con.runs_on);
    EXPECT_EQ(con.device, device_kind::none);
    EXPECT_EQ(con.name, std::string(cwd) + "/CON");

    const recordio::normalised_name kept =
        recordio::normalise_name(cut + " " + std::string(43, 'x')); // text after a blank at 257
    EXPECT_FALSE(kept.runs_on);
    EXPECT_EQ(kept.name, cut);
}

} // namespace
