/*
 * Converts between JSON and Step, a variant with one alternative per operation. decode_step reads
 * the tag, turns it into the index of an alternative, and uses that index to pick the decoder for
 * the object or the array form. That decoder walks the operation's field table and lets the type
 * of each member choose a read_field overload. Those overloads know no positions: their messages
 * become failures with a position in at_end_of_step, once the step has been read to its end.
 * encode_step walks the same tables with field_json and writes the object form.
 */
#include "dodi_vedavi/step.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "step_fields.hpp"
#include "zezi_base/try.hpp"

namespace dodi_vedavi {

namespace {

using detail::Absent;

// A failure of a field's value, the message without its position: the position of
// every field failure is the end of the step, known only to the caller.
using Problem = std::expected<void, std::string>;
template <class T>
using Settled = std::expected<T, std::string>;

// Short type names of the numeric field types in failure texts.
constexpr std::string_view float_word = "f64";
constexpr std::string_view count_word = "u64";
constexpr std::string_view small_count_word = "u32";
constexpr std::string_view signed_word = "i64";

// For a value of the wrong JSON kind, such as a string where a number is due.
std::unexpected<std::string> wrong_type(const Json& value, std::string_view expected)
{
    return std::unexpected(invalid_type_text(value, expected));
}

// For a value of the right kind outside the range of the field, such as -1 for an unsigned count.
std::unexpected<std::string> wrong_value(const Json& value, std::string_view expected)
{
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_value(value), expected));
}

std::string elements_in_sequence(std::size_t n)
{
    return n == 1 ? "1 element in sequence" : fmt::format("{} elements in sequence", n);
}

// One reader per field type, chosen by the member's type.

Problem read_field(const Json& value, std::string& out)
{
    if (!value.is_string()) return wrong_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

// Integers are accepted as well, so 3 reads as 3.0.
Problem read_field(const Json& value, double& out)
{
    if (!value.is_number()) return wrong_type(value, float_word);
    out = value.get<double>();
    return {};
}

Problem read_field(const Json& value, std::uint64_t& out)
{
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return {};
    }
    // is_number_integer is true for unsigned numbers too, but those have returned above. A float
    // such as 5.0 is not an integer here and is a wrong type.
    if (value.is_number_integer()) return wrong_value(value, count_word);  // negative
    return wrong_type(value, count_word);
}

Problem read_field(const Json& value, std::uint32_t& out)
{
    // The comparison is made in 64 bits before narrowing: 4294967295 passes, 4294967296 is
    // reported as a wrong value and not wrapped to 0.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return {};
    }
    if (value.is_number_integer()) return wrong_value(value, small_count_word);  // negative or too large
    return wrong_type(value, small_count_word);
}

Problem read_field(const Json& value, std::int64_t& out)
{
    // Non-negative numbers are stored as unsigned, so those above 9223372036854775807 have to be
    // turned away before the cast.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrong_value(value, signed_word);
        out = static_cast<std::int64_t>(n);
        return {};
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return {};
    }
    return wrong_type(value, signed_word);
}

Problem read_field(const Json& value, bool& out)
{
    if (!value.is_boolean()) return wrong_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

// Reads the coordinates before looking for surplus elements, so a bad coordinate is reported
// first. [1] fails with invalid length 1, and [1,2,3] with invalid length 3.
Problem read_field(const Json& value, Point& out)
{
    constexpr std::string_view expected = "an array of length 2";
    if (!value.is_array()) return wrong_type(value, expected);
    double* const coordinates[] = {&out.x, &out.y};
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == value.size()) return std::unexpected(fmt::format("invalid length {}, expected {}", i, expected));
        TRY(read_field(value[i], *coordinates[i]));
    }
    if (value.size() > 2)
        return std::unexpected(fmt::format("invalid length {}, expected {}", value.size(), elements_in_sequence(2)));
    return {};
}

Problem read_field(const Json& value, std::vector<std::string>& out)
{
    if (!value.is_array()) return wrong_type(value, "a sequence");
    // The given list replaces a default instead of adding to it.
    out.clear();
    for (const auto& element : value) {
        if (!element.is_string()) return wrong_type(element, "a string");
        out.push_back(element.get<std::string>());
    }
    return {};
}

Problem read_field(const Json& value, ArgumentMap& out)
{
    if (!value.is_object()) return wrong_type(value, "a map");
    out = value.get_ref<const Json::object_t&>();
    return {};
}

// Takes a value of whatever kind, null included; the kind is not checked here.
Problem read_field(const Json& value, Json& out)
{
    out = value;
    return {};
}

// Null means not given; other values go to the reader for T. That overload has to be declared
// above this template, or the call below will not find it. The member is assigned only after the
// inner read has succeeded.
template <class T>
Problem read_field(const Json& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T given{};
    TRY(read_field(value, given));
    out = std::move(given);
    return {};
}

// Calls `f(field, index)` for the fields of a table in order until one fails.
template <class Table, class F>
Problem each_field(const Table& table, F&& f)
{
    // Starts out as success, which is also the result for an empty table. The fold stops at the
    // first failure, so that one is returned.
    Problem result;
    std::apply(
        [&](const auto&... field) {
            std::size_t index = 0;
            (void)((result = f(field, index++), result.has_value()) && ...);
        },
        table);
    return result;
}

// Kept in a list and not in a Json object, because an object would drop the earlier of two equal
// names and hide the duplicate.
struct Member {
    std::string name;
    Json value;
};

// Object form: the members other than "op", in order of appearance.
template <class Op>
Settled<Step> decode_members(std::span<const Member> members)
{
    constexpr auto table = detail::fields(std::type_identity<Op>{});
    // One flag per field, at its index in the table. It catches duplicates in the first pass and
    // missing fields in the second.
    std::array<bool, std::tuple_size_v<decltype(table)>> given{};
    Op op{};
    for (const auto& member : members) {
        TRY(each_field(table, [&](const auto& field, std::size_t i) -> Problem {
            // A name that matches no field passes through the whole table without a failure, so
            // unknown members are ignored.
            if (field.name != member.name) return {};
            if (given[i]) return std::unexpected(fmt::format("duplicate field `{}`", field.name));
            given[i] = true;
            return read_field(member.value, op.*field.member);
        }));
    }
    // Runs after all given members were read, so a bad value is reported before a missing field.
    // Absent fields that are not required keep the value they got from Op op{}.
    TRY(each_field(table, [&](const auto& field, std::size_t i) -> Problem {
        if (!given[i] && field.absent == Absent::Required)
            return std::unexpected(fmt::format("missing field `{}`", field.name));
        return {};
    }));
    return Step(std::in_place_type<Op>, std::move(op));
}

// Array form: the elements after the operation's name, field by field.
template <class Op>
Settled<Step> decode_elements(std::span<const Json> elements)
{
    constexpr auto table = detail::fields(std::type_identity<Op>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(table)>;
    Op op{};
    // An array may stop early if the fields left over are not required. The index leaves out the
    // operation's name: with two of three required elements given, the message says invalid length
    // 2.
    TRY(each_field(table, [&](const auto& field, std::size_t i) -> Problem {
        if (i < elements.size()) return read_field(elements[i], op.*field.member);
        if (field.absent != Absent::Required) return {};
        return std::unexpected(fmt::format("invalid length {}, expected struct variant Step::{} with {}", i,
                                           Op::variant_name,
                                           count == 1 ? "1 element" : fmt::format("{} elements", count)));
    }));
    // Checked last, so a bad value among the known fields takes precedence over surplus elements.
    if (elements.size() > count)
        return std::unexpected(
            fmt::format("invalid length {}, expected {}", elements.size(), elements_in_sequence(count)));
    return Step(std::in_place_type<Op>, std::move(op));
}

// Expands the alternatives of Step into three arrays in the same order, so one index selects the
// name and both decoders of an operation. Reordering or adding alternatives keeps the arrays
// aligned.
template <std::size_t... I>
constexpr auto operation_tables(std::index_sequence<I...>)
{
    struct Tables {
        std::array<std::string_view, sizeof...(I)> wire_names;
        std::array<Settled<Step> (*)(std::span<const Member>), sizeof...(I)> from_members;
        std::array<Settled<Step> (*)(std::span<const Json>), sizeof...(I)> from_elements;
    };
    return Tables{{std::variant_alternative_t<I, Step>::wire_name...},
                  {&decode_members<std::variant_alternative_t<I, Step>>...},
                  {&decode_elements<std::variant_alternative_t<I, Step>>...}};
}

// Indexed by the operation's number, the index of its `Step` alternative.
constexpr auto operations = operation_tables(std::make_index_sequence<std::variant_size_v<Step>>{});

// Builds the list for the failure text on first use and keeps it for the rest of the program, so
// the returned reference stays valid.
const std::string& every_wire_name()
{
    static const std::string text = [] {
        std::string names;
        for (const auto name : operations.wire_names) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", name);
        return names;
    }();
    return text;
}

// The tag: a string naming one of the operations.
Decoded<std::size_t> read_tag(JsonReader& reader)
{
    const auto next = TRY(reader.peek_value());
    // Tested here and not left to read_string, whose message would ask for a string. The end of
    // the text also lands here.
    if (next != '"') return std::unexpected(reader.invalid_type("variant identifier"));
    const auto name = TRY(reader.read_string());
    for (std::size_t i = 0; i < operations.wire_names.size(); ++i)
        if (operations.wire_names[i] == name) return i;
    return std::unexpected(
        reader.fail_here(fmt::format("unknown variant `{}`, expected one of {}", name, every_wire_name())));
}

// The reader must have consumed the step's closing bracket, since the position is taken from where
// it stands now.
Decoded<Step> at_end_of_step(const JsonReader& reader, Settled<Step> step)
{
    if (!step) return std::unexpected(reader.fail_here(step.error()));
    return std::move(*step);
}

Json field_json(const std::string& text) { return text; }
// JSON has no notation for NaN or the infinities, so these are written as null.
Json field_json(double number) { return std::isfinite(number) ? Json(number) : Json(nullptr); }
Json field_json(std::uint64_t count) { return count; }
Json field_json(std::uint32_t count) { return std::uint64_t{count}; }
Json field_json(std::int64_t index) { return index; }
Json field_json(bool flag) { return flag; }
Json field_json(const Point& point) { return Json::array({field_json(point.x), field_json(point.y)}); }
Json field_json(const std::vector<std::string>& texts) { return Json(texts); }
Json field_json(const ArgumentMap& arguments) { return Json(arguments); }
Json field_json(const Json& value) { return value; }

// An empty optional is written as null, which the optional read_field turns back into an empty
// one.
template <class T>
Json field_json(const std::optional<T>& value)
{
    return value ? field_json(*value) : Json(nullptr);
}

}  // namespace

// Accepts an object with the tag in an "op" member at any place, or an array with the tag as first
// element. Member types are unknown until the tag is found, so the values are first held as plain
// Json.
Decoded<Step> decode_step(JsonReader& reader)
{
    const auto next = TRY(reader.peek_value());
    if (next == '{') {
        // The tag is checked where it stands; the other members are held whole and
        // looked at once the object has been read.
        std::optional<std::size_t> op;
        std::vector<Member> members;
        TRY(reader.read_object([&](std::string name) -> Decoded<void> {
            if (name != "op") {
                auto value = TRY(reader.read_value());
                members.push_back({std::move(name), std::move(value)});
                return {};
            }
            // Checked before the second tag is read, so the position is right after its name.
            if (op) return std::unexpected(reader.fail_here("duplicate field `op`"));
            op = TRY(read_tag(reader));
            return {};
        }));
        // Known only once the object is closed, because the tag may come last.
        if (!op) return std::unexpected(reader.fail_here("missing field `op`"));
        return at_end_of_step(reader, operations.from_members[*op](members));
    }
    if (next == '[') {
        std::optional<std::size_t> op;
        std::vector<Json> elements;
        TRY(reader.read_array([&]() -> Decoded<void> {
            // The first element sets op, and later ones are collected. An empty array leaves op
            // unset and fails below.
            if (op) {
                auto value = TRY(reader.read_value());
                elements.push_back(std::move(value));
            } else {
                op = TRY(read_tag(reader));
            }
            return {};
        }));
        if (!op) return std::unexpected(reader.fail_here("missing field `op`"));
        return at_end_of_step(reader, operations.from_elements[*op](elements));
    }
    // Reached for scalars and at the end of the text; invalid_type finds the fitting message for
    // both.
    return std::unexpected(reader.invalid_type("internally tagged enum Step"));
}

// Writes the fields of the table even when they are empty or at their default, apart from the one
// exception below.
Json encode_step(const Step& step)
{
    return std::visit(
        [](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            Json::object_t members;
            members.emplace("op", std::string(Op::wire_name));
            std::apply(
                [&](const auto&... field) {
                    (members.insert_or_assign(std::string(field.name), field_json(op.*field.member)), ...);
                },
                detail::fields(std::type_identity<Op>{}));
            // Replay treats a missing "native" as false, so the recording stays short.
            if constexpr (std::is_same_v<Op, NavBack>)
                if (!op.native) members.erase("native");
            return Json(std::move(members));
        },
        step);
}

}  // namespace dodi_vedavi
