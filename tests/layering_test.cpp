// The rules of the layers, read from the sources: every #include of src/
// against the one table of allowed arrows between folders, the fenced
// `layers` block of docs/design.md. The build's layers (fourier_layer in
// CMakeLists.txt) link exactly what the table lets their folder include.
//
// An include is written from src/ ("recordio/units/unit.h"), names a header
// that is there, never runs through "." or "..", and crosses from one folder
// to another only along an arrow of the table. Within a folder no two
// modules (a.h with a.cpp) include each other. Each offence is reported as
// file:line and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folder -> the folders it may include (its own always).
using arrow_table = std::map<std::string, std::set<std::string>>;

struct source_file {
    std::string path; // from src/, such as "recordio/units/unit.cpp"
    std::string text;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parts one after the other.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    ((s += parts), ...);
    return s;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The rows "folder -> folder folder ..." of the first ```layers block; a
// `#` starts a comment. Problems (no block, a row without an arrow, a folder
// twice) go to `problems`.
arrow_table parse_arrows(const std::string& markdown, std::vector<std::string>& problems) {
    arrow_table table;
    std::istringstream in(markdown);
    bool inside = false;
    bool found = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!inside) {
            if (line == "```layers") inside = found = true;
            continue;
        }
        if (line.rfind("```", 0) == 0) break;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words = words_of(line);
        if (words.empty()) continue;
        if (words.size() < 2 || words[1] != "->") {
            problems.push_back("docs/design.md:" + std::to_string(number) + ": not a row \"folder -> folders\"");
            continue;
        }
        if (table.count(words[0]) != 0)
            problems.push_back("docs/design.md:" + std::to_string(number) + ": " + words[0] + " has a second row");
        std::set<std::string>& to = table[words[0]];
        to.insert(words.begin() + 2, words.end());
    }
    if (!found) problems.emplace_back("docs/design.md: no ```layers block");
    return table;
}

// The folder a file of src/ belongs to: its directory, or the file itself
// for a file at the top (main.cpp).
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string module_of(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

// The quoted include of a line, if it is one.
std::optional<std::string> quoted_include(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') return std::nullopt;
    const auto end = line.find('"', at + 1);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(at + 1, end - at - 1);
}

bool runs_through_dots(const std::string& name) {
    const std::string padded = "/" + name + "/";
    return padded.find("/./") != std::string::npos || padded.find("/../") != std::string::npos;
}

// Every offence of `files` against `table`, as "src/<file>:<line>: ...".
// `headers` are the paths from src/ that exist.
std::vector<std::string> offences(const std::vector<source_file>& files, const std::set<std::string>& headers,
                                  const arrow_table& table) {
    std::vector<std::string> found;
    struct module_include {
        std::string where;
        std::string to_module;
    };
    // folder -> module -> the modules of that folder it includes, with where.
    std::map<std::string, std::map<std::string, std::vector<module_include>>> within;
    for (const source_file& f : files) {
        const std::string folder = folder_of(f.path);
        const auto row = table.find(folder);
        if (row == table.end())
            found.push_back("src/" + f.path + ": the folder " + folder + " has no row in the table");
        std::istringstream in(f.text);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::optional<std::string> name = quoted_include(line);
            if (!name) continue;
            const std::string where = "src/" + f.path + ":" + std::to_string(number);
            if (runs_through_dots(*name)) {
                found.push_back(where + ": \"" + *name + "\" is a relative path; write it from src/");
                continue;
            }
            if (headers.count(*name) == 0) {
                found.push_back(where + ": \"" + *name + "\" is not a header under src/; write it from src/");
                continue;
            }
            const std::string to = folder_of(*name);
            if (to == folder) {
                if (module_of(*name) != module_of(f.path))
                    within[folder][module_of(f.path)].push_back({where, module_of(*name)});
            } else if (row != table.end() && row->second.count(to) == 0) {
                found.push_back(cat(where, ": ", folder, " may not include ", to, " (\"", *name, "\")"));
            }
        }
    }
    for (const auto& [folder, modules] : within)
        for (const auto& [module, includes] : modules)
            for (const module_include& i : includes) {
                if (i.to_module <= module) continue; // each pair once
                const auto back = modules.find(i.to_module);
                if (back == modules.end()) continue;
                for (const module_include& j : back->second)
                    if (j.to_module == module)
                        found.push_back(cat(i.where, " and ", j.where, ": the modules ", module, " and ", i.to_module,
                                            " of ", folder, " include each other"));
            }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

const fs::path source_dir{SOURCE_DIR};

// The sources: headers, their definitions, and the .def lists that a header
// expands (the error list).
std::vector<source_file> tree_files() {
    std::vector<source_file> files;
    for (const auto& e : fs::recursive_directory_iterator(source_dir / "src")) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".def")) continue;
        files.push_back({fs::relative(e.path(), source_dir / "src").generic_string(), read_file(e.path())});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

arrow_table design_table() {
    std::vector<std::string> problems;
    arrow_table table = parse_arrows(read_file(source_dir / "docs/design.md"), problems);
    EXPECT_EQ(joined(problems), "");
    return table;
}

TEST(Layering, EveryIncludeOfTheTreeFollowsTheTable) {
    const arrow_table table = design_table();
    ASSERT_FALSE(table.empty());
    const std::vector<source_file> files = tree_files();
    std::set<std::string> headers;
    for (const source_file& f : files) headers.insert(f.path);
    EXPECT_EQ(joined(offences(files, headers, table)), "");
}

// Every folder of src/ that holds code has its row, and every row is a
// folder there: the table describes this tree, not an older one.
TEST(Layering, TheTableHasARowForEveryFolderAndNoOther) {
    const arrow_table table = design_table();
    std::set<std::string> folders;
    for (const source_file& f : tree_files()) folders.insert(folder_of(f.path));
    std::set<std::string> rows;
    for (const auto& [folder, to] : table) {
        rows.insert(folder);
        for (const std::string& t : to) EXPECT_EQ(folders.count(t), 1U) << folder << " -> " << t << ": no such folder";
    }
    EXPECT_EQ(rows, folders);
}

// The build agrees: each fourier_layer(<target> <folder> ... LINKS ...) of
// CMakeLists.txt links the layers of exactly the folders its row allows (a
// layer may include only what it links, and links nothing it may not
// include).
TEST(Layering, TheLayersOfTheBuildLinkWhatTheTableAllows) {
    const arrow_table table = design_table();
    const std::string cmake = read_file(source_dir / "CMakeLists.txt");
    std::map<std::string, std::string> folder_of_target;
    std::map<std::string, std::vector<std::string>> links_of_folder;
    for (std::size_t at = 0; (at = cmake.find("\nfourier_layer(", at)) != std::string::npos;) {
        at += 15;
        const std::size_t end = cmake.find(')', at);
        std::vector<std::string> words = words_of(cmake.substr(at, end - at));
        ASSERT_GE(words.size(), 2U);
        folder_of_target[words[0]] = words[1];
        const auto links = std::find(words.begin(), words.end(), "LINKS");
        std::vector<std::string>& to = links_of_folder[words[1]];
        if (links != words.end()) to.assign(links + 1, words.end());
    }
    ASSERT_FALSE(folder_of_target.empty());
    for (const auto& [folder, links] : links_of_folder) {
        std::set<std::string> linked;
        for (const std::string& l : links)
            if (const auto t = folder_of_target.find(l); t != folder_of_target.end()) linked.insert(t->second);
        std::set<std::string> allowed = table.count(folder) != 0 ? table.at(folder) : std::set<std::string>{};
        allowed.erase(folder);
        EXPECT_EQ(linked, allowed) << "the layer of " << folder << " in CMakeLists.txt";
    }
}

// The checker itself, on a small tree with one fault of each kind.
TEST(Layering, EachKindOfOffenceIsReportedWithItsLine) {
    std::vector<std::string> problems;
    const arrow_table table = parse_arrows("text\n```layers\n"
                                           "top.cpp -> b  # the program\n"
                                           "b -> a\n"
                                           "a ->\n"
                                           "```\n",
                                           problems);
    EXPECT_EQ(joined(problems), "");
    const std::vector<source_file> files{
        {"top.cpp", "#include \"b/x.h\"\n#include \"a/y.h\"\n"},
        {"a/y.h", "#pragma once\n#include <vector>\n#include \"../b/x.h\"\n"},
        {"a/y.cpp", "#include \"a/y.h\"\n  #  include \"a/z.h\"\n#include \"./y.h\"\n"},
        {"a/z.h", "#include \"a/y.h\"\n#include \"z.h\"\n"},
        {"b/x.h", "#include \"a/y.h\"\n#include \"b/w.h\"\n"},
        {"b/w.h", "#include \"a/y.h\"\n"},
        {"c/u.h", ""},
    };
    const std::set<std::string> headers{"a/y.h", "a/z.h", "b/x.h", "b/w.h", "c/u.h"};
    EXPECT_EQ(joined(offences(files, headers, table)),
              "src/top.cpp:2: top.cpp may not include a (\"a/y.h\")\n"
              "src/a/y.h:3: \"../b/x.h\" is a relative path; write it from src/\n"
              "src/a/y.cpp:3: \"./y.h\" is a relative path; write it from src/\n"
              "src/a/z.h:2: \"z.h\" is not a header under src/; write it from src/\n"
              "src/c/u.h: the folder c has no row in the table\n"
              "src/a/y.cpp:2 and src/a/z.h:1: the modules y and z of a include each other\n");

    problems.clear();
    parse_arrows("```layers\na b\na ->\na -> b\n```\n", problems);
    EXPECT_EQ(joined(problems), "docs/design.md:2: not a row \"folder -> folders\"\n"
                                "docs/design.md:4: a has a second row\n");
    problems.clear();
    parse_arrows("no table here\n", problems);
    EXPECT_EQ(joined(problems), "docs/design.md: no ```layers block\n");
}

} // namespace
