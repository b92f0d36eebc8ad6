// Input records: the undelivered bytes of the unit's input stream are cut at
// LF, scanning only bytes not scanned before; the stream reads more when they
// hold no LF.
#include "recordio/units/record_input.h"

#include "recordio/report/end_of_run.h"
#include "recordio/units/io_failure.h"
#include "recordio/units/record_scan.h"
#include "recordio/units/unit.h"

#include <cstring>

namespace recordio {

namespace {

constexpr char ctrl_z = '\x1a';

read_status next_record(input_stream& in, std::string_view& record) {
    std::size_t scanned = 0; // pending bytes before this hold no LF
    for (;;) {
        char* const begin = in.pending_data();
        char* const end = begin + in.pending();
        char* const lf = find_lf(begin + scanned, end);
        if (lf != nullptr) {
            const auto n = static_cast<std::size_t>(lf - begin);
            record = {begin, n};
            in.deliver(n + 1);
            return read_status::ok;
        }
        scanned = in.pending();
        switch (in.read_some()) {
        case input_stream::read_result::data: break;
        case input_stream::read_result::end_of_file:
            if (in.pending() == 0) return read_status::end_of_file;
            record = {in.pending_data(), in.pending()}; // the last record has no LF
            in.deliver(in.pending());
            return read_status::ok;
        case input_stream::read_result::failed: return read_status::failed;
        }
    }
}

// Passes over one record without keeping it. Remembers only its length and
// first two bytes: enough to recognise a lone Ctrl-Z (with the one CR this
// mode removes). Made once per run (the header), so it is laid out with the
// code that seldom runs, apart from the record reads: where it lay among
// them moved their loops and changed the time of a 2^16-point run by 7 %.
__attribute__((cold)) read_status skip_next(input_stream& in) {
    std::size_t length = 0;
    char head[2] = {0, 0};
    for (;;) {
        char* const begin = in.pending_data();
        const std::size_t available = in.pending();
        char* const lf = available > 0 ? static_cast<char*>(std::memchr(begin, '\n', available)) : nullptr;
        const std::size_t taken = lf != nullptr ? static_cast<std::size_t>(lf - begin) : available;
        for (std::size_t i = 0; i < taken && length + i < 2; ++i) head[length + i] = begin[i];
        length += taken;
        if (lf != nullptr) {
            in.deliver(taken + 1);
            break;
        }
        in.deliver_part(taken); // the buffer never grows for a skipped record
        const input_stream::read_result r = in.read_some();
        if (r == input_stream::read_result::failed) return read_status::failed;
        if (r == input_stream::read_result::end_of_file) {
            if (length == 0) return read_status::end_of_file;
            in.deliver(0); // the last record, which has no LF, ends here
            break;
        }
    }
    const bool lone_ctrl_z = head[0] == ctrl_z && (length == 1 || (length == 2 && head[1] == '\r'));
    return lone_ctrl_z ? read_status::end_of_file : read_status::ok;
}

} // namespace

void report_read_failure(unit& u, read_status status) {
    require_transfers_open(u);
    if (status == read_status::end_of_file) report_io_failure(u, error_number::end_of_file);
    if (u.input.take_out_of_memory()) report_io_failure(u, error_number::file_buffer_memory);
    u.os_error = u.input.take_error();
    report_io_failure(u, error_number::read_failure);
}

read_status try_read_record(unit& u, read_mode mode, std::string_view& out) {
    require_transfers_open(u);
    std::string_view record;
    const read_status status = next_record(u.input, record);
    if (status != read_status::ok) return status;
    if (mode == read_mode::list_directed) {
        if (!list_directed_record(record)) return read_status::end_of_file;
    } else {
        if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
        if (record.size() == 1 && record[0] == ctrl_z) return read_status::end_of_file;
    }
    out = record;
    return read_status::ok;
}

std::string_view read_record(unit& u, read_mode mode) {
    std::string_view record;
    const read_status status = try_read_record(u, mode, record);
    if (status != read_status::ok) report_read_failure(u, status);
    return record;
}

void skip_record(unit& u) {
    require_transfers_open(u);
    const read_status status = skip_next(u.input);
    if (status != read_status::ok) report_read_failure(u, status);
}

} // namespace recordio
