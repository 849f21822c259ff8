#pragma once
// The leaf pieces: one native node each, measured by the back end.
//
//   Label(message_into_text(message_new("feeds-title"))).font(Font{FontKind::Heading}).color(palette(2))
//   Button("Refresh").icon(IconValue{IconSymbol{3}}).enabled([busy] { return !busy.get(); }).action([] {
//   refresh(); }) Progress([p] { return p.get().done_fraction(); })    // Progress() is indeterminate
//   Divider()
//
// Reactive values are read untracked for the node's properties and then bound
// (bind.hpp); a button registers its click handler only when it has an action.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

// Text in one style. A reactive text is pushed when it changes (and the layout
// follows); a reactive colour is pushed once right after the build and then on
// every change.
class Label : public Decoratable<Label> {
public:
    explicit Label(TextSource text) : m_text(std::move(text)) {}
    Label(Label&&) = default;

    Label color(Source<Color> color) &&
    {
        m_color = std::move(color);
        return std::move(*this);
    }
    Label font(Font font) &&
    {
        m_font = std::move(font);
        return std::move(*this);
    }
    Label italic(bool italic) &&
    {
        m_italic = italic;
        return std::move(*this);
    }
    Label tabular_digits(bool tabular) &&
    {
        m_tabular_digits = tabular;
        return std::move(*this);
    }
    Label style_flag(bool flag) &&
    {
        m_style_flag = flag;
        return std::move(*this);
    }
    Label label_flag(bool flag) &&
    {
        m_label_flag = flag;
        return std::move(*this);
    }
    Label line_limit(std::uint8_t lines) &&
    {
        m_line_limit = lines;
        return std::move(*this);
    }
    Label weight(Weight weight) &&
    {
        m_weight = weight;
        return std::move(*this);
    }
    // The text is inline markup (**bold**, *italic*, `code`, ~~struck~~,
    // [link](target)); the label's own runs are then not used.
    Label markup(bool markup) &&
    {
        m_markup = markup;
        return std::move(*this);
    }
    // Styled stretches of a plain text; a list that does not fit the text is
    // dropped with a warning and the text shows unstyled.
    Label runs(std::vector<TextRun> runs) &&
    {
        m_runs = std::move(runs);
        return std::move(*this);
    }
    // Receives the text of each activated link. Without it, "#route" links go to
    // navigation and other links to the system (http, https and mailto only).
    template <class F>
    Label on_link(F on_link) &&
    {
        m_on_link = share<void(const std::string&)>(std::move(on_link));
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    TextSource m_text;
    std::optional<Source<Color>> m_color;
    Font m_font;
    bool m_italic = false;
    bool m_tabular_digits = false;
    bool m_style_flag = false;
    bool m_label_flag = false;
    std::uint8_t m_line_limit = 0;
    Weight m_weight = Weight::Unset;
    bool m_markup = false;
    std::vector<TextRun> m_runs;
    std::shared_ptr<const std::function<void(const std::string&)>> m_on_link;
};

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
        m_action = share<void()>(std::move(action));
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
