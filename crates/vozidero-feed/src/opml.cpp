// OPML 1.1: writing the program's own document and reading documents from elsewhere.

#include "vozidero_feed/opml.hpp"

#include <fmt/format.h>

#include "utf8.hpp"
#include "xml_pull.hpp"

namespace vozidero_feed {

namespace {

// ---- Writing ----

bool allowed_in_xml(char32_t c)
{
    // Of the control characters below 0x20, XML 1.0 takes just tab, line feed and carriage return.
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

// Appends `text` escaped for text and attribute values alike. Fails on text that is
// not UTF-8; characters XML does not allow are left out.
bool append_escaped(std::string& out, std::string_view text, std::string& error)
{
    // The whole text is checked before anything is appended, so a failure adds nothing to out, and
    // the loop below decodes valid UTF-8 only. The offset in the message counts from the start of
    // this text, not of the document.
    if (const auto bad = utf8::invalid_at(text)) {
        error = fmt::format("non-UTF-8 output: invalid byte 0x{:02X} at offset {} of a text",
                            static_cast<unsigned char>(text[*bad]), *bad);
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8::decode_next(text, pos);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Copies the source bytes of the character, from start to the advanced pos,
                // instead of encoding it again.
                if (allowed_in_xml(c)) out.append(text.substr(start, pos - start));
        }
    }
    return true;
}

class Writer {
public:
    // On failure the output ends inside an open attribute, so callers must stop and drop it. The
    // reason is then in error().
    bool attribute(std::string_view name, std::string_view value)
    {
        m_out.append(" ").append(name).append("=\"");
        if (!append_escaped(m_out, value, m_error)) return false;
        m_out.push_back('"');
        return true;
    }
    // Starts a new line indented by depth tabs. Nothing ends the last line, so the document closes
    // without a newline.
    void line(int depth) { m_out.append("\n").append(static_cast<std::size_t>(depth), '\t'); }
    std::string& out() { return m_out; }
    std::string& error() { return m_error; }

private:
    std::string m_out;
    std::string m_error;
};

// Writes one outline and, for a folder, its children one level deeper. A false return passes
// straight up through the recursion to write_opml, which returns the error in place of the
// half-written text.
bool write_outline(Writer& w, const OpmlOutline& outline, int depth)
{
    if (const auto* folder = std::get_if<OpmlFolder>(&outline.value)) {
        w.line(depth);
        w.out() += "<outline";
        // The name goes into both attributes, since readers differ in which one they use. The
        // reading side here prefers title and falls back to text.
        if (!w.attribute("text", folder->name) || !w.attribute("title", folder->name)) return false;
        w.out() += ">";
        for (const auto& child : folder->children) {
            if (!write_outline(w, child, depth + 1)) return false;
        }
        w.line(depth);
        w.out() += "</outline>";
        return true;
    }
    const auto& feed = std::get<OpmlFeed>(outline.value);
    w.line(depth);
    w.out() += "<outline";
    if (!w.attribute("text", feed.name) || !w.attribute("title", feed.name) || !w.attribute("type", "rss") ||
        !w.attribute("xmlUrl", feed.xml_url)) {
        return false;
    }
    if (feed.html_url && !w.attribute("htmlUrl", *feed.html_url)) return false;
    w.out() += "/>";
    return true;
}

// ---- Reading ----

struct Level {
    // Empty for a feed outline that has its own end tag, and for a folder without a name. The end
    // tag then hands the outlines to the level around it.
    std::string name;
    // Finished children, in document order, waiting for the end tag of this level.
    std::vector<OpmlOutline> outlines;
};

// Decides between feed and folder by xmlUrl alone: a non-blank one makes a feed, and the type
// attribute is not looked at. A folder comes back without children, which read_opml collects
// separately.
OpmlOutline parse_outline_attributes(std::string_view raw)
{
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::optional<std::string> xml_url;
    std::optional<std::string> html_url;
    for (const auto& attribute : xml_pull::attributes(raw)) {
        const std::string_view local = xml_pull::local_name(attribute.name);
        std::optional<std::string>* slot = nullptr;
        if (local == "text")
            slot = &text;
        else if (local == "title")
            slot = &title;
        else if (local == "xmlUrl")
            slot = &xml_url;
        else if (local == "htmlUrl")
            slot = &html_url;
        // A value that cannot be unescaped counts as empty, so it is treated like a blank one
        // below instead of failing the whole document.
        if (slot) *slot = xml_pull::unescape(attribute.value).value_or(std::string());
    }
    std::string name;
    // A blank title does not hide a usable text: title=" " with text="News" gives "News".
    if (title && !utf8::is_blank(*title)) {
        name = *title;
    } else if (text) {
        name = *text;
    }
    if (xml_url && !utf8::is_blank(*xml_url)) {
        std::optional<std::string> html;
        if (html_url && !utf8::is_blank(*html_url)) html = *html_url;
        return OpmlOutline{OpmlFeed{std::move(name), std::move(*xml_url), std::move(html)}};
    }
    return OpmlOutline{OpmlFolder{std::move(name), {}}};
}

// Walks depth first, so feeds come out in document order. path is shared by the whole recursion
// and holds the folder names from the outermost inwards: a feed in B inside A is listed under A,
// B.
void flatten(const std::vector<OpmlOutline>& outlines, std::vector<std::string>& path,
             std::vector<OpmlImportItem>& out)
{
    for (const auto& outline : outlines) {
        if (const auto* folder = std::get_if<OpmlFolder>(&outline.value)) {
            path.push_back(folder->name);
            flatten(folder->children, path, out);
            // Undoes the push above, or the following siblings would appear to lie in this folder.
            path.pop_back();
        } else {
            out.push_back(OpmlImportItem{path, std::get<OpmlFeed>(outline.value)});
        }
    }
}

}  // namespace

std::expected<std::string, std::string> write_opml(const OpmlDocument& document)
{
    Writer w;
    w.out() += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    w.line(0);
    w.out() += R"(<opml version="1.1">)";
    w.line(1);
    w.out() += "<head>";
    if (document.title) {
        w.line(2);
        w.out() += "<title>";
        if (!append_escaped(w.out(), *document.title, w.error())) return std::unexpected(w.error());
        w.out() += "</title>";
    }
    w.line(1);
    w.out() += "</head>";
    w.line(1);
    w.out() += "<body>";
    for (const auto& outline : document.outlines) {
        if (!write_outline(w, outline, 2)) return std::unexpected(w.error());
    }
    w.line(1);
    w.out() += "</body>";
    w.line(0);
    w.out() += "</opml>";
    // out() returns a reference, so without the move the whole document would be copied into the
    // result.
    return std::move(w.out());
}

// Builds the tree with a stack of open outlines. For a folder A holding one feed, the start tag
// pushes level A, the feed is appended to that level, and the end tag pops it and appends the
// finished folder to top.
std::expected<OpmlDocument, OpmlError> read_opml(std::string_view text)
{
    xml_pull::Reader reader(text);
    std::vector<OpmlOutline> top;
    std::vector<Level> levels;
    std::optional<std::string> title;
    bool in_title = false;
    bool saw_body = false;

    auto append = [&](OpmlOutline outline) {
        (levels.empty() ? top : levels.back().outlines).push_back(std::move(outline));
    };

    xml_pull::Event event;
    std::string error;
    while (true) {
        if (!reader.next(event, error)) return std::unexpected(OpmlError{OpmlMalformed{error}});
        using xml_pull::EventKind;
        if (event.kind == EventKind::Eof) break;
        const std::string_view local = xml_pull::local_name(event.name);
        switch (event.kind) {
            case EventKind::Start:
                if (local == "title") {
                    in_title = true;
                } else if (local == "body") {
                    saw_body = true;
                } else if (local == "outline") {
                    OpmlOutline outline = parse_outline_attributes(event.attributes);
                    if (auto* folder = std::get_if<OpmlFolder>(&outline.value)) {
                        levels.push_back(Level{std::move(folder->name), {}});
                    } else {
                        // Whatever is nested in a feed outline goes to the level around it.
                        append(std::move(outline));
                        // The unnamed level pairs with this feed's end tag. Without it that tag
                        // would close the folder around the feed. The feed itself was appended
                        // before the push, so it lands outside this level and ahead of anything
                        // nested in it.
                        levels.push_back(Level{});
                    }
                }
                break;
            case EventKind::End:
                if (local == "title") {
                    in_title = false;
                } else if (local == "outline" && !levels.empty()) {
                    // Taken off the stack before append runs, because append targets the innermost
                    // open level, which must by now be the parent.
                    Level level = std::move(levels.back());
                    levels.pop_back();
                    if (!level.name.empty()) {
                        append(OpmlOutline{OpmlFolder{std::move(level.name), std::move(level.outlines)}});
                    } else {
                        for (auto& outline : level.outlines) append(std::move(outline));
                    }
                }
                break;
            case EventKind::Empty:
                if (local == "outline") append(parse_outline_attributes(event.attributes));
                break;
            case EventKind::Text:
                // The first title that is not blank wins, and later ones are ignored.
                if (in_title && !title) {
                    const std::string unescaped = xml_pull::unescape(event.text).value_or(std::string());
                    const std::string_view trimmed = utf8::trim(unescaped);
                    if (!trimmed.empty()) title = std::string(trimmed);
                }
                break;
            default:
                break;
        }
    }
    // Checked after the whole text has been read, so malformed XML is reported as such even when
    // there is no body either.
    if (!saw_body) return std::unexpected(OpmlError{OpmlNoBody{}});
    return OpmlDocument{std::move(top), std::move(title)};
}

std::string opml_error_text(const OpmlError& error)
{
    if (const auto* malformed = std::get_if<OpmlMalformed>(&error))
        return "malformed OPML: " + malformed->message;
    return "not an OPML document (no <body> of outlines)";
}

std::string import_feed_title(const OpmlFeed& outline)
{
    const std::string_view name = utf8::trim(outline.name);
    if (!name.empty()) return std::string(name);
    const std::string_view address = outline.xml_url;
    std::string_view rest = address;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    // The path goes first, since it may hold an @ or a colon of its own. When none of these
    // characters occurs, npos keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User data must go before the cut at the colon, or "user:word@host" would give "user".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    rest = rest.substr(0, rest.find(':'));
    if (rest.empty()) return std::string(address);
    if (rest.starts_with("www.")) {
        rest.remove_prefix(4);
        if (rest.empty()) return std::string(address);
    }
    return std::string(rest);
}

// Folders come first in their given order, then the feeds without a folder. Within each group the
// feeds keep the order of the input.
OpmlDocument opml_export_document(std::span<const OpmlExportFolder> folders,
                                  std::span<const OpmlExportFeed> feeds)
{
    auto outline_of = [](const OpmlExportFeed& feed) {
        return OpmlOutline{OpmlFeed{feed.title, feed.feed_url, feed.site_url}};
    };
    OpmlDocument document;
    document.title = "Vozidero Subscriptions";
    for (const auto& folder : folders) {
        std::vector<OpmlOutline> children;
        for (const auto& feed : feeds) {
            if (feed.folder == folder.key) children.push_back(outline_of(feed));
        }
        // A folder that no feed refers to is left out of the export.
        if (!children.empty())
            document.outlines.push_back(OpmlOutline{OpmlFolder{folder.name, std::move(children)}});
    }
    for (const auto& feed : feeds) {
        if (!feed.folder) document.outlines.push_back(outline_of(feed));
    }
    return document;
}

std::vector<OpmlImportItem> opml_import_items(const OpmlDocument& document)
{
    std::vector<OpmlImportItem> out;
    std::vector<std::string> path;
    flatten(document.outlines, path, out);
    return out;
}

// The noun follows the imported count alone, so 0 gives "feeds" and 1 with 2 known ones gives
// "Imported 1 feed (2 already subscribed)". number formats the counts and may be null, in which
// case plain digits are used.
std::string opml_import_status(std::uint64_t imported, std::uint64_t already_subscribed,
                               std::string (*number)(std::uint64_t))
{
    const auto text = [number](std::uint64_t n) { return number ? number(n) : std::to_string(n); };
    const char* feeds = imported == 1 ? "feed" : "feeds";
    if (already_subscribed > 0)
        return fmt::format("Imported {} {} ({} already subscribed)", text(imported), feeds, text(already_subscribed));
    return fmt::format("Imported {} {}", text(imported), feeds);
}

}  // namespace vozidero_feed
