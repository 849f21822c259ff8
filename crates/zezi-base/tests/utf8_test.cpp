#include "zezi_base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        std::string in;
        std::string out;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "plain", true},
        {"h\xC3\xA9", "h\xC3\xA9", true},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
        {"\xE2\x82", "\xEF\xBF\xBD", false},             // cut short: one replacement
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(zezi::utf8_lossy(c.in), c.out);
        EXPECT_EQ(zezi::is_valid_utf8(c.in), c.valid);
    }
}

}  // namespace
