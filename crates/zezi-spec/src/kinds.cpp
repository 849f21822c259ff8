/*
 * Maps piece kind names to their enum values and answers which kinds measure by width. It also
 * keeps a process-wide record of kinds that were drawn as placeholders, so that each is logged
 * once. That record sits behind one mutex, which both the reporting and the listing function take.
 */
#include "zezi_spec/kinds.hpp"

#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "zezi_base/log.hpp"

namespace zezi_spec {

namespace {

constexpr std::array<std::pair<std::string_view, PieceKind>, 22> kKinds{{
    {"zezi.container", PieceKind::Container},
    {"zezi.label", PieceKind::Label},
    {"zezi.button", PieceKind::Button},
    {"zezi.toggle", PieceKind::Toggle},
    {"zezi.slider", PieceKind::Slider},
    {"zezi.text_field", PieceKind::TextField},
    {"zezi.text_area", PieceKind::TextArea},
    {"zezi.picker", PieceKind::Picker},
    {"zezi.divider", PieceKind::Divider},
    {"zezi.scroll", PieceKind::Scroll},
    {"zezi.image", PieceKind::Image},
    {"zezi.progress", PieceKind::Progress},
    {"zezi.canvas", PieceKind::Canvas},
    {"zezi.nav", PieceKind::Nav},
    {"zezi.nav_page", PieceKind::NavPage},
    {"zezi.nav_menu", PieceKind::NavMenu},
    {"zezi.list", PieceKind::List},
    {"zezi.list_cell", PieceKind::ListCell},
    {"zezi.tree", PieceKind::Tree},
    {"zezi.cover", PieceKind::Cover},
    {"zezi.inspector", PieceKind::Inspector},
    {"zezi.inspector_pane", PieceKind::InspectorPane},
}};

struct PlaceholderSet {
    std::mutex mutex;
    bool poisoned = false;
    // Holds views and not copies, so the characters behind a reported kind must stay alive for as
    // long as the set is used.
    std::set<std::string_view> kinds;
};

PlaceholderSet& placeholders()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static PlaceholderSet set;
    return set;
}

}  // namespace

std::optional<PieceKind> piece_kind_number(std::string_view kind)
{
    for (const auto& [text, number] : kKinds)
        if (text == kind) return number;
    return std::nullopt;
}

bool kind_measures_by_width(std::string_view kind)
{
    const std::optional<PieceKind> number = piece_kind_number(kind);
    // A kind missing from the table counts as measuring by width.
    if (!number) return true;
    switch (*number) {
    case PieceKind::Label:
    case PieceKind::Button:
    case PieceKind::TextField:
    case PieceKind::TextArea:
    case PieceKind::Picker:
    case PieceKind::Tree: return true;
    default: return false;
    }
}

void report_placeholder(std::string_view kind, std::string_view toolkit)
{
    PlaceholderSet& set = placeholders();
    std::lock_guard lock(set.mutex);
    if (set.poisoned) return;
    try {
        // Keyed by kind alone: the same kind reported later for another toolkit does not warn
        // again.
        if (!set.kinds.insert(kind).second) return;
        ZEZI_WARN("zezi_spec::placeholder",
                  "no renderer for piece kind \"{}\" on {} — is the piece's {} feature enabled? (rendering a "
                  "placeholder)",
                  kind, toolkit, toolkit);
    } catch (...) {
        // Once set, the flag is not cleared: later reports return at once and placeholder_kinds
        // answers with an empty list, while this first failure still reaches the caller.
        set.poisoned = true;  // a failure while holding the lock
        throw;
    }
}

std::vector<std::string_view> placeholder_kinds()
{
    PlaceholderSet& set = placeholders();
    std::lock_guard lock(set.mutex);
    if (set.poisoned) return {};
    // Copied while the lock is held, in the set's sorted order and not in order of reporting.
    return {set.kinds.begin(), set.kinds.end()};
}

}  // namespace zezi_spec
