/*
 * Drives JsonReader and its companion text functions through tables of inputs and exact expected
 * results. Most reader cases go through read_whole, which demands one value with nothing after it,
 * and failure_of, which turns the outcome into a string that a table row can hold; read_string is
 * called directly on a fresh reader. The remaining tests check the wording produced by
 * describe_value, quoted_text and float_text. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "dodi_vedavi/json_reader.hpp"

namespace dodi_vedavi {
namespace {

// Reading a value stops at its end, so finish() must follow to catch leftovers such as the second
// array in `[1] [2]`. Whichever step fails first supplies the error.
Decoded<Json> read_whole(std::string_view text)
{
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

// Text that was read successfully comes back as its dump in "(read ...)", so a row that wrongly
// parses shows in the mismatch what was read instead of touching an error that does not exist.
std::string failure_of(std::string_view text)
{
    const auto value = read_whole(text);
    return value ? "(read " + value->dump() + ")" : value.error().description;
}

TEST(JsonReader, MalformedTextFailsWithTheReadersTextAndPosition)
{
    const struct {
        std::string_view text;
        std::string_view description;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"op":"tap")", "EOF while parsing an object at line 1 column 11"},
        {R"(["tap")", "EOF while parsing a list at line 1 column 6"},
        {R"(["tap",)", "EOF while parsing a value at line 1 column 7"},
        {R"({"op")", "EOF while parsing an object at line 1 column 5"},
        {R"({"op" "tap"})", "expected `:` at line 1 column 7"},
        {R"({"op":"tap" "id":1})", "expected `,` or `}` at line 1 column 13"},
        {R"(["tap" 1])", "expected `,` or `]` at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({,})", "key must be a string at line 1 column 2"},
        {R"(["tap",])", "trailing comma at line 1 column 8"},
        {R"({"op":"tap",})", "trailing comma at line 1 column 13"},
        {R"([,1])", "expected value at line 1 column 2"},
        {R"(["tap",01])", "invalid number at line 1 column 9"},
        {R"(["tap",-])", "invalid number at line 1 column 9"},
        {R"([1.])", "invalid number at line 1 column 4"},
        {R"([1e])", "invalid number at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {R"(["tap",x])", "expected value at line 1 column 8"},
        {R"(["tap",nul])", "expected ident at line 1 column 11"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {R"({"op":"tap"} x)", "trailing characters at line 1 column 14"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 4"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"{\n  \"op\": xap}", "expected value at line 2 column 9"},
        {"{\n  \"op\": tap}", "expected ident at line 2 column 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_of(c.text), c.description);
    }
}

TEST(JsonReader, NumbersKeepTheirIntegerOrFloatForm)
{
    // The rows around the limits show where integers turn into floats: 18446744073709551615 is the
    // largest unsigned 64-bit value, and one more becomes a float. `-0` is a float because an
    // integer zero cannot keep the sign. Too small a number, `1e-400`, reads as 0.0, while `1e400`
    // is a failure in the table above; a zero mantissa stays 0.0 whatever its exponent.
    const struct {
        std::string_view text;
        Json::value_t type;
        std::string_view dump;
    } cases[] = {
        {"5", Json::value_t::number_unsigned, "5"},
        {"-5", Json::value_t::number_integer, "-5"},
        {"-0", Json::value_t::number_float, "-0.0"},
        {"0", Json::value_t::number_unsigned, "0"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e+19"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e+18"},
        {"2.0", Json::value_t::number_float, "2.0"},
        {"1e2", Json::value_t::number_float, "100.0"},
        {"1E-2", Json::value_t::number_float, "0.01"},
        {"-2.5e+1", Json::value_t::number_float, "-25.0"},
        {"1e-400", Json::value_t::number_float, "0.0"},
        {"0.000e999", Json::value_t::number_float, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = read_whole(c.text);
        // Must be an ASSERT: the lines below dereference the value. The streamed error is
        // evaluated only when the assertion fails, so error() is not called on a success.
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(value->type(), c.type);
        EXPECT_EQ(value->dump(), c.dump);
    }
}

TEST(JsonReader, StringsUnescapeToUtf8)
{
    const struct {
        std::string_view text;
        std::string_view value;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string_view("\0", 1)},
        {"\"\xF0\x9F\x98\x80 caf\xC3\xA9\"", "\xF0\x9F\x98\x80 caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = read_whole(c.text);
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(value->get<std::string>(), c.value);
    }
}

TEST(JsonReader, ObjectsKeepTheLaterOfTwoMembersAndSortByName)
{
    const auto value = read_whole(R"({"n":1,"b":[true,null],"n":2,"a":{}})");
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ(value->dump(), R"({"a":{},"b":[true,null],"n":2})");
}

TEST(JsonReader, AtMost127ArraysAndObjectsAreOpenAtOnce)
{
    // Alternates arrays and objects from the outside in, so depth 3 gives `[{"a":[]}]`. Only an
    // odd depth is valid JSON, because an even one ends in an innermost `{"a":}` with no value.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
        for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
        return text;
    };
    EXPECT_TRUE(read_whole(nested(127)));
    // The first 127 containers take 64 brackets of one byte and 63 object openings of five, 379
    // bytes in all. The 128th opening brace is byte 380, so the limit is reported there, before
    // the missing value inside it is reached.
    EXPECT_EQ(failure_of(nested(128)), "recursion limit exceeded at line 1 column 380");
    // Depth counts open containers, not containers seen: long flat runs are fine.
    std::string flat = "[";
    // Makes 1001 empty arrays inside one outer array, with no more than two open at a time.
    for (int i = 0; i < 1000; ++i) flat += "[],";
    flat += "[]]";
    EXPECT_TRUE(read_whole(flat));
}

TEST(JsonReader, ReadStringRefusesOtherKindsWithTheirDescription)
{
    // The column shows how far reading went before the refusal: a number or `null` is consumed
    // first, giving 1 and 4, while an array or object is refused before its opening bracket,
    // leaving 0, or 1 after the leading space.
    const struct {
        std::string_view text;
        std::string_view description;
    } cases[] = {
        {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
        {" {}", "invalid type: map, expected a string at line 1 column 1"},
        {"null", "invalid type: null, expected a string at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonReader reader(c.text);
        const auto text = reader.read_string();
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().description, c.description);
    }
}

TEST(JsonValueText, DescribesFoundValuesAsFailureTextsDo)
{
    const struct {
        Json value;
        std::string_view text;
    } cases[] = {
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {Json(std::uint64_t{5}), "integer `5`"},
        {Json(std::int64_t{-1}), "integer `-1`"},
        {2.5, "floating point `2.5`"},
        {1.0, "floating point `1.0`"},
        {nullptr, "null"},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
        {"abc", "string \"abc\""},
        {"a\"b\\c\n\t\r", "string \"a\\\"b\\\\c\\n\\t\\r\""},
        {std::string("\x01\x7F\xC2\x85\xE2\x80\xA8|caf\xC3\xA9", 13), "string \"\\u{1}\\u{7f}\\u{85}\\u{2028}|caf\xC3\xA9\""},
        {std::string("a\0b", 3), "string \"a\\0b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_value(c.value), c.text);
    }
}

TEST(JsonValueText, QuotesTextsWithVisibleEscapes)
{
    EXPECT_EQ(quoted_text(""), "\"\"");
    EXPECT_EQ(quoted_text("refresh"), "\"refresh\"");
    // The length 7 keeps the bytes after the embedded null, where a plain literal would be cut.
    EXPECT_EQ(quoted_text(std::string("\"\\\0\t\r\n\x1B", 7)), R"("\"\\\0\t\r\n\u{1b}")");
    EXPECT_EQ(quoted_text("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"");
    // The literal is split before `b` and `c` because both are hex digits and would otherwise be
    // taken into the preceding `\x` escape. The escaped characters are invisible ones: a soft
    // hyphen, a zero width space and a byte order mark.
    EXPECT_EQ(quoted_text("a\xC2\xAD" "b\xE2\x80\x8B" "c\xEF\xBB\xBF"), R"("a\u{ad}b\u{200b}c\u{feff}")");
}

TEST(JsonValueText, FloatsInTheShortestFormThatReadsBack)
{
    // The pairs of neighbours fix the switch between plain and exponent form: 1e15 is written out
    // but 1e16 is not, and 1e-5 is written out but 1e-6 is not. Exponents carry no plus sign,
    // unlike those from dump() in the number test above.
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {1.0, "1.0"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {0.25, "0.25"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {-1.8446744073709552e19, "-1.8446744073709552e19"},
        {123.456, "123.456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(float_text(c.value), c.text);
    }
}

}  // namespace
}  // namespace dodi_vedavi
