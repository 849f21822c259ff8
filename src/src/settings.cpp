/*
 * Converts the retention setting between a position in `kRetentionChoices`, a number of days and a
 * localized label, and applies a choice. A change of the selection signal goes through
 * `retention_choose`, which stores the days, prunes the articles and returns a text for the status
 * signal only when something was removed.
 */
#include "vozidero_app/settings.hpp"

#include <fmt/format.h>

#include "effects.hpp"
#include "vozidero_core/actions.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_part_prefs/file.hpp"

namespace vozidero_app {

std::uint32_t retention_days_for_index(std::uint64_t index)
{
    // An index past the table gives 0 days, which `retention_choose` then stores and prunes with.
    return index < kRetentionChoices.size() ? kRetentionChoices[index].days : 0;
}

std::uint64_t retention_index_for_days(std::uint32_t days)
{
    for (std::size_t i = 0; i < kRetentionChoices.size(); ++i)
        if (kRetentionChoices[i].days == days) return i;
    // Days that match no choice select the second entry, whereas `retention_label` falls back to
    // the last.
    return 1;
}

std::string retention_label(std::uint32_t days)
{
    std::string_view id = kRetentionChoices.back().label_id;
    for (const auto& choice : kRetentionChoices)
        if (choice.days == days) id = choice.label_id;
    return zezi_l10n::message_format(zezi_l10n::message_new(id));
}

std::array<std::string, 5> retention_labels()
{
    // The table must hold no more than five choices, or the loop writes past the array.
    std::array<std::string, 5> labels;
    for (std::size_t i = 0; i < kRetentionChoices.size(); ++i) labels[i] = retention_label(kRetentionChoices[i].days);
    return labels;
}

std::string retention_pruned_text(std::uint64_t removed)
{
    return zezi_l10n::message_format(
        zezi_l10n::message_arg(zezi_l10n::message_new("retention_pruned"), "n", static_cast<double>(removed)));
}

std::optional<std::string> retention_choose(std::uint64_t index)
{
    const std::uint32_t days = retention_days_for_index(index);
    // A failed save is the preferences store's business; the prune still applies.
    (void)zezi_prefs::prefs_set("retention.days", fmt::format("{}", days));
    const std::uint64_t removed = vozidero::prune_articles(days);
    if (removed == 0) return std::nullopt;
    return retention_pruned_text(removed);
}

void retention_prune_effect(duro_vereveza::Signal<std::uint64_t> selection, duro_vereveza::Signal<std::string> status)
{
    detail::on_change_effect([selection] { return selection.get(); },
                             [status](std::uint64_t index) {
                                 // When nothing was removed, the status keeps its earlier text.
                                 if (auto text = retention_choose(index)) status.set(std::move(*text));
                             });
}

}  // namespace vozidero_app
