// UTF-8 checks, decoding and encoding, and the white-space property.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zezi_base/utf8.hpp"

namespace zezi {
namespace {

TEST(Utf8, DecodesOneCodePointAndItsLength)
{
    // For malformed input the expected character is the raw byte itself with length 1, so a caller
    // that advances by the length always moves on.
    struct Case {
        std::string_view text;
        std::size_t at;
        char32_t c;
        std::size_t n;
    };
    const Case cases[] = {
        {"a", 0, U'a', 1},
        {"\xC3\xA9", 0, U'\u00E9', 2},
        {"x\xE2\x80\xA6", 1, U'\u2026', 3},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
        {"\xFF", 0, 0xFF, 1},        // cannot start a sequence
        {"\xE2\x80", 0, 0xE2, 1},    // cut short by the end
        {"\x80", 0, 0x80, 1},        // a lone continuation byte
    };
    for (const Case& c : cases) {
        // Cast to an integer because C++20 deletes the operator that would print a char32_t to a
        // narrow stream.
        SCOPED_TRACE(::testing::Message() << static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(utf8_decode_at(c.text, c.at), (std::pair{c.c, c.n}));
    }
}

TEST(Utf8, WhiteSpaceProperty)
{
    for (const char32_t c : {U'\t', U'\n', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u2028', U'\u3000'})
        EXPECT_TRUE(is_unicode_space(c)) << static_cast<std::uint32_t>(c);
    // U+200B and U+FEFF are invisible but lack the White_Space property.
    for (const char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u0008', U'\u2026'})
        EXPECT_FALSE(is_unicode_space(c)) << static_cast<std::uint32_t>(c);
}

TEST(Utf8, Validity)
{
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x80\xA6"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));          // cut short
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart)
{
    // A subpart is the longest prefix that could still begin a valid sequence. E2 80 is such a
    // prefix and gives one replacement character; in E0 80 80 the second byte can't follow E0, so
    // each of the three bytes gets its own. The literal before "b" is split because a hex escape
    // would otherwise take the b as another digit.
    const struct {
        std::string_view bytes;
        std::string_view text;
        bool valid;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9", true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
        {"\xE2\x80", "\xEF\xBF\xBD", false},                      // one subpart cut short by the end
        {"\xE2\x80x", "\xEF\xBF\xBDx", false},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},         // overlong: two lone bytes
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
        {"\xF0\x9F\x98", "\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the raw bytes, so ill-formed input stays readable in a failure
        // message.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_lossy(c.bytes), c.text);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        // Holds for every row, so the output can go where valid UTF-8 is required.
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
}

TEST(AppendUtf8, WritesEachCodePointInItsShortestFormAndReplacesTheInvalidOnes)
{
    // The values sit on both sides of each length change: 7F takes one byte and 80 two, 7FF two
    // and 800 three. For 20AC the bits split as 0010, 000010, 101100, giving E2 82 AC. Zero needs
    // an explicit length, since a view built from the bare literal would stop at the terminator
    // and be empty.
    const struct {
        std::uint32_t code_point;
        std::string_view bytes;
    } cases[] = {
        {0x41, "A"},
        {0x0, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_point);
        // Starts non-empty to show that existing text is kept and the bytes go after it.
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + std::string(c.bytes));
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

}  // namespace
}  // namespace zezi
