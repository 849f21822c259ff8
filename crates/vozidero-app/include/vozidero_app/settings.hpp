#pragma once
// The retention setting: the five choices of the settings page, their labels,
// the choice a stored day count shows, and what picking a choice does (store
// "retention.days", prune at once, report how many articles went, or that the
// choice could not be stored). The stored
// count itself is read by the news core (`vozidero::retention_days`). UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "duro_vereveza/signal.hpp"

namespace vozidero_app {

struct RetentionChoice {
    std::uint32_t days;
    std::string_view label_id;
};

// In index order; 0 days keeps articles forever.
inline constexpr std::array<RetentionChoice, 5> kRetentionChoices = {{
    {30, "retention_30"},
    {90, "retention_90"},
    {180, "retention_180"},
    {365, "retention_365"},
    {0, "retention_forever"},
}};

// An index above the last choice counts as 0 days.
[[nodiscard]] std::uint32_t retention_days_for_index(std::uint64_t index);
// The choice a day count shows: one of the five, else the 90-day choice.
[[nodiscard]] std::uint64_t retention_index_for_days(std::uint32_t days);
// The label of a day count, formatted once; counts that are no choice read "Forever".
[[nodiscard]] std::string retention_label(std::uint32_t days);
// The five labels in index order.
[[nodiscard]] std::array<std::string, 5> retention_labels();
// "Removed { $n } old articles".
[[nodiscard]] std::string retention_pruned_text(std::uint64_t removed);
// That the choice was not saved, with the preferences file's path and why.
[[nodiscard]] std::string retention_not_saved_text(std::string_view path, std::string_view reason);

struct RetentionOutcome {
    std::optional<std::string> pruned;     // the status text when articles were removed
    std::optional<std::string> not_saved;  // when the choice could not be stored
};

// The user picked the choice: stores its day count and prunes with it (a choice
// that cannot be stored still applies now); what came of it.
[[nodiscard]] RetentionOutcome retention_choose(std::uint64_t index);

// Starts the effect over the picker's selection: its first run only remembers;
// every later change applies `retention_choose`, writes the text of removals to
// `status` when there were any, and the not-saved text to `save_error` (empty
// once a choice is stored). Under the current owner.
void retention_prune_effect(duro_vereveza::Signal<std::uint64_t> selection, duro_vereveza::Signal<std::string> status,
                            duro_vereveza::Signal<std::string> save_error);

}  // namespace vozidero_app
