#include "core/numbers.h"

namespace velkar::numbers {

std::string to_text(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string to_fixed(double value, int decimals)
{
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return to_text(value);
    return std::string(buffer, end);
}

std::string to_fixed_comma(double value, int decimals)
{
    auto text = to_fixed(value, decimals);
    if (auto point = text.find('.'); point != std::string::npos)
        text[point] = ',';
    return text;
}

std::optional<double> parse_double(std::string_view text)
{
    double value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}
