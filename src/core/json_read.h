#pragma once

// Strict readers for JSON values: the one place that decides what counts as an integer, a text or an
// enumeration in anything the program reads (settings, command arguments, manifests).
//
// Errors are plain texts in the usual reader wording ("invalid type: floating point `60.5`, expected u32"),
// so a caller can put them behind its own prefix (AppError::json, the dispatcher's "invalid args").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velkar::json {

using Json = nlohmann::ordered_json;

/// A read value, or the description of why it was refused.
template <typename T> using ReadResult = std::expected<T, std::string>;

/// Arrays and objects nested deeper than this are refused: no message or file of the program comes near it, and
/// a value that every later walk (writing, comparing, copying) can take without running out of stack.
inline constexpr std::size_t MAX_NESTING_DEPTH = 512;

/// Parses a whole text. Anything but white space after the value is refused ("trailing characters ..."), and so
/// is nesting deeper than MAX_NESTING_DEPTH ("nesting deeper than 512 levels"); the value is built without
/// recursion and without copying what was read.
/// When the text is an object, a key for which `is_known_key` answers true may appear only once among its
/// own members ("duplicate field `key`"); unknown keys, and keys of nested values, may repeat. An integer too
/// large for 64 bits stays an integer (`is_big_integer`). Never throws.
ReadResult<Json> parse_text(std::string_view text, std::function<bool(std::string_view)> const& is_known_key = {});

/// "integer `5`", "floating point `1.5`", "string \"a\"", "boolean `true`", "null", "sequence", "map".
std::string describe(Json const& value);

/// "invalid type: {described value}, expected {expected}".
std::string invalid_type(Json const& value, std::string_view expected);
/// "invalid value: {described value}, expected {expected}".
std::string invalid_value(Json const& value, std::string_view expected);
/// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
/// "missing field `{key}`".
std::string missing_field(std::string_view key);
/// "unknown variant `{text}`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" (in the order given).
std::string unknown_variant(std::string_view text, std::initializer_list<std::string_view> accepted);
/// Appends " at field `{key}`" so that a message names where it was found.
std::string at_field(std::string message, std::string_view key);

/// A JSON string.
ReadResult<std::string> read_text(Json const& value);
/// JSON true or false.
ReadResult<bool> read_bool(Json const& value);
/// A JSON integer (no fraction, no exponent) from 0 to 4294967295. A fraction or exponent is a wrong type;
/// a negative or larger integer is an invalid value.
ReadResult<std::uint32_t> read_u32(Json const& value);
/// A JSON integer from -2147483648 to 2147483647, same rules.
ReadResult<std::int32_t> read_i32(Json const& value);
/// A JSON integer from 0 to 2^64-1, same rules.
ReadResult<std::uint64_t> read_u64(Json const& value);
/// A JSON integer from -2^63 to 2^63-1, same rules.
ReadResult<std::int64_t> read_i64(Json const& value);
/// Any JSON number, as a 64-bit float.
ReadResult<double> read_f64(Json const& value);

/// The variant text of an enumeration value: a JSON string, or an object with exactly one member whose key is
/// the variant text and whose value is null (`{"avi":null}`). An object with no member or several is an
/// invalid value ("map with a single key"); a member value other than null and any other kind of value are
/// wrong types ("string or map" for the latter). Null is a wrong type here: a caller for which null means
/// "absent" checks that first.
ReadResult<std::string> read_enum_text(Json const& value);

/// Reads an enumeration through its `*_from_name` function, e.g.
/// `read_enum(value, settings::codec_from_name)`.
template <typename FromName>
auto read_enum(Json const& value, FromName&& from_name)
    -> ReadResult<typename std::invoke_result_t<FromName, std::string_view>::value_type>
{
    auto text = read_enum_text(value);
    if (!text)
        return std::unexpected(std::move(text).error());
    return from_name(std::string_view(*text));
}

/// The member `key` of an object, or null when absent (or when `object` is not an object).
Json const* find_member(Json const& object, std::string_view key);

/// Writes a value as compact JSON text. Invalid UTF-8 in texts is replaced by U+FFFD instead of throwing; an
/// integer too large for 64 bits is written as the nearest floating-point number.
std::string dump_compact(Json const& value);

/// Whether `value` is an integer of a parsed text too large for 64 bits. The parser keeps such a number as
/// its digits (a binary value, which JSON text cannot make otherwise) instead of turning it into a float,
/// so the integer readers refuse it as an invalid value, as any other integer out of their range, and a
/// message quotes it as the integer it is.
bool is_big_integer(Json const& value);

}
