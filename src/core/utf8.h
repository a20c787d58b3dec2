#pragma once

// UTF-8 text helpers that never depend on the locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkar::utf8 {

/// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);
/// U+0000–U+001F and U+007F–U+009F.
bool is_control(char32_t c);

/// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
/// The number of code points (an invalid byte counts as one).
std::size_t count_chars(std::string_view text);
/// Whether any code point is a control character.
bool has_control(std::string_view text);
/// Whether the bytes are well-formed UTF-8.
bool is_valid(std::string_view text);
/// The text with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view text);

/// U+202A–U+202E and U+2066–U+2069: the characters that reorder the text around them when shown.
bool is_bidi_control(char32_t c);

/// Input quoted inside a reply or log sentence: at most `max_chars` characters (cut between characters and
/// marked with "…"), every invalid sequence replaced by U+FFFD, control and bidirectional-override characters
/// written as escapes ("\n", "\t", "\u001b", "\u202e"), so a quote can neither flood the reply nor change how
/// the sentence around it reads.
std::string excerpt(std::string_view text, std::size_t max_chars = 60);

/// Lower case by the Unicode simple mappings, the same under every locale ("I" is always "i").
std::string to_lower(std::string_view text);
/// ASCII letters only upper-cased; everything else unchanged.
std::string ascii_upper(std::string_view text);

/// Decodes the code point at `pos` and advances `pos`; an invalid byte gives U+FFFD and advances by one.
char32_t next(std::string_view text, std::size_t& pos);
/// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t c);

}
