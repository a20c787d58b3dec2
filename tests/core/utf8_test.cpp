/*
 * Checks the UTF-8 helpers on text given as raw bytes, including bytes that are not valid UTF-8.
 * Malformed input must neither vanish nor stop a helper: trimming keeps it, counting takes a stray
 * byte as one character, and sanitizing replaces it. Case mapping must give the same result
 * whatever the process locale is.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <clocale>

namespace velkar::utf8 {
namespace {

    TEST(Utf8, TrimUsesTheUnicodeWhiteSpaceSet)
    {
        struct Case {
            std::string_view text;
            std::string_view trimmed;
        };
        Case const cases[] = {
            { "  a b  ", "a b" }, { "\t\n\v\f\r x \r\n", "x" },
            { "\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000y\u0085", "y" },
            { "\u200bz\u200b", "\u200bz\u200b" }, // zero-width space is not White_Space
            { "\u3000\u3000", "" }, { "", "" }, { " \xff ", "\xff" }, // an invalid byte is kept, not eaten
        };
        for (auto const& c : cases)
            EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    }

    TEST(Utf8, CountsCodePointsAndFindsControls)
    {
        // Characters are counted, not bytes: this word has 6 bytes, the Japanese one 9 and the
        // emoji 4.
        EXPECT_EQ(count_chars("ação"), 4u);
        EXPECT_EQ(count_chars("日本語"), 3u);
        EXPECT_EQ(count_chars("😀"), 1u);
        EXPECT_EQ(count_chars("a\xffz"), 3u);
        EXPECT_TRUE(has_control("a\x1f"));
        EXPECT_TRUE(has_control("a\x7f"));
        EXPECT_TRUE(has_control("\xc2\x9f")); // U+009F
        EXPECT_FALSE(has_control("\xc2\xa0")); // U+00A0
        EXPECT_FALSE(has_control("ação"));
    }

    TEST(Utf8, ValidationAndReplacement)
    {
        EXPECT_TRUE(is_valid("ação \xef\xbf\xbd"));
        // 0xC3 opens a two-byte sequence that the string ends before completing.
        EXPECT_FALSE(is_valid("a\xc3"));
        EXPECT_FALSE(is_valid("\xc0\xaf")); // overlong
        EXPECT_FALSE(is_valid("\xed\xa0\x80")); // surrogate
        // The literal is split because a hex escape takes as many hex digits as follow, and "de"
        // would join it. 0xED announces three bytes, but "d" cannot continue it, so that one byte
        // becomes U+FFFD.
        EXPECT_EQ(sanitize("V\xed"
                           "deos"),
            "V\xef\xbf\xbd"
            "deos");
        EXPECT_EQ(sanitize("ok"), "ok");
    }

    TEST(Utf8, LowerCaseIgnoresTheLocale)
    {
        // Under a Turkish locale, locale-aware lowering maps "I" to a dotless i; ours never does.
        std::setlocale(LC_ALL, "tr_TR.UTF-8");
        EXPECT_EQ(to_lower("CTRL+I"), "ctrl+i");
        EXPECT_EQ(to_lower("AÇÃO ÉÀ"), "ação éà");
        EXPECT_EQ(ascii_upper("ctrl+ı+é"), "CTRL+ı+é");
        // The locale belongs to the whole process, so it is put back for the tests that run after
        // this one.
        std::setlocale(LC_ALL, "C");
    }

}
}
