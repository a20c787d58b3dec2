/*
 * Checks the JSON reader at its limits: what errors quote of the input, integers past 64 bits,
 * repeated keys, very many keys and very deep nesting. Most tests parse a text first and then hand
 * the value to a typed reader, since the two stages fail with different messages. Inputs of
 * millions of characters make an unbounded quote or a slow pass show up.
 */
#include "core/json_read.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace velkar::json {
namespace {

    // What an error may quote of the input: short, well-formed UTF-8, nothing that controls the terminal or
    // the direction of the text around it.
    void expect_clean(std::string const& text, std::size_t max_bytes = 600)
    {
        // The size limit is in bytes and leaves room for the message around the quoted excerpt. On
        // failure at most 200 bytes are printed, so that the test log stays readable too.
        EXPECT_LE(text.size(), max_bytes) << text.substr(0, 200);
        EXPECT_TRUE(utf8::is_valid(text)) << text;
        for (std::size_t pos = 0; pos < text.size();) {
            char32_t c = utf8::next(text, pos);
            EXPECT_FALSE(utf8::is_control(c) || utf8::is_bidi_control(c)) << text;
        }
    }

    TEST(Utf8Excerpt, QuotesAShortCleanPrefix)
    {
        struct Case {
            std::string text;
            std::string excerpt;
        };
        // The limit is 60 characters, not bytes: 60 letters stay whole and 61 gain an ellipsis.
        // With 59 letters before "ção" the ç is the 60th character, so the cut falls after both of
        // its bytes. Broken bytes become U+FFFD, while control and direction characters are
        // written as escapes. The explicit length 3 keeps the zero byte, where a plain literal
        // would end.
        Case const cases[] = {
            { "curto", "curto" },
            { std::string(60, 'a'), std::string(60, 'a') },
            { std::string(61, 'a'), std::string(60, 'a') + "…" },
            { std::string(59, 'a') + "ção", std::string(59, 'a') + "ç…" }, // cut between characters
            { "a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd" },
            { std::string("a\0b", 3), "a\\u0000b" },
            { "l1\nl2\r\t\x1b[31m\x7f", "l1\\nl2\\r\\t\\u001b[31m\\u007f" },
            { "\xc2\x85", "\\u0085" },
            { "abc\u202Etxt.exe\u2066", "abc\\u202etxt.exe\\u2066" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(utf8::excerpt(c.text), c.excerpt) << c.text;
        // The ellipsis takes three bytes in UTF-8, so ten million characters shrink to 63 bytes.
        EXPECT_EQ(utf8::excerpt(std::string(10'000'000, 'x')).size(), 60u + std::string("…").size());
    }

    TEST(JsonRead, ErrorsQuoteAtMostAShortCleanPrefixOfTheInput)
    {
        // Serves twice below: between quotes it is a valid string of the wrong type, and bare it
        // is a number too large for a double.
        std::string const huge(10'000'000, '9');
        struct Case {
            std::string json;
            std::string error;
        };
        Case const cases[] = {
            { R"("curto")", R"(invalid type: string "curto", expected u32)" },
            { R"("a\"b\\c")", R"(invalid type: string "a\"b\\c", expected u32)" },
            { "\"" + std::string(100, 'x') + "\"", "invalid type: string \"" + std::string(60, 'x') + "…\", expected u32" },
            { "\"\\u0001\\u202e\"", "invalid type: string \"\\u0001\\u202e\", expected u32" },
            { "\"" + huge + "\"", "invalid type: string \"" + std::string(60, '9') + "…\", expected u32" },
        };
        for (auto const& c : cases) {
            auto value = parse_text(c.json);
            // The text has to parse, so that the error under test comes from the typed reader and
            // not from the parser.
            ASSERT_TRUE(value.has_value()) << value.error();
            auto read = read_u32(*value);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
        // Values built in the program rather than parsed can hold any bytes.
        EXPECT_EQ(describe(Json("\xff\xc3(")), "string \"\xef\xbf\xbd\xef\xbf\xbd(\"");
        // JSON text has no notation for NaN or infinity, so these values can be reached just by
        // building them in code.
        EXPECT_EQ(describe(Json(std::numeric_limits<double>::quiet_NaN())), "floating point `NaN`");
        EXPECT_EQ(describe(Json(-std::numeric_limits<double>::infinity())), "floating point `-inf`");
        // A double ends near 1.8e308, so this number is refused while parsing, before a typed
        // reader sees it.
        EXPECT_EQ(parse_text("1e400").error(), "number overflow parsing '1e400'");
        EXPECT_EQ(parse_text(huge).error(), "number overflow parsing '" + std::string(60, '9') + "…'");
        // The newline is character 1001, past the cut, so it does not appear in the message even
        // as an escape.
        EXPECT_EQ(unknown_variant(std::string(1000, 'z') + "\n", { "mp4", "avi" }),
            "unknown variant `" + std::string(60, 'z') + "…`, expected `mp4` or `avi`");
    }

    TEST(JsonRead, ParseErrorsNeverCarryTheWholeInput)
    {
        std::string const long_text(5'000'000, 'q');
        std::string const cases[] = {
            "\"" + long_text, // a string that never ends
            "\"\x01" + long_text + "\"", // a raw control character inside a string
            "[\"\xff\xfe" + long_text + "\"", // invalid bytes in a string
            "tru" + long_text,
            "{\"a\":1} " + long_text,
            "{",
            "",
        };
        for (auto const& text : cases) {
            auto parsed = parse_text(text);
            ASSERT_FALSE(parsed.has_value()) << text.substr(0, 20);
            // Each case has to fail as a syntax error, which shows that the short message comes
            // from the parser's own complaint about the text.
            EXPECT_NE(parsed.error().find("syntax error"), std::string::npos) << parsed.error();
            expect_clean(parsed.error());
        }
    }

    // The reader makes a float of an integer beyond 64 bits; the program keeps it an integer, which every
    // integer reader refuses as out of range.
    TEST(JsonRead, IntegersPast64BitsStayIntegers)
    {
        // The values sit on the edges: a is 2^64, one above the largest u64; b is -2^63 - 1, one
        // below the smallest i64; c is 2^64 - 1 and still fits. d is of similar size but written
        // as a float. e holds a 1 followed by 100 nines, which a double can still approximate.
        auto parsed = parse_text(R"({"a":18446744073709551616,"b":-9223372036854775809,"c":18446744073709551615,"d":1.8e19,"e":[1)"
                                 + std::string(100, '9') + "]}");
        ASSERT_TRUE(parsed) << parsed.error();
        auto const& value = *parsed;
        EXPECT_TRUE(is_big_integer(value["a"]));
        EXPECT_TRUE(is_big_integer(value["b"]));
        EXPECT_FALSE(is_big_integer(value["c"]));
        EXPECT_FALSE(is_big_integer(value["d"]));
        EXPECT_EQ(read_u32(value["a"]).error(), "invalid value: integer `18446744073709551616`, expected u32");
        EXPECT_EQ(read_u64(value["a"]).error(), "invalid value: integer `18446744073709551616`, expected u64");
        EXPECT_EQ(read_i64(value["b"]).error(), "invalid value: integer `-9223372036854775809`, expected i64");
        EXPECT_EQ(read_u64(value["c"]).value(), 18446744073709551615ull);
        // The notation decides the kind of error: a float is a wrong type, while an integer that
        // is too large is a right type with a wrong value.
        EXPECT_EQ(read_u32(value["d"]).error(), "invalid type: floating point `1.8e+19`, expected u32");
        EXPECT_EQ(read_text(value["a"]).error(), "invalid type: integer `18446744073709551616`, expected a string");
        // A big integer is still accepted where a float is wanted; 2^64 is a power of two, so a
        // double holds it exactly.
        EXPECT_DOUBLE_EQ(read_f64(value["a"]).value(), 18446744073709551616.0);
        // A long one is quoted short, and written out as a number.
        auto const long_one = read_u32(value["e"][0]).error();
        expect_clean(long_one);
        // The leading 1 counts towards the 60 quoted characters, which leaves room for 59 nines.
        EXPECT_TRUE(long_one.starts_with("invalid value: integer `1" + std::string(59, '9') + "…`")) << long_one;
        EXPECT_TRUE(read_f64(value["e"][0]));
        EXPECT_EQ(dump_compact(Json::parse(R"({"a":1})")), R"({"a":1})");
        // Writing goes through the double, so the digits quoted in errors are not those written
        // out: 18446744073709551616 comes back rounded and with an exponent.
        EXPECT_EQ(dump_compact(value["a"]), "1.8446744073709552e+19");
    }

    TEST(JsonRead, ObjectsKeepOrderAndTheLastOfTwoEqualKeys)
    {
        auto parsed = parse_text(R"({"b":1,"a":{"x":1,"x":[2]},"b":3,"c":[{"d":1,"d":2}]})");
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // A repeated key keeps its first position and takes the last value: b stays in front of a
        // but holds 3. The same holds inside nested objects and arrays.
        EXPECT_EQ(parsed->dump(), R"({"b":3,"a":{"x":[2]},"c":[{"d":2}]})");

        auto known = [](std::string_view key) { return key == "b"; };
        EXPECT_EQ(parse_text(R"({"b":1,"b":2})", known).error(), "duplicate field `b`");
        // This text is also cut off after the comma. The duplicate is reported because it is met
        // first.
        EXPECT_EQ(parse_text(R"({"b":1,"b":2,)", known).error(), "duplicate field `b`");
        // The predicate is applied to the keys of the outermost object alone: the repeated a is
        // not a known key, and the repeated b lies one level down.
        EXPECT_TRUE(parse_text(R"({"a":1,"a":2,"x":{"b":1,"b":2}})", known).has_value());
        EXPECT_TRUE(parse_text(R"([{"b":1,"b":2}])", known).has_value());
    }

    // Before, every key was looked up by scanning the object built so far: 300k keys took minutes, far past the
    // suite's time limit. Now it is one pass.
    TEST(JsonRead, ManyKeysParseInOnePass)
    {
        constexpr int KEYS = 300'000;
        std::string text = "{";
        for (int i = 0; i < KEYS; ++i)
            text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        // Repeating k7 at the very end makes the parser find one early key among 300,000. The size
        // stays at 300,000 because the value is replaced and no member is added.
        text += ",\"k7\":\"fim\"}";
        auto known = [](std::string_view key) { return key == "outputDir"; };
        auto parsed = parse_text(text, known);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        ASSERT_EQ(parsed->size(), static_cast<std::size_t>(KEYS));
        EXPECT_EQ(parsed->begin().key(), "k0");
        EXPECT_EQ((*parsed)["k7"], "fim");
        EXPECT_EQ((*parsed)["k299999"], 299999);
    }

    // A deep value followed by another key was copied level by level when its object grew, and 60k levels ended
    // the program. Nesting is now bounded, and values are moved into place and freed without recursing into them.
    TEST(JsonRead, NestingIsBoundedAndNeverRecursedInto)
    {
        auto repeat = [](std::string_view piece, std::size_t times) {
            std::string text;
            for (std::size_t i = 0; i < times; ++i)
                text += piece;
            return text;
        };
        struct Shape {
            char const* name;
            std::function<std::string(std::size_t)> text;
        };
        // Each shape gives exactly n levels for the n asked. In "mixed" one pair adds an array and
        // an object, and an odd n gets its last level from [0]: 513 makes 256 pairs, or 512
        // levels, plus one.
        Shape const shapes[] = {
            { "arrays", [&](std::size_t n) { return repeat("[", n) + repeat("]", n); } },
            { "deep value last", [&](std::size_t n) { return repeat(R"({"a":1,"b":)", n) + "null" + repeat("}", n); } },
            { "deep value first", [&](std::size_t n) { return repeat(R"({"b":)", n) + "null" + repeat(R"(,"a":1})", n); } },
            { "mixed", [&](std::size_t n) { return repeat(R"([{"b":)", n / 2) + (n % 2 ? "[0]" : "0") + repeat("}]", n / 2); } },
        };
        for (auto const& shape : shapes) {
            auto within = parse_text(shape.text(MAX_NESTING_DEPTH));
            ASSERT_TRUE(within.has_value()) << shape.name << ": " << within.error();
            std::size_t levels = 0;
            // Walks down with a pointer rather than by recursion, following the last array element
            // or the member b. An empty innermost array still counts as a level, because the
            // increment runs after the pointer becomes null.
            for (Json const* at = &*within; at && at->is_structured(); ++levels) {
                if (at->is_array())
                    at = at->empty() ? nullptr : &at->back();
                else if (auto member = at->find("b"); member != at->end())
                    at = &*member;
                else
                    at = nullptr;
            }
            EXPECT_EQ(levels, MAX_NESTING_DEPTH) << shape.name;
            // Tries the first depth past the limit, 513, and one far beyond it; both have to end
            // in the same error.
            for (std::size_t deeper : { MAX_NESTING_DEPTH + 1, std::size_t { 100'000 } })
                EXPECT_EQ(parse_text(shape.text(deeper)).error(), "nesting deeper than 512 levels") << shape.name;
        }
        EXPECT_EQ(parse_text(R"({"b":{"b":null,"a":1},"a":1})")->dump(), R"({"b":{"b":null,"a":1},"a":1})");

        // A value made deeper in code is freed without recursion as well.
        Json value;
        // Wraps the value from the inside out, one object per round. Moving keeps each round
        // cheap, where copying would walk all the levels built so far. The finished chain is freed
        // when the test ends.
        for (int i = 0; i < 100'000; ++i) {
            Json outer(Json::value_t::object);
            outer["b"] = std::move(value);
            value = std::move(outer);
        }
    }

}
}
