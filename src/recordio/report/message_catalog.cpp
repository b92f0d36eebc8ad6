// Finding and reading the message catalog. The catalog is optional: any
// failure to find or read it leaves the built-in texts in force.
#include "recordio/report/message_catalog.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recordio {

namespace {

// A catalog larger than this is not a catalog of this program's few rows.
constexpr std::size_t max_catalog_bytes = 1 << 20;

std::filesystem::path program_directory() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n))).parent_path();
}

std::string_view locale_name() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

std::vector<catalog_entry> load_catalog() {
    auto names = catalog_locale_names(locale_name());
    if (names.empty()) return {};
    auto base = program_directory();
    if (base.empty()) return {};
    for (const auto& name : names) {
        auto path = base / ".." / "share" / "fourier" / "locale" / name / "messages.txt";
        // Only a regular file is read, and the open does not wait (a FIFO
        // without a writer would block it for ever).
        if (auto bytes = platform::read_small_file(path.c_str(), max_catalog_bytes)) return parse_catalog(*bytes);
    }
    return {};
}

} // namespace

std::vector<std::string> catalog_locale_names(std::string_view locale) {
    std::vector<std::string> names;
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return names;
    // A locale name is one directory name, never a path.
    if (locale.find('/') != std::string_view::npos || locale.front() == '.') return names;
    auto add = [&](std::string_view n) {
        if (!n.empty() && (names.empty() || names.back() != n)) names.emplace_back(n);
    };
    add(locale);
    std::string_view s = locale.substr(0, locale.find('@'));
    add(s);
    s = s.substr(0, s.find('.'));
    add(s);
    add(s.substr(0, s.find('_')));
    return names;
}

std::vector<catalog_entry> parse_catalog(std::string_view bytes) {
    std::vector<catalog_entry> entries;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::int32_t number = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (ec != std::errc{} || p == line.data() + line.size() || (*p != ' ' && *p != '\t')) continue;
        entries.push_back({number, std::string(p + 1, line.data() + line.size())});
    }
    return entries;
}

std::optional<std::string_view> catalog_text(std::int32_t number) {
    static std::once_flag once;
    static std::vector<catalog_entry> catalog;
    std::call_once(once, [] { catalog = load_catalog(); });
    for (const auto& e : catalog)
        if (e.number == number) return std::string_view(e.text);
    return std::nullopt;
}

} // namespace recordio
