// Encoding steps back into the object form: every field, sorted members, null for
// fields not given and for floats JSON cannot hold.

#include <gtest/gtest.h>

#include <limits>

#include "dodi_vedavi/step.hpp"
#include "step_text.hpp"

namespace dodi_vedavi {
namespace {

// Pins the JSON that `encode_step` produces: the exact compact text, the number types behind that
// text, and what becomes of floats that are not finite. The last test sends encoded steps back
// through `decode`, tying the encoder's nulls to the decoder's rules for required and optional
// fields. Infinity and NaN are defined here because JSON has no way to write either.
constexpr double inf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so the tests never compare a step that holds it; they look at the
// encoded text or at the step decoded from it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(StepEncode, WritesEveryFieldAsItsJsonForm)
{
    // Fields not named in an initialiser keep their defaults, so the rows show how defaults are
    // written: an absent option as null, `in_process` and `expanded` as true. `native` of
    // `nav_back` is the exception and appears only when it is true. In a point just the coordinate
    // that isn't finite turns into null, so `{1, inf}` gives `[1.0,null]`.
    const struct {
        Step step;
        // The tag is sorted in among the fields, so `op` stands after `modifiers` and before
        // `repeat`. A new field has to be placed by its name, not by its declaration.
        std::string_view json;
    } cases[] = {
        {Tap{.id = "ok"}, R"({"at":null,"id":"ok","modifiers":[],"op":"tap","repeat":null})"},
        {WaitIdle{}, R"({"op":"wait_idle"})"},
        {Undo{}, R"({"op":"undo"})"},
        {Redo{}, R"({"op":"redo"})"},
        {NavBack{}, R"({"op":"nav_back"})"},
        {NavBack{.native = true}, R"({"native":true,"op":"nav_back"})"},
        {SetValue{.id = "s", .value = 3}, R"({"id":"s","op":"set_value","value":3.0})"},
        {SetValue{.id = "s", .value = nan}, R"({"id":"s","op":"set_value","value":null})"},
        {Drag{.id = "h", .from = {1, inf}, .to = {0.25, -inf}},
         R"({"from":[1.0,null],"id":"h","modifiers":[],"op":"drag","steps":null,"to":[0.25,null]})"},
        {Input{.id = "f", .args = ArgumentMap{{"b", 1}, {"a", "x"}}},
         R"({"args":{"a":"x","b":1},"id":"f","key":null,"op":"input","text":null})"},
        {Input{.id = "f", .text = "hi"}, R"({"args":null,"id":"f","key":null,"op":"input","text":"hi"})"},
        {Select{.id = "l", .index = -1}, R"({"id":"l","index":-1,"op":"select"})"},
        {Activate{.id = "l", .index = 0}, R"({"id":"l","index":0,"op":"activate"})"},
        {Activate{.id = "l", .index = std::numeric_limits<std::uint64_t>::max()},
         R"({"id":"l","index":18446744073709551615,"op":"activate"})"},
        {Menu{}, R"({"id":null,"item":null,"key":null,"op":"menu","path":null})"},
        {Menu{.path = std::vector<std::string>{}}, R"({"id":null,"item":null,"key":null,"op":"menu","path":[]})"},
        {AssertValue{.id = "n", .value = 3}, R"({"id":"n","op":"assert_value","value":3})"},
        {AssertValue{.id = "n", .value = nullptr}, R"({"id":"n","op":"assert_value","value":null})"},
        {AssertValue{.id = "n", .value = Json::parse(R"([1.5,"s",{"a":false}])")},
         R"({"id":"n","op":"assert_value","value":[1.5,"s",{"a":false}]})"},
        {Navigate{.route = "settings"}, R"({"op":"navigate","route":"settings"})"},
        {Screenshot{.name = "home"}, R"({"in_process":true,"name":"home","op":"screenshot","window":null})"},
        {Expand{.id = "o", .row = "r"}, R"({"expanded":true,"id":"o","op":"expand","row":"r"})"},
        {Resize{.width = 1024.5}, R"({"height":null,"op":"resize","restore":false,"width":1024.5})"},
        {Respond{.button = -2, .dismiss = true},
         R"({"button":-2,"dismiss":true,"op":"respond","path":null,"text":null})"},
        {ExpectExit{.within = -inf}, R"({"op":"expect_exit","within":null})"},
        {Tap{.id = "x", .repeat = 4294967295u, .at = Point{5, 7.5}, .modifiers = {"shift", "ctrl"}},
         R"({"at":[5.0,7.5],"id":"x","modifiers":["shift","ctrl"],"op":"tap","repeat":4294967295})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto encoded = encode_step(c.step);
        EXPECT_TRUE(encoded.is_object());
        // Comparing the text also separates floats from integers: 3 in `set_value` prints as
        // `3.0`, 3 in `assert_value` as `3`.
        EXPECT_EQ(encoded.dump(), c.json);
    }
}

// Signed and unsigned integers print alike, so the dumps above can't tell them apart and the
// stored type is checked directly. A positive button of 4 must still be signed, following the
// field and not the value.
TEST(StepEncode, IntegersStayIntegersAndNumbersStayFloats)
{
    const auto encoded = encode_step(Toolbar{.item = "seg", .index = 3});
    EXPECT_EQ(encoded["index"].type(), Json::value_t::number_unsigned);
    EXPECT_EQ(encode_step(Pause{.secs = 3})["secs"].type(), Json::value_t::number_float);
    EXPECT_EQ(encode_step(Respond{.button = 4})["button"].type(), Json::value_t::number_integer);
}

TEST(StepEncode, FloatsJsonCannotHoldComeBackAsNull)
{
    // Required: null is refused. Optional: null reads as not given.
    const auto required = decode(encode_step(SetValue{.id = "s", .value = inf}).dump());
    ASSERT_FALSE(required);
    // Column 40 is the closing brace of `{"id":"s","op":"set_value","value":null}`: the null
    // itself ends at 39, but field failures are placed at the end of the step.
    EXPECT_EQ(required.error().description, "invalid type: null, expected f64 at line 1 column 40");
    const auto point = decode(encode_step(Drag{.id = "h", .from = {nan, 0}}).dump());
    ASSERT_FALSE(point);
    // One NaN coordinate is enough to make the whole point unreadable. Only the start of the
    // message is compared, which leaves the column open.
    EXPECT_TRUE(point.error().description.starts_with("invalid type: null, expected f64 at line 1 "));
    const auto optional = decode(encode_step(WaitFor{.id = "w", .timeout_secs = nan}).dump());
    ASSERT_TRUE(optional) << optional.error().description;
    // The round trip succeeds but loses the difference between a NaN timeout and none: both come
    // back as not given.
    EXPECT_EQ(std::get<WaitFor>(*optional), (WaitFor{"w", std::nullopt}));
}

}  // namespace
}  // namespace dodi_vedavi
