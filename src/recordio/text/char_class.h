// Character classes of list-directed values. Text is bytes: letters are
// compared as ASCII, with no locale.
#pragma once

namespace recordio {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_sign(char c) { return c == '+' || c == '-'; }
constexpr char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// E, D and Q in either case introduce an exponent.
constexpr bool is_exponent_letter(char c) {
    switch (c) {
    case 'E':
    case 'e':
    case 'D':
    case 'd':
    case 'Q':
    case 'q': return true;
    default: return false;
    }
}

} // namespace recordio
