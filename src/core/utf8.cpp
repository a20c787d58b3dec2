/*
 * Decodes, encodes, tests and rewrites UTF-8 text without consulting the locale. Whatever reads
 * code points here goes through next(), which steps over one whole sequence or one bad byte at a
 * time, so the loops also end on malformed input. Functions that build text from decoded values
 * pass them to append(), which writes a bad byte out as a real U+FFFD. No state is kept between
 * calls.
 */
#include "core/utf8.h"

#include <glib.h>

namespace velkar::utf8 {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::string excerpt(std::string_view text, std::size_t max_chars)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The limit is tested before decoding, so text of exactly max_chars characters gets no
        // ellipsis. An escape counts as one character, although it adds two or six bytes.
        if (chars == max_chars) {
            out += "\u2026";
            break;
        }
        char32_t c = next(text, pos);
        ++chars;
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (is_control(c) || is_bidi_control(c)) {
            out += "\\u";
            // Four hex digits are enough, as the characters that get here lie below U+10000:
            // U+202E gives 2, 0, 2, e.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += HEX[(c >> shift) & 0xF];
        } else
            append(out, c);
    }
    return out;
}

// pos must be below text.size(), since the first byte is read unchecked. Example: E2 82 AC starts
// with value 2, becomes 0x82 after the second byte and 0x20AC after the third.
char32_t next(std::string_view text, std::size_t& pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(pos);
    if (first < 0x80) {
        ++pos;
        return first;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1F;
        minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0F;
        minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so an ASCII letter after a broken lead is still
            // decoded by itself.
            ++pos;
            return 0xFFFD;
        }
        value = value << 6 | (b & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 for zero, as well as surrogates and values past
    // U+10FFFF.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return value;
}

// Example: U+00E9 gives the bytes C3 (C0 | 3) and A9 (80 | 29).
void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The result is a view into the caller's buffer. Text of white space alone leaves start at the end
// and gives an empty view.
std::string_view trim(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        if (!is_white_space(next(text, pos)))
            break;
        start = pos;
    }
    // Scan forward remembering where the last non-space character ended: UTF-8 is not safe to walk backwards
    // through invalid bytes.
    std::size_t end = start;
    std::size_t pos = start;
    while (pos < text.size()) {
        char32_t c = next(text, pos);
        if (!is_white_space(c))
            end = pos;
    }
    return text.substr(start, end - start);
}

std::size_t count_chars(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        next(text, pos);
    return count;
}

bool has_control(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_control(next(text, pos)))
            return true;
    }
    return false;
}

bool is_valid(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t before = pos;
        // next() returns U+FFFD for a bad byte too; a genuine one is told apart by its three bytes
        // EF BF BD.
        if (next(text, pos) == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

std::string sanitize(std::string_view text)
{
    std::string out;
    // A bad byte grows from one byte to three, so the output can exceed this reservation.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        append(out, next(text, pos));
    return out;
}

std::string to_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = next(text, pos);
        // g_unichar_tolower uses the Unicode tables only; unlike g_utf8_strdown it ignores the locale.
        append(out, c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : static_cast<char32_t>(g_unichar_tolower(c)));
    }
    return out;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return out;
}

}
