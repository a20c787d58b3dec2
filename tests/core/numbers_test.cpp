/*
 * Checks that numbers in machine text are written and read the same way under any locale, and that
 * whole-text parsing refuses overflow and leftovers. The JSON part covers repeated keys, malformed
 * text and the edges of the typed readers.
 */
#include "core/json_read.h"
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <clocale>

namespace velkar {
namespace {

    TEST(Numbers, MachineTextIgnoresTheLocale)
    {
        // If the locale is not installed the call fails and leaves the current one, so the checks
        // still pass but prove less.
        std::setlocale(LC_ALL, "pt_BR.UTF-8"); // decimal comma, if installed
        EXPECT_EQ(numbers::to_text(0.5), "0.5");
        EXPECT_EQ(numbers::to_fixed(1.25, 3), "1.250");
        EXPECT_EQ(numbers::to_text(-12), "-12");
        EXPECT_EQ(numbers::parse_double("2.5"), 2.5);
        // 2^32 - 1 is the largest value that fits; one more gives nullopt instead of wrapping to
        // 0.
        EXPECT_EQ(numbers::parse_int<std::uint32_t>("4294967295"), 4294967295u);
        EXPECT_EQ(numbers::parse_int<std::uint32_t>("4294967296"), std::nullopt);
        EXPECT_EQ(numbers::parse_int<int>("12a"), std::nullopt);
        EXPECT_EQ(numbers::parse_int<int>(""), std::nullopt);
        // The locale belongs to the whole process, so it is put back for later tests.
        std::setlocale(LC_ALL, "C");
    }

    TEST(JsonRead, DuplicatesOnlyForKnownTopLevelKeysAndNoThrowOnBadText)
    {
        auto known = [](std::string_view key) { return key == "a"; };
        EXPECT_TRUE(json::parse_text(R"({"b":1,"b":2,"c":{"a":1,"a":2}})", known).has_value());
        EXPECT_EQ(json::parse_text(R"({"a":1,"b":2,"a":1})", known).error(), "duplicate field `a`");
        EXPECT_TRUE(json::parse_text(R"([{"a":1,"a":2}])", known).has_value());
        auto bad = json::parse_text("{\"a\":\"\xff\"}");
        ASSERT_FALSE(bad.has_value());
        EXPECT_FALSE(bad.error().starts_with("[json.exception"));
        // A complete value followed by a second one is refused.
        EXPECT_FALSE(json::parse_text("{} {}").has_value());
        EXPECT_EQ(json::dump_compact(json::Json("a\xff")), "\"a\xef\xbf\xbd\"");
        EXPECT_EQ(json::read_u64(json::Json::parse("18446744073709551615")).value(), 18446744073709551615u);
        EXPECT_EQ(json::read_i64(json::Json::parse("-5")).value(), -5);
        EXPECT_EQ(json::read_f64(json::Json::parse("3")).value(), 3.0);
    }

}
}
