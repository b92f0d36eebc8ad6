// The items of list-directed statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recordio {

enum class item_kind : std::uint8_t { integer32, real32, real64, text };

// An input item: the kind and the variable it fills.
struct list_item {
    item_kind kind;
    void* target;
    std::size_t length = 0; // text items: the fixed length n

    static list_item of(std::int32_t& v) { return {item_kind::integer32, &v, 0}; }
    static list_item of(float& v) { return {item_kind::real32, &v, 0}; }
    static list_item of(double& v) { return {item_kind::real64, &v, 0}; }
    static list_item text(char* chars, std::size_t n) { return {item_kind::text, chars, n}; }
};

// An output item: the kind and the value it supplies.
struct output_item {
    item_kind kind;
    float real32 = 0.0F;
    double real64 = 0.0;
    std::string_view text;

    static output_item of(float v) { return {item_kind::real32, v, 0.0, {}}; }
    static output_item of(double v) { return {item_kind::real64, 0.0F, v, {}}; }
    static output_item of(std::string_view t) { return {item_kind::text, 0.0F, 0.0, t}; }
};

} // namespace recordio
