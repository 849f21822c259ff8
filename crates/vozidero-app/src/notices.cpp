/*
 * Turns the core's notices into translated title and detail text, and finds a shown notice or its
 * element id by topic.
 */
#include "vozidero_app/notices.hpp"

#include <variant>

#include "zezi_l10n/message.hpp"

namespace vozidero_app {

namespace {

std::string format_with_args(const std::string& id, const vozidero::Notice& notice)
{
    // An empty id stands for no text, so it is not looked up in the catalogue.
    if (id.empty()) return {};
    zezi_l10n::Message message = zezi_l10n::message_new(id);
    for (const vozidero::NoticeArg& arg : notice.args)
        std::visit([&](const auto& value) { message.args.emplace_back(arg.name, zezi_l10n::ArgValue{value}); },
                   arg.value);
    return zezi_l10n::message_format(message);
}

}  // namespace

NoticeText notice_text(const vozidero::Notice& notice)
{
    std::string detail = format_with_args(notice.detail_id, notice);
    // Further details follow after one space each and draw on the same arguments as the first.
    for (const std::string& id : notice.more_detail_ids) detail += " " + format_with_args(id, notice);
    return NoticeText{format_with_args(notice.title_id, notice), std::move(detail)};
}

std::optional<vozidero::Notice> notice_for(vozidero::NoticeTopic topic)
{
    // The first notice of the topic is taken; later ones of the same topic are passed over.
    for (vozidero::Notice& notice : vozidero::notices_shown())
        if (notice.topic == topic) return std::move(notice);
    return std::nullopt;
}

std::string notice_element_id(vozidero::NoticeTopic topic)
{
    switch (topic) {
    case vozidero::NoticeTopic::Store: return "notice-store";
    case vozidero::NoticeTopic::Refused: return "notice-refused";
    case vozidero::NoticeTopic::Preferences: return "notice-preferences";
    }
    return "notice";
}

}  // namespace vozidero_app
