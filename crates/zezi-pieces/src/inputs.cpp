// Text field and picker.
#include "zezi_pieces/inputs.hpp"

#include <memory>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "nodes.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"

namespace zezi_pieces {

using detail::push_property;
using detail::Relayout;

// Builds two native input controls and keeps each in step with a signal in both directions. A
// build method reads the current values without tracking, creates the node from them, then binds
// the signal so that later values reach the node as change objects, while an event handler writes
// the user's input back to the signal. The text field's handlers share two cells: one lets the
// binding recognise a text that came from the control, the other keeps the last reported text for
// submit, focus loss or cleanup. The snapshot methods repeat the same props and changes on a node
// snapshot.
void TextFieldProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    s.text = text;
}

void TextFieldChange::update_snapshot(zezi::NodeSnapshot& s) const
{
    // A placeholder change leaves the snapshot as it is.
    if (const auto* text = std::get_if<Text>(&change)) s.text = text->text;
}

void PickerProps::initial_snapshot(zezi::NodeSnapshot& s) const
{
    zezi::snapshot_picker_initial(s, options, static_cast<std::int64_t>(selected));
}

void PickerChange::update_snapshot(zezi::NodeSnapshot& s) const
{
    // The change holds one alternative at a time, so at most one of these two branches runs.
    if (const auto* options = std::get_if<Options>(&change)) zezi::snapshot_picker_items(s, options->options);
    if (const auto* selected = std::get_if<Selected>(&change))
        zezi::snapshot_picker_select(s, static_cast<std::int64_t>(selected->index));
}

namespace {

using TextCell = std::shared_ptr<zezi::BorrowCell<std::optional<std::string>>>;

// Writes a text the control reported and nobody committed yet; none: nothing.
void commit_pending(const TextCell& pending, const duro_vereveza::Signal<std::string>& text)
{
    auto held = pending->borrow_mut();
    if (!*held) return;
    std::string committed = std::move(**held);
    // Moving the string out leaves the optional engaged, so it has to be reset; a second commit
    // then stops at the check above.
    held->reset();
    text.set(std::move(committed));
}

}  // namespace

NodeKey TextField::build(NodeKey parent) &&
{
    TextFieldProps props;
    props.text = m_text.get_untracked();
    if (m_placeholder) props.placeholder = m_placeholder->get_untracked();
    const NodeKey node =
        zezi::create_native_node(parent, "zezi.text_field", &props, detail::fill_hints(true, false));
    detail::mark_audited(node);

    // What the control reported and the binding has not seen yet, so that its own
    // text goes back marked as coming from it; and what it reported and was not
    // committed yet.
    const auto echo = std::make_shared<zezi::BorrowCell<std::optional<std::string>>>();
    const auto pending = std::make_shared<zezi::BorrowCell<std::optional<std::string>>>();
    // The lambdas below outlive this call and the piece it consumes, so they capture a copy of the
    // signal and not the member.
    const duro_vereveza::Signal<std::string> text = m_text;

    // The binding starts from the text the node was created with; it is moved out of the props
    // only now that the node exists.
    bind(Source<std::string>([text] { return text.get(); }),
         std::optional<std::string>(std::move(props.text)), [node, echo](const std::string& value) {
             // Taking the report also clears it, so one report marks one push at most. If the
             // control reports "ab", the binding sees "ab" and sets the mark; if the program then
             // sets "", the cell is empty and the text counts as foreign. A report that was
             // changed to "AB" before the binding ran does not match either.
             std::optional<std::string> reported = std::exchange(*echo->borrow_mut(), std::nullopt);
             const bool from_control = reported == value;
             push_property(node,
                           std::make_unique<TextFieldChange>(TextFieldChange::Text{value, from_control}),
                           Relayout::No);
         });
    duro_vereveza::on_cleanup([pending, text] { commit_pending(pending, text); });
    zezi::on_node_event(
        node, [echo, pending, text, on_submit = std::move(m_on_submit)](const zezi::NativeEventKind& event) {
            if (const auto* changed = std::get_if<zezi::ev::TextChanged>(&event)) {
                *echo->borrow_mut() = changed->text;
                *pending->borrow_mut() = changed->text;
                // The echo cell is filled before this call, so the binding finds it even when it
                // runs inside the call. Each borrow above ends with its own statement and is not
                // held here.
                text.set(changed->text);
            } else if (std::holds_alternative<zezi::ev::Submit>(event)) {
                // The commit comes before the submit handler, so a handler that reads the signal
                // finds the text there.
                commit_pending(pending, text);
                if (on_submit) (*on_submit)();
            } else if (const auto* focus = std::get_if<zezi::ev::FocusChanged>(&event)) {
                if (focus->focused == 0) commit_pending(pending, text);
            }
        });
    // Without a placeholder at build time nothing is bound, and none can be added to this node
    // later.
    if (m_placeholder) {
        bind(std::move(*m_placeholder), std::optional<std::string>(std::move(props.placeholder)),
             [node](const std::string& placeholder) {
                 push_property(node,
                               std::make_unique<TextFieldChange>(TextFieldChange::Placeholder{placeholder}),
                               Relayout::No);
             });
    }
    return node;
}

NodeKey Picker::build(NodeKey parent) &&
{
    PickerProps props;
    // Copied, because the list is needed again below as the starting value of the options binding.
    props.options = m_options;
    props.selected = m_selection.get_untracked();
    props.style = m_style;
    const NodeKey node = zezi::create_native_node(parent, "zezi.picker", &props, zezi::LayoutHints{});
    detail::mark_audited(node);

    // Without a source the options stay as built. With one, each new list asks for a new layout,
    // since other options can need another size.
    if (m_options_source) {
        bind(Source<std::vector<std::string>>(std::move(m_options_source)),
             std::optional(std::move(m_options)), [node](const std::vector<std::string>& options) {
                 push_property(node, std::make_unique<PickerChange>(PickerChange::Options{options}),
                               Relayout::Yes);
             });
    }
    const duro_vereveza::Signal<std::uint64_t> selection = m_selection;
    // Only a drop-down's size depends on the chosen option.
    const Relayout relayout = m_style == PickerStyle::DropDown ? Relayout::Yes : Relayout::No;
    bind(Source<std::uint64_t>([selection] { return selection.get(); }), std::optional(props.selected),
         [node, relayout](std::uint64_t index) {
             push_property(node, std::make_unique<PickerChange>(PickerChange::Selected{index}), relayout);
         });
    zezi::on_node_event(node, [selection](const zezi::NativeEventKind& event) {
        // The index is unsigned, so a reported -1 arrives as 18446744073709551615. The cast makes
        // it negative again; without the check that huge number would be stored as the selection.
        const auto* chosen = std::get_if<zezi::ev::Selected>(&event);
        // The control reports a negative index when nothing is chosen.
        if (chosen && static_cast<std::int64_t>(chosen->index) >= 0) selection.set(chosen->index);
    });
    return node;
}

}  // namespace zezi_pieces
