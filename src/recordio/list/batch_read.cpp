// The batch read. One statement at a time without a pool; with one, a window
// at a time in three steps:
//
// 1. Index (one call of the pool): the window is cut into chunks, and each
//    task counts the records that start in its chunk.
// 2. Convert (a second call, beside the read ahead of the next stretch of
//    the file): each task walks the records of its chunk, keeps where each
//    starts and converts it through the short route into its slot: the
//    values, or "not taken".
// 3. Commit, on the calling thread, in file order: runs of taken records are
//    runs of statements (one record each; their values stay in the slots);
//    at a record not taken one ordinary statement runs on the unit. The runs
//    go to the sink, on the pool, before such a statement and at the end of
//    the window.
//
// Why the commit gives the sequential values: a statement that the short
// route takes reads exactly its first record and assigns every item, so it
// is a function of that record alone, and the variables after it are its
// slot. Only an ordinary statement depends on the variables before it (a
// null value keeps them), and it runs on them, on the unit, from the record
// where the statements before it left the unit; its reports are therefore
// the sequential ones, at the same record, and every statement before it
// has completed. Records a statement took are passed over, so a statement
// that reads several records makes no difference to the records after it.
#include "recordio/list/batch_read.h"

#include "platform/anonymous_mapping.h"
#include "platform/worker_pool.h"
#include "recordio/list/short_route.h"
#include "recordio/units/record_scan.h"
#include "recordio/units/record_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace recordio {

namespace {

// A window is cut into at most this many chunks, one task each.
constexpr std::size_t chunks_per_window = 128;
constexpr std::size_t min_chunk_bytes = 16;
// Slots for at most this many records per byte of the window (a window of
// shorter records ends early, and the next window takes the rest).
constexpr std::size_t bytes_per_slot = 16;
constexpr std::size_t min_slots = 1024;
// Statements that go to the sink in one task.
constexpr std::size_t statements_per_delivery = 4096;
// Windows above this are not taken (record offsets are 32-bit).
constexpr std::size_t largest_window = std::size_t{1} << 30;

// The bits of one item's variable, as batch_values keeps them.
std::uint64_t bits_of(const list_item& item) {
    std::uint64_t bits = 0;
    switch (item.kind) {
    case item_kind::real64: std::memcpy(&bits, item.target, sizeof(double)); break;
    case item_kind::real32:
    case item_kind::integer32: std::memcpy(&bits, item.target, sizeof(std::uint32_t)); break;
    case item_kind::text: break; // not an item of a batch
    }
    return bits;
}

void set_from_bits(const list_item& item, std::uint64_t bits) {
    switch (item.kind) {
    case item_kind::real64: std::memcpy(item.target, &bits, sizeof(double)); break;
    case item_kind::real32:
    case item_kind::integer32: std::memcpy(item.target, &bits, sizeof(std::uint32_t)); break;
    case item_kind::text: break;
    }
}

// The records that start in bytes [begin, end) of the window.
struct chunk {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t first = 0;     // where the first of them starts
    std::uint32_t records = 0;   // how many
    std::uint32_t before = 0;    // records of the window before them
    std::uint32_t not_taken = 0; // of them, converted to no slot
};

// A run of statements whose values are in consecutive slots.
struct run {
    std::int64_t statement;
    std::uint32_t record;
    std::uint32_t count;
};

class batch {
public:
    batch(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink, platform::worker_pool& pool,
          const batch_read_options& options)
        : u_(u), items_(items), count_(count), sink_(sink), pool_(pool), options_(options), chunks_(chunks_per_window) {
    }

    // False when the slots cannot be had: nothing was read then.
    bool prepare() {
        const std::size_t window = options_.window_bytes == 0 ? default_window_bytes : options_.window_bytes;
        if (window > largest_window) return false;
        slots_ = std::max(min_slots, window / bytes_per_slot);
        return starts_.grow_to(slots_ * sizeof(std::uint32_t)) && taken_.grow_to(slots_) &&
               values_.grow_to(slots_ * items_.size() * sizeof(std::uint64_t));
    }

    void run_all() {
        while (done_ < count_) {
            window_ = next_window(u_, options_.window_bytes);
            if (window_.empty()) {
                // No whole record can be had without an ordinary read: that
                // read is the next statement's (and reports what is due).
                deliver();
                statement();
                continue;
            }
            // The runs of the window before go to the sink in the same call
            // that indexes this one (their slots stay until the conversion).
            index();
            convert();
            if (commit()) break;
        }
        deliver();
        release_read_ahead(u_);
    }

private:
    std::uint32_t* starts() const { return reinterpret_cast<std::uint32_t*>(starts_.data()); }
    std::uint8_t* taken() const { return reinterpret_cast<std::uint8_t*>(taken_.data()); }
    std::uint64_t* row(std::size_t record) const {
        return reinterpret_cast<std::uint64_t*>(values_.data()) + record * items_.size();
    }

    // One ordinary statement: the next of the batch, on the variables as
    // they are, its values to the sink from here.
    void statement() {
        list_read(u_, items_, options_.statement);
        std::array<std::uint64_t, short_route_items> bits{};
        for (std::size_t i = 0; i < items_.size(); ++i) bits[i] = bits_of(items_[i]);
        sink_.take(done_, batch_values(bits.data(), items_.size(), 1));
        ++done_;
    }

    // The variables as the statement of slot `record` left them.
    void load(std::uint32_t record) {
        const std::uint64_t* const r = row(record);
        for (std::size_t i = 0; i < items_.size(); ++i) set_from_bits(items_[i], r[i]);
    }

    // ---- 1. index ----

    void index() {
        const std::size_t size = window_.size;
        chunk_bytes_ = std::max(min_chunk_bytes, (size + chunks_per_window - 1) / chunks_per_window);
        chunk_count_ = (size + chunk_bytes_ - 1) / chunk_bytes_;
        const std::size_t deliveries = plan_deliveries();
        pool_.for_each_task(deliveries + chunk_count_, [this, deliveries](std::size_t t) {
            if (t < deliveries) {
                give(t);
            } else {
                count_records(t - deliveries);
            }
        });
        std::uint32_t before = 0;
        for (std::size_t c = 0; c < chunk_count_; ++c) {
            chunk& k = chunks_[c];
            k.before = before;
            if (before + k.records > slots_) {
                end_window_at_slot(c);
                before += k.records;
                break;
            }
            before += k.records;
        }
        record_count_ = before;
    }

    // Where the records of chunk c start and how many there are: one after
    // every LF in [begin - 1, end - 1), and one at the window's start.
    void count_records(std::size_t c) {
        chunk& k = chunks_[c];
        const char* const d = window_.data;
        k.begin = static_cast<std::uint32_t>(c * chunk_bytes_);
        k.end = static_cast<std::uint32_t>(std::min(window_.size, (c + 1) * chunk_bytes_));
        k.not_taken = 0;
        if (k.begin == 0) {
            k.first = 0;
            k.records = 1 + static_cast<std::uint32_t>(count_lf(d, k.end - 1));
            return;
        }
        const char* const from = d + k.begin - 1;
        const char* const to = d + k.end - 1;
        const char* const lf = find_lf(from, to);
        k.first = lf != nullptr ? static_cast<std::uint32_t>(lf - d) + 1 : k.end;
        k.records = lf != nullptr ? static_cast<std::uint32_t>(count_lf(lf, static_cast<std::size_t>(to - lf))) : 0;
    }

    // More records than slots: the window ends before the first record
    // without a slot, inside chunk c, which becomes the last chunk.
    void end_window_at_slot(std::size_t c) {
        chunk& k = chunks_[c];
        const std::uint32_t keep = static_cast<std::uint32_t>(slots_) - k.before;
        const char* const d = window_.data;
        const char* p = d + k.first;
        for (std::uint32_t r = 0; r < keep; ++r) p = find_lf(p, d + window_.size) + 1;
        k.records = keep;
        k.end = static_cast<std::uint32_t>(p - d);
        window_.size = k.end;
        chunk_count_ = c + 1;
    }

    // ---- 2. convert ----

    void convert() {
        // Records beyond this many can hold no statement of the batch when
        // every statement takes one record; they are left to the commit,
        // which reads them the ordinary way should it need any.
        limit_ = static_cast<std::uint32_t>(std::min<std::int64_t>(count_ - done_, record_count_));
        // The next stretch of the file is read while the threads convert: a
        // regular file in pieces, the first tasks of the call, by whoever
        // takes them; anything else by this thread beside the tasks.
        read_ahead_pieces ahead = plan_read_ahead(u_);
        if (ahead.count > 0) {
            pool_.for_each_task(ahead.count + chunk_count_, [this, &ahead](std::size_t t) {
                if (t < ahead.count) {
                    read_ahead_piece(u_, ahead, t);
                } else {
                    convert_records(chunks_[t - ahead.count]);
                }
            });
            finish_read_ahead(u_, ahead);
        } else {
            pool_.for_each_task_beside(
                chunk_count_, [this](std::size_t c) { convert_records(chunks_[c]); }, [this] { read_ahead(u_); });
        }
    }

    void convert_records(chunk& k) {
        const char* const d = window_.data;
        const char* const end = d + window_.size;
        // The statement's variables on this thread.
        std::array<std::uint64_t, short_route_items> local{};
        std::array<list_item, short_route_items> kinds{};
        for (std::size_t i = 0; i < items_.size(); ++i) kinds[i] = {items_[i].kind, &local[i], 0};
        const std::span<const list_item> these(kinds.data(), items_.size());
        std::uint32_t* const starts_of = starts();
        std::uint8_t* const taken_of = taken();
        std::uint32_t start = k.first;
        for (std::uint32_t j = 0; j < k.records; ++j) {
            const std::uint32_t r = k.before + j;
            const char* const lf = find_lf(d + start, end);
            const char* const record_end = lf != nullptr ? lf : end;
            starts_of[r] = start;
            std::string_view record(d + start, static_cast<std::size_t>(record_end - (d + start)));
            const bool taken = r < limit_ && list_directed_record(record) && read_plain_reals(record, these);
            if (taken) {
                std::uint64_t* const out = row(r);
                for (std::size_t i = 0; i < items_.size(); ++i) out[i] = local[i];
            } else {
                ++k.not_taken;
            }
            taken_of[r] = taken ? 1 : 0;
            start = static_cast<std::uint32_t>(record_end - d) + (lf != nullptr ? 1 : 0);
        }
    }

    // ---- 3. commit ----

    void add_run(std::uint32_t record, std::uint32_t n) {
        if (!runs_.empty()) {
            run& last = runs_.back();
            if (last.record + last.count == record && last.statement + last.count == done_) {
                last.count += n;
                done_ += n;
                return;
            }
        }
        runs_.push_back({done_, record, n});
        done_ += n;
    }

    std::size_t offset_of(std::uint32_t record) const {
        return record < record_count_ ? starts()[record] : window_.size;
    }

    // Commits the window; true when the batch is complete.
    bool commit() {
        std::uint32_t r = 0;
        bool variables_behind = false; // a run ended after the last statement made here
        const auto finish_variables = [&] {
            if (variables_behind) load(r - 1);
            variables_behind = false;
        };
        for (std::size_t c = 0; c < chunk_count_; ++c) {
            const chunk& k = chunks_[c];
            const std::uint32_t chunk_end = k.before + k.records;
            while (r < chunk_end) { // none when a statement before took them
                if (k.not_taken == 0 || taken()[r] != 0) {
                    // A run of taken records: as far as the chunk's records
                    // are taken, and no further than the batch.
                    std::uint32_t n = 1;
                    if (k.not_taken == 0) {
                        n = chunk_end - r;
                    } else {
                        while (r + n < chunk_end && taken()[r + n] != 0) ++n;
                    }
                    n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, count_ - done_));
                    add_run(r, n);
                    r += n;
                    variables_behind = true;
                    if (done_ == count_) {
                        finish_variables();
                        take_window_records(u_, window_, offset_of(r));
                        return true;
                    }
                    continue;
                }
                finish_variables();
                // Every statement before this one has reached the sink when
                // it reports.
                deliver();
                take_window_records(u_, window_, offset_of(r));
                statement();
                if (done_ == count_) return true;
                const std::size_t now = window_position(u_, window_);
                if (now == window_npos) return false; // it read beyond the window
                r = record_at(now, r + 1);
            }
        }
        finish_variables();
        take_window_records(u_, window_, window_.size);
        return false;
    }

    // The record that starts at byte `offset` of the window (a record
    // boundary), searched from record `from` on; record_count_ for the end.
    std::uint32_t record_at(std::size_t offset, std::uint32_t from) const {
        if (offset >= window_.size) return record_count_;
        const std::uint32_t* const s = starts();
        return static_cast<std::uint32_t>(std::lower_bound(s + from, s + record_count_, offset) - s);
    }

    // The runs committed so far as tasks for the sink, of up to
    // statements_per_delivery statements each; returns how many.
    std::size_t plan_deliveries() {
        deliveries_.clear();
        for (const run& x : runs_) {
            for (std::uint32_t at = 0; at < x.count; at += statements_per_delivery) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(statements_per_delivery, x.count - at));
                deliveries_.push_back({x.statement + at, x.record + at, n});
            }
        }
        runs_.clear();
        return deliveries_.size();
    }

    void give(std::size_t task) {
        const run& d = deliveries_[task];
        sink_.take(d.statement, batch_values(row(d.record), items_.size(), d.count));
    }

    // The runs committed so far to the sink, now.
    void deliver() {
        const std::size_t tasks = plan_deliveries();
        if (tasks == 1) {
            give(0);
        } else if (tasks > 1) {
            pool_.for_each_task(tasks, [this](std::size_t t) { give(t); });
        }
    }

    unit& u_;
    const std::span<const list_item> items_;
    const std::int64_t count_;
    batch_sink& sink_;
    platform::worker_pool& pool_;
    const batch_read_options options_;
    std::int64_t done_ = 0; // statements completed

    // The slots: where each record of the window starts, whether the short
    // route took it, and the values it left.
    std::size_t slots_ = 0;
    platform::anonymous_mapping starts_;
    platform::anonymous_mapping taken_;
    platform::anonymous_mapping values_;

    // The window being indexed, converted and committed.
    record_window window_;
    std::size_t chunk_bytes_ = 0;
    std::size_t chunk_count_ = 0;
    std::uint32_t record_count_ = 0;
    std::uint32_t limit_ = 0;
    std::vector<chunk> chunks_;
    std::vector<run> runs_;
    std::vector<run> deliveries_;
};

// The values of statements made one at a time, gathered for the sink a
// block at a time (a call per statement cost more than the rounding and
// storing of its values); what was gathered still reaches the sink when a
// report unwinds.
class gathered_block {
public:
    gathered_block(batch_sink& sink, std::size_t items) : sink_(sink), items_(items) {}
    gathered_block(const gathered_block&) = delete;
    gathered_block& operator=(const gathered_block&) = delete;
    ~gathered_block() { flush(); }

    std::uint64_t* next_row() { return bits_.data() + rows_ * items_; }
    void row_done() {
        if (++rows_ == block) flush();
    }

private:
    static constexpr std::size_t block = 256;

    void flush() noexcept {
        if (rows_ > 0) sink_.take(first_, batch_values(bits_.data(), items_, rows_));
        first_ += static_cast<std::int64_t>(rows_);
        rows_ = 0;
    }

    batch_sink& sink_;
    const std::size_t items_;
    std::int64_t first_ = 0;
    std::size_t rows_ = 0;
    std::array<std::uint64_t, block * short_route_items> bits_{};
};

// The batch without a pool: one statement after the other, for N items
// (so that taking each item's bits is unrolled).
template <std::size_t N>
void one_at_a_time(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink,
                   const list_read_options& options) {
    // Where each item's bits are, and whether it has eight bytes or four.
    std::array<const void*, N> at{};
    std::array<bool, N> wide{};
    for (std::size_t i = 0; i < N; ++i) {
        at[i] = items[i].target;
        wide[i] = items[i].kind == item_kind::real64;
    }
    gathered_block gathered(sink, N);
    for (std::int64_t s = 0; s < count; ++s) {
        list_read(u, items, options);
        std::uint64_t* const out = gathered.next_row();
        for (std::size_t i = 0; i < N; ++i) {
            std::uint64_t bits = 0;
            if (wide[i]) {
                std::memcpy(&bits, at[i], sizeof bits);
            } else {
                std::uint32_t narrow = 0;
                std::memcpy(&narrow, at[i], sizeof narrow);
                bits = narrow;
            }
            out[i] = bits;
        }
        gathered.row_done();
    }
}

} // namespace

void batch_read(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink,
                platform::worker_pool* pool, const batch_read_options& options) {
    if (pool != nullptr && options.statement.short_route && items.size() <= short_route_items) {
        batch b(u, items, count, sink, *pool, options);
        if (b.prepare()) {
            b.run_all();
            return;
        }
    }
    switch (items.size()) {
    case 0: one_at_a_time<0>(u, items, count, sink, options.statement); break;
    case 1: one_at_a_time<1>(u, items, count, sink, options.statement); break;
    case 2: one_at_a_time<2>(u, items, count, sink, options.statement); break;
    case 3: one_at_a_time<3>(u, items, count, sink, options.statement); break;
    default: one_at_a_time<short_route_items>(u, items, count, sink, options.statement); break;
    }
}

} // namespace recordio
