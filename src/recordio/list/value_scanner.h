// Cutting one value out of a record: where a numeric value, an undelimited
// character value, a repeat count or the second part of a parenthesised pair
// ends, and whether its characters are acceptable. The scanners look only at
// the bytes of the current record [p, end) and never copy them.
#pragma once

#include <cstdint>

namespace recordio {

// Blank, TAB, CR and LF separate values.
inline bool is_list_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct numeric_scan {
    bool valid = false;        // false: the characters break the numeric syntax (error 59)
    bool repeat = false;       // ended by an asterisk: the text is a repeat count
    const char* end = nullptr; // one past the last character of the value
};

// A numeric value starting at p: up to the first blank, TAB, comma, slash,
// closing parenthesis or asterisk (or the end of the record), checked left
// to right: digits, signs, one period and one exponent letter (E e D d Q q)
// in their places, at least one digit and a digit after the last sign.
// A value whose first character after an optional sign is I, i, N or n is an
// infinity or not-a-number form: it is not checked here (the conversion
// does) and runs to the first blank, TAB, comma, slash, closing parenthesis
// or record end; an opening parenthesis ends an I form, and in an N form it
// takes everything up to its closing parenthesis along.
numeric_scan scan_numeric(const char* p, const char* end);

// An undelimited character value starting at p (its first character always
// belongs to it): up to the first blank, TAB, LF, NUL, comma or slash, or the
// end of the record.
const char* undelimited_end(const char* p, const char* end);

// Text items: the asterisk of a repeat count r* at p (one or more decimal
// digits directly followed by '*'), or nullptr.
const char* text_repeat_star(const char* p, const char* end);

// A logical value for a numeric item: T, F, t or f, or a period directly
// followed by one of them.
bool starts_logical(const char* p, const char* end);

// The second part of a parenthesised pair starting at p: an optional sign and
// then letters agreeing with "INFINITY" or "NAN" as far as they go, or digits
// with an optional period and further digits and an optional exponent letter
// with digits (no sign). Returns one past it, or nullptr for any other shape.
const char* scan_pair_second(const char* p, const char* end);

} // namespace recordio
