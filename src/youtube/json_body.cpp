/*
 * Parses JSON answer bodies while keeping their bytes out of error text, and blanks the strings of
 * a tree already parsed.
 */
#include "youtube/json_body.h"

#include "youtube/secret.h"

#include <string>

namespace velkar::youtube {

json::ReadResult<json::Json> parse_body(std::string_view body, std::function<bool(std::string_view)> const& is_known_key)
{
    auto parsed = json::parse_text(body, is_known_key);
    if (parsed)
        return parsed;
    std::string description = std::move(parsed.error());
    constexpr std::string_view EXCERPT = "; last read: '";
    // The cut stops after the closing quote, so "a; last read: 'xyz'; expected b" becomes "a;
    // expected b". With no closing marker, the rest of the text goes.
    if (auto start = description.find(EXCERPT); start != std::string::npos) {
        auto rest = description.find("'; expected", start + EXCERPT.size());
        auto end = rest == std::string::npos ? description.size() : rest + 1;
        description.erase(start, end - start);
    }
    return std::unexpected(std::move(description));
}

void wipe_json_texts(json::Json& value)
{
    if (value.is_string()) {
        wipe(value.get_ref<std::string&>());
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value)
            wipe_json_texts(item);
    }
}

}
