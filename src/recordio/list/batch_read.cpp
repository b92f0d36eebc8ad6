// The batch read. One statement at a time without a pool; with one, a window
// at a time in three steps:
//
// 1. Index (one call of the pool): the window is cut into chunks, and each
//    task counts the records that start in its chunk.
// 2. Convert (a second call, beside the read ahead of the next stretch of
//    the file): each task walks the records of its chunk and converts each
//    through the short route into its slot: the values, or "not taken". The
//    runs of the window before go to the sink in the same call, from the
//    other of two sets of slots.
// 3. Commit, on the calling thread, in file order: runs of taken records are
//    runs of statements (one record each; their values stay in the slots);
//    at a record not taken one ordinary statement runs on the unit, after
//    the runs before it have gone to the sink.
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
//
// A slot is only the values, packed (4 bytes for a single-precision item, 8
// for a double) and a byte for "taken": converting and then delivering the
// slots is memory traffic beside the conversions themselves. Where records
// start is needed only where the commit puts the unit (at a record not
// taken, and after the last statement), so it is found then, by walking the
// one chunk concerned.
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

static_assert(batch_row_layout::most_items >= short_route_items);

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

// Copies one item's bytes: a copy of a fixed size is two moves, one of a
// size known only at run time a call of memcpy.
inline void copy_item(void* to, const void* from, std::size_t width) {
    if (width == 8) {
        std::memcpy(to, from, 8);
    } else {
        std::memcpy(to, from, 4);
    }
}

// The values the items' variables hold, into a row.
void store_row(std::span<const list_item> items, const batch_row_layout& layout, unsigned char* row) {
    for (std::size_t i = 0; i < layout.items; ++i) copy_item(row + layout.offset[i], items[i].target, layout.width[i]);
}

// The items' variables from a row.
void load_row(std::span<const list_item> items, const batch_row_layout& layout, const unsigned char* row) {
    for (std::size_t i = 0; i < layout.items; ++i) copy_item(items[i].target, row + layout.offset[i], layout.width[i]);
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
    std::size_t set; // of slots
};

class batch {
public:
    batch(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink, platform::worker_pool& pool,
          const batch_read_options& options)
        : u_(u), items_(items), layout_(batch_row_layout::of(items)), count_(count), sink_(sink), pool_(pool),
          options_(options), chunks_(chunks_per_window) {}

    // False when the slots cannot be had: nothing was read then.
    bool prepare() {
        const std::size_t window = options_.window_bytes == 0 ? default_window_bytes : options_.window_bytes;
        if (window > largest_window || layout_.bytes == 0) return false;
        slots_ = std::max(min_slots, window / bytes_per_slot);
        for (std::size_t set = 0; set < 2; ++set) {
            if (!taken_[set].grow_to(slots_) || !values_[set].grow_to(slots_ * layout_.bytes)) return false;
        }
        return true;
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
            index();
            convert();
            if (commit()) break;
        }
        deliver();
        release_read_ahead(u_);
    }

private:
    // The slots of the window being converted and committed.
    std::uint8_t* taken() const { return reinterpret_cast<std::uint8_t*>(taken_[set_].data()); }
    unsigned char* row(std::size_t record) const { return row_in(set_, record); }
    unsigned char* row_in(std::size_t set, std::size_t record) const {
        return reinterpret_cast<unsigned char*>(values_[set].data()) + record * layout_.bytes;
    }

    // One ordinary statement: the next of the batch, on the variables as
    // they are, its values to the sink from here.
    void statement() {
        list_read(u_, items_, options_.statement);
        std::array<unsigned char, batch_row_layout::most_items * sizeof(double)> bytes{};
        store_row(items_, layout_, bytes.data());
        sink_.take(done_, batch_values(bytes.data(), layout_, 1));
        ++done_;
    }

    // ---- 1. index ----

    void index() {
        const std::size_t size = window_.size;
        chunk_bytes_ = std::max(min_chunk_bytes, (size + chunks_per_window - 1) / chunks_per_window);
        chunk_count_ = (size + chunk_bytes_ - 1) / chunk_bytes_;
        starts_chunk_ = no_chunk;
        pool_.for_each_task(chunk_count_, [this](std::size_t c) { count_records(c); });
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
        // The runs of the window before go to the sink in the same call,
        // from the other set of slots.
        const std::size_t deliveries = plan_deliveries();
        set_ ^= 1;
        read_ahead_pieces ahead = plan_read_ahead(u_);
        const std::size_t pieces = ahead.count;
        const auto task = [this, &ahead, pieces, deliveries](std::size_t t) {
            if (t < pieces) {
                read_ahead_piece(u_, ahead, t);
            } else if (t < pieces + deliveries) {
                give(t - pieces);
            } else {
                convert_records(chunks_[t - pieces - deliveries]);
            }
        };
        if (pieces > 0) {
            pool_.for_each_task(pieces + deliveries + chunk_count_, task);
            finish_read_ahead(u_, ahead);
        } else if (windows_ == 0) {
            // The first window of a stream (a pipe, a terminal, a file made
            // as it is read, such as those of /proc) is converted without a
            // read ahead: its read can take as long as the writer or the
            // system likes, and a report in the first window (a file that
            // is not a sample file at all) must not wait for bytes it does
            // not need. The next window is read when it is needed.
            pool_.for_each_task(deliveries + chunk_count_, task);
        } else {
            pool_.for_each_task_beside_own_work(deliveries + chunk_count_, task, [this] { read_ahead(u_); });
        }
        ++windows_;
    }

    void convert_records(chunk& k) {
        // Everything the loop needs, in locals: the stores into the slots
        // could otherwise alias the members and make the compiler reload them.
        const char* const d = window_.data;
        const char* const end = d + window_.size;
        const batch_row_layout layout = layout_;
        const std::uint32_t limit = limit_;
        std::uint8_t* const taken_of = taken();
        unsigned char* const values_of = row(0);
        // The statement's variables on this thread, one of each kind.
        std::array<double, short_route_items> wide{};
        std::array<float, short_route_items> narrow{};
        std::array<list_item, short_route_items> kinds{};
        std::array<const void*, short_route_items> from{};
        for (std::size_t i = 0; i < layout.items; ++i) {
            void* const at = layout.width[i] == 8 ? static_cast<void*>(&wide[i]) : static_cast<void*>(&narrow[i]);
            kinds[i] = {items_[i].kind, at, 0};
            from[i] = at;
        }
        const std::span<const list_item> these(kinds.data(), layout.items);
        std::uint32_t not_taken = 0;
        const char* p = d + k.first;
        const std::uint32_t last = k.before + k.records;
        for (std::uint32_t r = k.before; r < last; ++r) {
            const char* const lf = find_lf(p, end);
            const char* const record_end = lf != nullptr ? lf : end;
            std::string_view record(p, static_cast<std::size_t>(record_end - p));
            const bool taken = r < limit && list_directed_record(record) && read_plain_reals(record, these);
            if (taken) {
                unsigned char* const out = values_of + static_cast<std::size_t>(r) * layout.bytes;
                for (std::size_t i = 0; i < layout.items; ++i)
                    copy_item(out + layout.offset[i], from[i], layout.width[i]);
            } else {
                ++not_taken;
            }
            taken_of[r] = taken ? 1 : 0;
            p = record_end + (lf != nullptr ? 1 : 0);
        }
        k.not_taken = not_taken;
    }

    // ---- 3. commit ----

    void add_run(std::uint32_t record, std::uint32_t n) {
        if (!runs_.empty()) {
            run& last = runs_.back();
            if (last.set == set_ && last.record + last.count == record && last.statement + last.count == done_) {
                last.count += n;
                done_ += n;
                return;
            }
        }
        runs_.push_back({done_, record, n, set_});
        done_ += n;
    }

    // Where the records of chunk c start, walked once when the commit needs
    // them (kept for the chunk walked last).
    const std::vector<std::uint32_t>& starts_in(std::size_t c) {
        if (starts_chunk_ != c) {
            const chunk& k = chunks_[c];
            const char* const d = window_.data;
            const char* const end = d + window_.size;
            starts_.clear();
            const char* p = d + k.first;
            for (std::uint32_t j = 0; j < k.records; ++j) {
                starts_.push_back(static_cast<std::uint32_t>(p - d));
                const char* const lf = find_lf(p, end);
                p = lf != nullptr ? lf + 1 : end;
            }
            starts_chunk_ = c;
        }
        return starts_;
    }

    // The chunk record `record` starts in: the last with no more records
    // before it (a chunk in which none starts has the next one's count).
    std::size_t chunk_of(std::uint32_t record) const {
        const auto it = std::upper_bound(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(chunk_count_),
                                         record, [](std::uint32_t n, const chunk& k) { return n < k.before; });
        return static_cast<std::size_t>(it - chunks_.begin()) - 1;
    }

    std::size_t offset_of(std::uint32_t record) {
        if (record >= record_count_) return window_.size;
        const std::size_t c = chunk_of(record);
        return starts_in(c)[record - chunks_[c].before];
    }

    // The record that starts at byte `offset` of the window (a record
    // boundary); record_count_ for the end. A record starting at byte p
    // belongs to chunk p / chunk_bytes_.
    std::uint32_t record_at(std::size_t offset) {
        if (offset >= window_.size) return record_count_;
        const std::size_t c = offset / chunk_bytes_;
        const std::vector<std::uint32_t>& s = starts_in(c);
        const auto at = std::lower_bound(s.begin(), s.end(), offset) - s.begin();
        return chunks_[c].before + static_cast<std::uint32_t>(at);
    }

    // Commits the window; true when the batch is complete.
    bool commit() {
        std::uint32_t r = 0;
        bool variables_behind = false; // a run ended after the last statement made here
        const auto finish_variables = [&] {
            if (variables_behind) load_row(items_, layout_, row(r - 1));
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
                r = record_at(now);
            }
        }
        finish_variables();
        take_window_records(u_, window_, window_.size);
        return false;
    }

    // The runs committed so far as tasks for the sink, of up to
    // statements_per_delivery statements each; returns how many.
    std::size_t plan_deliveries() {
        deliveries_.clear();
        for (const run& x : runs_) {
            for (std::uint32_t at = 0; at < x.count; at += statements_per_delivery) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(statements_per_delivery, x.count - at));
                deliveries_.push_back({x.statement + at, x.record + at, n, x.set});
            }
        }
        runs_.clear();
        return deliveries_.size();
    }

    void give(std::size_t task) {
        const run& d = deliveries_[task];
        sink_.take(d.statement, batch_values(row_in(d.set, d.record), layout_, d.count));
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
    const batch_row_layout layout_;
    const std::int64_t count_;
    batch_sink& sink_;
    platform::worker_pool& pool_;
    const batch_read_options options_;
    std::int64_t done_ = 0; // statements completed

    // The slots: whether the short route took each record of the window, and
    // the values it left. Two sets, so that the runs of a window can go to
    // the sink while the next window is converted into the other.
    std::size_t slots_ = 0;
    platform::anonymous_mapping taken_[2];
    platform::anonymous_mapping values_[2];
    std::size_t set_ = 0;

    // The window being indexed, converted and committed.
    record_window window_;
    std::size_t chunk_bytes_ = 0;
    std::size_t chunk_count_ = 0;
    std::uint32_t record_count_ = 0;
    std::uint32_t limit_ = 0;
    std::size_t windows_ = 0; // converted so far
    std::vector<chunk> chunks_;
    std::vector<std::uint32_t> starts_; // of the records of chunk starts_chunk_
    static constexpr std::size_t no_chunk = static_cast<std::size_t>(-1);
    std::size_t starts_chunk_ = no_chunk;
    std::vector<run> runs_;
    std::vector<run> deliveries_;
};

// The values of statements made one at a time, gathered for the sink a
// block at a time (a call per statement cost more than the rounding and
// storing of its values); what was gathered still reaches the sink when a
// report unwinds.
class gathered_block {
public:
    gathered_block(batch_sink& sink, const batch_row_layout& layout) : sink_(sink), layout_(layout) {}
    gathered_block(const gathered_block&) = delete;
    gathered_block& operator=(const gathered_block&) = delete;
    ~gathered_block() { flush(); }

    unsigned char* next_row() { return bytes_.data() + rows_ * layout_.bytes; }
    void row_done() {
        if (++rows_ == block) flush();
    }

private:
    static constexpr std::size_t block = 256;

    void flush() noexcept {
        if (rows_ > 0) sink_.take(first_, batch_values(bytes_.data(), layout_, rows_));
        first_ += static_cast<std::int64_t>(rows_);
        rows_ = 0;
    }

    batch_sink& sink_;
    const batch_row_layout& layout_;
    std::int64_t first_ = 0;
    std::size_t rows_ = 0;
    std::array<unsigned char, block * batch_row_layout::most_items * sizeof(double)> bytes_{};
};

// The batch without a pool: one statement after the other, for N items
// (so that taking each item's bytes is unrolled).
template <std::size_t N>
void one_at_a_time(unit& u, std::span<const list_item> items, std::int64_t count, batch_sink& sink,
                   const list_read_options& options) {
    const batch_row_layout layout = batch_row_layout::of(items);
    std::array<const void*, N> from{};
    for (std::size_t i = 0; i < N; ++i) from[i] = items[i].target;
    gathered_block gathered(sink, layout);
    for (std::int64_t s = 0; s < count; ++s) {
        list_read(u, items, options);
        unsigned char* const out = gathered.next_row();
        for (std::size_t i = 0; i < N; ++i) copy_item(out + layout.offset[i], from[i], layout.width[i]);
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
    default: one_at_a_time<batch_row_layout::most_items>(u, items, count, sink, options.statement); break;
    }
}

} // namespace recordio
