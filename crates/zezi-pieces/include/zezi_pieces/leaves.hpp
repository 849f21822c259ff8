#pragma once
// The leaf pieces: one native node each, measured by the back end.
//
//   Button("Refresh").icon(IconValue{IconSymbol{3}}).enabled([busy] { return !busy.get(); }).action([] { refresh(); })
//   Progress([p] { return p.get().done_fraction(); })    // Progress() is indeterminate
//   Divider()
//
// Reactive values are read untracked for the node's properties and then bound
// (bind.hpp); a button registers its click handler only when it has an action.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

class Button : public Decoratable<Button> {
public:
    explicit Button(TextSource title) : m_title(std::move(title)) {}
    Button(Button&&) = default;

    // A fixed icon, or a closure returning one.
    Button icon(Source<IconValue> icon) &&
    {
        m_icon = std::move(icon);
        return std::move(*this);
    }
    template <class F>
    Button action(F action) &&
    {
        m_action = std::make_shared<const std::function<void()>>(std::move(action));
        return std::move(*this);
    }
    Button style(ButtonStyle style) &&
    {
        m_style = style;
        return std::move(*this);
    }
    // Overrides the style with `Tinted`, following a reactive colour.
    Button tint(Source<Color> tint) &&
    {
        m_tint = std::move(tint);
        return std::move(*this);
    }
    // A click on a disabled button does nothing.
    Button enabled(Source<bool> enabled) &&
    {
        m_enabled = std::move(enabled);
        return std::move(*this);
    }
    Button icon_only(bool icon_only) &&
    {
        m_icon_only = icon_only;
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    TextSource m_title;
    Source<IconValue> m_icon = IconValue{};
    SharedFn<void> m_action;
    ButtonStyle m_style = ButtonLook::Plain;
    std::optional<Source<Color>> m_tint;
    Source<bool> m_enabled = true;
    bool m_icon_only = false;
};

// A determinate progress (clamped to 0..1; it stretches across a stack) or, with
// no value, an indeterminate one (which never becomes determinate).
class Progress : public Decoratable<Progress> {
public:
    Progress() = default;
    explicit Progress(Source<double> value) : m_value(std::move(value)) {}
    Progress(Progress&&) = default;
    NodeKey build(NodeKey parent) &&;

private:
    std::optional<Source<double>> m_value;
};

// A thin line that stretches across a stack.
class Divider : public Decoratable<Divider> {
public:
    Divider() = default;
    Divider(Divider&&) = default;
    NodeKey build(NodeKey parent) &&;
};

// A fraction clamped to 0..1; a NaN stays NaN.
double clamp_fraction(double value);

}  // namespace zezi_pieces
