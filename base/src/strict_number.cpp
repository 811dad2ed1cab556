/* Strict, locale-independent reading of decimal numbers. */
#include "lookout/strict_number.h"

#include <charconv>
#include <cmath>

namespace lookout {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* True when text is [+-]digits[.digits][e[+-]digits] with at least one
 * mantissa digit; from_chars alone would also take "inf" and "nan". */
bool is_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." and
    // "+" do not.
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (exp_digits == 0) return false;
    }
    // Whatever stopped the scan early is an error: "1.5x" leaves i at 3 of 4.
    return i == text.size();
}

/* from_chars takes no leading '+'. */
std::string_view without_plus(std::string_view text) {
    // Both callers check the form of the text first, so "+-5" is refused before the plus could be
    // dropped to leave "-5".
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return text;
}

}  // namespace

bool parse_strict_double(std::string_view text, double &value) {
    if (!is_decimal(text)) return false;
    text = without_plus(text);
    double v = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A well-formed number can still be out of range, as 1e999 is; value is written only on
    // success, so the caller's variable then keeps what it held.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parse_strict_int(std::string_view text, int &value) {
    size_t first_digit = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) first_digit = 1;
    // Refuses the empty text (0 == 0) and a lone sign (1 == 1), which the digit loop would let
    // through.
    if (first_digit == text.size()) return false;
    for (size_t i = first_digit; i < text.size(); ++i)
        if (!is_digit(text[i])) return false;
    text = without_plus(text);
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false; /* out of the range of int */
    value = v;
    return true;
}

}  // namespace lookout
