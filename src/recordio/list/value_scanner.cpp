/*
 * Finds where a value of a record ends by walking a pointer from p towards end, which is tested
 * before each read, so no terminator byte is needed. The scanners keep no state between calls and
 * hand back a position in the caller's own bytes. scan_numeric passes infinity and not-a-number
 * forms to scan_special and checks the rest itself. A refusal is valid == false there, but nullptr
 * in text_repeat_star and scan_pair_second.
 */
#include "recordio/list/value_scanner.h"

#include "recordio/text/char_class.h"

namespace recordio {
namespace {

// Ends every numeric value; the asterisk makes it a repeat count.
bool ends_numeric(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '*'; }

// Ends an infinity or not-a-number form.
bool ends_special(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }

numeric_scan scan_special(const char* p, const char* end, bool n_form) {
    while (p != end && !ends_special(*p)) {
        if (*p == '(') {
            if (!n_form) break;
            // The group runs to the next closing parenthesis of the record.
            while (p != end && *p != ')') ++p;
            // An unclosed group has used up the record, so the step below would pass its end.
            if (p == end) break;
        }
        // After a group, p is on its ')', which the loop test would take as the end; stepping over
        // it lets "NAN(1)," end at the comma.
        ++p;
    }
    return {true, false, p};
}

} // namespace

numeric_scan scan_numeric(const char* p, const char* end) {
    const char* q = (p != end && is_sign(*p)) ? p + 1 : p;
    if (q != end) {
        const char c = to_upper(*q);
        if (c == 'I' || c == 'N') return scan_special(p, end, c == 'N');
    }

    bool any_digit = false;
    bool any_sign = false;
    bool digit_after_sign = false; // a digit since the last sign
    bool period = false;
    bool exponent_letter = false;
    for (; p != end && !ends_numeric(*p); ++p) {
        const char c = *p;
        if (is_digit(c)) {
            any_digit = true;
            digit_after_sign = true;
        } else if (is_sign(c)) {
            // A sign after a digit needs no exponent letter: "1+5" passes, while "1+-5" is refused
            // at the minus.
            if (any_sign && !digit_after_sign) return {false, false, p}; // sign after a bare sign
            any_sign = true;
            digit_after_sign = false;
        } else if (c == '.') {
            if (period) return {false, false, p}; // second period
            period = true;
        } else if (is_exponent_letter(c)) {
            // Before any digit, directly after a sign, or a second letter.
            if (!any_digit || (any_sign && !digit_after_sign) || exponent_letter) return {false, false, p};
            exponent_letter = true;
        } else {
            return {false, false, p}; // any other character, I and N past the start included
        }
    }
    if (!any_digit || (any_sign && !digit_after_sign)) return {false, false, p};
    // The flag tells only that '*' follows valid numeric text, so "1.5*" sets it too.
    return {true, p != end && *p == '*', p};
}

const char* undelimited_end(const char* p, const char* end) {
    if (p == end) return p;
    for (++p; p != end; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\0' || c == ',' || c == '/') break;
    }
    return p;
}

const char* text_repeat_star(const char* p, const char* end) {
    const char* q = p;
    while (q != end && is_digit(*q)) ++q;
    if (q == p || q == end || *q != '*') return nullptr;
    return q;
}

bool starts_logical(const char* p, const char* end) {
    if (p == end) return false;
    if (*p == '.') ++p;
    if (p == end) return false;
    const char c = to_upper(*p);
    return c == 'T' || c == 'F';
}

const char* scan_pair_second(const char* p, const char* end) {
    if (p != end && is_sign(*p)) ++p;
    if (p == end) return nullptr;
    const char first = to_upper(*p);
    if (first == 'I' || first == 'N') {
        const char* word = first == 'I' ? "INFINITY" : "NAN";
        // Stops at the first character that disagrees, so "INFX" returns the position of X and the
        // caller must look at what follows.
        while (p != end && *word != '\0' && to_upper(*p) == *word) {
            ++p;
            ++word;
        }
        return p;
    }
    if (!is_digit(*p)) return nullptr;
    while (p != end && is_digit(*p)) ++p;
    if (p != end && *p == '.') {
        ++p;
        while (p != end && is_digit(*p)) ++p;
    }
    if (p != end && is_exponent_letter(*p)) {
        ++p;
        // A sign is not a digit, so "1E+5" is refused here although scan_numeric accepts it.
        if (p == end || !is_digit(*p)) return nullptr;
        while (p != end && is_digit(*p)) ++p;
    }
    return p;
}

} // namespace recordio
