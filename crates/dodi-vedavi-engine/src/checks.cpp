// Assertions, navigation, modals, windows, screenshots and size classes.
#include <filesystem>

#include <fmt/format.h>

#include "dodi_vedavi_engine/executor.hpp"
#include "duro_vereveza/effect.hpp"
#include "operations.hpp"
#include "text_forms.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_spec/kinds.hpp"
#include "zezi_spec/support.hpp"

namespace dodi_vedavi_engine {

// Clears the run of failures, so only failures in a row count towards the limit in `failed`. The
// success flag is never reset: from then on `failed` ignores `m_captures_unsupported`, even if it
// was set before.
void CaptureHistory::succeeded()
{
    m_failures.store(0);
    m_capture_succeeded = true;
}

// Counts one failure and decides whether trying again still makes sense. With no success ever,
// calls 1 to 30 answer Retry, call 31 answers Unsupported and sets the flag, and each later
// failure is Unsupported at once. After a success, a fresh run of 31 is needed each time.
CaptureHistory::Verdict CaptureHistory::failed()
{
    // `fetch_add` returns the count before this failure, so `before >= 30` first holds on the 31st
    // failure in a row.
    const std::uint32_t before = m_failures.fetch_add(1);
    if ((!m_capture_succeeded && m_captures_unsupported) || before >= 30) {
        m_failures.store(0);
        if (!m_capture_succeeded) m_captures_unsupported = true;
        return Verdict::Unsupported;
    }
    return Verdict::Retry;
}

namespace {

// Our back end has no transitions that must settle first and no native back action.
constexpr bool ui_settled = true;
constexpr bool native_back() { return false; }

CaptureHistory& capture_history()
{
    // One history for the whole process, so failures add up across attempts and across separate
    // screenshot steps.
    static CaptureHistory history;
    return history;
}

// In these four tables the index is the class number used by `zezi::SizeClasses`. The capitalised
// names go into messages and the lower-case ones are what a step may say, so the order must stay
// the same in each pair and match `width_class_of`.
constexpr std::array<std::string_view, 5> width_names = {"Compact", "Medium", "Expanded", "Large", "ExtraLarge"};
constexpr std::array<std::string_view, 3> height_names = {"Compact", "Medium", "Expanded"};
constexpr std::array<std::string_view, 5> width_steps = {"compact", "medium", "expanded", "large", "extra-large"};
constexpr std::array<std::string_view, 3> height_steps = {"compact", "medium", "expanded"};

// Returns the position of `text` in `names`, or none. The match is exact and case-sensitive:
// "large" in `width_steps` gives 3, "Large" gives none.
template <std::size_t N>
std::optional<std::uint8_t> step_class(const std::array<std::string_view, N>& names, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

// Tests the largest breakpoint first, so the order of the lines matters. Each lower bound is
// inclusive: 840 gives 2, 839.9 gives 1, and anything below 600 gives 0.
std::uint8_t width_class_of(double width)
{
    if (width >= 1600) return 4;
    if (width >= 1200) return 3;
    if (width >= 840) return 2;
    if (width >= 600) return 1;
    return 0;
}

std::string size_classes_text(const zezi::SizeClasses& classes)
{
    // Classes that are not set have no meaningful numbers to look up. For set ones, `at` throws on
    // a number outside the tables instead of reading past them; width 1 and height 2 print as
    // "Some(SizeClass { width: Medium, height: Expanded })".
    if (!classes.is_set()) return "None";
    return fmt::format("Some(SizeClass {{ width: {}, height: {} }})", width_names.at(classes.width_class),
                       height_names.at(classes.height_class));
}

// Accessibility role bytes as pieces declare them; 10 + n is a heading of level n.
std::string role_name(const std::optional<std::uint8_t>& role)
{
    static constexpr std::array<std::string_view, 10> names = {"None",  "Button", "Toggle", "Slider", "TextInput",
                                                               "Image", "Meter",  "Group",  "Tree",   "TreeItem"};
    // An absent role reads as 0, "None". Byte 12 is past the ten names and becomes "Heading(2)".
    const std::uint8_t byte = role.value_or(0);
    if (byte < names.size()) return std::string(names[byte]);
    return fmt::format("Heading({})", byte - 10);
}

std::string modal_title(const zezi::PresentSpec& spec)
{
    // The generic lambda needs a `title` of the same type in every alternative of the spec; a new
    // kind of modal without one does not compile.
    return std::visit([](const auto& modal) { return modal.title; }, spec);
}

// Shared end of `DeepLink` and `Navigate`. Pending turn work is drained before the route is
// applied, and a refused route is retryable because it may be accepted on a later attempt.
Reply apply_route(std::string_view route, std::string failure)
{
    duro_vereveza::drain_turn();
    if (!zezi::nav_apply_route(route)) return reply_fail(failure, Retry::Yes);
    return drained_ok();
}

}  // namespace

namespace ops {

Reply run(const dv::AssertVisible& op) { return require_visible_frame(op.id); }

// Being in the tree is enough to fail here, whether or not the element is visible. The failure is
// retryable, so the step waits for an element that is about to go away.
Reply run(const dv::AssertMissing& op)
{
    if (zezi::with_tree([&](zezi::UiTree& t) { return t.find_by_id(op.id); }))
        return reply_fail(fmt::format("element {} is present", quote_text(op.id)), Retry::Yes);
    return reply_ok();
}

Reply run(const dv::AssertText& op)
{
    const auto described = describe_element(op.id);
    if (!described) return described.error();
    // Both sides go through `without_marks`, so a difference in those marks alone never fails the
    // check. A message key wins over a literal text; with neither, the expected text is empty.
    const std::string actual = without_marks(described->text);
    const std::string expected =
        without_marks(op.key ? message_text(*op.key, op.args.value_or(dv::ArgumentMap{})) : op.text.value_or(""));
    if (actual == expected) return reply_ok();
    return reply_fail(fmt::format("{}: expected {}, found {}", quote_text(op.id), quote_text(expected), quote_text(actual)),
                      Retry::Yes);
}

Reply run(const dv::AssertValue& op)
{
    const auto described = describe_element(op.id);
    if (!described) return described.error();
    const double value = zezi::snapshot_float(described->value);
    // The type of the expected JSON value picks what is compared: a string with the text, a number
    // with the value, a boolean with the on flag. Null, arrays and objects leave this false and so
    // never match.
    bool equal = false;
    if (op.value.is_string()) equal = without_marks(op.value.get<std::string>()) == without_marks(described->text);
    else if (op.value.is_number()) equal = std::abs(value - op.value.get<double>()) < 0.5;
    else if (op.value.is_boolean()) equal = op.value.get<bool>() == described->on;
    if (equal) return reply_ok();
    return reply_fail(fmt::format("{}: expected {}, probe text={} value={} flag={}", quote_text(op.id), op.value.dump(),
                                  quote_text(described->text), plain_float(value), flag_text(described->on)),
                      Retry::Yes);
}

Reply run(const dv::AssertNoPlaceholders& op)
{
    std::string kinds;
    for (const std::string_view kind : zezi_spec::placeholder_kinds()) {
        // Kinds named in `allow` are skipped by exact name; one remaining kind is enough to fail
        // the step.
        if (std::find(op.allow.begin(), op.allow.end(), kind) != op.allow.end()) continue;
        if (!kinds.empty()) kinds += ", ";
        kinds += kind;
    }
    if (kinds.empty()) return reply_ok();
    return reply_fail(fmt::format("rendered a placeholder for {} — no renderer on this backend. Enable the piece's "
                                  "feature for this toolkit, or add the kind to `allow:` if the gap is intended.",
                                  kinds),
                      Retry::Yes);
}

Reply run(const dv::A11yAudit& op)
{
    std::vector<zezi::AccessibleElement> entries =
        zezi::with_tree([](zezi::UiTree& t) { return t.accessible_elements(); });
    // An id narrows the audit to that element, and finding none is retryable because it may not
    // exist yet. Without an id, an empty list passes.
    if (op.id) {
        std::erase_if(entries, [&](const zezi::AccessibleElement& e) { return e.identifier != *op.id; });
        if (entries.empty()) return reply_fail(fmt::format("a11y_audit: no element {}", quote_text(*op.id)), Retry::Yes);
    }
    std::vector<std::string> issues;
    for (const zezi::AccessibleElement& e : entries) {
        // Elements without the audited flag are left out of the comparison, so an id naming such
        // an element passes with no issues.
        if (!(e.info.flags & zezi::accessibility_audited)) continue;
        const zezi::AccessibilityInfo& declared = e.info;
        const zezi::AccessibilityInfo& native = e.native_report;
        if (native.identifier != e.identifier)
            issues.push_back(fmt::format("{}: native identifier {} ≠ {}", e.identifier,
                                         optional_text(native.identifier), quote_text(e.identifier)));
        // Roles are compared only when both sides give one. Declared 1 against native 2 reports
        // "role Toggle ≠ expected Button", while an absent or 0 role on either side is no issue.
        if (declared.role.value_or(0) != 0 && native.role.value_or(0) != 0 && declared.role != native.role)
            issues.push_back(fmt::format("{}: role {} ≠ expected {}", e.identifier, role_name(native.role),
                                         role_name(declared.role)));
        // Only a declared label is checked, but then a missing native label counts as a mismatch.
        // The value below follows the same rule.
        if (declared.label && native.label != declared.label)
            issues.push_back(fmt::format("{}: label {} ≠ expected {}", e.identifier, optional_text(native.label),
                                         quote_text(*declared.label)));
        if (declared.value && native.value != declared.value)
            issues.push_back(fmt::format("{}: value {} ≠ expected {}", e.identifier, optional_text(native.value),
                                         quote_text(*declared.value)));
    }
    if (issues.empty()) return reply_ok();
    std::string joined;
    for (const std::string& issue : issues) joined += (joined.empty() ? "" : "; ") + issue;
    // Unlike the other checks here, a mismatch is final: the dispatch does not try again, and all
    // issues come back in one answer.
    return reply_fail("a11y_audit: " + joined, Retry::No);
}

Reply run(const dv::DeepLink& op)
{
    return apply_route(zezi_spec::deep_link_route(op.url), "no route for " + quote_text(op.url));
}

Reply run(const dv::Navigate& op) { return apply_route(op.route, "no route " + quote_text(op.route)); }

Reply run(const dv::NavBack& op)
{
    // With `native_back` always false, a native request falls through to the size class check
    // below and never pops a route.
    if (op.native) {
        if (!ui_settled) return reply_fail("ui transitions still settling", Retry::Yes);
        if (native_back()) return reply_ok();
    } else if (zezi::nav_back()) {
        return drained_ok();
    }
    const zezi::SizeClasses classes = zezi::ambient_size_class();
    // With nothing popped, any set width class above compact still counts as success. Only a
    // compact or unset width fails.
    if (classes.is_set() && classes.width_class != 0) return reply_ok();
    return reply_fail("nothing to pop", Retry::Yes);
}

Reply run(const dv::AssertRoute& op)
{
    const std::optional<std::string> current = zezi::nav_snapshot_routes();
    if (current == op.route) return reply_ok();
    return reply_fail(fmt::format("expected route {}, current {}", quote_text(op.route), optional_text(current)),
                      Retry::Yes);
}

Reply run(const dv::AssertPresented& op)
{
    const auto presented = zezi::present_pending_newest();
    if (!presented) return reply_fail("no modal presented", Retry::Yes);
    if (!op.title) return reply_ok();
    const std::string title = without_marks(modal_title(presented->second));
    const std::string expected = without_marks(*op.title);
    if (title == expected) return reply_ok();
    return reply_fail(fmt::format("modal title {} != expected {}", quote_text(title), quote_text(expected)), Retry::Yes);
}

Reply run(const dv::Respond& op)
{
    const auto presented = zezi::present_pending_newest();
    if (!presented) return reply_fail("no modal to respond to", Retry::Yes);
    // The first field present wins, in the order dismiss, text, path, button. With none of them
    // the answer stays `monostate`, the same as a dismissal.
    zezi::PresentResult answer = std::monostate{};
    if (op.dismiss) {
        answer = std::monostate{};
    } else if (op.text) {
        answer = *op.text;
    } else if (op.path) {
        std::filesystem::path path(*op.path);
        // A relative path is resolved against `spec_local_get()`; whether the file exists is not
        // checked. The answer is a list holding that one path.
        if (path.is_relative()) path = zezi_spec::spec_local_get() / path;
        answer = std::vector<std::string>{path.string()};
    } else if (op.button) {
        answer = *op.button;
    }
    zezi::present_answer(presented->first, std::move(answer));
    return drained_ok();
}

Reply run(const dv::CloseWindow& op)
{
    const zezi::NodeKey window = zezi::window_find(op.window);
    // The key {0, 0} means no such window. The step succeeds then too, so closing a window that is
    // already gone is no failure.
    if (window != zezi::NodeKey{0, 0}) zezi::window_close(window);
    return drained_ok();
}

Reply run(const dv::Screenshot& op)
{
    if (!ui_settled) return reply_fail("ui transitions still settling", Retry::Yes);
    // A step that does not ask for an in-process capture succeeds at once with no image in the
    // reply.
    if (!op.in_process) return reply_ok();
    zezi::SnapshotResult capture;
    if (op.window) {
        const zezi::NodeKey window = zezi::window_find(*op.window);
        if (window == zezi::NodeKey{0, 0}) return reply_fail("no window " + quote_text(*op.window), Retry::Yes);
        capture = zezi::with_tree([&](zezi::UiTree& t) { return t.snapshot_window(window); });
    } else {
        capture = zezi::with_tree([](zezi::UiTree& t) { return t.save_snapshot(); });
    }
    if (capture) {
        capture_history().succeeded();
        Reply reply = reply_ok();
        reply.png_base64 = base64_encode(*capture);
        return reply;
    }
    // Unsupported is answered as a success with a flag, which ends the retries. At one attempt
    // every 100 ms, 31 failures take a little over 3 s, inside the default step limit of 5 s.
    if (capture_history().failed() == CaptureHistory::Verdict::Unsupported) {
        Reply reply = reply_ok();
        reply.screenshot_unsupported = true;
        return reply;
    }
    return reply_fail("the window has nothing to capture yet", Retry::Yes);
}

Reply run(const dv::SizeClass& op)
{
    // "auto" drops the override and returns before `height` is looked at.
    if (op.width == "auto") {
        zezi::size_classes_reset();
        return drained_ok();
    }
    const auto width = step_class(width_steps, op.width);
    if (!width)
        return reply_fail(
            fmt::format("size_class: unknown width {} (auto|compact|medium|expanded|large|extra-large)",
                        quote_text(op.width)),
            Retry::No);
    // Without a height the class is 2, expanded. None can only come from a given name that is
    // unknown, which is why the message below may dereference `op.height`. Unknown names are not
    // retried, since waiting cannot make them valid.
    std::optional<std::uint8_t> height = std::uint8_t{2};
    if (op.height) height = step_class(height_steps, *op.height);
    if (!height)
        return reply_fail(fmt::format("size_class: unknown height {} (compact|medium|expanded)", quote_text(*op.height)),
                          Retry::No);
    // The height class comes first in this call, the reverse of the order in the step.
    zezi::size_classes_override(*height, *width);
    return drained_ok();
}

// Compares the width class the step wants with the one the window reports; it does not change the
// window's size itself. The height only has to be present and appears in the message. For 900x700
// the wanted class is 2, so a window reporting 3 fails and is tried again.
Reply run(const dv::Resize& op)
{
    if (!ui_settled) return reply_fail("ui transitions still settling", Retry::Yes);
    duro_vereveza::drain_turn();
    if (!op.width || !op.height) return reply_ok();
    const std::uint8_t wanted = width_class_of(*op.width);
    const zezi::SizeClasses current = zezi::ambient_size_class();
    if (current.is_set() && current.width_class == wanted) return reply_ok();
    return reply_fail(
        fmt::format("resize to {}x{} wants width {}, window reports {} (a width within a few points of a breakpoint "
                    "can fall the other side of it once safe-area insets come out — aim for mid-bucket)",
                    plain_float(*op.width), plain_float(*op.height), width_names[wanted], size_classes_text(current)),
        Retry::Yes);
}

}  // namespace ops

}  // namespace dodi_vedavi_engine
