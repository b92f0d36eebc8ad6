// The sample reader. Without a pool: one list-directed read per sample line.
//
// With a pool the same statements are made, but most of them before their
// turn: the records of a window (record_window.h) are cut into chunks, and
// the threads take each record of a chunk through the short route of the
// list-directed read (a pure function of the record and the item kinds),
// storing its values straight into the buffer at the place the record would
// have if every record before it in the window were one sample line. Then
// this thread commits the window in file order: a run of records the short
// route took is a run of sample lines, already in place (or, after a
// statement that took more than one record, in place a fixed number of
// points further on, and moved down); at any other record one ordinary read
// statement runs there, on the unit, with the variables holding the previous
// line's values exactly as the sequential reading would have them. Such a
// statement reports as it always does; the conversions of the records after
// it stay valid, being functions of their records, and the commit goes on
// from the record where the statement left the unit.
#include "transform/run/sample_reader.h"

#include "platform/fp_mode.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "recordio/list/list_read.h"
#include "recordio/list/short_route.h"
#include "recordio/units/record_input.h"
#include "recordio/units/record_scan.h"
#include "recordio/units/record_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace transform {

namespace {

sample_range read_line_by_line(recordio::unit& u, std::int32_t point_count, std::int32_t direction,
                               complex_point* buffer, const recordio::batch_read_options& options) {
    recordio::skip_record(u);

    float x_first = 0.0F;
    double value = 0.0; // the value, or the amplitude of a polar line
    double phase = 0.0; // stays +0 for two-value lines

    // Items are built once; each read fills the same variables, which is what
    // makes a null value repeat the previous line's value.
    const bool polar = direction == 1;
    const std::size_t item_count = polar ? 3 : 2;

    const recordio::list_item first_items[] = {
        recordio::list_item::of(x_first),
        recordio::list_item::of(value),
        recordio::list_item::of(phase),
    };
    // Each value is kept rounded to single precision under the run's mode.
    recordio::list_read(u, std::span(first_items, item_count), options.statement);
    buffer[0] = {platform::to_single(value), platform::to_single(phase)};

    float x = x_first;
    const recordio::list_item items[] = {
        recordio::list_item::of(x),
        recordio::list_item::of(value),
        recordio::list_item::of(phase),
    };
    const std::span line_items(items, item_count);
    for (std::int32_t i = 1; i < point_count; ++i) {
        recordio::list_read(u, line_items, options.statement);
        buffer[i] = {platform::to_single(value), platform::to_single(phase)};
    }
    return {x_first, x};
}

// ---- reading a window at a time ---------------------------------------------

// A window is cut into at most this many chunks, one task each.
constexpr std::size_t chunks_per_window = 128;
constexpr std::size_t min_chunk_bytes = 16;
// Records of a chunk that the short route did not take, kept for the commit;
// after the last one the chunk's remaining records are left unconverted.
constexpr std::size_t max_exceptions = 16;

struct exception_record {
    std::uint32_t record; // within the chunk
    std::uint32_t start;  // byte offset in the window
};

// The records that start in bytes [begin, end) of the window.
struct chunk {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t first = 0;   // where the first of them starts
    std::uint32_t records = 0; // how many
    std::uint32_t before = 0;  // records of the window before them
    // What the conversion left to the commit: the records the short route
    // did not take, in order; when rest_unconverted is set, the last entry
    // and every record after it in the chunk were not converted at all.
    std::uint32_t exceptions = 0;
    bool rest_unconverted = false;
    std::array<exception_record, max_exceptions> exception;
};

// One x, value and phase, with the items that fill them.
struct line_values {
    float x = 0.0F;
    double value = 0.0;
    double phase = 0.0;
    std::array<recordio::list_item, 3> items = {recordio::list_item::of(x), recordio::list_item::of(value),
                                                recordio::list_item::of(phase)};
    line_values() = default;
    line_values(const line_values&) = delete;
    line_values& operator=(const line_values&) = delete;
};

class window_reader {
public:
    window_reader(recordio::unit& u, std::int32_t point_count, std::int32_t direction, complex_point* buffer,
                  platform::worker_pool& pool, const recordio::batch_read_options& options)
        : options_(options), u_(u), point_count_(point_count), item_count_(direction == 1 ? 3 : 2), buffer_(buffer),
          pool_(pool), chunks_(chunks_per_window) {}

    sample_range run() {
        fault_in_samples();
        recordio::skip_record(u_);
        while (done_ < point_count_) {
            const recordio::record_window w = recordio::next_window(u_, options_.window_bytes);
            if (w.empty()) {
                // No whole record can be had without an ordinary read: that
                // read is the next statement's (and reports what is due).
                statement();
                continue;
            }
            convert(w);
            if (commit(w) == commit_end::samples_done) break;
        }
        recordio::release_read_ahead(u_);
        return {x_first_, x_};
    }

private:
    enum class commit_end { window_done, samples_done, left_window, going_on };

    std::span<const recordio::list_item> first_items() const { return std::span(first_.items.data(), item_count_); }
    std::span<const recordio::list_item> items() const { return std::span(line_.items.data(), item_count_); }

    // The first line's values are also the variables of the next line's
    // statement (a null value there repeats them).
    void first_line_read() {
        line_.x = first_.x;
        line_.value = first_.value;
        line_.phase = first_.phase;
    }
    void note_x() {
        x_first_ = first_.x;
        x_ = line_.x;
    }

    // One ordinary statement for the next sample, as the sequential reading
    // makes it: x_first's items for the first line, then the line's.
    void statement() {
        if (done_ == 0) {
            recordio::list_read(u_, first_items(), options_.statement);
            first_line_read();
        } else {
            recordio::list_read(u_, items(), options_.statement);
        }
        buffer_[done_] = {platform::to_single(line_.value), platform::to_single(line_.phase)};
        ++done_;
        note_x();
    }

    // ---- conversion, on the pool ----

    // The first write to a page of the buffer costs a fault in which the
    // system zeroes the page (2 MiB at a time with huge pages), while every
    // thread writing into that page waits; a window's points lie in one or
    // two such pages, so the threads converting it would take its faults one
    // after the other. All the sample lines' pages are faulted in first, in
    // pieces on every thread (on the development machine 64 MiB took 3 to
    // 7 ms so, and 18 to 140 ms on one thread). The buffer is written whole
    // anyway, so this costs no memory.
    void fault_in_samples() {
        static constexpr std::size_t piece = std::size_t{1} << 20;
        auto* const base = reinterpret_cast<char*>(buffer_);
        const std::size_t bytes = static_cast<std::size_t>(point_count_) * sizeof *buffer_;
        pool_.for_each_task((bytes + piece - 1) / piece, [base, bytes](std::size_t t) {
            platform::populate_for_writing(base + t * piece, std::min(piece, bytes - t * piece));
        });
    }

    void convert(const recordio::record_window& w) {
        window_ = w;
        window_base_ = done_;
        const std::size_t size = w.size;
        chunk_bytes_ = std::max(min_chunk_bytes, (size + chunks_per_window - 1) / chunks_per_window);
        chunk_count_ = (size + chunk_bytes_ - 1) / chunk_bytes_;
        pool_.for_each_task(chunk_count_, [this](std::size_t c) { count_records(c); });
        std::uint32_t before = 0;
        for (std::size_t c = 0; c < chunk_count_; ++c) {
            chunks_[c].before = before;
            before += chunks_[c].records;
        }
        record_count_ = before;
        // The next stretch of the file is read while the threads convert: a
        // disk file in pieces, the first tasks of the call, by whoever takes
        // them; anything else by this thread beside the tasks.
        recordio::read_ahead_pieces ahead = recordio::plan_read_ahead(u_);
        if (ahead.count > 0) {
            pool_.for_each_task(ahead.count + chunk_count_, [this, &ahead](std::size_t t) {
                if (t < ahead.count) {
                    recordio::read_ahead_piece(u_, ahead, t);
                } else {
                    convert_records(chunks_[t - ahead.count]);
                }
            });
            recordio::finish_read_ahead(u_, ahead);
        } else {
            pool_.for_each_task_beside(
                chunk_count_, [this](std::size_t c) { convert_records(chunks_[c]); },
                [this] { recordio::read_ahead(u_); });
        }
    }

    // Where the records of chunk c start and how many there are: one after
    // every LF in [begin - 1, end - 1), and one at the window's start.
    void count_records(std::size_t c) {
        chunk& k = chunks_[c];
        const char* const d = window_.data;
        k.begin = static_cast<std::uint32_t>(c * chunk_bytes_);
        k.end = static_cast<std::uint32_t>(std::min(window_.size, (c + 1) * chunk_bytes_));
        k.exceptions = 0;
        k.rest_unconverted = false;
        if (k.begin == 0) {
            k.first = 0;
            k.records = 1 + static_cast<std::uint32_t>(recordio::count_lf(d, k.end - 1));
            return;
        }
        const char* const from = d + k.begin - 1;
        const char* const to = d + k.end - 1;
        const char* const lf = recordio::find_lf(from, to);
        k.first = lf != nullptr ? static_cast<std::uint32_t>(lf - d) + 1 : k.end;
        k.records =
            lf != nullptr ? static_cast<std::uint32_t>(recordio::count_lf(lf, static_cast<std::size_t>(to - lf))) : 0;
    }

    void convert_records(chunk& k) {
        const char* const d = window_.data;
        const char* const end = d + window_.size;
        line_values v;
        const std::span<const recordio::list_item> kinds(v.items.data(), item_count_);
        const std::int64_t first_sample = window_base_ + k.before;
        std::uint32_t start = k.first;
        for (std::uint32_t r = 0; r < k.records; ++r) {
            const std::int64_t sample = first_sample + r;
            if (sample >= point_count_) {
                // Beyond the last sample line as far as this window can tell:
                // the commit reads these the ordinary way should it need any.
                leave(k, r, start, true);
                return;
            }
            const char* const lf = recordio::find_lf(d + start, end);
            const char* const record_end = lf != nullptr ? lf : end;
            std::string_view record(d + start, static_cast<std::size_t>(record_end - (d + start)));
            if (recordio::list_directed_record(record) && recordio::read_plain_reals(record, kinds)) {
                buffer_[sample] = {platform::to_single(v.value), platform::to_single(v.phase)};
            } else if (!leave(k, r, start, k.exceptions + 1 == max_exceptions)) {
                return;
            }
            start = static_cast<std::uint32_t>(record_end - d) + (lf != nullptr ? 1 : 0);
        }
    }

    // Keeps record r of chunk k for the commit; with `rest`, the chunk's
    // conversion ends there. Returns whether it goes on.
    static bool leave(chunk& k, std::uint32_t r, std::uint32_t start, bool rest) {
        k.exception[k.exceptions++] = {r, start};
        k.rest_unconverted = rest;
        return !rest;
    }

    // ---- the commit, on this thread, in file order ----

    // Record r of the window, without its LF.
    std::string_view record_at(std::uint32_t r) const {
        // The chunk it starts in: the last one with no more records before
        // it than r (a chunk in which none starts has the next one's count).
        const auto it = std::upper_bound(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(chunk_count_),
                                         r, [](std::uint32_t n, const chunk& k) { return n < k.before; });
        const chunk& k = *(it - 1);
        const char* const d = window_.data;
        const char* const end = d + window_.size;
        const char* p = d + k.first;
        for (std::uint32_t skip = r - k.before; skip > 0; --skip) p = recordio::find_lf(p, end) + 1;
        const char* const lf = recordio::find_lf(p, end);
        return {p, static_cast<std::size_t>((lf != nullptr ? lf : end) - p)};
    }

    // The variables as the sequential reading leaves them after the
    // statement of sample `sample`, whose record the short route took: the
    // same route on the same record.
    void restore(std::uint32_t r, std::int64_t sample) {
        std::string_view record = record_at(r);
        recordio::list_directed_record(record);
        if (sample == 0) {
            recordio::read_plain_reals(record, first_items());
            first_line_read();
        } else {
            recordio::read_plain_reals(record, items());
        }
        note_x();
    }

    // Records [r_, end) (the first at offset off_, the one after them at
    // end_offset) were all taken by the short route: they are the next
    // sample lines. Returns whether the last sample line is among them.
    bool take_run(std::uint32_t end, std::size_t end_offset) {
        if (end <= r_) return false;
        const std::int64_t records = end - r_;
        const std::int64_t taken = std::min<std::int64_t>(records, point_count_ - done_);
        // Where the conversion stored them: as far on as the statements
        // before took more records than sample lines.
        const std::int64_t shift = window_base_ + r_ - done_;
        if (shift > 0)
            std::memmove(buffer_ + done_, buffer_ + done_ + shift, static_cast<std::size_t>(taken) * sizeof *buffer_);
        if (done_ == 0) restore(r_, 0);
        done_ += taken;
        r_ += static_cast<std::uint32_t>(taken);
        lagging_ = true;
        if (done_ == point_count_) {
            restore(r_ - 1, done_ - 1); // x_last
            const std::size_t stop =
                taken == records ? end_offset : static_cast<std::size_t>(record_at(r_).data() - window_.data);
            recordio::take_window_records(u_, window_, stop);
            return true;
        }
        off_ = end_offset;
        return false;
    }

    // The ordinary statement of the next sample, at record r_.
    commit_end general_statement() {
        if (lagging_) {
            restore(r_ - 1, done_ - 1);
            lagging_ = false;
        }
        recordio::take_window_records(u_, window_, off_);
        statement();
        if (done_ == point_count_) return commit_end::samples_done;
        const std::size_t now = recordio::window_position(u_, window_);
        if (now == recordio::window_npos) return commit_end::left_window;
        // The records it took: one per LF, and the last record of the file,
        // which has none.
        r_ += static_cast<std::uint32_t>(recordio::count_lf(window_.data + off_, now - off_));
        if (now == window_.size && window_.data[window_.size - 1] != '\n') ++r_;
        off_ = now;
        return commit_end::going_on;
    }

    commit_end commit(const recordio::record_window& w) {
        r_ = 0;
        off_ = 0;
        lagging_ = false;
        for (std::size_t c = 0; c < chunk_count_; ++c) {
            const chunk& k = chunks_[c];
            for (std::uint32_t e = 0; e < k.exceptions; ++e) {
                const std::uint32_t record = k.before + k.exception[e].record;
                const bool rest = k.rest_unconverted && e + 1 == k.exceptions;
                const std::uint32_t until = rest ? k.before + k.records : record + 1;
                if (until <= r_) continue; // taken by a statement before
                if (record > r_ && take_run(record, k.exception[e].start)) return commit_end::samples_done;
                while (r_ < until) {
                    const commit_end how = general_statement();
                    if (how != commit_end::going_on) return how;
                }
            }
        }
        if (take_run(record_count_, w.size)) return commit_end::samples_done;
        if (lagging_) restore(r_ - 1, done_ - 1);
        recordio::take_window_records(u_, w, w.size);
        return commit_end::window_done;
    }

    const recordio::batch_read_options options_;
    recordio::unit& u_;
    const std::int64_t point_count_;
    const std::size_t item_count_;
    complex_point* const buffer_;
    platform::worker_pool& pool_;

    // The statements' variables: x_first's line, and every later line's.
    line_values first_;
    line_values line_;
    float x_first_ = 0.0F;
    float x_ = 0.0F;
    std::int64_t done_ = 0; // sample lines stored

    // The window being converted and committed.
    recordio::record_window window_;
    std::int64_t window_base_ = 0; // samples stored before it
    std::size_t chunk_bytes_ = 0;
    std::size_t chunk_count_ = 0;
    std::uint32_t record_count_ = 0;
    std::vector<chunk> chunks_;
    // The commit's place: the record the unit is at and its offset, and
    // whether the variables lag behind a run of records taken.
    std::uint32_t r_ = 0;
    std::size_t off_ = 0;
    bool lagging_ = false;
};

} // namespace

sample_range read_samples(recordio::unit& u, std::int32_t point_count, std::int32_t direction, complex_point* buffer,
                          platform::worker_pool* pool, const recordio::batch_read_options& options) {
    if (pool == nullptr || !options.statement.short_route)
        return read_line_by_line(u, point_count, direction, buffer, options);
    window_reader reader(u, point_count, direction, buffer, *pool, options);
    return reader.run();
}

} // namespace transform
