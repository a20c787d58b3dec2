#include "core/json_read.h"

#include "core/numbers.h"

#include <limits>
#include <optional>

namespace velkar::json {

namespace {

    // nlohmann's messages start with "[json.exception.parse_error.101] "; the page and the log need only the rest.
    std::string strip_exception_prefix(std::string message)
    {
        if (!message.empty() && message.front() == '[') {
            if (auto close = message.find("] "); close != std::string::npos)
                message.erase(0, close + 2);
        }
        return message;
    }

    template <typename Int> ReadResult<Int> read_integer(Json const& value, std::string_view expected)
    {
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return std::unexpected(invalid_value(value, expected));
            return static_cast<Int>(n);
        }
        if (value.is_number_integer()) {
            auto n = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<Int>) {
                if (n < 0)
                    return std::unexpected(invalid_value(value, expected));
                if (static_cast<std::uint64_t>(n) > std::numeric_limits<Int>::max())
                    return std::unexpected(invalid_value(value, expected));
            } else {
                if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
                    return std::unexpected(invalid_value(value, expected));
            }
            return static_cast<Int>(n);
        }
        return std::unexpected(invalid_type(value, expected));
    }

}

ReadResult<Json> parse_text(std::string_view text, std::function<bool(std::string_view)> const& is_known_key)
{
    bool top_is_object = false;
    std::vector<std::string> seen;
    std::optional<std::string> duplicate;
    Json::parser_callback_t callback = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == nlohmann::json::parse_event_t::object_start)
            top_is_object = true;
        if (top_is_object && depth == 1 && event == nlohmann::json::parse_event_t::key && is_known_key && !duplicate) {
            auto const& key = parsed.get_ref<std::string const&>();
            if (is_known_key(key)) {
                for (auto const& s : seen) {
                    if (s == key) {
                        duplicate = key;
                        break;
                    }
                }
                if (!duplicate)
                    seen.push_back(key);
            }
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, true, false);
        if (duplicate)
            return std::unexpected(duplicate_field(*duplicate));
        return value;
    } catch (nlohmann::json::exception const& error) {
        if (duplicate)
            return std::unexpected(duplicate_field(*duplicate));
        return std::unexpected(strip_exception_prefix(error.what()));
    } catch (std::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
        return "integer `" + numbers::to_text(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + numbers::to_text(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + dump_compact(value) + "`";
    case Json::value_t::string:
        return "string " + dump_compact(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

std::string invalid_type(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(Json const& value, std::string_view expected)
{
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected)
{
    return "invalid length " + numbers::to_text(length) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view text, std::initializer_list<std::string_view> accepted)
{
    std::string message = "unknown variant `" + std::string(text) + "`, expected ";
    if (accepted.size() == 0)
        return message + "nothing";
    if (accepted.size() == 1)
        return message + "`" + std::string(*accepted.begin()) + "`";
    if (accepted.size() == 2)
        return message + "`" + std::string(*accepted.begin()) + "` or `" + std::string(*(accepted.begin() + 1)) + "`";
    message += "one of ";
    bool first = true;
    for (auto name : accepted) {
        if (!first)
            message += ", ";
        message += "`" + std::string(name) + "`";
        first = false;
    }
    return message;
}

std::string at_field(std::string message, std::string_view key)
{
    return std::move(message) + " at field `" + std::string(key) + "`";
}

ReadResult<std::string> read_text(Json const& value)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(Json const& value)
{
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::uint32_t> read_u32(Json const& value) { return read_integer<std::uint32_t>(value, "u32"); }
ReadResult<std::int32_t> read_i32(Json const& value) { return read_integer<std::int32_t>(value, "i32"); }
ReadResult<std::uint64_t> read_u64(Json const& value) { return read_integer<std::uint64_t>(value, "u64"); }
ReadResult<std::int64_t> read_i64(Json const& value) { return read_integer<std::int64_t>(value, "i64"); }

ReadResult<double> read_f64(Json const& value)
{
    if (!value.is_number())
        return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

ReadResult<std::string> read_enum_text(Json const& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(invalid_value(value, "map with a single key"));
        auto member = value.begin();
        if (!member.value().is_null())
            return std::unexpected(invalid_type(member.value(), "unit variant"));
        return member.key();
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

Json const* find_member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string dump_compact(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}
