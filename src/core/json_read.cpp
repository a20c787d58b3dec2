#include "core/json_read.h"

#include "core/numbers.h"
#include "core/utf8.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace velkar::json {

namespace {

    // The subtype that marks a binary value as the digits of an integer too large for 64 bits (JSON text makes
    // no binary value otherwise).
    constexpr std::uint64_t BIG_INTEGER = 0x626967; // "big"

    std::string_view big_integer_digits(Json const& value)
    {
        auto const& bytes = value.get_binary();
        return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
    }

    // nlohmann's messages start with "[json.exception.parse_error.101] "; the page and the log need only the rest.
    std::string_view strip_exception_prefix(std::string_view message)
    {
        if (message.starts_with('[')) {
            if (auto close = message.find("] "); close != std::string_view::npos)
                message.remove_prefix(close + 2);
        }
        return message;
    }

    // "last read: '...'" quotes the token the reader stopped at, which can be the whole of a huge string; the
    // message keeps only a short, clean prefix of it.
    std::string clean_parse_message(std::string_view full)
    {
        std::string_view const message = strip_exception_prefix(full);
        constexpr std::string_view LAST_READ = "; last read: '";
        constexpr std::string_view NUMBER_OVERFLOW = "number overflow parsing '";
        std::size_t start = 0;
        if (auto at = message.find(LAST_READ); at != std::string_view::npos)
            start = at + LAST_READ.size();
        else if (message.starts_with(NUMBER_OVERFLOW))
            start = NUMBER_OVERFLOW.size();
        else
            return utf8::excerpt(message, 400);
        std::string_view const whole = message;
        std::string_view tail = "'";
        auto end = whole.size() > start && whole.back() == '\'' ? whole.size() - 1 : whole.size();
        if (auto expected = whole.rfind("'; expected "); expected != std::string_view::npos && expected >= start) {
            end = expected;
            tail = whole.substr(expected);
        }
        return utf8::excerpt(whole.substr(0, start), 400) + utf8::excerpt(whole.substr(start, end - start))
            + utf8::excerpt(tail, 200);
    }

    // Builds the value the way nlohmann's own parser does (the last of two equal keys wins, in the place of the
    // first), with two differences. Keys are found through a hash map: the ordered object itself is a vector
    // searched from the start, which made an object of n keys cost n*n. And every value is moved into its place,
    // never copied: an ordered object is a vector of pairs with a const key, which a growing vector copies, and
    // a copy of a value recurses as deep as the value is. Each open container is a frame of its own; a value
    // joins its parent only once it is whole, and an object's members are moved in at its end, in one
    // allocation. Nesting is refused past MAX_NESTING_DEPTH, so that nothing that later walks a read value
    // (writing it out, comparing, copying) can recurse without bound either.
    class DomBuilder {
    public:
        using number_integer_t = Json::number_integer_t;
        using number_unsigned_t = Json::number_unsigned_t;
        using number_float_t = Json::number_float_t;
        using string_t = Json::string_t;
        using binary_t = Json::binary_t;

        explicit DomBuilder(std::function<bool(std::string_view)> const& is_known_key)
            : m_is_known_key(is_known_key)
        {
        }

        bool null() { return put(Json(nullptr)); }
        bool boolean(bool value) { return put(Json(value)); }
        bool number_integer(number_integer_t value) { return put(Json(value)); }
        bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
        bool number_float(number_float_t value, string_t const& token)
        {
            // The reader turns an integer that does not fit in 64 bits into a float; it is kept as what it is.
            if (token.find_first_of(".eE") == string_t::npos)
                return put(Json::binary(Json::binary_t::container_type(token.begin(), token.end()), BIG_INTEGER));
            return put(Json(value));
        }
        bool string(string_t& value) { return put(Json(std::move(value))); }
        bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

        bool start_object(std::size_t) { return open(true); }

        bool key(string_t& key)
        {
            Frame& object = m_frames.back();
            if (auto found = object.index.find(key); found != object.index.end()) {
                if (m_frames.size() == 1 && m_is_known_key && m_is_known_key(key)) {
                    m_duplicate = key;
                    return false;
                }
                object.slot = found->second;
                return true;
            }
            object.slot = object.members.size();
            object.index.emplace(key, object.slot);
            object.members.emplace_back(std::move(key), Json());
            return true;
        }

        bool end_object()
        {
            Frame frame = close();
            Json object(Json::value_t::object);
            auto& members = object.get_ref<Json::object_t&>();
            // Reserved first: the pairs are then built in place from the moved key and value, never relocated.
            members.reserve(frame.members.size());
            for (auto& [key, value] : frame.members)
                members.emplace_back(std::move(key), std::move(value));
            return put(std::move(object));
        }

        bool start_array(std::size_t) { return open(false); }

        bool end_array()
        {
            Frame frame = close();
            Json array(Json::value_t::array);
            array.get_ref<Json::array_t&>() = std::move(frame.items);
            return put(std::move(array));
        }

        bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
        {
            m_error = clean_parse_message(error.what());
            return false;
        }

        std::optional<std::string> const& duplicate() const { return m_duplicate; }
        std::string const& error() const { return m_error; }
        Json result() && { return std::move(m_root); }

    private:
        // An open array (its items so far) or object (its members so far, the index of their keys and the member
        // the last key named).
        struct Frame {
            bool is_object = false;
            Json::array_t items;
            std::vector<std::pair<std::string, Json>> members;
            std::unordered_map<std::string, std::size_t> index;
            std::size_t slot = 0;
        };
        // A growing stack of frames must move them, never copy them (a copy would copy their values).
        static_assert(std::is_nothrow_move_constructible_v<Frame>);

        bool open(bool is_object)
        {
            if (m_frames.size() >= MAX_NESTING_DEPTH) {
                m_error = "nesting deeper than " + numbers::to_text(MAX_NESTING_DEPTH) + " levels";
                return false;
            }
            m_frames.emplace_back().is_object = is_object;
            return true;
        }

        Frame close()
        {
            Frame frame = std::move(m_frames.back());
            m_frames.pop_back();
            return frame;
        }

        // Stores a whole value where the reader is: the root, the end of the open array, or the member of the
        // open object that the last key named.
        bool put(Json value)
        {
            if (m_frames.empty()) {
                m_root = std::move(value);
                return true;
            }
            Frame& parent = m_frames.back();
            if (parent.is_object)
                parent.members[parent.slot].second = std::move(value);
            else
                parent.items.push_back(std::move(value));
            return true;
        }

        std::function<bool(std::string_view)> const& m_is_known_key;
        Json m_root;
        std::vector<Frame> m_frames;
        std::optional<std::string> m_duplicate;
        std::string m_error = "syntax error";
    };

    // A text value as the reader's messages quote it: in double quotes, JSON escapes for the quote and the
    // backslash, and only a short clean prefix of a long or hostile text.
    std::string quoted_excerpt(std::string_view text)
    {
        std::string out = "\"";
        std::size_t pos = 0;
        for (std::size_t chars = 0; pos < text.size(); ++chars) {
            if (chars == 60) {
                out += "\u2026";
                break;
            }
            std::size_t const start = pos;
            char32_t const c = utf8::next(text, pos);
            if (c == '"')
                out += "\\\"";
            else if (c == '\\')
                out += "\\\\";
            else
                out += utf8::excerpt(text.substr(start, pos - start));
        }
        return out + "\"";
    }

    template <typename Int> ReadResult<Int> read_integer(Json const& value, std::string_view expected)
    {
        if (is_big_integer(value))
            return std::unexpected(invalid_value(value, expected));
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
    DomBuilder builder(is_known_key);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (std::exception const& error) {
        return std::unexpected(clean_parse_message(error.what()));
    }
    if (builder.duplicate())
        return std::unexpected(duplicate_field(*builder.duplicate()));
    if (!parsed)
        return std::unexpected(builder.error());
    return std::move(builder).result();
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
    case Json::value_t::number_float: {
        // JSON has no text for these; dumping would call them `null`.
        double const number = value.get<double>();
        if (std::isnan(number))
            return "floating point `NaN`";
        if (std::isinf(number))
            return number < 0 ? "floating point `-inf`" : "floating point `inf`";
        return "floating point `" + dump_compact(value) + "`";
    }
    case Json::value_t::string:
        return "string " + quoted_excerpt(value.get_ref<std::string const&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        if (is_big_integer(value))
            return "integer `" + utf8::excerpt(big_integer_digits(value)) + "`";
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

std::string duplicate_field(std::string_view key) { return "duplicate field `" + utf8::excerpt(key) + "`"; }

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view text, std::initializer_list<std::string_view> accepted)
{
    std::string message = "unknown variant `" + utf8::excerpt(text) + "`, expected ";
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
    if (is_big_integer(value)) {
        double const number = std::strtod(std::string(big_integer_digits(value)).c_str(), nullptr);
        if (!std::isfinite(number))
            return std::unexpected(invalid_value(value, "f64"));
        return number;
    }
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

bool is_big_integer(Json const& value) { return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == BIG_INTEGER; }

namespace {

    // A copy in which every integer too large for 64 bits is its number again, for writing out.
    bool has_big_integer(Json const& value)
    {
        if (is_big_integer(value))
            return true;
        if (value.is_structured()) {
            for (auto const& member : value)
                if (has_big_integer(member))
                    return true;
        }
        return false;
    }

    Json with_numbers(Json value)
    {
        if (is_big_integer(value))
            return Json(std::strtod(std::string(big_integer_digits(value)).c_str(), nullptr));
        if (value.is_structured()) {
            for (auto& member : value)
                member = with_numbers(std::move(member));
        }
        return value;
    }

}

std::string dump_compact(Json const& value)
{
    if (has_big_integer(value))
        return with_numbers(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}
