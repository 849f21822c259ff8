// Decoding of single steps: the shapes of the two forms and the failure texts.

#include <gtest/gtest.h>

#include <string>

#include "dodi_vedavi/step.hpp"
#include "step_text.hpp"

namespace dodi_vedavi {
namespace {

// Checks which JSON texts decode into a step, in the object form tagged by `op` and the array form
// led by the operation's name, and the exact wording and column of refusals. The tests go through
// `decode`, which also demands that nothing follows the step, except two that drive a `JsonReader`
// themselves to place a step inside a larger value. `decode_as` serves the tests of accepted
// texts: when decoding fails or gives another operation it records a non-fatal failure and returns
// a default `Op`, so the caller's comparisons still run. The tests share no state but the constant
// `all_operations`.
template <class Op>
Op decode_as(std::string_view text)
{
    const auto step = decode(text);
    if (!step) {
        ADD_FAILURE() << text << ": " << step.error().description;
        return {};
    }
    // The alternative is tested before `std::get`, which would throw on a mismatch and end the
    // test without naming the text that caused it.
    if (!std::holds_alternative<Op>(*step)) {
        ADD_FAILURE() << text << ": decoded as operation " << step->index();
        return {};
    }
    return std::get<Op>(*step);
}

// The list is compared as part of a whole message, so its order, backticks and commas all count:
// an operation added, renamed or moved in the decoder has to change here too. It is a
// `std::string` so that a literal can be joined to it with `+` in the table below.
const std::string all_operations =
    "`wait_for`, `wait_idle`, `scroll_to`, `tap`, `key`, `drag`, `submit`, `input`, `set_value`, `toggle`, "
    "`activate`, `select`, `reorder`, `undo`, `redo`, `expand`, `tree_move`, `delete_row`, `swipe_row`, "
    "`web_eval`, `menu`, `toolbar`, `assert_visible`, `assert_missing`, `assert_text`, `assert_value`, "
    "`assert_no_placeholders`, `close_window`, `screenshot`, `pause`, `deep_link`, `navigate`, `nav_back`, "
    "`assert_route`, `assert_presented`, `respond`, `a11y_audit`, `focus`, `assert_focused`, `expect_exit`, "
    "`size_class`, `resize`";

// Field failures are reported at the end of the step (column -1 below); failures of
// the tag or of the JSON text where the reader meets them.
TEST(StepDecode, FailuresNameTheProblemAndWhereReadingStopped)
{
    // The order of checks shows in the pairs of similar rows. With `"id":5,"id":"b"` the wrong
    // type is met first, but with `"id":"a","id":5` the repeated name is refused before its value
    // is judged. Array lengths leave out the tag, so `["tap"]` has length 0. Too few elements name
    // the struct variant and its size, while too many give only the number of elements expected.
    const struct {
        std::string_view text;
        std::string message;
        // An explicit column counts the characters consumed. In `{"op":3}` the 3 is character 7,
        // so the failure is at 7; in `{"op":["tap"]}` the bracket is character 7 but the failure
        // is at 6, because a sequence is refused before its bracket is consumed. A second `op` is
        // refused as soon as its name has been read, at 16, without looking at its value.
        int column;
    } cases[] = {
        // Envelope and tag.
        {"{}", "missing field `op`", -1},
        {"[]", "missing field `op`", -1},
        {R"({"id":"x"})", "missing field `op`", -1},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Step", -1},
        {"\"tap\"", "invalid type: string \"tap\", expected internally tagged enum Step", -1},
        {"null", "invalid type: null, expected internally tagged enum Step", -1},
        {"", "EOF while parsing a value", 0},
        {R"({"op":3})", "invalid type: integer `3`, expected variant identifier", 7},
        {R"({"op":null,"id":"x"})", "invalid type: null, expected variant identifier", 10},
        {R"({"op":["tap"]})", "invalid type: sequence, expected variant identifier", 6},
        {R"([{"op":"tap"}])", "invalid type: map, expected variant identifier", 1},
        {R"({"op":"Tap","id":"a"})", "unknown variant `Tap`, expected one of " + all_operations, 11},
        {R"(["nope"])", "unknown variant `nope`, expected one of " + all_operations, 7},
        {R"({"op":"tap","op":"tap","id":"a"})", "duplicate field `op`", 16},
        {R"({"op":"tap","id":"a","id":"b"})", "duplicate field `id`", -1},
        {R"({"op":"tap","id":5,"id":"b"})", "invalid type: integer `5`, expected a string", -1},
        {R"({"op":"tap","id":"a","id":5})", "duplicate field `id`", -1},
        // A broken value after the tag fails where it stands, before any field.
        {R"({"op":"tap","id":5,"at":[1,]})", "trailing comma", 28},
        {R"({"op":"tap","id":5,"at":[1,})", "expected value", 28},
        // Unit operations.
        {R"(["undo","x"])", "invalid length 1, expected 0 elements in sequence", -1},
        {R"(["wait_idle",1,2])", "invalid length 2, expected 0 elements in sequence", -1},
        // Array forms.
        {R"(["tap"])", "invalid length 0, expected struct variant Step::Tap with 4 elements", -1},
        {R"(["tap","ok",null,null,[],1])", "invalid length 5, expected 4 elements in sequence", -1},
        {R"(["drag","h",[0,0]])", "invalid length 2, expected struct variant Step::Drag with 5 elements", -1},
        {R"(["submit","f","extra"])", "invalid length 2, expected 1 element in sequence", -1},
        {R"(["expand","list"])", "invalid length 1, expected struct variant Step::Expand with 3 elements", -1},
        {R"(["assert_missing","a","b"])", "invalid length 2, expected 1 element in sequence", -1},
        {R"(["assert_value","refresh"])",
         "invalid length 1, expected struct variant Step::AssertValue with 2 elements", -1},
        {R"(["assert_no_placeholders",[],[]])", "invalid length 2, expected 1 element in sequence", -1},
        {R"(["screenshot"])", "invalid length 0, expected struct variant Step::Screenshot with 3 elements", -1},
        {R"(["close_window"])", "invalid length 0, expected struct variant Step::CloseWindow with 1 element", -1},
        {R"(["resize",1024,768,false,0])", "invalid length 4, expected 3 elements in sequence", -1},
        {R"(["tap",5])", "invalid type: integer `5`, expected a string", -1},
        // Missing fields, the first in declaration order.
        {R"({"op":"key","id":"list"})", "missing field `key`", -1},
        {R"({"op":"drag","id":"h","to":[0,0]})", "missing field `from`", -1},
        {R"({"op":"set_value","id":"s"})", "missing field `value`", -1},
        {R"({"op":"reorder","id":"l","from":0})", "missing field `to`", -1},
        {R"({"op":"web_eval","id":"w"})", "missing field `script`", -1},
        {R"({"op":"web_eval","script":"1"})", "missing field `id`", -1},
        {R"({"op":"toolbar","text":"x"})", "missing field `item`", -1},
        {R"({"op":"assert_value","refresh":1})", "missing field `id`", -1},
        {R"({"op":"assert_value","id":"refresh"})", "missing field `value`", -1},
        {R"({"op":"assert_value","value":3})", "missing field `id`", -1},
        {R"({"op":"pause"})", "missing field `secs`", -1},
        {R"({"op":"size_class","height":"compact"})", "missing field `width`", -1},
        // Duplicates, even of equal values.
        {R"({"op":"assert_text","id":"t","text":"a","text":"a"})", "duplicate field `text`", -1},
        {R"({"op":"navigate","route":"settings","route":"subscriptions"})", "duplicate field `route`", -1},
        {R"({"op":"toggle","id":"t","value":null,"value":true})", "duplicate field `value`", -1},
        // Value types.
        {R"({"op":"tap","id":"ok","modifiers":null})", "invalid type: null, expected a sequence", -1},
        {R"({"op":"tap","id":"ok","modifiers":["shift",1]})", "invalid type: integer `1`, expected a string", -1},
        {R"({"op":"tap","id":"ok","repeat":-1})", "invalid value: integer `-1`, expected u32", -1},
        {R"({"op":"tap","id":"ok","repeat":4294967296})", "invalid value: integer `4294967296`, expected u32", -1},
        {R"({"op":"tap","id":"ok","repeat":1.5})", "invalid type: floating point `1.5`, expected u32", -1},
        {R"({"op":"tap","id":"ok","at":[5]})", "invalid length 1, expected an array of length 2", -1},
        {R"({"op":"tap","id":"ok","at":[]})", "invalid length 0, expected an array of length 2", -1},
        {R"({"op":"tap","id":"ok","at":[1,2,3]})", "invalid length 3, expected 2 elements in sequence", -1},
        {R"({"op":"tap","id":"ok","at":{"x":1}})", "invalid type: map, expected an array of length 2", -1},
        {R"({"op":"tap","id":"ok","at":[1,"2"]})", "invalid type: string \"2\", expected f64", -1},
        {R"({"op":"activate","id":"l","index":2.0})", "invalid type: floating point `2.0`, expected u64", -1},
        {R"({"op":"activate","id":"l","index":1e2})", "invalid type: floating point `100.0`, expected u64", -1},
        {R"({"op":"activate","id":"l","index":-1})", "invalid value: integer `-1`, expected u64", -1},
        {R"({"op":"activate","id":"l","index":-0})", "invalid type: floating point `-0.0`, expected u64", -1},
        {R"({"op":"activate","id":"l","index":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64", -1},
        {R"({"op":"activate","id":"l","index":"1"})", "invalid type: string \"1\", expected u64", -1},
        {R"({"op":"swipe_row","id":"l","row":-1})", "invalid value: integer `-1`, expected u64", -1},
        {R"({"op":"swipe_row","id":"l","row":2.5})", "invalid type: floating point `2.5`, expected u64", -1},
        {R"({"op":"delete_row","id":"l","row":"12"})", "invalid type: string \"12\", expected u64", -1},
        {R"({"op":"set_value","id":"s","value":"3"})", "invalid type: string \"3\", expected f64", -1},
        {R"({"op":"pause","secs":true})", "invalid type: boolean `true`, expected f64", -1},
        {R"({"op":"respond","button":1.0})", "invalid type: floating point `1.0`, expected i64", -1},
        {R"({"op":"respond","button":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64", -1},
        {R"({"op":"expand","id":"o","row":"r","expanded":null})", "invalid type: null, expected a boolean", -1},
        {R"({"op":"screenshot","name":"home","in_process":null})", "invalid type: null, expected a boolean", -1},
        {R"({"op":"toggle","id":"t","value":"on"})", "invalid type: string \"on\", expected a boolean", -1},
        {R"({"op":"assert_no_placeholders","allow":null})", "invalid type: null, expected a sequence", -1},
        {R"({"op":"input","id":"f","args":[1]})", "invalid type: sequence, expected a map", -1},
        {R"({"op":"wait_for","id":null})", "invalid type: null, expected a string", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto step = decode(c.text);
        // Fatal on purpose: `error()` below may not be called on a result that holds a step. An
        // unexpected success therefore ends the whole table, and later rows don't run.
        ASSERT_FALSE(step) << "decoded as operation " << step->index();
        // For -1 the length of the text is the column of its last character, where the step
        // closes: `{}` gives 2 and `["tap"]` gives 7. The empty text states its 0 outright, as its
        // failure comes from the JSON reader.
        const int column = c.column < 0 ? static_cast<int>(c.text.size()) : c.column;
        EXPECT_EQ(step.error().description, c.message + " at line 1 column " + std::to_string(column));
    }
}

// Calls `decode_step` from inside an array callback, where a step that consumed too much or too
// little would upset the element after it. `decode` can't show this, since it expects the text to
// end with the step.
TEST(StepDecode, ReadsExactlyTheStepAndLeavesTheReaderAfterIt)
{
    JsonReader reader(R"([{"op":"undo"}, 7])");
    ASSERT_TRUE(reader.peek_value());
    std::optional<Step> step;
    // Tells the callback which element it is on, and afterwards proves that the callback ran once
    // for each of the two.
    int elements = 0;
    const auto read = reader.read_array([&]() -> Decoded<void> {
        // The post-increment makes the comparison see 0 for the first element and 1 for the
        // second, so the step is decoded once and the number goes to `read_value`.
        if (elements++ == 0) {
            auto decoded = decode_step(reader);
            if (!decoded) return std::unexpected(decoded.error());
            step = std::move(*decoded);
            return {};
        }
        // The callback has to consume its element itself. Getting 7 here shows that the reader
        // stood right behind the step's closing brace, with the comma still left for `read_array`.
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        EXPECT_EQ(*value, 7);
        return {};
    });
    // Has to be fatal, because `step` is filled only when the first callback succeeded and is
    // dereferenced on the next line.
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_TRUE(std::holds_alternative<Undo>(*step));
    EXPECT_EQ(elements, 2);
}

// Shows that the position counts from the start of the reader's text, not of the step, and that
// line breaks before the step are counted.
TEST(StepDecode, FieldFailuresArePlacedAfterTheStepInsideALongerLine)
{
    JsonReader reader("{\"token\":\"t\",\n\"step\":{\"op\":\"pause\"} }");
    ASSERT_TRUE(reader.peek_value());
    const auto read = reader.read_object([&](std::string name) -> Decoded<void> {
        if (name == "step") {
            const auto step = decode_step(reader);
            // The error is handed on as it is, and the comparison at the end relies on
            // `read_object` returning it without adding a prefix or a new position.
            if (!step) return std::unexpected(step.error());
            return {};
        }
        // The value of `token` is of no interest but must still be read, or the reader would not
        // reach the next member.
        const auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        return {};
    });
    ASSERT_FALSE(read);
    // On the second line `"step":` takes columns 1 to 7, the step opens at 8, `"op":` ends at 13,
    // `"pause"` at 20 and the closing brace is 21. The space and the outer brace after it are not
    // counted.
    EXPECT_EQ(read.error().description, "missing field `secs` at line 2 column 21");
}

// Operations without fields differ by form: in an object even a repeated `id` or a wrongly typed
// member passes, while in an array a single extra element is refused, as the table above shows.
TEST(StepDecode, UnitOperationsIgnoreEveryMember)
{
    EXPECT_TRUE(std::holds_alternative<Undo>(*decode(R"({"op":"undo","id":"x","id":[1,{}]})")));
    EXPECT_TRUE(std::holds_alternative<Redo>(*decode(R"(["redo"])")));
    // Here the member stands before the tag, so it is met while the operation is still unknown and
    // must not be judged before `op` has been read.
    EXPECT_TRUE(std::holds_alternative<WaitIdle>(*decode(R"({"timeout_secs":"x","op":"wait_idle"})")));
}

TEST(StepDecode, ObjectFormTakesFieldsInAnyOrderAndSkipsUnknownMembers)
{
    // Names are matched with their case, so `ID` is an unknown member: it neither replaces `id`
    // nor counts as its duplicate.
    const auto tap = decode_as<Tap>(R"({"id":"ok","op":"tap","ID":"b","extra":{"any":[1]}})");
    EXPECT_EQ(tap.id, "ok");
    EXPECT_EQ(tap.repeat, std::nullopt);
    EXPECT_EQ(tap.at, std::nullopt);
    EXPECT_TRUE(tap.modifiers.empty());

    // The integer 5 is accepted as a coordinate and becomes 5.0. A `repeat` of 0 stays a given
    // value, distinct from an absent one, and `Shift` keeps its capital because decoding doesn't
    // normalise modifier names.
    const auto at = decode_as<Tap>(R"({"op":"tap","id":"ok","at":[5,7.5],"repeat":0,"modifiers":["Shift"]})");
    EXPECT_EQ(at.at, (Point{5.0, 7.5}));
    EXPECT_EQ(at.repeat, 0u);
    EXPECT_EQ(at.modifiers, std::vector<std::string>{"Shift"});

    EXPECT_EQ(decode_as<AssertRoute>(R"({"op":"assert_route","route":"settings","extra":{"any":[1]}})").route,
              "settings");
    // Only members of the step itself are fields: the `text` nested inside the unknown `other`
    // must not end up in the step.
    EXPECT_EQ(decode_as<AssertText>(R"({"op":"assert_text","id":"t","other":{"text":1}})").text, std::nullopt);
}

// The position of an element decides its field, so reordering the members of an operation's struct
// changes what the array form means, although the object form would still read the same.
TEST(StepDecode, ArrayFormTakesFieldsInDeclarationOrder)
{
    const auto tap = decode_as<Tap>(R"(["tap","reader-web",2,[10,10],["shift"]])");
    EXPECT_EQ(tap.id, "reader-web");
    EXPECT_EQ(tap.repeat, 2u);
    EXPECT_EQ(tap.at, (Point{10, 10}));
    EXPECT_EQ(tap.modifiers, std::vector<std::string>{"shift"});

    // Elements may be left out from the end as long as the missing fields have defaults. `drag`
    // has five, and the three given here reach `to`, the last required one; stopping after `from`
    // is refused in the table above.
    const auto drag = decode_as<Drag>(R"(["drag","list",[0,0],[0,120]])");
    EXPECT_EQ(drag.to, (Point{0, 120}));
    EXPECT_EQ(drag.steps, std::nullopt);

    EXPECT_EQ(decode_as<Tap>(R"(["tap","ok"])").id, "ok");
    EXPECT_TRUE(decode_as<Expand>(R"(["expand","list","row"])").expanded);
    EXPECT_EQ(decode_as<Menu>(R"(["menu"])"), Menu{});
    EXPECT_TRUE(decode_as<NavBack>(R"(["nav_back",true])").native);
    EXPECT_EQ(decode_as<Screenshot>(R"(["screenshot","home"])"), (Screenshot{"home", std::nullopt, true}));
    // An optional field in the middle can't be left out of an array, so null holds its place: the
    // button stays not given and `yes` lands in the second field.
    EXPECT_EQ(decode_as<Respond>(R"(["respond",null,"yes"])"), (Respond{std::nullopt, "yes", std::nullopt, false}));
}

// Null and absence agree for optional fields such as `value` of `toggle`. A field that has a plain
// default, such as `expanded`, may be absent but refuses null, as the failure table shows.
TEST(StepDecode, AbsentFieldsTakeTheirDefaultsAndNullMeansNotGivenOnlyForOptionalOnes)
{
    EXPECT_EQ(decode_as<Key>(R"({"op":"key","key":"ArrowDown"})"), (Key{"ArrowDown", std::nullopt, {}}));
    EXPECT_EQ(decode_as<Toggle>(R"({"op":"toggle","id":"t","value":null})").value, std::nullopt);
    EXPECT_TRUE(decode_as<Expand>(R"({"op":"expand","id":"o","row":"r"})").expanded);
    EXPECT_EQ(decode_as<SwipeRow>(R"({"op":"swipe_row","id":"l","row":3})"),
              (SwipeRow{"l", 3, std::nullopt, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(decode_as<TreeMove>(R"({"op":"tree_move","id":"o","row":"r","parent":null,"index":null})"),
              (TreeMove{"o", "r", std::nullopt, std::nullopt}));
    EXPECT_EQ(decode_as<Menu>(R"({"op":"menu"})"), Menu{});
    // An empty list counts as given: `path` then holds an empty vector, which doesn't compare
    // equal to the absent path of the line before.
    EXPECT_EQ(decode_as<Menu>(R"({"op":"menu","path":[]})").path, std::vector<std::string>{});
    EXPECT_TRUE(decode_as<AssertNoPlaceholders>(R"({"op":"assert_no_placeholders"})").allow.empty());
    EXPECT_EQ(decode_as<Screenshot>(R"({"op":"screenshot","name":"home"})"),
              (Screenshot{"home", std::nullopt, true}));
    EXPECT_FALSE(decode_as<NavBack>(R"({"op":"nav_back"})").native);
    EXPECT_FALSE(decode_as<NavBack>(R"(["nav_back"])").native);
    EXPECT_FALSE(decode_as<NavBack>(R"({"op":"nav_back","native":false})").native);
    EXPECT_EQ(decode_as<Respond>(R"({"op":"respond"})"), Respond{});
    EXPECT_EQ(decode_as<Focus>(R"({"op":"focus","id":"subscribe-url","focused":null})").focused, std::nullopt);
    EXPECT_EQ(decode_as<Resize>(R"({"op":"resize"})"), Resize{});
    // Like the empty path, an empty string is a value and must not collapse into a text that was
    // not given.
    EXPECT_EQ(decode_as<Input>(R"({"op":"input","id":"f","text":""})").text, "");
}

TEST(StepDecode, NumbersIntegersAndValuesKeepWhatWasSent)
{
    EXPECT_EQ(decode_as<SetValue>(R"({"op":"set_value","id":"s","value":3})").value, 3.0);
    EXPECT_EQ(decode_as<Pause>(R"({"op":"pause","secs":2})").secs, 2.0);
    // The index of `select` is signed, so -1 passes here, while `activate` has an unsigned index
    // and refuses the same number.
    EXPECT_EQ(decode_as<Select>(R"({"op":"select","id":"l","index":-1})").index, -1);
    EXPECT_EQ(decode_as<Respond>(R"({"op":"respond","button":-1})").button, -1);
    // The largest unsigned 64-bit value must arrive without rounding. One more no longer fits an
    // integer, is read as a floating point number and is refused for that type.
    EXPECT_EQ(decode_as<Activate>(R"({"op":"activate","id":"l","index":18446744073709551615})").index,
              18446744073709551615u);
    EXPECT_EQ(decode_as<Tap>(R"({"op":"tap","id":"ok","repeat":4294967295})").repeat, 4294967295u);
    // Decoding checks that `width`, and `edge` below, are strings but not which words they hold,
    // so unfamiliar ones reach the step unchanged.
    EXPECT_EQ(decode_as<SizeClass>(R"({"op":"size_class","width":"wide"})").width, "wide");
    EXPECT_EQ(decode_as<ScrollTo>(R"({"op":"scroll_to","id":"s","edge":"diagonal"})").edge, "diagonal");

    const auto input = decode_as<Input>(R"({"op":"input","id":"f","text":"a","key":"refresh_action"})");
    EXPECT_EQ(input.text, "a");
    EXPECT_EQ(input.key, "refresh_action");

    // Inside `args` a repeated name is no failure, unlike a repeated field of the step: the later
    // `n` wins, giving 2. The dump lists `a` first because members come out sorted, not in the
    // order sent.
    const auto args = decode_as<Toolbar>(R"({"op":"toolbar","item":"search","args":{"n":1,"a":"x","n":2}})").args;
    ASSERT_TRUE(args);
    EXPECT_EQ(Json(*args).dump(), R"({"a":"x","n":2})");

    // The value of `assert_value` may be any JSON, so null is a value here and satisfies the
    // required field; leaving it out is refused as missing.
    const auto null_value = decode_as<AssertValue>(R"({"op":"assert_value","id":"refresh","value":null})");
    EXPECT_TRUE(null_value.value.is_null());
    const auto integer = decode_as<AssertValue>(R"({"op":"assert_value","id":"n","value":3})");
    EXPECT_EQ(integer.value.type(), Json::value_t::number_unsigned);
    // The dump would show `1` instead of `1.0` if the float had been turned into an integer on the
    // way, which a plain numeric comparison would not notice.
    const auto nested = decode_as<AssertValue>(R"({"op":"assert_value","id":"n","value":[1.0,{"k":-2}]})");
    EXPECT_EQ(nested.value.dump(), R"([1.0,{"k":-2}])");
}

TEST(StepDecode, LargeStepsReadCompletely)
{
    // 4 << 20 is 4,194,304 characters in one string. Comparing the full text shows that nothing
    // was cut off or changed.
    const std::string long_text(4 << 20, 'x');
    const auto input = decode_as<Input>(R"({"op":"input","id":"f","text":")" + long_text + R"("})");
    EXPECT_EQ(input.text, long_text);

    std::string many = R"({"op":"assert_value","id":"v","value":[)";
    // The comma goes before each element but the first, which keeps the array free of a trailing
    // comma that the reader would refuse.
    for (int i = 0; i < 50000; ++i) many += i ? ",[1.5,{}]" : "[1.5,{}]";
    many += "]}";
    EXPECT_EQ(decode_as<AssertValue>(many).value.size(), 50000u);
}

}  // namespace
}  // namespace dodi_vedavi
