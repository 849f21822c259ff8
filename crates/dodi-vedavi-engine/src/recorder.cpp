/*
 * Turns element events and route changes into script steps, printing them as lines and, while
 * recording, keeping the whole script on disk. Two observers feed it: an event becomes a step on
 * the element's id, a route change a navigate step. A new step may replace the last one where
 * several reports belong to one action, decided from state kept per thread: the steps with their
 * labels, the last clicked id and the pump generation of the last input. The file is rewritten
 * from that state after a recorded action.
 */
#include "dodi_vedavi_engine/recorder.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "text_forms.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/piece_ops.hpp"

namespace dodi_vedavi_engine {

namespace dv = dodi_vedavi;

namespace {

constexpr std::string_view record_prefix = "zezi record ▸ ";
constexpr std::string_view log_prefix = "dodivedavi ▸ ";

template <class Op>
bool is(const dv::Step& step)
{
    return std::holds_alternative<Op>(step);
}

// The element id of a node; none without one, or while the tree is in use (an
// event raised from inside a tree operation). Never pumps events.
std::optional<std::string> node_id(std::uint64_t target)
{
    const std::optional<zezi::NodeKey> key = zezi::node_key_from_u64(target);
    if (!key) return std::nullopt;
    auto cell = zezi::context_or_init().tree.try_borrow_mut();
    // The first test catches a refused borrow, the second a cell that holds no tree.
    if (!cell || !**cell) return std::nullopt;
    return (**cell)->node_id(*key);
}

std::optional<std::string> node_label(std::uint64_t target)
{
    auto label = zezi::node_label_text(target);
    // The result is an optional inside an optional; a missing answer and a missing label both
    // become none.
    return label ? std::move(*label) : std::nullopt;
}

// The step an event kind records, or none for kinds that are not recorded.
std::optional<dv::Step> step_of_event(const std::string& id, const zezi::NativeEventKind& event)
{
    namespace ev = zezi::ev;
    // Both events of a button press give the same step, and `record_action` drops the second. The
    // tap's position is not kept, so a replay taps the middle of the element.
    if (std::holds_alternative<ev::Click>(event) || std::holds_alternative<ev::Tapped>(event)) return dv::Tap{.id = id};
    if (const auto* changed = std::get_if<ev::TextChanged>(&event)) return dv::Input{.id = id, .text = changed->text};
    if (const auto* toggled = std::get_if<ev::Toggled>(&event)) return dv::Toggle{.id = id, .value = toggled->on != 0};
    // Just the committed value is recorded; the ValueChanged events before it fall through to
    // none.
    if (const auto* committed = std::get_if<ev::ValueCommitted>(&event))
        return dv::SetValue{.id = id, .value = committed->value};
    if (const auto* selected = std::get_if<ev::Selected>(&event))
        return dv::Select{.id = id, .index = static_cast<std::int64_t>(selected->index)};
    if (const auto* activated = std::get_if<ev::RowActivated>(&event))
        return dv::Activate{.id = id, .index = activated->row};
    return std::nullopt;
}

// The element id of the steps that have one.
const std::string* step_id(const dv::Step& step)
{
    return std::visit(
        [](const auto& op) -> const std::string* {
            // Steps whose id is optional, such as Key, give null like those without one. The
            // pointer refers into `step` and must not be used after that is changed or moved.
            if constexpr (requires { op.id; }) {
                if constexpr (std::is_same_v<std::decay_t<decltype(op.id)>, std::string>) return &op.id;
            }
            return nullptr;
        },
        step);
}

// The label's words (pieces between runs of white space) joined by single blanks.
std::string label_words(std::string_view label)
{
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < label.size();) {
        const auto [c, length] = zezi::utf8_decode_at(label, i);
        if (zezi::is_unicode_space(c)) {
            // A gap is noted but written just before the next word, so white space at either end
            // leaves nothing: "  Save   file " becomes "Save file".
            gap = !out.empty();
        } else {
            if (gap) out += ' ';
            gap = false;
            out.append(label.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Appends the step or lets it replace the last one. Typing "a", "ab", "abc" into one field leaves
// a single input step with "abc", while the same text in two fields gives two steps. Taps are
// appended even when repeated, since two taps are two actions.
void push_step(RecorderState& state, dv::Step step, std::optional<std::string> label)
{
    bool replace = false;
    if (!state.steps.empty()) {
        const dv::Step& last = state.steps.back();
        const bool same_kind = last.index() == step.index();
        // A navigation directly after another replaces it whatever its route, so a chain of
        // redirects leaves the final route.
        if (same_kind && is<dv::Navigate>(step)) replace = true;
        // Selections, text changes and toggles of one element keep only the latest.
        if (same_kind && (is<dv::Select>(step) || is<dv::Input>(step) || is<dv::Toggle>(step)))
            replace = *step_id(last) == *step_id(step);
    }
    if (replace) {
        // Steps and labels are paired by index, so a difference in length would put labels on the
        // wrong steps.
        if (state.labels.size() != state.steps.size()) zezi::panic("labels align with steps");
        state.steps.back() = std::move(step);
        state.labels.back() = std::move(label);
    } else {
        state.steps.push_back(std::move(step));
        state.labels.push_back(std::move(label));
    }
}

void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed line by line, so a program reading the output through a pipe sees an action when it
    // happens.
    std::fflush(stdout);
}

// Writes the whole recording to a sibling file and renames it over the
// recording, so a reader never sees a half-written script. Failures are ignored:
// the next action tries again with the whole text.
void rewrite_recording(const RecorderState& state)
{
    if (!state.path) return;
    const std::string text = recording_text(state.steps, state.labels);
    // The suffix is added to the full name, script.yaml.partial beside script.yaml, which keeps
    // both in one directory for the rename.
    std::filesystem::path partial = *state.path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!file) return;
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered text may reach the disk just now, so a full disk can show up here. Testing the
        // stream after closing keeps a short file from replacing the good one.
        file.close();
        if (!file) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return;
        }
    }
    std::error_code failed;
    std::filesystem::rename(partial, *state.path, failed);
    if (failed) std::filesystem::remove(partial, failed);
}

void record_action(dv::Step step, std::optional<std::string> label, const std::string& id,
                   const zezi::NativeEventKind& event)
{
    // Held until the function returns, so nothing called below may lead back into an observer,
    // which would borrow the state again.
    auto state = recorder_state().borrow_mut();
    const bool pointer_tap = std::holds_alternative<zezi::ev::Tapped>(event);
    // The back end reports a button's click and then its pointer tap: one action.
    if (pointer_tap && state->last_click_id == id) return;
    // The id stays set after a dropped tap, so click, tap, click, tap on one button gives two
    // steps. Any other recorded event clears it, and a later lone tap then counts as its own
    // action.
    if (std::holds_alternative<zezi::ev::Click>(event))
        state->last_click_id = id;
    else
        state->last_click_id.reset();
    // Printed before the step and label are moved into the state.
    print_line(action_line(state->recording, step, label));
    // With logging alone the action ends at its printed line and no step is kept.
    if (!state->recording) return;
    // A toggle is recorded as a toggle step, which replays on a switch; otherwise it
    // counts as the selection its event is.
    const bool input = is<dv::Tap>(step) || is<dv::Select>(step) || is<dv::Toggle>(step);
    push_step(*state, std::move(step), std::move(label));
    // Remembers the generation of an input that may cause a route change, for `record_navigation`
    // to compare. Text and value steps clear it, so a navigation does not replace them.
    if (input)
        state->input_gen = zezi::pump_count();
    else
        state->input_gen.reset();
    rewrite_recording(*state);
}

void record_navigation(dv::Step step, std::optional<std::string> label)
{
    auto state = recorder_state().borrow_mut();
    if (!state->recording) {
        print_line(action_line(false, step, label));
        return;
    }
    bool replaces = false;
    if (state->input_gen) {
        const std::uint64_t now = zezi::pump_count();
        // The counter is unsigned, so a generation not above the remembered one counts as 0
        // instead of wrapping round.
        const std::uint64_t since = now > *state->input_gen ? now - *state->input_gen : 0;
        // An input at generation 41 is replaced by a route change at 41 or 42; at 43 both steps
        // stay.
        replaces = since <= 1 && !state->steps.empty() &&
                   (is<dv::Tap>(state->steps.back()) || is<dv::Select>(state->steps.back()) ||
                    is<dv::Toggle>(state->steps.back()));
    }
    // The input's own line was printed earlier, so the output shows both actions even where the
    // recording keeps the navigation alone.
    print_line(action_line(true, step, label));
    if (replaces) {
        // A tap or selection that changed the route within one pump generation is
        // recorded as the navigation alone.
        if (state->steps.empty()) zezi::panic("input_gen implies a last step");
        if (state->labels.size() != state->steps.size()) zezi::panic("labels align with steps");
        state->steps.back() = std::move(step);
        state->labels.back() = std::move(label);
    } else {
        push_step(*state, std::move(step), std::move(label));
    }
    // Cleared so that one input accounts for one navigation; a further route change goes through
    // `push_step`, which replaces the navigation before it.
    state->input_gen.reset();
    rewrite_recording(*state);
}

}  // namespace

// A call from another thread gets a separate, initially empty state, so recording must be started
// on the thread that raises the events.
zezi::BorrowCell<RecorderState>& recorder_state()
{
    thread_local zezi::BorrowCell<RecorderState> state;
    return state;
}

void recorder_start(std::filesystem::path path)
{
    {
        auto state = recorder_state().borrow_mut();
        // Starting again while recording keeps the steps so far and just changes the path, so the
        // new file gets the whole script.
        if (!state->recording) {
            state->steps.clear();
            state->labels.clear();
            state->input_gen.reset();
            state->path.reset();
            state->recording = true;
        }
        state->path = std::move(path);
        // Written at once, so a new recording has its file before the first action.
        rewrite_recording(*state);
    }
    // Called after the inner block has ended the borrow, since the observers borrow the same
    // state.
    install_recorder_observers();
}

// Recording and logging use the same two observers, which read the state's flags at each call, so
// either mode may install them.
void install_recorder_observers()
{
    zezi::set_event_observer(zezi::EventObserver(observe_node_event));
    zezi::nav_set_route_observer(zezi::RouteObserver(observe_navigation));
}

void observe_node_event(std::uint64_t target, const zezi::NativeEventKind& event)
{
    {
        // The borrow is confined to this block because `record_action` needs the state mutably.
        auto state = recorder_state().borrow();
        if (!state->recording && !state->log_actions) return;
    }
    const std::optional<std::string> id = node_id(target);
    // A script names elements by id, so an event on an element without one cannot be recorded.
    if (!id) return;
    std::optional<dv::Step> step = step_of_event(*id, event);
    if (!step) return;
    record_action(std::move(*step), node_label(target), *id, event);
}

void observe_navigation(const std::string& route, const std::optional<std::string>& title)
{
    {
        auto state = recorder_state().borrow();
        if (!state->recording && !state->log_actions) return;
    }
    // The page title takes the place of a label and ends up as the comment beside the route.
    record_navigation(dv::Navigate{.route = route}, title);
}

std::string recording_document(std::span<const dv::Step> steps)
{
    dv::Json flow = dv::Json::array();
    for (const dv::Step& step : steps) {
        // The op name becomes the key over the remaining members: {"op": "x", "id": "ok", "at":
        // null} turns into {"x": {"id": "ok"}}. A step with no members left gets null as its
        // value.
        dv::Json members = dv::encode_step(step);
        const std::string op = members["op"].get<std::string>();
        members.erase("op");
        for (auto it = members.begin(); it != members.end();) {
            // Erasing returns the next position, so the iterator advances by itself just when the
            // member stays.
            if (it->is_null())
                it = members.erase(it);
            else
                ++it;
        }
        flow.push_back(dv::Json::object({{op, members.empty() ? dv::Json(nullptr) : std::move(members)}}));
    }
    const std::optional<std::string> text = yaml_text(dv::Json::object({{"flow", std::move(flow)}}));
    // If the flow cannot be written as YAML, an empty flow is returned in its place.
    return text ? *text : "flow: []\n";
}

// Adds the labels as comments by walking the finished YAML line by line. This relies on a step's
// first line beginning with "- " at the left margin, with no other line doing so; if the YAML
// layout changes, labels would land on the wrong steps.
std::string recording_text(std::span<const dv::Step> steps, std::span<const std::optional<std::string>> labels)
{
    const std::string document = recording_document(steps);
    std::string out;
    std::optional<std::size_t> step;  // none before the first step line
    bool commented = false;
    for (std::size_t start = 0; start < document.size();) {
        std::size_t end = document.find('\n', start);
        if (end == std::string::npos) end = document.size();
        std::string_view line(document.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        out += line;
        if (line.starts_with("- ")) {
            step = step ? *step + 1 : 0;
            commented = false;
        }
        // A step gets at most one comment, on its first line that starts with the wanted key: `id:
        // save` with the label "Save file" becomes `id: save # "Save file"`.
        if (step && *step < labels.size() && *step < steps.size() && !commented && labels[*step]) {
            const dv::Step& current = steps[*step];
            std::string_view key;
            if (is<dv::WaitFor>(current) || is<dv::Tap>(current) || is<dv::Input>(current) ||
                is<dv::Activate>(current) || is<dv::Select>(current) || is<dv::Toggle>(current))
                key = "id:";
            else if (is<dv::Navigate>(current))
                key = "route:";
            // On a blank line the search gives npos; the minimum turns that into the line's
            // length, so `substr` returns an empty view instead of throwing.
            std::string_view trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
            if (!key.empty() && trimmed.starts_with(key)) {
                // Folding white space keeps a label with line breaks on one line, as the rest
                // would otherwise become part of the script. Its quotes are dropped because the
                // comment puts the words in quotes.
                std::string words = label_words(*labels[*step]);
                std::erase(words, '"');
                out += " # \"" + words + "\"";
                commented = true;
            }
        }
        out += '\n';
    }
    return out;
}

// Recording and logging lines differ in the prefix alone. A step of a kind not handled below gives
// the prefix and its label, if it has one.
std::string action_line(bool recording, const dv::Step& step, const std::optional<std::string>& label)
{
    std::string line(recording ? record_prefix : log_prefix);
    if (const auto* tap = std::get_if<dv::Tap>(&step)) line += "tap " + tap->id;
    if (const auto* input = std::get_if<dv::Input>(&step))
        line += fmt::format("input {} = {}", input->id, quote_text(input->text.value_or("")));
    if (const auto* value = std::get_if<dv::SetValue>(&step))
        line += fmt::format("set_value {} = {}", value->id, plain_float(value->value));
    if (const auto* activate = std::get_if<dv::Activate>(&step))
        line += fmt::format("activate {} = {}", activate->id, activate->index);
    if (const auto* select = std::get_if<dv::Select>(&step))
        line += fmt::format("select {} = {}", select->id, select->index);
    if (const auto* toggle = std::get_if<dv::Toggle>(&step))
        line += fmt::format("toggle {} = {}", toggle->id, flag_text(toggle->value.value_or(false)));
    // An empty route is shown as "/" in the line, while the recorded step keeps it empty.
    if (const auto* navigate = std::get_if<dv::Navigate>(&step))
        line += "navigate → " + (navigate->route.empty() ? std::string("/") : navigate->route);
    if (label) line += "  \"" + label_words(*label) + "\"";
    return line + '\n';
}

}  // namespace dodi_vedavi_engine
