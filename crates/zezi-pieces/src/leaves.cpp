// Label, button, progress and divider.
#include "zezi_pieces/leaves.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

using detail::push_property;
using detail::Relayout;

void LabelProps::initial_snapshot(zezi::NodeSnapshot& s) const { s.text = text; }

void LabelUpdate::update_snapshot(zezi::NodeSnapshot& s) const
{
    if (const auto* text = std::get_if<Text>(&change)) s.text = text->text;
}

void ButtonProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    s.text = title;
    s.enabled = enabled;
}

void ButtonUpdate::update_snapshot(zezi::NodeSnapshot& s) const
{
    if (const auto* title = std::get_if<Title>(&change)) s.text = title->title;
    if (const auto* content = std::get_if<ButtonContent>(&change)) s.text = content->title;
    if (const auto* enabled = std::get_if<Enabled>(&change)) s.enabled = enabled->enabled;
}

void ProgressProps::initial_snapshot(zezi::NodeSnapshot& s) const { zezi::snapshot_progress(s, value); }
void ProgressChange::update_snapshot(zezi::NodeSnapshot& s) const { zezi::snapshot_progress(s, value); }

double clamp_fraction(double value)
{
    if (value < 0) return 0;
    if (value > 1) return 1;
    return value;
}

namespace {

void push_button(NodeKey node, decltype(ButtonUpdate::change) change, Relayout relayout)
{
    push_property(node, std::make_unique<ButtonUpdate>(std::move(change)), relayout);
}

}  // namespace

NodeKey Label::build(NodeKey parent) &&
{
    LabelProps props;
    props.text = m_text.get_untracked();
    if (m_color) props.color = m_color->get_untracked();
    props.font = m_font;
    props.italic = m_italic;
    props.tabular_digits = m_tabular_digits;
    props.style_flag = m_style_flag;
    props.weight = m_weight;
    props.label_flag = m_label_flag;
    props.line_limit = m_line_limit;
    const NodeKey node = zezi::create_native_node(parent, "zezi.label", &props, zezi::LayoutHints{});

    if (m_on_link) {
        zezi::on_node_event(node, [on_link = std::move(m_on_link)](const zezi::NativeEventKind& event) {
            if (const auto* link = std::get_if<zezi::ev::LinkActivated>(&event)) (*on_link)(link->link);
        });
    }
    bind(std::move(m_text), std::optional<std::string>(std::move(props.text)), [node](const std::string& text) {
        push_property(node, std::make_unique<LabelUpdate>(LabelUpdate::Text{text}), Relayout::Yes);
    });
    if (m_color) {
        bind(std::move(*m_color), std::optional<Color>(), [node](const Color& color) {
            push_property(node, std::make_unique<LabelUpdate>(LabelUpdate::Color{color}), Relayout::No);
        });
    }
    return node;
}

NodeKey Button::build(NodeKey parent) &&
{
    ButtonProps props;
    props.title = m_title.get_untracked();
    props.icon = m_icon.get_untracked();
    props.enabled = m_enabled.get_untracked();
    props.icon_only = m_icon_only;
    props.style = m_tint ? ButtonStyle(Tinted{m_tint->get_untracked()}) : m_style;
    const NodeKey node = zezi::create_native_node(parent, "zezi.button", &props, zezi::LayoutHints{});

    if (m_tint) {
        bind(std::move(*m_tint), std::optional<Color>(), [node](const Color& tint) {
            push_button(node, ButtonStyle(Tinted{tint}), Relayout::No);
        });
    }
    // A copy for the click handler, which asks the source when the click comes.
    Source<bool> enabled = m_enabled;
    bind(std::move(m_enabled), std::optional<bool>(),
         [node](bool on) { push_button(node, ButtonUpdate::Enabled{on}, Relayout::No); });
    if (m_action) {
        zezi::on_node_event(node, [enabled = std::move(enabled), action = std::move(m_action)](
                                      const zezi::NativeEventKind& event) {
            if (std::holds_alternative<zezi::ev::Click>(event) && enabled.get_untracked()) (*action)();
        });
    }
    if (!m_icon.is_reactive() && std::holds_alternative<std::monostate>(*m_icon.fixed())) {
        bind(std::move(m_title), std::optional<std::string>(props.title),
             [node](const std::string& title) { push_button(node, ButtonUpdate::Title{title}, Relayout::Yes); });
    } else {
        Source<ButtonContent> content(
            [title = std::move(m_title), icon = std::move(m_icon), icon_only = m_icon_only] {
                return ButtonContent{title.get(), icon.get(), icon_only};
            });
        bind(std::move(content), std::optional<ButtonContent>(ButtonContent{props.title, props.icon, m_icon_only}),
             [node](const ButtonContent& c) { push_button(node, c, Relayout::Yes); });
    }
    return node;
}

NodeKey Progress::build(NodeKey parent) &&
{
    ProgressProps props;
    if (m_value) props.value = clamp_fraction(m_value->get_untracked());
    const NodeKey node =
        zezi::create_native_node(parent, "zezi.progress", &props, detail::fill_hints(props.value.has_value(), false));
    if (m_value) {
        bind(source_map(std::move(*m_value), clamp_fraction), props.value, [node](double value) {
            auto change = std::make_unique<ProgressChange>();
            change->value = value;
            push_property(node, std::move(change), Relayout::No);
        });
    }
    return node;
}

NodeKey Divider::build(NodeKey parent) &&
{
    const DividerProps props;
    return zezi::create_native_node(parent, "zezi.divider", &props, detail::fill_hints(true, false));
}

}  // namespace zezi_pieces
