// Label, button, progress and divider.
#include "zezi_pieces/leaves.hpp"

#include <cmath>
#include <memory>
#include <utility>
#include <algorithm>
#include <string_view>
#include <vector>

#include "nodes.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_base/log.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_spec/markdown.hpp"

namespace zezi_pieces {

using detail::push_property;
using detail::Relayout;

// Builds the native nodes for text, buttons, progress and dividing lines, and keeps those with
// sources up to date. A build method first reads its sources without tracking to fill the props,
// creates the node, and then moves the sources into bindings. Each binding pushes a change object
// and says whether the change needs a new layout: texts and icons do, colours, the enabled flag
// and progress values do not. Since building uses up the piece, what is needed twice must be
// copied before the move. The snapshot methods carry the same props and changes over to a node
// snapshot.
void LabelProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    s.text = text;
}

void LabelUpdate::update_snapshot(zezi::NodeSnapshot& s) const
{
    // Only the text of a rich change is recorded here, not its runs; a colour change leaves the
    // snapshot alone.
    if (const auto* text = std::get_if<Text>(&change)) s.text = text->text;
    if (const auto* rich = std::get_if<Rich>(&change)) s.text = rich->text;
}

void ButtonProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    s.text = title;
    s.enabled = enabled;
}

void ButtonUpdate::update_snapshot(zezi::NodeSnapshot& s) const
{
    // Icon and style changes are not recorded; a combined content change counts only for its
    // title.
    if (const auto* title = std::get_if<Title>(&change)) s.text = title->title;
    if (const auto* content = std::get_if<ButtonContent>(&change)) s.text = content->title;
    if (const auto* enabled = std::get_if<Enabled>(&change)) s.enabled = enabled->enabled;
}

void ProgressProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    zezi::snapshot_progress(s, value);
}
void ProgressChange::update_snapshot(zezi::NodeSnapshot& s) const
{
    zezi::snapshot_progress(s, value);
}

// Limits a value to the range 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. The first value and the
// bound ones both pass through here, so the control sees one range throughout.
double clamp_fraction(double value)
{
    if (value < 0) return 0;
    if (value > 1) return 1;
    return value;
}

namespace {

// The runs' start and end count within this text, so the two must be replaced together.
struct MarkedText {
    std::string text;
    std::vector<TextRun> runs;
};

// The plain text of inline markup and its runs, in the label's font.
MarkedText markup_runs(std::string_view markup, const Font& font)
{
    zezi_spec::InlineMarkdown parsed = zezi_spec::parse_inline_markdown(markup);
    // Only the text is moved out here; the parsed runs are a separate member and are still read
    // below.
    MarkedText out{std::move(parsed.text), {}};
    out.runs.reserve(parsed.runs.size());
    for (zezi_spec::StyledRun& run : parsed.runs) {
        TextRun r;
        r.foreground = run.foreground;
        r.background = run.background;
        // Each run carries the label's own font; the markup only adds scale, slant, weight and the
        // like on top.
        r.font = font;
        r.scale = run.scale;
        r.italic = run.italic;
        r.monospaced = run.monospace;
        // A run without a weight of its own is marked unset, not given a normal weight.
        r.weight = run.weight ? static_cast<Weight>(*run.weight) : Weight::Unset;
        r.link = std::move(run.link);
        r.start = run.start;
        r.end = run.end;
        r.strikethrough = run.strikethrough;
        r.underline = run.underline;
        out.runs.push_back(std::move(r));
    }
    return out;
}

// Links of a label without its own handler: "#route" navigates in the app,
// anything else goes to the system, which opens only http, https and mailto.
void follow_link(const std::string& link)
{
    if (link.starts_with('#')) {
        // The route is passed without its "#", so "#/home" applies "/home" and a lone "#" applies
        // an empty route. The view points into the link, which outlives this call.
        zezi::nav_apply_route(std::string_view(link).substr(1));
        return;
    }
    zezi::with_tree([&](zezi::UiTree& tree) { tree.open_external(link); });
}

// The parameter has the type of the change member itself, so callers can pass any one of its
// alternatives, such as a style or a title, and it converts here.
void push_button(NodeKey node, decltype(ButtonUpdate::change) change, Relayout relayout)
{
    push_property(node, std::make_unique<ButtonUpdate>(std::move(change)), relayout);
}

}  // namespace

NodeKey Label::build(NodeKey parent) &&
{
    LabelProps props;
    // The source's text as read; a markup label shows it with the markup taken out.
    std::string source_text = m_text.get_untracked();
    props.text = source_text;
    if (m_markup) {
        // The markup is parsed before the node exists, so the node never shows the raw markup, and
        // the runs fit the stripped text.
        MarkedText marked = markup_runs(props.text, m_font);
        props.text = std::move(marked.text);
        props.runs = std::move(marked.runs);
    } else {
        props.runs = m_runs;
    }
    // One faulty run drops them all. The label is still built with its full text, and the log says
    // why it has no styling.
    if (const std::optional<std::string> fault = zezi_spec::validate_runs(props.text, props.runs)) {
        ZEZI_WARN("zezi_pieces::leaves", "label runs ignored — {}; the text renders unstyled", *fault);
        props.runs.clear();
    }
    if (m_color) props.color = m_color->get_untracked();
    props.font = m_font;
    props.italic = m_italic;
    props.tabular_digits = m_tabular_digits;
    props.style_flag = m_style_flag;
    props.weight = m_weight;
    props.label_flag = m_label_flag;
    props.line_limit = m_line_limit;
    const NodeKey node = zezi::create_native_node(parent, "zezi.label", &props, zezi::LayoutHints{});

    const bool has_link = std::ranges::any_of(m_runs, [](const TextRun& r) { return r.link.has_value(); });
    // The handler is installed only where a link can turn up. Markup always counts, since a later
    // text may bring a link even if the first one has none.
    if (m_on_link || m_markup || has_link) {
        zezi::on_node_event(node, [on_link = std::move(m_on_link)](const zezi::NativeEventKind& event) {
            const auto* link = std::get_if<zezi::ev::LinkActivated>(&event);
            if (!link) return;
            // The label's own handler replaces the default completely, so it also receives "#"
            // links.
            if (on_link)
                (*on_link)(link->link);
            else
                follow_link(link->link);
        });
    }
    // Later texts skip the run check: markup yields valid runs, and a plain
    // label's own runs are not applied again.
    if (m_markup) {
        // The starting value is the raw text as the source yields it, not the stripped one. For
        // "**Hi**" the node shows "Hi", but the source's value is still "**Hi**".
        bind(std::move(m_text), std::optional<std::string>(std::move(source_text)),
             [node, font = m_font](const std::string& text) {
                 MarkedText marked = markup_runs(text, font);
                 push_property(node,
                               std::make_unique<LabelUpdate>(
                                   LabelUpdate::Rich{std::move(marked.text), std::move(marked.runs)}),
                               Relayout::Yes);
             });
    } else {
        bind(std::move(m_text), std::optional<std::string>(std::move(source_text)), [node](const std::string& text) {
            push_property(node, std::make_unique<LabelUpdate>(LabelUpdate::Text{text}), Relayout::Yes);
        });
    }
    // Colour has its own binding, so a new colour neither sends the text again nor asks for a new
    // layout.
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
    // A tint wins over the chosen style and turns the button into a tinted one.
    props.style = m_tint ? ButtonStyle(Tinted{m_tint->get_untracked()}) : m_style;
    const NodeKey node = zezi::create_native_node(parent, "zezi.button", &props, zezi::LayoutHints{});
    detail::mark_audited(node);

    if (m_tint) {
        bind(std::move(*m_tint), std::optional<Color>(),
             [node](const Color& tint) { push_button(node, ButtonStyle(Tinted{tint}), Relayout::No); });
    }
    // A copy for the click handler, which asks the source when the click comes.
    Source<bool> enabled = m_enabled;
    bind(std::move(m_enabled), std::optional<bool>(),
         [node](bool on) { push_button(node, ButtonUpdate::Enabled{on}, Relayout::No); });
    // A button without an action gets no event handler at all.
    if (m_action) {
        zezi::on_node_event(node, [enabled = std::move(enabled),
                                   action = std::move(m_action)](const zezi::NativeEventKind& event) {
            // The source is asked again here, so a click that arrives after it turned false does
            // nothing, even if the control has not been updated yet.
            if (std::holds_alternative<zezi::ev::Click>(event) && enabled.get_untracked()) (*action)();
        });
    }
    // With an icon that is fixed and empty, title changes can go out alone. The check for a
    // reactive icon comes first, because the fixed value is only dereferenced when there is one.
    if (!m_icon.is_reactive() && std::holds_alternative<std::monostate>(*m_icon.fixed())) {
        bind(std::move(m_title), std::optional<std::string>(props.title), [node](const std::string& title) {
            push_button(node, ButtonUpdate::Title{title}, Relayout::Yes);
        });
    } else {
        // One source reads title and icon together, so a change of either sends both in a single
        // update, along with the icon-only flag.
        Source<ButtonContent> content(
            [title = std::move(m_title), icon = std::move(m_icon), icon_only = m_icon_only] {
                return ButtonContent{title.get(), icon.get(), icon_only};
            });
        bind(std::move(content),
             std::optional<ButtonContent>(ButtonContent{props.title, props.icon, m_icon_only}),
             [node](const ButtonContent& c) { push_button(node, c, Relayout::Yes); });
    }
    return node;
}

NodeKey Progress::build(NodeKey parent) &&
{
    ProgressProps props;
    // Without a value the prop stays empty, which also changes the fill hint below, and no binding
    // is made.
    if (m_value) props.value = clamp_fraction(m_value->get_untracked());
    const NodeKey node = zezi::create_native_node(parent, "zezi.progress", &props,
                                                  detail::fill_hints(props.value.has_value(), false));
    if (m_value) {
        // Later values go through the same clamp, and the starting value is the clamped one. A
        // source that begins at 1.5 thus starts the binding at 1, which is what the node was built
        // with.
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
