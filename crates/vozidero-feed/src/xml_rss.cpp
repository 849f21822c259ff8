/*
 * Turns RSS elements of a libxml2 tree into the feed model. read_rss and read_rdf find the channel
 * below the document element and hand it to read_rss_channel for the feed's own fields, while
 * read_rss_item builds one entry from one item element and touches no feed. The base address is
 * passed down from parent to child, and element_base narrows it at each step where an xml:base
 * applies. Children are read in document order, and for a field that holds one value the first one
 * given is generally kept, so the places that work otherwise are marked below.
 */
#include "xml_rss.hpp"

#include "reader.hpp"
#include "url.hpp"
#include "utf8.hpp"
#include "xml_atom.hpp"
#include "xml_tree.hpp"

namespace vozidero_feed::reader::xml {

// Both arguments are compared exactly, so `ns` has to be in the form canonical_ns gives, as ns_of
// returns it.
ItemField item_field(std::string_view name, std::string_view ns)
{
    static constexpr FieldName kRss[] = {
        {{}, "title", ItemField::Title},
        {{}, "link", ItemField::Link},
        {{}, "description", ItemField::Description},
        {{}, "guid", ItemField::Guid},
        {{}, "author", ItemField::Author},
        {{}, "pubDate", ItemField::PubDate},
    };
    static constexpr FieldName kModules[] = {
        {kAtomNs, "link", ItemField::AtomLink},      {kAtomNs, "content", ItemField::AtomContent},
        {kAtomNs, "author", ItemField::AtomAuthor},  {kAtomNs, "published", ItemField::Published},
        {kAtomNs, "updated", ItemField::Updated},    {kDcNs, "creator", ItemField::Author},
        {kDcNs, "date", ItemField::Published},       {kDcNs, "modified", ItemField::Updated},
        {kDcNs, "author", ItemField::Author},
        {kContentNs, "encoded", ItemField::Encoded},
    };
    if (is_rss_ns(ns)) return field_in(kRss, name, {});
    if (const ItemField field = field_in(kModules, name, ns); field != ItemField::None) return field;
    return stand_in_of(name, ns);
}

// These six pairs are the ones read_rss_channel has a branch for, so a field added there has to be
// added here too.
bool is_channel_field(std::string_view name, std::string_view ns)
{
    if ((name == "link" && ns == kAtomNs) || (name == "title" && ns == kDcNs)) return true;
    if (!is_rss_ns(ns)) return false;
    return name == "title" || name == "link" || name == "description" || name == "image";
}

FeedEntry read_rss_item(const xmlNode* item, const std::string& parent_base, std::string_view base_url)
{
    // `base` may refer to this string, so it has to live as long as `base` does.
    std::string item_storage;
    const std::string& base = element_base(item, parent_base, item_storage);
    FeedEntry entry;
    bool has_id = false;
    std::optional<std::string> permalink;
    // rdf:about is taken first and sets has_id, so a guid in the same item is then ignored, both
    // as the identifier and as a permalink.
    if (auto about = attribute(item, "about", kRdfNs.data())) {
        entry.id = std::move(*about);
        has_id = true;
    }
    // Storage shared by the links of the loop: a base that element_base returns is used up by
    // add_link before the next call can overwrite it.
    std::string link_storage;
    StandIns stand_ins;
    std::uint8_t given = 0;
    for (const xmlNode* child = item->children; child; child = child->next) {
        if (!is_element(child)) continue;
        const ItemField field = item_field(local_name(child), ns_of(child));
        if (is_stand_in(field)) {
            stand_ins.note(field, child);
            continue;
        }
        given |= given_by(field);
        switch (field) {
            case ItemField::Title:
                if (!entry.title) entry.title = Text{plain_text(child), "text/html"};
                break;
            case ItemField::Link:
                // The link's own xml:base counts, so each link is resolved against its own base
                // and not just the item's.
                add_link(entry.links, element_base(child, base, link_storage), plain_text(child),
                         std::nullopt);
                break;
            case ItemField::AtomLink:
                if (auto href = attribute(child, "href")) {
                    add_link(entry.links, element_base(child, base, link_storage), *href,
                             attribute(child, "rel"));
                }
                break;
            case ItemField::Description:
                if (!entry.summary) {
                    entry.summary = Text{markup_or_text(child), "text/html"};
                    // `base` is the item's; resolve_body itself adds an xml:base on the child.
                    resolve_body(entry.summary, child, base);
                }
                break;
            case ItemField::Encoded:
                if (!entry.content) {
                    entry.content = Content{markup_or_text(child), "text/html"};
                    resolve_body(entry.content, child, base);
                }
                break;
            case ItemField::AtomContent:
                // Shares its slot with the encoded content above: whichever of the two comes first
                // in the item is kept.
                if (!entry.content) {
                    entry.content = atom10_content(child);
                    resolve_body(entry.content, child, base);
                }
                break;
            case ItemField::Guid:
                if (!has_id) {
                    // The identifier stays as the document gives it; the address a
                    // permalink guid stands for is the trimmed text.
                    entry.id = plain_text(child);
                    has_id = true;
                    const auto is_permalink = attribute(child, "isPermaLink");
                    const std::string_view address = utf8::trim_ascii(entry.id);
                    if ((!is_permalink || utf8::trim_ascii(*is_permalink) != "false") &&
                        starts_with_http(address)) {
                        // A copy, kept until the end of the loop, since a link may still follow
                        // the guid.
                        permalink = std::string(address);
                    }
                }
                break;
            case ItemField::Author: {
                std::string name(utf8::trim(plain_text(child)));
                // The core author, dc:creator and dc:author all arrive here, and each name that is
                // not blank adds a person.
                if (!name.empty()) entry.authors.push_back(Person{std::move(name)});
                break;
            }
            case ItemField::AtomAuthor:
                if (auto name = atom_person_name(child, kAtomNs))
                    entry.authors.push_back(Person{std::move(*name)});
                break;
            case ItemField::PubDate:
                // pubDate wins over dc:date whichever comes first.
                if (auto date = parse_date(plain_text(child))) entry.published = date;
                break;
            case ItemField::Published:
                // Fills the date only while it is empty, whereas pubDate above overwrites it. With
                // dc:date first and pubDate second, pubDate replaces it; in the other order
                // dc:date finds the slot taken.
                set_date(entry.published, child);
                break;
            case ItemField::Updated:
                set_date(entry.updated, child);
                break;
            default:
                break;
        }
    }
    stand_ins.apply(entry, given, base);
    // A guid that is a permalink is the item's address when it has no link.
    if (entry.links.empty() && permalink) add_link(entry.links, base, *permalink, std::nullopt);
    // Last, because generated_id takes the entry itself and so has to be given its final fields.
    if (!has_id) entry.id = generated_id(entry, base_url);
    return entry;
}

namespace {

// The logo: the first address of an image's url elements.
void read_image(const xmlNode* image, const std::string& base, FeedModel& feed)
{
    const std::string image_base = element_base(image, base);
    // An empty url does not end the search, and a logo already set ends it at once, so over
    // several images the first address wins.
    for (const xmlNode* part = image->children; part && !feed.logo; part = part->next) {
        if (!is_element(part) || !is_rss(part, "url")) continue;
        const std::string uri(utf8::trim_ascii(plain_text(part)));
        if (!uri.empty()) feed.logo = Image{url::resolve(image_base, uri)};
    }
}

void read_rss_channel(const xmlNode* channel, const std::string& parent_base, FeedModel& feed)
{
    const std::string base = element_base(channel, parent_base);
    const xmlNode* dc_title = nullptr;  // the title of a channel that has no title of its own
    for (const xmlNode* child = channel->children; child; child = child->next) {
        if (!is_element(child)) continue;
        if (is_rss(child, "title")) {
            if (!feed.title) feed.title = Text{plain_text(child), "text/html"};
        } else if (is_ns(child, kDcNs, "title")) {
            // Only remembered, so that the channel's own title wins even when it comes after this
            // one.
            if (!dc_title) dc_title = child;
        } else if (is_rss(child, "link")) {
            add_link(feed.links, element_base(child, base), plain_text(child), std::nullopt);
        } else if (is_ns(child, kAtomNs, "link")) {
            if (auto href = attribute(child, "href")) {
                // Without a relation an Atom link is an alternate one, not the channel's own.
                add_link(feed.links, element_base(child, base), *href,
                         attribute(child, "rel").value_or("alternate"));
            }
        } else if (is_rss(child, "description")) {
            if (!feed.description) feed.description = Text{markup_or_text(child), "text/html"};
        } else if (is_rss(child, "image")) {
            read_image(child, base, feed);
        }
    }
    if (!feed.title && dc_title) feed.title = Text{plain_text(dc_title), "text/html"};
}

}  // namespace

std::expected<FeedModel, std::string> read_rss(const xmlNode* root, std::string_view base_url)
{
    FeedModel feed;
    const auto version = attribute(root, "version");
    // " 0.91" is trimmed and gives Rss0; "2.0", any other value and a missing version give Rss2.
    feed.format =
        version && utf8::trim_ascii(*version).starts_with("0.9") ? FeedFormat::Rss0 : FeedFormat::Rss2;
    const std::string base = element_base(root, std::string(base_url));
    const xmlNode* channel = nullptr;
    for (const xmlNode* child = root->children; child && !channel; child = child->next) {
        if (is_element(child) && is_rss(child, "channel")) channel = child;
    }
    if (!channel)
        return std::unexpected(std::string("unable to parse feed: missing content element channel"));
    read_rss_channel(channel, base, feed);
    return feed;
}

std::expected<FeedModel, std::string> read_rdf(const xmlNode* root, std::string_view base_url)
{
    FeedModel feed;
    feed.format = FeedFormat::Rss1;
    const std::string base = element_base(root, std::string(base_url));
    bool has_channel = false;
    for (const xmlNode* child = root->children; child; child = child->next) {
        if (!is_element(child)) continue;
        // Only the first channel is read; a later one matches neither branch and is passed over.
        if (is_rss(child, "channel") && !has_channel) {
            has_channel = true;
            read_rss_channel(child, base, feed);
        } else if (is_rss(child, "image")) {
            // In RDF the image is also looked for beside the channel. read_image keeps a logo
            // already found, so the first address in document order is used.
            read_image(child, base, feed);
        }
    }
    if (!has_channel)
        return std::unexpected(std::string("unable to parse feed: missing content element channel"));
    return feed;
}

}  // namespace vozidero_feed::reader::xml
