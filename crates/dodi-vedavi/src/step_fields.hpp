/*
 * Provides, at compile time, one tuple of field descriptions per operation, selected by passing
 * std::type_identity of the operation to fields. The helpers required, optional and defaulted
 * build the entries and fix how absence is treated. A position in a tuple is also the position in
 * the array form, so inserting or moving an entry changes which arrays decode, while the object
 * form goes by name.
 */
#pragma once
// The field table of every operation: name on the wire, member, and what its absence
// means, in declaration order (the order of the array form and of settling absent
// fields). Decoding and encoding both walk these tables, so an operation is described
// once. The value type of a field follows from the member's type.

#include <string_view>
#include <tuple>
#include <type_traits>

#include "dodi_vedavi/step.hpp"

namespace dodi_vedavi::detail {

// The decoders in step.cpp compare only with Required; the other two both leave the member
// untouched when absent. How they differ on null follows from the member's type, because the
// read_field for std::optional is the one that accepts null.
enum class Absent {
    Required,  // decoding fails without it
    NotGiven,  // a std::optional member; JSON null means the same
    Default,   // the member keeps its default; JSON null is a value of the wrong kind
};

// Keeping the member pointer with its full type lets op.*field.member select the matching
// read_field or field_json overload. The name is a view, so it must refer to text that outlives
// the table, as string literals do.
template <class Op, class T>
struct Field {
    std::string_view name;
    T Op::*member;
    Absent absent;
};

// Also takes a std::optional member, in which case the name must be present but its value may be
// null.
template <class Op, class T>
constexpr Field<Op, T> required(std::string_view name, T Op::*member)
{
    return {name, member, Absent::Required};
}

// The parameter type admits std::optional members alone, so using it on a plain member does not
// compile.
template <class Op, class T>
constexpr Field<Op, std::optional<T>> optional(std::string_view name, std::optional<T> Op::*member)
{
    return {name, member, Absent::NotGiven};
}

// The default itself is not stored here: it is whatever the operation's own initialisation gives
// the member.
template <class Op, class T>
constexpr Field<Op, T> defaulted(std::string_view name, T Op::*member)
{
    return {name, member, Absent::Default};
}

// Operations without fields (wait_idle, undo, redo).
template <class Op>
constexpr std::tuple<> fields(std::type_identity<Op>)
{
    // The overloads below win over this template for their own type. An operation with fields but
    // no overload still compiles and lands here; its members are then ignored in the object form,
    // and its elements are refused as surplus in the array form.
    return {};
}

constexpr auto fields(std::type_identity<WaitFor>)
{
    return std::tuple{required("id", &WaitFor::id), optional("timeout_secs", &WaitFor::timeout_secs)};
}
// The table lets edge, x and y appear in any combination, including none. Giving y alone in the
// array form takes null for edge and for x.
constexpr auto fields(std::type_identity<ScrollTo>)
{
    return std::tuple{required("id", &ScrollTo::id), optional("edge", &ScrollTo::edge),
                      optional("x", &ScrollTo::x), optional("y", &ScrollTo::y)};
}
// In the array form, modifiers can be reached only with repeat and at filled in, by null if need
// be.
constexpr auto fields(std::type_identity<Tap>)
{
    return std::tuple{required("id", &Tap::id), optional("repeat", &Tap::repeat), optional("at", &Tap::at),
                      defaulted("modifiers", &Tap::modifiers)};
}
// Here key comes first and id is the optional second, unlike the tables that lead with id.
constexpr auto fields(std::type_identity<Key>)
{
    return std::tuple{required("key", &Key::key), optional("id", &Key::id),
                      defaulted("modifiers", &Key::modifiers)};
}
// An array that stops after from fails with invalid length 2, since to is required as well.
constexpr auto fields(std::type_identity<Drag>)
{
    return std::tuple{required("id", &Drag::id), required("from", &Drag::from), required("to", &Drag::to),
                      optional("steps", &Drag::steps), defaulted("modifiers", &Drag::modifiers)};
}
// With a single field, the array form's messages use the singular, 1 element.
constexpr auto fields(std::type_identity<Submit>)
{
    return std::tuple{required("id", &Submit::id)};
}
// No rule about text, key and args is kept here: a step with the id alone decodes.
constexpr auto fields(std::type_identity<Input>)
{
    return std::tuple{required("id", &Input::id), optional("text", &Input::text),
                      optional("key", &Input::key), optional("args", &Input::args)};
}
constexpr auto fields(std::type_identity<SetValue>)
{
    return std::tuple{required("id", &SetValue::id), required("value", &SetValue::value)};
}
// Being optional, an absent value stays distinct from one that was given.
constexpr auto fields(std::type_identity<Toggle>)
{
    return std::tuple{required("id", &Toggle::id), optional("value", &Toggle::value)};
}
constexpr auto fields(std::type_identity<Activate>)
{
    return std::tuple{required("id", &Activate::id), required("index", &Activate::index)};
}
constexpr auto fields(std::type_identity<Select>)
{
    return std::tuple{required("id", &Select::id), required("index", &Select::index)};
}
// Both from and to are required, so an array needs three elements after the operation's name.
constexpr auto fields(std::type_identity<Reorder>)
{
    return std::tuple{required("id", &Reorder::id), required("from", &Reorder::from),
                      required("to", &Reorder::to)};
}
// When expanded is left out, the default set by Expand applies; null does not stand for it.
constexpr auto fields(std::type_identity<Expand>)
{
    return std::tuple{required("id", &Expand::id), required("row", &Expand::row),
                      defaulted("expanded", &Expand::expanded)};
}
// To give an index without a parent in the array form, null takes the parent's place.
constexpr auto fields(std::type_identity<TreeMove>)
{
    return std::tuple{required("id", &TreeMove::id), required("row", &TreeMove::row),
                      optional("parent", &TreeMove::parent), optional("index", &TreeMove::index)};
}
constexpr auto fields(std::type_identity<DeleteRow>)
{
    return std::tuple{required("id", &DeleteRow::id), required("row", &DeleteRow::row)};
}
// A defaulted field stands between optional ones here. An array that goes on to label or key can
// pass null for edge but needs a real value for action.
constexpr auto fields(std::type_identity<SwipeRow>)
{
    return std::tuple{required("id", &SwipeRow::id), required("row", &SwipeRow::row),
                      optional("edge", &SwipeRow::edge), defaulted("action", &SwipeRow::action),
                      optional("label", &SwipeRow::label), optional("key", &SwipeRow::key)};
}
// The timeout is the fifth element, so an array that sets it must fill contains and text, with
// null where they are not wanted.
constexpr auto fields(std::type_identity<WebEval>)
{
    return std::tuple{required("id", &WebEval::id), required("script", &WebEval::script),
                      optional("contains", &WebEval::contains), optional("text", &WebEval::text),
                      optional("timeout_secs", &WebEval::timeout_secs)};
}
// Nothing is required, so the operation's name alone decodes and leaves the four members empty.
constexpr auto fields(std::type_identity<Menu>)
{
    return std::tuple{optional("id", &Menu::id), optional("item", &Menu::item), optional("key", &Menu::key),
                      optional("path", &Menu::path)};
}
// Only item is required. In the array form index is the sixth element, behind four optional ones
// that accept null.
constexpr auto fields(std::type_identity<Toolbar>)
{
    return std::tuple{required("item", &Toolbar::item), optional("text", &Toolbar::text),
                      optional("key", &Toolbar::key), optional("args", &Toolbar::args),
                      optional("on", &Toolbar::on), optional("index", &Toolbar::index)};
}
constexpr auto fields(std::type_identity<AssertVisible>)
{
    return std::tuple{required("id", &AssertVisible::id)};
}
constexpr auto fields(std::type_identity<AssertMissing>)
{
    return std::tuple{required("id", &AssertMissing::id)};
}
// Has the fields of Input in the same order, with timeout_secs added at the end.
constexpr auto fields(std::type_identity<AssertText>)
{
    return std::tuple{required("id", &AssertText::id), optional("text", &AssertText::text),
                      optional("key", &AssertText::key), optional("args", &AssertText::args),
                      optional("timeout_secs", &AssertText::timeout_secs)};
}
constexpr auto fields(std::type_identity<AssertValue>)
{
    return std::tuple{required("id", &AssertValue::id), required("value", &AssertValue::value)};
}
// May be left out entirely, in which case allow keeps its default.
constexpr auto fields(std::type_identity<AssertNoPlaceholders>)
{
    return std::tuple{defaulted("allow", &AssertNoPlaceholders::allow)};
}
constexpr auto fields(std::type_identity<CloseWindow>)
{
    return std::tuple{required("window", &CloseWindow::window)};
}
// In the array form in_process comes after window, so null has to hold that place when no window
// is meant.
constexpr auto fields(std::type_identity<Screenshot>)
{
    return std::tuple{required("name", &Screenshot::name), optional("window", &Screenshot::window),
                      defaulted("in_process", &Screenshot::in_process)};
}
constexpr auto fields(std::type_identity<Pause>)
{
    return std::tuple{required("secs", &Pause::secs)};
}
constexpr auto fields(std::type_identity<DeepLink>)
{
    return std::tuple{required("url", &DeepLink::url)};
}
constexpr auto fields(std::type_identity<Navigate>)
{
    return std::tuple{required("route", &Navigate::route)};
}
// encode_step refers to this field by the name "native" when it leaves out a false value, so a
// change of name here has to be made there too.
constexpr auto fields(std::type_identity<NavBack>)
{
    return std::tuple{defaulted("native", &NavBack::native)};
}
constexpr auto fields(std::type_identity<AssertRoute>)
{
    return std::tuple{required("route", &AssertRoute::route)};
}
constexpr auto fields(std::type_identity<AssertPresented>)
{
    return std::tuple{optional("title", &AssertPresented::title)};
}
// None of the four is required, and the table does not relate dismiss to the others: any
// combination decodes.
constexpr auto fields(std::type_identity<Respond>)
{
    return std::tuple{optional("button", &Respond::button), optional("text", &Respond::text),
                      optional("path", &Respond::path), defaulted("dismiss", &Respond::dismiss)};
}
constexpr auto fields(std::type_identity<A11yAudit>)
{
    return std::tuple{optional("id", &A11yAudit::id)};
}
// An absent focused stays empty and is not turned into true or false here; the same goes for
// AssertFocused.
constexpr auto fields(std::type_identity<Focus>)
{
    return std::tuple{required("id", &Focus::id), optional("focused", &Focus::focused)};
}
constexpr auto fields(std::type_identity<AssertFocused>)
{
    return std::tuple{required("id", &AssertFocused::id), optional("focused", &AssertFocused::focused)};
}
constexpr auto fields(std::type_identity<ExpectExit>)
{
    return std::tuple{optional("within", &ExpectExit::within)};
}
// The height may be absent or null, whereas a step without width fails.
constexpr auto fields(std::type_identity<SizeClass>)
{
    return std::tuple{required("width", &SizeClass::width), optional("height", &SizeClass::height)};
}
// All three may be absent. An array that sets the height alone starts with null for the width.
constexpr auto fields(std::type_identity<Resize>)
{
    return std::tuple{optional("width", &Resize::width), optional("height", &Resize::height),
                      defaulted("restore", &Resize::restore)};
}

}  // namespace dodi_vedavi::detail
