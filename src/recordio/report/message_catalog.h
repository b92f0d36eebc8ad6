// The catalog of translated message texts for the user's locale.
//
// A catalog is a text file of lines "<number> <text>" (one blank or tab
// between them; a trailing CR is dropped; empty lines and lines starting with
// '#' are skipped). It is looked for next to the program, in
//   <program directory>/../share/fourier/locale/<name>/messages.txt
// where <name> comes from the first non-empty of LC_ALL, LC_MESSAGES, LANG
// and is tried as given, without "@modifier", without ".codeset", and as the
// bare language ("de_DE.UTF-8" -> "de_DE.UTF-8", "de_DE", "de"). The C and
// POSIX locales have no catalog. The first lookup reads the catalog; its
// texts then hold for the rest of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recordio {

// The catalog's text for `number`, if a catalog was found and has one.
std::optional<std::string_view> catalog_text(std::int32_t number);

// The parts below are what catalog_text uses, open to tests.

// Directory names to try for a locale name, most specific first; empty for
// the C and POSIX locales and for names that could leave the directory.
std::vector<std::string> catalog_locale_names(std::string_view locale);

struct catalog_entry {
    std::int32_t number;
    std::string text;
};

// The entries of a catalog file's bytes, in file order; malformed lines are
// skipped.
std::vector<catalog_entry> parse_catalog(std::string_view bytes);

} // namespace recordio
