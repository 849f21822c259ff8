// Every operation against a table of the protocol written out here a second time: a
// seeded generator writes many step texts in both forms (fields in any order, unknown
// members, nulls, escapes, odd white space) and knows the object each must encode to;
// decoding, encoding and decoding again must agree. The same table drives the
// failure texts of each operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dodi_vedavi/step.hpp"
#include "step_text.hpp"

namespace dodi_vedavi {
namespace {

// The kinds of value a field can take. Each one selects a generator in Generator::value_of and an
// expected word in EveryFieldRefusesAValueOfTheWrongKind, so a new kind needs a case in both.
enum class Type { Text, Number, Count, SmallCount, Signed, Flag, Point, TextList, Arguments, Any };
// What a missing field means: a failure for Required, an encoded null for NotGiven, and the
// field's own default for Default. Only NotGiven fields accept a written null, apart from a field
// of type Any, where null is an ordinary value.
enum class Absent { Required, NotGiven, Default };

// default_value is read only when absent is Default; for the other two it stays null and has no
// effect.
struct FieldSpec {
    std::string name;
    Type type;
    Absent absent = Absent::Required;
    Json default_value = nullptr;
};

// `name` is the tag written in the step text and `variant` is the name that failure texts use
// after `Step::`. The order of `fields` is the order of the elements in the array form.
struct OpSpec {
    std::string name;
    std::string variant;
    std::vector<FieldSpec> fields;
};

// Leaves `absent` at its initial Required; opt and def below set the other two states.
FieldSpec req(std::string name, Type type) { return {std::move(name), type}; }
FieldSpec opt(std::string name, Type type) { return {std::move(name), type, Absent::NotGiven}; }
FieldSpec def(std::string name, Type type, Json value) { return {std::move(name), type, Absent::Default, value}; }

// Order matters at both levels. An operation's place must equal the index of its alternative in
// the Step variant, and its fields must stand in their array order, which also decides which
// missing field is reported first. Adding a field also changes the total that the wrong-kind test
// expects.
const std::vector<OpSpec>& protocol()
{
    using enum Type;
    // Built once on the first call and kept for the whole run, so references to its entries stay
    // valid in the tests.
    static const std::vector<OpSpec> ops = {
        {"wait_for", "WaitFor", {req("id", Text), opt("timeout_secs", Number)}},
        {"wait_idle", "WaitIdle", {}},
        {"scroll_to", "ScrollTo", {req("id", Text), opt("edge", Text), opt("x", Number), opt("y", Number)}},
        {"tap", "Tap",
         {req("id", Text), opt("repeat", SmallCount), opt("at", Point), def("modifiers", TextList, Json::array())}},
        {"key", "Key", {req("key", Text), opt("id", Text), def("modifiers", TextList, Json::array())}},
        {"drag", "Drag",
         {req("id", Text), req("from", Point), req("to", Point), opt("steps", SmallCount),
          def("modifiers", TextList, Json::array())}},
        {"submit", "Submit", {req("id", Text)}},
        {"input", "Input", {req("id", Text), opt("text", Text), opt("key", Text), opt("args", Arguments)}},
        {"set_value", "SetValue", {req("id", Text), req("value", Number)}},
        {"toggle", "Toggle", {req("id", Text), opt("value", Flag)}},
        {"activate", "Activate", {req("id", Text), req("index", Count)}},
        {"select", "Select", {req("id", Text), req("index", Signed)}},
        {"reorder", "Reorder", {req("id", Text), req("from", Count), req("to", Count)}},
        {"undo", "Undo", {}},
        {"redo", "Redo", {}},
        {"expand", "Expand", {req("id", Text), req("row", Text), def("expanded", Flag, true)}},
        {"tree_move", "TreeMove", {req("id", Text), req("row", Text), opt("parent", Text), opt("index", Count)}},
        {"delete_row", "DeleteRow", {req("id", Text), req("row", Count)}},
        {"swipe_row", "SwipeRow",
         {req("id", Text), req("row", Count), opt("edge", Text), def("action", Count, 0u), opt("label", Text),
          opt("key", Text)}},
        {"web_eval", "WebEval",
         {req("id", Text), req("script", Text), opt("contains", Text), opt("text", Text),
          opt("timeout_secs", Number)}},
        {"menu", "Menu", {opt("id", Text), opt("item", Text), opt("key", Text), opt("path", TextList)}},
        {"toolbar", "Toolbar",
         {req("item", Text), opt("text", Text), opt("key", Text), opt("args", Arguments), opt("on", Flag),
          opt("index", Count)}},
        {"assert_visible", "AssertVisible", {req("id", Text)}},
        {"assert_missing", "AssertMissing", {req("id", Text)}},
        {"assert_text", "AssertText",
         {req("id", Text), opt("text", Text), opt("key", Text), opt("args", Arguments),
          opt("timeout_secs", Number)}},
        {"assert_value", "AssertValue", {req("id", Text), req("value", Any)}},
        {"assert_no_placeholders", "AssertNoPlaceholders", {def("allow", TextList, Json::array())}},
        {"close_window", "CloseWindow", {req("window", Text)}},
        {"screenshot", "Screenshot", {req("name", Text), opt("window", Text), def("in_process", Flag, true)}},
        {"pause", "Pause", {req("secs", Number)}},
        {"deep_link", "DeepLink", {req("url", Text)}},
        {"navigate", "Navigate", {req("route", Text)}},
        {"nav_back", "NavBack", {def("native", Flag, false)}},
        {"assert_route", "AssertRoute", {req("route", Text)}},
        {"assert_presented", "AssertPresented", {opt("title", Text)}},
        {"respond", "Respond",
         {opt("button", Signed), opt("text", Text), opt("path", Text), def("dismiss", Flag, false)}},
        {"a11y_audit", "A11yAudit", {opt("id", Text)}},
        {"focus", "Focus", {req("id", Text), opt("focused", Flag)}},
        {"assert_focused", "AssertFocused", {req("id", Text), opt("focused", Flag)}},
        {"expect_exit", "ExpectExit", {opt("within", Number)}},
        {"size_class", "SizeClass", {req("width", Text), opt("height", Text)}},
        {"resize", "Resize", {opt("width", Number), opt("height", Number), def("restore", Flag, false)}},
    };
    return ops;
}

// A value written as JSON text, with the JSON value it stands for.
struct Written {
    std::string text;
    Json value;
};

// Produces random JSON texts paired with the values they must decode to. All draws come from
// m_random, so a seed repeats the same corpus within one build. Another standard library may give
// a different one, since the distributions are not fixed by the standard, and neither is the order
// in which the operands of a chained `+` are evaluated. Adding a draw anywhere shifts every later
// case.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}

    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest size_t and
    // return an arbitrary index.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }

    std::string blank()
    {
        // Three of the seven entries are empty, so white space appears in about four of seven
        // places. It may go only between tokens, since inside a string a raw tab or newline is
        // refused.
        static const char* const blanks[] = {"", "", "", " ", "\t", "\n", "\r\n  "};
        return blanks[below(std::size(blanks))];
    }

    Written text()
    {
        // The null piece is built with a count because a literal would make an empty string. The
        // pieces cover what must be escaped, characters of two, three and four bytes, and names
        // such as `op` that must not be confused with members when they occur as values.
        static const std::vector<std::string> pieces = {
            "a", "Z", "refresh", "-", "0", " ", "\"", "\\", "/", "\n", "\t", std::string(1, '\0'), "\x1F",
            "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\xE4\xB8\xAD", "op", "id"};
        std::string value;
        // Draws the piece count once, giving zero to five pieces, so empty strings occur too.
        for (std::size_t n = below(6); n > 0; --n) value += pieces[below(pieces.size())];
        return {quote(value), value};
    }

    Written number()
    {
        // Five ways to write a number: small integers from -500 to 499, whole 64-bit integers,
        // ordinary fractions, very large or small magnitudes, and short literals with an exponent.
        switch (below(5)) {
        case 0: return integer_text(static_cast<std::int64_t>(below(1000)) - 500);
        case 1: {
            // Such an integer can have more digits than a double holds, so the expected value is
            // the double it rounds to, not the integer itself.
            const std::uint64_t n = m_random();
            return {std::to_string(n), Json(static_cast<double>(n))};
        }
        case 2: {
            const double x = std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
            return {shortest(x), x};
        }
        case 3: {
            // A mantissa from 0.5 up to 1 is scaled by a power of two from -1000 to 999. This
            // covers nearly the whole range of a double and still cannot overflow or lose
            // precision near zero.
            const double x = std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(m_random),
                                        static_cast<int>(below(2000)) - 1000);
            return {shortest(x), x};
        }
        default: {
            const int mantissa = static_cast<int>(below(100));
            const int exponent = static_cast<int>(below(40)) - 20;
            const std::string literal = std::to_string(mantissa) + (chance(0.5) ? "e" : "E") + std::to_string(exponent);
            double x = 0;
            // The literal, for example `37E-5`, is converted by from_chars, which rounds to the
            // nearest double. Computing 37 times a power of ten instead could be off in the last
            // bit and fail a correct decoder.
            std::from_chars(literal.data(), literal.data() + literal.size(), x);
            return {literal, x};
        }
        }
    }

    Written count(std::uint64_t max)
    {
        const std::uint64_t edges[] = {0, 1, max, max - 1};
        // The limits are drawn on purpose in three cases of ten, as random numbers would hardly
        // ever hit them. The remainder gives at most max - 1, so max itself comes only from
        // `edges`. max must not be 0.
        const std::uint64_t n = chance(0.3) ? edges[below(4)] : m_random() % max;
        return {std::to_string(n), Json(n)};
    }

    Written signed_index()
    {
        const std::int64_t edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
        // The cast reinterprets all 64 random bits, so about half of the results are negative.
        const std::int64_t n = chance(0.3) ? edges[below(4)] : static_cast<std::int64_t>(m_random());
        return integer_text(n);
    }

    Written flag()
    {
        const bool b = chance(0.5);
        return {b ? "true" : "false", b};
    }

    Written point()
    {
        // Either coordinate may be an integer here; encoded_form later turns both into the floats
        // that the encoder is expected to write.
        const auto x = number(), y = number();
        return {"[" + blank() + x.text + "," + blank() + y.text + "]", Json::array({x.value, y.value})};
    }

    Written text_list()
    {
        Written list{"[", Json::array()};
        for (std::size_t n = below(4), i = 0; i < n; ++i) {
            auto element = text();
            list.text += (i ? "," : "") + blank() + element.text;
            list.value.push_back(element.value);
        }
        list.text += "]";
        return list;
    }

    // An object whose names may repeat; the later value wins.
    Written object(int depth)
    {
        static const char* const names[] = {"a", "b", "n", "count", "\xC3\xA9"};
        Written object{"{", Json::object()};
        // With at most three members drawn from five names, repeats do occur. Assigning by name
        // overwrites the earlier value, while the text keeps both members.
        for (std::size_t n = below(4), i = 0; i < n; ++i) {
            const std::string name = names[below(std::size(names))];
            auto member = any(depth + 1);
            object.text += (i ? "," : "") + blank() + quote(name) + blank() + ":" + member.text;
            object.value[name] = member.value;
        }
        object.text += "}";
        return object;
    }

    Written any(int depth = 0)
    {
        // Cases 6 and 7 are the containers. Leaving them out once depth exceeds 2 ends the
        // recursion, which each container continues with depth + 1.
        switch (depth > 2 ? below(6) : below(8)) {
        case 0: return {"null", nullptr};
        case 1: return flag();
        case 2: return text();
        case 3: return integer_text(static_cast<std::int64_t>(m_random()));
        case 4: return count(std::numeric_limits<std::uint64_t>::max());
        case 5: {
            // A number from the integer cases, such as `12`, becomes `12.0`, since a value of any
            // kind must come back in the form it was written.
            auto x = number();
            // An integral float keeps its float form.
            if (x.text.find_first_of(".eE") == std::string::npos) x.text += ".0";
            return {x.text, x.value.get<double>()};
        }
        case 6: {
            Written list{"[", Json::array()};
            for (std::size_t n = below(3), i = 0; i < n; ++i) {
                auto element = any(depth + 1);
                list.text += (i ? "," : "") + element.text;
                list.value.push_back(element.value);
            }
            list.text += blank() + "]";
            return list;
        }
        default: return object(depth);
        }
    }

    Written value_of(Type type)
    {
        switch (type) {
        case Type::Text: return text();
        case Type::Number: return number();
        case Type::Count: return count(std::numeric_limits<std::uint64_t>::max());
        case Type::SmallCount: {
            // Stops at 4294967295, the largest 32-bit count, so that both this edge and the value
            // just below it must be accepted.
            auto n = count(std::numeric_limits<std::uint32_t>::max());
            return n;
        }
        case Type::Signed: return signed_index();
        case Type::Flag: return flag();
        case Type::Point: return point();
        case Type::TextList: return text_list();
        // Starting at depth 1 lets the arguments hold one further level of containers, whose own
        // members are then plain values.
        case Type::Arguments: return object(1);
        case Type::Any: return any();
        }
        return {};
    }

    // A JSON string literal for `value`, escaping some characters that need no escape.
    std::string quote(const std::string& value)
    {
        std::string out = "\"";
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            // These two are escaped without a draw because JSON does not allow them bare inside a
            // string. The other branches choose between spellings that decode to the same
            // character.
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n' && chance(0.5)) {
                out += "\\n";
            } else if (c < 0x20 || (c == 'a' && chance(0.3))) {
                out += fmt_u(c);
            } else if (c == '/' && chance(0.5)) {
                out += "\\/";
            } else if (c == 0xF0 && chance(0.5)) {
                // U+1F600 as a surrogate pair.
                out += "\\ud83d\\uDE00";
                // Skips the three remaining bytes of the character; the loop's own step passes the
                // first. Testing for 0xF0 alone is enough only because U+1F600 is the one
                // four-byte character in text(); another one added there would be written as the
                // wrong pair.
                i += 3;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

private:
    static std::string fmt_u(unsigned c)
    {
        static const char hex[] = "0123456789abcdef";
        return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
    }

    static std::string shortest(double x)
    {
        char buffer[64];
        // Without a format argument to_chars writes the fewest digits that read back as the same
        // double, so the text and the expected value cannot differ.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
        std::string text(buffer, end);
        // A whole number comes out bare, such as `5`, and gets `.0` to stay a float; a text with
        // an exponent already is one.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        return text;
    }

    static Written integer_text(std::int64_t n)
    {
        // Zero and above are held as unsigned and the rest as signed, the same split that the
        // JsonReader tests expect for `5` and `-5`.
        return {std::to_string(n), n < 0 ? Json(n) : Json(static_cast<std::uint64_t>(n))};
    }

    std::mt19937_64 m_random;
};

struct Case {
    std::string text;
    Json expected;  // the object the step must encode to
};

// The encoded form of a field's value: numbers of a number field are floats.
Json encoded_form(Type type, const Json& value)
{
    // Null must pass first: an optional number or point may be null, and then there is no double
    // to take from it.
    if (value.is_null()) return value;
    if (type == Type::Number) return value.get<double>();
    if (type == Type::Point) return Json::array({value[0].get<double>(), value[1].get<double>()});
    return value;
}

// Builds the step text and the expected object side by side. Fields are drawn in table order, and
// both the array elements and the object members are collected, though only the chosen form is
// written. In the object form the fields keep table order with the unknown members after them; the
// tag alone is placed at random.
Case generate(Generator& g, const OpSpec& op)
{
    Json expected = Json::object();
    expected["op"] = op.name;
    const bool array_form = g.chance(0.3);
    std::size_t required = 0;
    // Ends as the position just after the last required field, the shortest array that can decode.
    for (std::size_t i = 0; i < op.fields.size(); ++i)
        if (op.fields[i].absent == Absent::Required) required = i + 1;
    // For `drag`, with three required fields of five, this is 3 + below(3), so 3 to 5 elements.
    // The final + 1 allows the full length and keeps the argument of below() above zero when every
    // field is required.
    const std::size_t array_length = required + g.below(op.fields.size() - required + 1);

    std::vector<std::string> members;  // object form: "name":value texts
    std::vector<std::string> elements;  // array form
    for (std::size_t i = 0; i < op.fields.size(); ++i) {
        const auto& field = op.fields[i];
        // An array can only leave out fields at its end, as an element's place is what names it.
        // In an object each field that is not required is present on its own draw, six times in
        // ten.
        const bool present = array_form ? i < array_length
                                        : field.absent == Absent::Required || g.chance(0.6);
        Written value{"null", nullptr};
        if (!present) {
            // A missing field still appears in the expected object, as its default or as null.
            value.value = field.absent == Absent::Default ? field.default_value : Json(nullptr);
        } else if (field.absent != Absent::NotGiven || !g.chance(0.25)) {
            // A present optional field keeps the written null one time in four. Required and
            // defaulted fields skip that draw because decoding refuses null for them.
            value = g.value_of(field.type);
        }
        expected[field.name] = encoded_form(field.type, value.value);
        if (!present) continue;
        elements.push_back(g.blank() + value.text + g.blank());
        members.push_back(g.quote(field.name) + g.blank() + ":" + g.blank() + value.text);
    }
    // The one default that the encoder is expected to leave out; other defaulted fields are
    // encoded even when they hold their default.
    if (op.name == "nav_back" && expected["native"] == false) expected.erase("native");

    std::string text;
    if (array_form) {
        text = "[" + g.blank() + g.quote(op.name);
        for (const auto& element : elements) text += "," + element;
        text += "]";
    } else {
        // Near misses of real names, differing in case, a trailing space or the ending, to show
        // that names are matched exactly. None may equal a field name in the table, or the extra
        // member would change the decoded step.
        static const char* const unknown[] = {"ID", "extra", "Op", "op ", "timeout", "values"};
        for (std::size_t n = g.below(3); n > 0; --n)
            members.push_back(g.quote(unknown[g.below(std::size(unknown))]) + ":" + g.any().text);
        std::string tag = g.quote("op") + ":" + g.blank() + g.quote(op.name);
        // The tag can land anywhere, even last, so the decoder must cope with fields that come
        // before it knows the operation.
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(g.below(members.size() + 1)), tag);
        text = "{";
        for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + g.blank() + members[i] + g.blank();
        text += "}";
    }
    return {g.blank() + text + g.blank(), expected};
}

TEST(StepCorpus, TheTableAboveListsEveryOperationInItsPlace)
{
    // Checked with ASSERT because the positions below mean nothing if the table and the variant
    // differ in length.
    ASSERT_EQ(protocol().size(), std::variant_size_v<Step>);
    for (std::size_t i = 0; i < protocol().size(); ++i) {
        SCOPED_TRACE(protocol()[i].name);
        // The bare array form decodes only for operations with no required field, and then its
        // index can be compared. For the others the failure text must name the variant, and "
        // with" after the name keeps a longer variant name from matching.
        const auto step = decode("[\"" + protocol()[i].name + "\"]");
        if (step) {
            EXPECT_EQ(step->index(), i);
        } else {
            EXPECT_NE(step.error().description.find("Step::" + protocol()[i].variant + " with"), std::string::npos);
        }
    }
}

TEST(StepCorpus, DecodeEncodeDecodeAgreesOverAGeneratedCorpus)
{
    Generator g(20261216);
    int decoded_cases = 0;
    for (int n = 0; n < 5000; ++n) {
        // Walks through the table in turn instead of drawing, so that no operation is left to
        // luck: 5000 cases over 42 operations give each at least 119.
        const auto& op = protocol()[static_cast<std::size_t>(n) % protocol().size()];
        const auto c = generate(g, op);
        SCOPED_TRACE(c.text);
        const auto first = decode(c.text);
        ASSERT_TRUE(first) << first.error().description;
        const auto encoded = encode_step(*first);
        // Comparing dumps also tells `5` from `5.0`, which comparing values might not. Members are
        // dumped sorted by name, so the order in which generate() filled the object has no effect.
        ASSERT_EQ(encoded.dump(), c.expected.dump());
        const auto second = decode(encoded.dump());
        ASSERT_TRUE(second) << second.error().description;
        // The first decode sees odd spacing, escapes and unknown members, the second only the
        // encoder's plain output. Equal steps show that encoding lost nothing and that the extras
        // left no trace.
        ASSERT_EQ(*second, *first);
        ASSERT_EQ(encode_step(*second).dump(), encoded.dump());
        ++decoded_cases;
    }
    EXPECT_EQ(decoded_cases, 5000);
}

// For each operation and field: a value of a wrong kind names the field's type.
TEST(StepCorpus, EveryFieldRefusesAValueOfTheWrongKind)
{
    // Gives the words that follow "expected" in the failure text. The case for Any is there only
    // to complete the switch, as the loop skips such fields.
    const auto expected_word = [](Type type) -> std::string {
        switch (type) {
        case Type::Text: return "a string";
        case Type::Number: return "f64";
        case Type::Count: return "u64";
        case Type::SmallCount: return "u32";
        case Type::Signed: return "i64";
        case Type::Flag: return "a boolean";
        case Type::Point: return "an array of length 2";
        case Type::TextList: return "a sequence";
        case Type::Arguments: return "a map";
        case Type::Any: return "";
        }
        return "";
    };
    // Fills the other required fields so that only the field under test can fail. A required flag,
    // list or map added to the table would need its own case here, or the `1` would be what gets
    // refused.
    const auto suitable = [](Type type) -> std::string {
        switch (type) {
        case Type::Text: return "\"t\"";
        case Type::Point: return "[1,2]";
        default: return "1";  // every other required field is a number of some kind or any value
        }
    };
    int checked = 0;
    for (const auto& op : protocol()) {
        for (const auto& field : op.fields) {
            if (field.type == Type::Any) continue;
            // A value no field type takes but text, and one only text takes.
            const bool text_field = field.type == Type::Text;
            // The string `"7"` looks like a number on purpose: number and count fields must refuse
            // it, not convert it.
            const std::string wrong = text_field ? "{\"x\":1}" : "\"7\"";
            const std::string found = text_field ? "map" : "string \"7\"";
            std::string text = "{\"op\":\"" + op.name + "\"";
            for (const auto& other : op.fields)
                if (other.absent == Absent::Required && other.name != field.name)
                    text += ",\"" + other.name + "\":" + suitable(other.type);
            text += ",\"" + field.name + "\":" + wrong + "}";
            SCOPED_TRACE(text);
            const auto step = decode(text);
            ASSERT_FALSE(step);
            EXPECT_EQ(step.error().description, "invalid type: " + found + ", expected " + expected_word(field.type) +
                                                    " at line 1 column " + std::to_string(text.size()));
            ++checked;
        }
    }
    // The table holds 99 fields, less the `value` of assert_value. A fixed number shows when a
    // field is added or lost, which a count taken from the table would hide.
    EXPECT_EQ(checked, 98);  // every field of every operation but the one of any value
}

TEST(StepCorpus, EachOperationNamesItsFirstMissingFieldAndItsLengths)
{
    for (const auto& op : protocol()) {
        SCOPED_TRACE(op.name);
        const auto count = op.fields.size();
        const auto first_required =
            std::find_if(op.fields.begin(), op.fields.end(), [](const auto& f) { return f.absent == Absent::Required; });
        const std::string object = "{\"op\":\"" + op.name + "\"}";
        const std::string empty_array = "[\"" + op.name + "\"]";
        if (first_required == op.fields.end()) {
            EXPECT_TRUE(decode(object));
            EXPECT_TRUE(decode(empty_array));
        } else {
            // The object form names the first required field in table order: `{"op":"tap"}` gives
            // "missing field `id`" at column 12, its last byte.
            EXPECT_EQ(decode(object).error().description,
                      "missing field `" + first_required->name + "` at line 1 column " + std::to_string(object.size()));
            // The array form reports a length instead, not counting the tag. `["tap"]` has length
            // 0 and expects "Step::Tap with 4 elements", optional ones included.
            EXPECT_EQ(decode(empty_array).error().description,
                      "invalid length 0, expected struct variant Step::" + op.variant + " with " +
                          std::to_string(count) + (count == 1 ? " element" : " elements") + " at line 1 column " +
                          std::to_string(empty_array.size()));
        }
        std::string too_long = "[\"" + op.name + "\"";
        // The `<=` writes one null more than there are fields, so even an operation without fields
        // gets one element too many.
        for (std::size_t i = 0; i <= count; ++i) too_long += ",null";
        too_long += "]";
        const auto refused = decode(too_long);
        ASSERT_FALSE(refused);
        // A null in a required or defaulted field fails first; otherwise the length.
        const bool nullable = std::all_of(op.fields.begin(), op.fields.end(),
                                          [](const auto& f) { return f.absent == Absent::NotGiven; });
        // An operation without fields also lands here, since all_of is true for an empty list:
        // `["undo",null]` must give "invalid length 1, expected 0 elements in sequence".
        if (nullable)
            EXPECT_EQ(refused.error().description,
                      "invalid length " + std::to_string(count + 1) + ", expected " + std::to_string(count) +
                          (count == 1 ? " element" : " elements") + " in sequence at line 1 column " +
                          std::to_string(too_long.size()));
        else
            EXPECT_TRUE(refused.error().description.starts_with("invalid type: null, expected "));
    }
}

}  // namespace
}  // namespace dodi_vedavi
