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

// Sorted by number (error_list.def keeps that order): find_builtin_message
// searches it by halves.
constexpr message_row builtin_rows[] = {
#define FOURIER_ERROR(name, number, severity, text) {(number), (severity), (text)},
#define FOURIER_PART(name, number, text) {(number), none, (text)},
#include "recordio/report/error_list.def"
#undef FOURIER_ERROR
#undef FOURIER_PART
};

const message_row* search(std::span<const message_row> rows, std::int32_t number) {
    auto it = std::lower_bound(rows.begin(), rows.end(), number,
                               [](const message_row& r, std::int32_t n) { return r.number < n; });
    return it != rows.end() && it->number == number ? &*it : nullptr;
}

// True on the thread that builds the run's table, while it builds it. A
// report made on that thread meanwhile comes from a fault handler (the
// start-up ran out of stack while reading the catalog): it takes the
// built-in rows rather than wait for the build it interrupted.
thread_local bool building_rows = false;

struct building_here {
    building_here() { building_rows = true; }
    ~building_here() { building_rows = false; }
    building_here(const building_here&) = delete;
    building_here& operator=(const building_here&) = delete;
};

// The table as the run sees it: built once, with catalog texts in place of
// the built-in ones where the catalog has them. Never changes afterwards.
std::span<const message_row> run_rows() {
    if (building_rows) return builtin_rows;
    static std::once_flag once;
    static std::vector<message_row> rows;
    std::call_once(once, [] {
        const building_here mark;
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
