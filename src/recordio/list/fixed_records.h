// The records of a statement of fixed layout: a list-directed write whose
// items keep their kinds, and whose text items keep their texts, from one
// statement to the next, only the values of its real items changing (the
// result line of the run is one: a single, ",", a double, ",", a double).
//
// Every real item takes its fixed width whatever its value, so where the
// records of such a statement break, where each item stands and how many
// bytes they take depend on the kinds, the texts and the line limit alone.
// The fit rule of list_write is applied once, when the layout is made; each
// statement then costs the texts of its numbers. The bytes are exactly those
// that list_write makes of the same items, each record followed by CR LF.
#pragma once

#include "recordio/list/list_item.h"
#include "recordio/text/item_text.h"
#include "recordio/text/real_kinds.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace recordio {

class fixed_records {
public:
    // What one layout can hold: a short statement. The result line, the one
    // the program lays out, takes 5 items, 3 reals and at most 82 bytes.
    static constexpr std::size_t max_items = 8;
    static constexpr std::size_t max_bytes = 128;
    static constexpr std::size_t max_reals = 4;

    // Whether the records of a statement with these items fit a layout.
    static bool fits(std::span<const output_item> items);

    // The layout of a statement with these items (their values do not
    // matter) at the run's line limit, list_line_limit(), or at `limit`.
    // The items must fit (the program stops otherwise).
    explicit fixed_records(std::span<const output_item> items);
    fixed_records(std::span<const output_item> items, std::int32_t limit);

    // The bytes of one statement's records, CR LF included.
    std::size_t bytes() const { return bytes_; }

    // Writes the records of the statement whose real items have these
    // values, in the order of the statement (float for a single-precision
    // item, double for a double-precision one), to out[0, bytes()).
    template <class... Reals>
    [[gnu::always_inline]] void write(char* out, Reals... values) const {
        lay_out(out, 1);
        write_numbers(out, values...);
    }

    // The same in two steps, for a writer of many statements into memory it
    // reuses: lay_out writes the bytes that every statement shares (blanks,
    // texts, record ends) for `statements` statements in a row, once;
    // write_numbers then writes only the texts of one statement's real
    // items into out[0, bytes()), which must hold those bytes already. Each
    // real text fills its own field exactly and touches nothing else. The
    // texts are made in one function so that the processor overlaps the
    // work of one with the next.
    void lay_out(char* out, std::size_t statements) const {
        for (std::size_t i = 0; i < statements; ++i) std::memcpy(out + i * bytes_, model_.data(), bytes_);
    }
    template <class... Reals>
    [[gnu::always_inline]] void write_numbers(char* out, Reals... values) const {
        static_assert(((std::is_same_v<Reals, float> || std::is_same_v<Reals, double>)&&...));
        assert(takes<Reals...>());
        place_reals(out, std::index_sequence_for<Reals...>{}, values...);
    }

    // Whether the real items are, in order, of the kinds of Reals.
    template <class... Reals>
    bool takes() const {
        constexpr std::array<item_kind, sizeof...(Reals)> kinds{
            (std::is_same_v<Reals, float> ? item_kind::real32 : item_kind::real64)...};
        if (kinds.size() != reals_) return false;
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] != real_kind_[i]) return false;
        return true;
    }

private:
    template <std::size_t... I, class... Reals>
    [[gnu::always_inline]] void place_reals(char* out, std::index_sequence<I...>, Reals... values) const {
        (place(values, out + real_at_[I]), ...);
    }
    [[gnu::always_inline]] static void place(float v, char* at) { real_text::item_text<real_text::single_kind>(v, at); }
    [[gnu::always_inline]] static void place(double v, char* at) {
        real_text::item_text<real_text::double_kind>(v, at);
    }

    std::array<char, max_bytes> model_{};            // the records with every real item at zero
    std::array<std::uint16_t, max_reals> real_at_{}; // where each real item's text goes
    std::array<item_kind, max_reals> real_kind_{};
    std::uint16_t bytes_ = 0;
    std::uint8_t reals_ = 0;
};

} // namespace recordio
