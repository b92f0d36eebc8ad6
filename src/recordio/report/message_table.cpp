// The built-in table and the lookup that lays a catalog over it. Severities
// always come from here; a catalog only replaces texts.
#include "recordio/report/message_table.h"

#include "recordio/report/message_catalog.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace recordio {

namespace {

using enum severity;

// Sorted by number: find_builtin_message searches it by halves.
constexpr message_row builtin_rows[] = {
    {9, severe, "permission to access file denied, unit %d, file %s"},
    {10, severe, "cannot overwrite existing file, unit %d, file %s"},
    {24, severe, "end-of-file during read, unit %d, file %s"},
    {29, severe, "file not found, unit %d, file %s"},
    {30, severe, "open failure, unit %d, file %s"},
    {38, severe, "error during write, unit %d, file %s"},
    {39, severe, "error during read, unit %d, file %s"},
    {41, severe, "insufficient virtual memory"},
    {42, severe, "no such device, unit %d, file %s"},
    {43, severe, "file name specification error, unit %d, file %s"},
    {47, severe, "write to READONLY file, unit %d, file %s"},
    {59, severe, "list-directed I/O syntax error, unit %d, file %s"},
    {64, severe, "input conversion error, unit %d, file %s"},
    {98, severe, "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {99, severe, "FORT_FMT_RECL environment variable has erroneous syntax"},
    {157, severe, "Program Exception - access violation"},
    {170, severe, "Program Exception - stack overflow"},
    {200, error, "program aborting due to %s event"},
    {450, none, "forrtl: "},
    {451, none, "forrtl: info (%i): "},
    {452, none, "forrtl: warning (%i): "},
    {453, none, "forrtl: error (%i): "},
    {454, none, "forrtl: severe (%i): "},
    {455, none, "forrtl"},
    {504, none, "FormatMessage failed for sysmem message number %i"},
};

const message_row* search(std::span<const message_row> rows, std::int32_t number) {
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const message_row& r, std::int32_t n) { return r.number < n; });
    return it != rows.end() && it->number == number ? &*it : nullptr;
}

// The table as the run sees it: built once, with catalog texts in place of
// the built-in ones where the catalog has them. Never changes afterwards.
std::span<const message_row> run_rows() {
    static std::once_flag once;
    static std::vector<message_row> rows;
    std::call_once(once, [] {
        rows.assign(std::begin(builtin_rows), std::end(builtin_rows));
        for (auto& r : rows)
            if (auto text = catalog_text(r.number)) r.text = *text;
    });
    return rows;
}

} // namespace

std::span<const message_row> builtin_messages() { return builtin_rows; }

const message_row* find_builtin_message(std::int32_t number) { return search(builtin_rows, number); }

const message_row* find_message(std::int32_t number) { return search(run_rows(), number); }

} // namespace recordio
