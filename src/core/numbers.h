#pragma once

// Numbers in machine text (arguments, JSON, file names), never through the locale.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace velkar::numbers {

/// Decimal text of an integer.
template <typename Int>
requires std::is_integral_v<Int> std::string to_text(Int value)
{
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

/// Shortest text that reads back as the same double ("0.5", "30", "1e+30").
std::string to_text(double value);
/// Fixed-point text with `decimals` digits after the point ("1.250").
std::string to_fixed(double value, int decimals);
/// The same for people to read, with the decimal comma of Brazilian Portuguese ("62,9").
std::string to_fixed_comma(double value, int decimals);

/// The whole text as a decimal integer of that type; nothing on any other character or overflow.
template <typename Int>
requires std::is_integral_v<Int> std::optional<Int> parse_int(std::string_view text)
{
    Int value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

/// The whole text as a decimal number ("1.5", "-2", "3e2"); nothing otherwise.
std::optional<double> parse_double(std::string_view text);

/// The value of one hexadecimal digit (either case); -1 for any other character.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}
