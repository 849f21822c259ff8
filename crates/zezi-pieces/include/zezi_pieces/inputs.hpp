#pragma once
// The input pieces: native controls bound to a signal both ways.
//
//   TextField(address).placeholder(message_into_text(message_new("subscribe-placeholder"))).on_submit([] { ... })
//   Picker({"A week", "A month", "Forever"}, retention).style(PickerStyle::DropDown)
//
// A text field writes what the user types into its signal at once and again
// when the text is committed (Enter, leaving the field, or the disposal of the
// field's owner); a write from elsewhere updates the control. A picker writes
// the chosen index; a changed index or option list updates the control.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

class TextField : public Decoratable<TextField> {
public:
    explicit TextField(duro_vereveza::Signal<std::string> text) : m_text(text) {}
    TextField(TextField&&) = default;

    // Shown while the field is empty.
    TextField placeholder(TextSource placeholder) &&
    {
        m_placeholder = std::move(placeholder);
        return std::move(*this);
    }
    // Runs on Enter, after the typed text was committed.
    template <class F>
    TextField on_submit(F on_submit) &&
    {
        m_on_submit = std::make_shared<const std::function<void()>>(std::move(on_submit));
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    duro_vereveza::Signal<std::string> m_text;
    std::optional<TextSource> m_placeholder;
    SharedFn<void> m_on_submit;
};

class Picker : public Decoratable<Picker> {
public:
    Picker(std::vector<std::string> options, duro_vereveza::Signal<std::uint64_t> selection)
        : m_options(std::move(options)), m_selection(selection)
    {
    }
    Picker(Picker&&) = default;

    // A reactive option list; the fixed list is what the control starts with.
    template <class F>
    Picker options_source(F options) &&
    {
        m_options_source = std::make_shared<const std::function<std::vector<std::string>()>>(std::move(options));
        return std::move(*this);
    }
    Picker style(PickerStyle style) &&
    {
        m_style = style;
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    std::vector<std::string> m_options;
    duro_vereveza::Signal<std::uint64_t> m_selection;
    SharedFn<std::vector<std::string>> m_options_source;
    PickerStyle m_style = PickerStyle::DropDown;
};

}  // namespace zezi_pieces
