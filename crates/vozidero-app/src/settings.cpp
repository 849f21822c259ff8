/*
 * Turns a picked article retention choice into a saved preference, a pruned library and messages
 * for the screen. One table links row index, day count and label, and small helpers convert
 * between them. retention_prune_effect passes a changed selection to retention_choose, which
 * writes the preference, prunes, and returns optional texts that the effect puts into its two
 * signals.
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
    // An index past the table gives 0 days, and retention_choose saves and prunes with that 0 as
    // with a listed value.
    return index < kRetentionChoices.size() ? kRetentionChoices[index].days : 0;
}

std::uint64_t retention_index_for_days(std::uint32_t days)
{
    for (std::size_t i = 0; i < kRetentionChoices.size(); ++i)
        if (kRetentionChoices[i].days == days) return i;
    // A day count that matches no choice selects the second row.
    return 1;
}

std::string retention_label(std::uint32_t days)
{
    // Starting from the last choice's label gives an unlisted day count a text too.
    std::string_view id = kRetentionChoices.back().label_id;
    for (const auto& choice : kRetentionChoices)
        if (choice.days == days) id = choice.label_id;
    return zezi_l10n::message_format(zezi_l10n::message_new(id));
}

std::array<std::string, 5> retention_labels()
{
    std::array<std::string, 5> labels;
    // The table sets the loop bound, so it must not grow past the five slots of the array.
    for (std::size_t i = 0; i < kRetentionChoices.size(); ++i) labels[i] = retention_label(kRetentionChoices[i].days);
    return labels;
}

std::string retention_pruned_text(std::uint64_t removed)
{
    return zezi_l10n::message_format(
        zezi_l10n::message_arg(zezi_l10n::message_new("retention_pruned"), "n", static_cast<double>(removed)));
}

std::string retention_not_saved_text(std::string_view path, std::string_view reason)
{
    zezi_l10n::Message message = zezi_l10n::message_new("retention_not_saved");
    message.args.emplace_back("path", zezi_l10n::ArgValue{std::string(path)});
    message.args.emplace_back("error", zezi_l10n::ArgValue{std::string(reason)});
    return zezi_l10n::message_format(message);
}

RetentionOutcome retention_choose(std::uint64_t index)
{
    const std::uint32_t days = retention_days_for_index(index);
    RetentionOutcome outcome;
    if (auto saved = zezi_prefs::prefs_write("retention.days", fmt::format("{}", days)); !saved) {
        // Without a known preferences path the message carries an empty one, but still the reason.
        const auto path = zezi_prefs::prefs_path();
        outcome.not_saved = retention_not_saved_text(path ? path->string() : std::string(), saved.error().reason);
    }
    // The person asked for it now, saved or not.
    if (const std::uint64_t removed = vozidero::prune_articles(days); removed != 0)
        outcome.pruned = retention_pruned_text(removed);
    return outcome;
}

void retention_prune_effect(duro_vereveza::Signal<std::uint64_t> selection, duro_vereveza::Signal<std::string> status,
                            duro_vereveza::Signal<std::string> save_error)
{
    detail::on_change_effect([selection] { return selection.get(); },
                             [status, save_error](std::uint64_t index) {
                                 RetentionOutcome outcome = retention_choose(index);
                                 if (outcome.pruned) status.set(std::move(*outcome.pruned));
                                 // Set on every run, so a successful save clears an earlier error;
                                 // status keeps its old text when nothing was pruned.
                                 save_error.set(outcome.not_saved.value_or(std::string()));
                             });
}

}  // namespace vozidero_app
