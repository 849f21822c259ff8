/*
 * Sorts the child elements of a feed entry by namespace and name, and fills the entry fields that
 * its own elements left out from module elements. given_by turns a field into a bit, and these
 * bits together form the mask that StandIns::apply reads. StandIns::note keeps borrowed node
 * pointers, so the XML tree must outlive the apply call. Because apply skips what the mask covers,
 * it gives the right result only after the entry's elements have been noted and the mask is
 * complete.
 */
#include "xml_entry.hpp"

#include "utf8.hpp"
#include "xml_tree.hpp"

namespace vozidero_feed::reader::xml {

// Gives one bit, so that results can be combined with OR. A field without a bit, such as a link or
// the guid, gives 0 and leaves a mask unchanged.
std::uint8_t given_by(ItemField field)
{
    switch (field) {
        case ItemField::Title:
        case ItemField::DcTitle:
        case ItemField::MediaTitle:
            return kGivenTitle;
        case ItemField::Description:
        case ItemField::DcDescription:
        case ItemField::ItunesSummary:
        case ItemField::MediaDescription:
        case ItemField::MediaGroup:
            return kGivenSummary;
        case ItemField::Encoded:
        case ItemField::AtomContent:
        case ItemField::XhtmlBody:
            return kGivenContent;
        case ItemField::Author:
        case ItemField::AtomAuthor:
        case ItemField::ItunesAuthor:
            return kGivenAuthor;
        case ItemField::PubDate:
        case ItemField::Published:
        case ItemField::Issued:
        case ItemField::Created:
            return kGivenPublished;
        case ItemField::Updated:
        case ItemField::Modified:
            return kGivenUpdated;
        default:
            return 0;
    }
}

// Name and namespace must both match exactly; the first matching row wins.
ItemField field_in(std::span<const FieldName> table, std::string_view name, std::string_view ns)
{
    for (const FieldName& known : table) {
        if (known.name == name && known.ns == ns) return known.field;
    }
    return ItemField::None;
}

ItemField stand_in_of(std::string_view name, std::string_view ns)
{
    static constexpr FieldName kStandIns[] = {
        {kDcNs, "title", ItemField::DcTitle},
        {kMediaNs, "title", ItemField::MediaTitle},
        {kDcNs, "description", ItemField::DcDescription},
        {kItunesNs, "summary", ItemField::ItunesSummary},
        {kMediaNs, "description", ItemField::MediaDescription},
        {kMediaNs, "group", ItemField::MediaGroup},
        {kItunesNs, "author", ItemField::ItunesAuthor},
        {kDcTermsNs, "issued", ItemField::Issued},
        {kDcTermsNs, "created", ItemField::Created},
        {kDcTermsNs, "modified", ItemField::Modified},
        {kXhtmlNs, "body", ItemField::XhtmlBody},
        {kXhtmlNs, "div", ItemField::XhtmlBody},
    };
    return field_in(kStandIns, name, ns);
}

void StandIns::note(ItemField field, const xmlNode* node)
{
    // A group is never stored itself. Only its direct children are looked at, and the inner call
    // stores a MediaDescription, so the recursion ends there.
    if (field == ItemField::MediaGroup) {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (is_element(child) && is_ns(child, kMediaNs, "description")) note(ItemField::MediaDescription, child);
        }
        return;
    }
    const xmlNode*& slot = m_nodes[index(field)];
    // The first element of a kind stays. XHTML body and div share one slot, so whichever comes
    // first is kept.
    if (!slot) slot = node;
}

void StandIns::apply(FeedEntry& entry, std::uint8_t given, const std::string& base) const
{
    // The choice goes by the element's presence: a dc:title wins over a media:title even if its
    // text is empty.
    if (!(given & kGivenTitle)) {
        if (const xmlNode* node = first(ItemField::DcTitle, ItemField::MediaTitle))
            entry.title = Text{plain_text(node), "text/html"};
    }
    if (!(given & kGivenSummary)) {
        // As an RSS description: escaped HTML, or inline elements in sloppy feeds.
        if (const xmlNode* node = first(ItemField::DcDescription, ItemField::ItunesSummary)) {
            entry.summary = Text{markup_or_text(node), "text/html"};
            resolve_body(entry.summary, node, base);
        } else if (const xmlNode* media = get(ItemField::MediaDescription)) {
            // Plain text unless its type says html.
            const auto type = attribute(media, "type");
            const bool html = type && utf8::trim_ascii(*type) == "html";
            entry.summary = Text{html ? markup_or_text(media) : plain_text(media), html ? "text/html" : "text/plain"};
            // A video's description is its page too, its line breaks kept as a text
            // content's are.
            if (!html && !entry.content) entry.content = Content{entry.summary->content, "text/plain"};
        }
    }
    if (!(given & kGivenAuthor)) {
        if (const xmlNode* node = get(ItemField::ItunesAuthor)) {
            std::string name(utf8::trim(plain_text(node)));
            if (!name.empty()) entry.authors.push_back(Person{std::move(name)});
        }
    }
    // The created date is tried both when there is no issued element and when its text yields no
    // date.
    if (!(given & kGivenPublished)) {
        entry.published = date(ItemField::Issued);
        if (!entry.published) entry.published = date(ItemField::Created);
    }
    if (!(given & kGivenUpdated)) entry.updated = date(ItemField::Modified);
    // Comes after the summary step, so an XHTML body replaces content that a media description
    // supplied there.
    if (!(given & kGivenContent)) {
        if (const xmlNode* node = get(ItemField::XhtmlBody)) {
            entry.content = Content{xhtml_markup(node), "text/html"};
            resolve_body(entry.content, node, base);
        }
    }
}

std::optional<std::int64_t> StandIns::date(ItemField field) const
{
    const xmlNode* node = get(field);
    return node ? parse_date(plain_text(node)) : std::nullopt;
}

}  // namespace vozidero_feed::reader::xml
