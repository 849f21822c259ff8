#pragma once
// The elements of an RSS item or Atom entry that the model reads, and the module
// elements that stand in for a field the entry's own elements do not give.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed::reader::xml {

// The elements of an entry that the model reads, told apart once per element: the
// core ones, then the module elements that stand in for a field the entry's own
// elements do not give. The Atom names are Atom's; the RSS names are RSS's.
enum class ItemField : std::uint8_t {
    None,
    Title,
    Link,
    AtomLink,
    Description,
    Encoded,
    Guid,
    Author,
    AtomAuthor,
    AtomContent,
    PubDate,
    Published,  // dc:date, atom:published: a pubDate wins over them wherever it stands
    Updated,
    // Stand-ins, the first of each kind counting.
    DcTitle,
    MediaTitle,
    DcDescription,
    ItunesSummary,
    MediaDescription,
    MediaGroup,  // holds media elements: its media:description counts as the entry's
    ItunesAuthor,
    Issued,
    Created,
    Modified,
    XhtmlBody,  // an RSS item's content: an XHTML body or div
};

constexpr bool is_stand_in(ItemField field)
{
    return field >= ItemField::DcTitle;
}

// The field an element gives, core or stand-in alike.
enum Given : std::uint8_t {
    kGivenTitle = 1,
    kGivenSummary = 2,
    kGivenContent = 4,
    kGivenAuthor = 8,
    kGivenPublished = 16,
    kGivenUpdated = 32,
};

std::uint8_t given_by(ItemField field);

// An element of a namespace and the field it is.
struct FieldName {
    std::string_view ns;
    std::string_view name;
    ItemField field;
};

// The field of the table that the element is, or none.
ItemField field_in(std::span<const FieldName> table, std::string_view name, std::string_view ns);

// The stand-in an element of a module namespace is, if any.
ItemField stand_in_of(std::string_view name, std::string_view ns);

// The stand-ins of one entry. They count only for the fields that no element of the
// entry's own gives, wherever they stand.
class StandIns {
public:
    void note(ItemField field, const xmlNode* node);

    // Fills the fields that are not `given`; `base` is the base address in force
    // inside the entry.
    void apply(FeedEntry& entry, std::uint8_t given, const std::string& base) const;

private:
    static constexpr std::size_t kCount =
        static_cast<std::size_t>(ItemField::XhtmlBody) - static_cast<std::size_t>(ItemField::DcTitle) + 1;

    static std::size_t index(ItemField field)
    {
        return static_cast<std::size_t>(field) - static_cast<std::size_t>(ItemField::DcTitle);
    }
    const xmlNode* get(ItemField field) const { return m_nodes[index(field)]; }
    const xmlNode* first(ItemField a, ItemField b) const { return get(a) ? get(a) : get(b); }
    std::optional<std::int64_t> date(ItemField field) const;

    std::array<const xmlNode*, kCount> m_nodes{};
};

}  // namespace vozidero_feed::reader::xml
