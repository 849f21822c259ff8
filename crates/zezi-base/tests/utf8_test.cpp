#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zezi_base/utf8.hpp"

namespace zezi {
namespace {

TEST(AppendUtf8, WritesEachCodePointInItsShortestFormAndReplacesTheInvalidOnes)
{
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
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + std::string(c.bytes));
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

}  // namespace
}  // namespace zezi
