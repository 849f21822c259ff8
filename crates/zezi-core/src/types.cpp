/*
 * Merges accessibility data and writes node state into snapshots. A snapshot's `value` is one
 * 64-bit word holding either a double's bits or an index, so a reader must know which the node
 * stores. The picker functions derive `text` from the items and the selection, so it has to be
 * refreshed when either changes.
 */
#include "zezi_core/types.hpp"

#include <algorithm>
#include <bit>

namespace zezi {

// What `from` sets wins and what it leaves unset keeps the old value. Flags and traits are only
// added; a merge cannot clear one.
void accessibility_merge(AccessibilityInfo& into, AccessibilityInfo from)
{
    if (from.label) into.label = std::move(from.label);
    if (from.value) into.value = std::move(from.value);
    if (from.hint) into.hint = std::move(from.hint);
    if (from.identifier) into.identifier = std::move(from.identifier);
    if (from.role) into.role = from.role;
    into.flags |= from.flags;
    into.traits |= from.traits;
}

// Keeps the bit pattern, so `snapshot_float` restores the exact double. The index overload
// converts instead: -1 becomes a word with all bits set.
std::uint64_t snapshot_word(double value) { return std::bit_cast<std::uint64_t>(value); }
std::uint64_t snapshot_word(std::int64_t index) { return static_cast<std::uint64_t>(index); }
double snapshot_float(std::uint64_t word) { return std::bit_cast<double>(word); }

namespace {

void picker_text(NodeSnapshot& s)
{
    // A negative selection reads as 0: after a select of -1 over {A, B} the text is A.
    // `snapshot_picker_initial` leaves the text empty for the same input.
    const std::int64_t at = std::max<std::int64_t>(s.selected, 0);
    s.text = static_cast<std::uint64_t>(at) < s.items.size() ? s.items[static_cast<std::size_t>(at)] : std::string();
}

}  // namespace

void snapshot_picker_initial(NodeSnapshot& s, std::vector<std::string> items, std::int64_t selected)
{
    s.items = std::move(items);
    s.selected = selected;
    s.value = snapshot_word(selected);
    s.text = selected >= 0 && static_cast<std::uint64_t>(selected) < s.items.size()
                 ? s.items[static_cast<std::size_t>(selected)]
                 : std::string();
}

void snapshot_picker_select(NodeSnapshot& s, std::int64_t selected)
{
    s.selected = selected;
    s.value = snapshot_word(selected);
    picker_text(s);
}

void snapshot_picker_items(NodeSnapshot& s, std::vector<std::string> items)
{
    s.items = std::move(items);
    picker_text(s);
}

void snapshot_progress(NodeSnapshot& s, std::optional<double> value)
{
    s.value = snapshot_word(value.value_or(0.0));
    // Set when no value was given, which tells that case from a real 0.0.
    s.on = !value.has_value();
}

void snapshot_selection(NodeSnapshot& s, std::optional<std::int64_t> index)
{
    s.selected = index.value_or(-1);
    s.value = snapshot_word(s.selected);
}

std::string_view gesture_name(GestureKind kind)
{
    switch (kind) {
    case GestureKind::Tap: return "Tap";
    case GestureKind::LongPress: return "LongPress";
    case GestureKind::Drag: return "Drag";
    case GestureKind::Hover: return "Hover";
    case GestureKind::Pinch: return "Pinch";
    case GestureKind::Pan: return "Pan";
    }
    return "Unknown";
}

}  // namespace zezi
