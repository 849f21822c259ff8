/*
 * Keeps a record of signals per window: the measured size classes, the classes in effect and the
 * safe-area insets. Records live in the shell's ambient table and are made on first request by
 * ambient_signals_for. A measurement updates both class signals, an override only the one in
 * effect, and a reset copies the measured classes back. Each change of the effective classes is
 * followed at once by a layout run.
 */
#include "zezi_core/ambient.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/toolbar.hpp"
#include "shell_state.hpp"

namespace zezi {

using detail::shell;

SizeClasses size_classes_of(double width, double height)
{
    SizeClasses c;
    // Written as !(width >= 600) so that NaN also falls into class 0. A width of 1000 passes 840
    // but not 1200 and gives 2.
    c.width_class = !(width >= 600) ? 0 : width >= 1600 ? 4 : width >= 1200 ? 3 : width >= 840 ? 2 : 1;
    c.height_class = !(height >= 480) ? 0 : height >= 900 ? 2 : 1;
    return c;
}

SafeAreaInsets safe_area_from_env()
{
    const char* raw = std::getenv("ZEZI_SAFE_AREA_TOP");
    if (!raw || !*raw) return {0, 0, 0, 0};
    const std::string text(raw);
    // strtod skips leading blanks; the whole text must be the number.
    // strtod also reads hexadecimal numbers; only decimal ones count.
    if (std::isspace(static_cast<unsigned char>(text.front())) || text.find_first_of("xX") != std::string::npos) {
        return {0, 0, 0, 0};
    }
    char* end = nullptr;
    const double top = std::strtod(text.c_str(), &end);
    // A partly read text such as 44px counts as no inset.
    if (end != text.c_str() + text.size()) return {0, 0, 0, 0};
    return {top, 0, 0, 0};
}

AmbientSignals ambient_signals_for(NodeKey window)
{
    {
        // The block ends this borrow before borrow_mut below takes the table.
        auto table = shell().ambient_table.borrow();
        for (const auto& [key, signals] : *table) {
            if (key == window) return signals;
        }
    }
    // Made under the root owner, so the signals do not belong to whichever owner is current at the
    // first request.
    AmbientSignals signals = duro_vereveza::with_owner(duro_vereveza::root_owner(), [] {
        return AmbientSignals{duro_vereveza::signal_new(SizeClasses{}), duro_vereveza::signal_new(SizeClasses{}),
                              duro_vereveza::signal_new(safe_area_from_env())};
    });
    shell().ambient_table.borrow_mut()->emplace_back(window, signals);
    return signals;
}

void ambient_forget(NodeKey window)
{
    std::erase_if(*shell().ambient_table.borrow_mut(), [&](const auto& entry) { return entry.first == window; });
}

namespace {

void run_layout_now()
{
    with_tree([](UiTree& tree) { tree.run_layout(); });
}

NodeKey main_root()
{
    return with_tree([](UiTree& tree) { return tree.root_node(); });
}

}  // namespace

void set_size_classes(NodeKey window, std::uint8_t height_class, std::uint8_t width_class)
{
    // Height goes first; both are bytes, so a swapped pair would still compile.
    const SizeClasses pair{height_class, width_class};
    const AmbientSignals signals = ambient_signals_for(window);
    // Stored before the early return, so a later reset finds the latest measurement even when the
    // effective classes stay the same.
    signals.measured_size_classes.set(pair);
    if (signals.size_classes.get_untracked() == pair) return;
    signals.size_classes.set(pair);
    run_layout_now();
}

SizeClasses ambient_size_class()
{
    // Checked first because main_root goes through with_tree.
    if (!has_tree()) return SizeClasses{};
    const std::optional<NodeKey> building = toolbar_window_root();
    const NodeKey window = building ? *building : main_root();
    return ambient_signals_for(window).size_classes.get();
}

SizeClasses ambient_value_by_key(NodeKey window) { return ambient_signals_for(window).size_classes.get(); }

SizeClasses ambient_size_class_for(NodeKey window)
{
    return ambient_signals_for(window).size_classes.get_untracked();
}

void size_classes_override(std::uint8_t height_class, std::uint8_t width_class)
{
    const SizeClasses pair{height_class, width_class};
    const AmbientSignals signals = ambient_signals_for(main_root());
    if (signals.size_classes.get_untracked() == pair) return;
    signals.size_classes.set(pair);
    run_layout_now();
}

void size_classes_reset()
{
    const AmbientSignals signals = ambient_signals_for(main_root());
    const SizeClasses measured = signals.measured_size_classes.get_untracked();
    // Without a measurement there is nothing to return to, so an override stays in place.
    if (!measured.is_set()) return;
    const SizeClasses effective = signals.size_classes.get_untracked();
    if (effective.is_set() && effective == measured) return;
    signals.size_classes.set(measured);
    run_layout_now();
}

bool layout_direction_rtl() { return layout_is_rtl(); }

}  // namespace zezi
