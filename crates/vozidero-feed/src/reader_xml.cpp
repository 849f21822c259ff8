// RSS 0.9x, RSS 1.0, RSS 2.0, Atom 0.3 and Atom 1.0 through libxml2: the stream that
// builds what the tree readers (xml_rss.hpp, xml_atom.hpp) read.
//
// Safety: the parser runs with network access off, without DTD loading and without
// entity substitution, and any entity declaration in the document stops the parse
// before it can be used (no external entities, no expansion bombs). References to
// undeclared entities never reach the parser: the byte repairs (xml_repair.hpp) give
// the HTML names as character references and every other name as text.
//
// Ill-formed documents: the byte repairs take care of stray ampersands and bytes that
// are not UTF-8; a document that ends early (a cut download, a last end tag without
// its ">", elements never closed) is read up to where it stops, without the entry
// it stops in. Any other syntax error refuses the document.
//
// Memory: the document is read as a stream. libxml2 builds a tree only for the
// elements the feed model uses (the feed's own fields and one entry at a time); each
// entry goes to the sink when it closes and its subtree is freed, and everything else
// is never built. So a document of millions of tiny items holds one item at a time.

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <fmt/format.h>

#include "reader.hpp"
#include "utf8.hpp"
#include "xml_atom.hpp"
#include "xml_entry.hpp"
#include "xml_repair.hpp"
#include "xml_rss.hpp"
#include "xml_tree.hpp"

namespace vozidero_feed::reader::xml {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// What becomes of an open element.
enum class Role : std::uint8_t {
    Root,     // the document element
    Channel,  // the channel whose fields and items count
    Entry,    // an item or entry: built, handed to the sink when it closes, freed
    Keep,     // a field the model reads: built with everything inside it
    Skip,     // never built, nor anything inside it
};

enum class Flavour : std::uint8_t {
    Other,
    Rss,
    Rdf,
    Atom,
    AtomEntry,  // the document is one Atom entry, read whole as the root
};

// Elements kept in the tree at once (elements, attributes, references, comments),
// beyond which the document is refused: one entry or the feed's own fields never
// come near it, and it bounds the tree a hostile document can make.
constexpr std::size_t kMaxLiveNodes = 500'000;

struct Stream {
    std::string_view base_url;
    EntrySink* sink = nullptr;
    Flavour flavour = Flavour::Other;
    std::vector<Role> roles;  // of the open elements, innermost last
    bool seen_channel = false;
    bool entries_wanted = true;
    std::string entry_base;       // the base address in force for entries
    std::size_t live_nodes = 0;   // built and not yet freed
    std::size_t entry_start = 0;  // live_nodes when the open entry started
    std::string_view atom_ns;     // Atom: the namespace of its version
    xmlNode* open_entry = nullptr;
    bool too_large = false;
    bool entity_declared = false;
    std::uint8_t entry_given = 0;  // the Given bits of the open entry's own elements so far
    std::string encoding;          // named by the transport; empty: the document's own
};

Stream& stream_of(void* ctx)
{
    return *static_cast<Stream*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

bool rss_named(std::string_view name, std::string_view ns, std::string_view wanted)
{
    return name == wanted && is_rss_ns(ns);
}

Flavour flavour_of(Stream& stream, std::string_view name, std::string_view ns)
{
    struct Root {
        std::string_view name;
        std::string_view ns;
        Flavour flavour;
    };
    static constexpr Root kRoots[] = {
        {"rss", {}, Flavour::Rss},
        {"rss", kRss2UserlandNs, Flavour::Rss},
        {"RDF", kRdfNs, Flavour::Rdf},
        {"feed", kAtomNs, Flavour::Atom},
        {"feed", kAtom03Ns, Flavour::Atom},
        // Atom's elements without its namespace, the root's children too.
        {"feed", {}, Flavour::Atom},
        // An Atom Entry Document: a feed of one article.
        {"entry", kAtomNs, Flavour::AtomEntry},
        {"entry", kAtom03Ns, Flavour::AtomEntry},
    };
    for (const Root& root : kRoots) {
        if (root.name != name || root.ns != ns) continue;
        if (root.flavour == Flavour::Atom || root.flavour == Flavour::AtomEntry) stream.atom_ns = root.ns;
        return root.flavour;
    }
    return Flavour::Other;
}

// What becomes of an element of an RSS item: kept when read_rss_item reads it. A
// stand-in after the element of its field's own is never built: it would lose.
Role rss_entry_field_role(Stream& stream, std::string_view name, std::string_view ns)
{
    const ItemField field = item_field(name, ns);
    if (field == ItemField::None) return Role::Skip;
    if (!is_stand_in(field)) {
        stream.entry_given |= given_by(field);
        return Role::Keep;
    }
    return stream.entry_given & given_by(field) ? Role::Skip : Role::Keep;
}

// What becomes of an element of an Atom entry: kept when read_atom_entry reads it, as
// for an RSS item.
Role atom_entry_field_role(Stream& stream, std::string_view name, std::string_view ns)
{
    const AtomField atom = atom_field(name, ns, AtomContext{stream.atom_ns, stream.base_url});
    if (atom != AtomField::None) {
        stream.entry_given |= atom_given(atom);
        return Role::Keep;
    }
    const ItemField field = stand_in_of(name, ns);
    if (field == ItemField::None || field == ItemField::XhtmlBody) return Role::Skip;
    return stream.entry_given & given_by(field) ? Role::Skip : Role::Keep;
}

Role role_of(Stream& stream, std::string_view name, std::string_view ns)
{
    if (stream.roles.empty()) {
        stream.flavour = flavour_of(stream, name, ns);
        return Role::Root;
    }
    const Role parent = stream.roles.back();
    if (parent == Role::Skip || parent == Role::Keep) return parent;
    const bool entry_wanted = stream.entries_wanted;
    switch (stream.flavour) {
        case Flavour::Rss:
            if (parent == Role::Root) {
                if (!stream.seen_channel && rss_named(name, ns, "channel")) {
                    stream.seen_channel = true;
                    return Role::Channel;
                }
                return Role::Skip;
            }
            if (parent == Role::Channel) {
                if (rss_named(name, ns, "item")) return entry_wanted ? Role::Entry : Role::Skip;
                return is_channel_field(name, ns) ? Role::Keep : Role::Skip;
            }
            return rss_entry_field_role(stream, name, ns);
        case Flavour::Rdf:
            if (parent == Role::Root) {
                if (!stream.seen_channel && rss_named(name, ns, "channel")) {
                    stream.seen_channel = true;
                    return Role::Channel;
                }
                if (rss_named(name, ns, "image")) return Role::Keep;
                if (rss_named(name, ns, "item")) return entry_wanted ? Role::Entry : Role::Skip;
                return Role::Skip;
            }
            if (parent == Role::Channel) return is_channel_field(name, ns) ? Role::Keep : Role::Skip;
            return rss_entry_field_role(stream, name, ns);
        case Flavour::Atom:
            if (parent == Role::Root) {
                if (name == "entry" && ns == stream.atom_ns) return entry_wanted ? Role::Entry : Role::Skip;
                return ns == stream.atom_ns && is_atom_feed_field(name) ? Role::Keep : Role::Skip;
            }
            return atom_entry_field_role(stream, name, ns);
        case Flavour::AtomEntry:
            return atom_entry_field_role(stream, name, ns);
        case Flavour::Other:
            break;
    }
    return Role::Skip;
}

void count_nodes(void* ctx, std::size_t n)
{
    Stream& stream = stream_of(ctx);
    stream.live_nodes += n;
    if (stream.live_nodes > kMaxLiveNodes && !stream.too_large) {
        stream.too_large = true;
        xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
}

bool builds_inside(const Stream& stream)
{
    return !stream.roles.empty() && stream.roles.back() == Role::Keep;
}

void on_start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                      const xmlChar** attributes)
{
    Stream& stream = stream_of(ctx);
    // A prefix the document never declares stands for its conventional namespace, if
    // it has one, which the element then declares itself.
    const bool undeclared = prefix && !uri;
    const std::string_view ns = undeclared ? conventional_ns(sv(prefix)) : canonical_ns(sv(uri));
    const Role role = role_of(stream, sv(localname), ns);
    stream.roles.push_back(role);
    if (role == Role::Skip) return;
    if (role == Role::Entry) {
        stream.entry_start = stream.live_nodes;
        stream.entry_given = 0;
    }
    std::vector<const xmlChar*> declared;
    if (undeclared && !ns.empty()) {
        declared.assign(namespaces, namespaces + 2 * nb_namespaces);
        uri = reinterpret_cast<const xmlChar*>(ns.data());  // a literal: NUL-terminated
        declared.push_back(prefix);
        declared.push_back(uri);
        namespaces = declared.data();
        ++nb_namespaces;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
    count_nodes(ctx, 1 + static_cast<std::size_t>(nb_attributes));
    xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
    if (!node) return;
    if (role == Role::Entry) stream.open_entry = node;
    if (role == Role::Root) {
        stream.entry_base = element_base(node, std::string(stream.base_url));
    } else if (role == Role::Channel && stream.flavour == Flavour::Rss) {
        stream.entry_base = element_base(node, stream.entry_base);
    }
}

void finish_entry(Stream& stream, xmlNode* node)
{
    stream.open_entry = nullptr;
    stream.entries_wanted = stream.sink->entry(
        stream.flavour == Flavour::Atom
            ? read_atom_entry(node, stream.entry_base, AtomContext{stream.atom_ns, stream.base_url}, {})
            : read_rss_item(node, stream.entry_base, stream.base_url));
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    stream.live_nodes = stream.entry_start;
}

void on_end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
{
    Stream& stream = stream_of(ctx);
    if (stream.roles.empty()) return;
    const Role role = stream.roles.back();
    stream.roles.pop_back();
    if (role == Role::Skip) return;
    xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (role == Role::Entry && node) finish_entry(stream, node);
}

// Text, references, comments and processing instructions are built only inside kept
// fields (and around the document element); between the fields of a channel or an
// entry nothing reads them.
void on_characters(void* ctx, const xmlChar* text, int len)
{
    if (builds_inside(stream_of(ctx))) xmlSAX2Characters(ctx, text, len);
}

void on_reference(void* ctx, const xmlChar* name)
{
    if (!builds_inside(stream_of(ctx))) return;
    xmlSAX2Reference(ctx, name);
    count_nodes(ctx, 1);
}

void on_comment(void* ctx, const xmlChar* value)
{
    const Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    xmlSAX2Comment(ctx, value);
    count_nodes(ctx, 1);
}

void on_processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data)
{
    const Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    xmlSAX2ProcessingInstruction(ctx, target, data);
    count_nodes(ctx, 1);
}

// ---- libxml2 ----

void reject_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    stream_of(ctx).entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void reject_unparsed_entity_decl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    stream_of(ctx).entity_declared = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void ignore_structured_error(void*, xmlError*) {}

void init_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Takes the entries of a document read only for its error message.
class DiscardingSink final : public EntrySink {
public:
    bool entry(FeedEntry&&) override { return false; }
    void inherit_authors(const std::vector<Person>&) override {}
    void restart() override {}
};

using ParserPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// The encoding a transport names, for a document that names none itself: one without
// a byte order mark (or the first bytes of UTF-16 or UTF-32 without one) and without
// an encoding in its XML declaration (RFC 7303). Empty when the document's own
// detection applies: also for UTF-8 and ASCII, which it reads anyway, for UTF-16 and
// UTF-32 names, which a document that starts otherwise is not in, and for names
// libxml2 does not know.
std::string transport_encoding(std::string_view bytes, std::string_view charset)
{
    std::string name(utf8::trim_ascii(charset));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        name.starts_with("utf-16") || name.starts_with("utf-32") || name.starts_with("ucs-")) {
        return {};
    }
    using namespace std::string_view_literals;
    for (const std::string_view signature :
         {"\xEF\xBB\xBF"sv, "\xFE\xFF"sv, "\xFF\xFE"sv, "\x00\x00\xFE\xFF"sv, "\x00\x3C\x00\x3F"sv,
          "\x3C\x00\x3F\x00"sv, "\x00\x00\x00\x3C"sv, "\x3C\x00\x00\x00"sv, "\x4C\x6F\xA7\x94"sv}) {
        if (bytes.starts_with(signature)) return {};
    }
    if (bytes.starts_with("<?xml")) {
        const std::string_view declaration = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 512));
        if (declaration.find("encoding") != std::string_view::npos) return {};
    }
    // One libxml2 does not know leaves the document to its own detection, and the
    // repairs read it as that detection does.
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return {};
    xmlCharEncCloseFunc(handler);
    return name;
}

// Runs libxml2 over the whole document with the stream's handlers. The push parser
// takes CDATA sections and text in bulk where the pull parser goes character by
// character; the pull parser's messages for broken documents are the better ones (and
// the ones this reader always gave).
// A document that stops early (no error up to its last byte, elements still open) is
// left unfinished: `truncated` tells so, and the tree holds what was read.
ParserPtr parse(std::string_view bytes, Stream& stream, bool push, bool* truncated = nullptr)
{
    const int head = static_cast<int>(std::min<std::size_t>(bytes.size(), 4));
    ParserPtr ctxt(push ? xmlCreatePushParserCtxt(nullptr, nullptr, bytes.data(), head, nullptr)
                        : xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!ctxt) return ctxt;
    if (!stream.encoding.empty()) {
        // An encoding libxml2 does not know leaves the document to its own detection.
        if (xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(stream.encoding.c_str()))
            xmlSwitchToEncoding(ctxt.get(), handler);
    }
    xmlCtxtUseOptions(ctxt.get(),
                      XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Whatever the process-wide defaults say: no substitution, no external subset.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    xmlSAXHandler& sax = *ctxt->sax;
    sax.entityDecl = reject_entity_decl;
    sax.unparsedEntityDecl = reject_unparsed_entity_decl;
    sax.serror = ignore_structured_error;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.startElementNs = on_start_element;
    sax.endElementNs = on_end_element;
    sax.characters = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = nullptr;  // CDATA arrives as text
    sax.reference = on_reference;
    sax.comment = on_comment;
    sax.processingInstruction = on_processing_instruction;
    ctxt->_private = &stream;
    if (push) {
        // In pieces: libxml2 refuses to look ahead over more than 10 MB of input at
        // once (without XML_PARSE_HUGE, which would lift its other limits too).
        constexpr std::size_t kChunk = 256 << 10;
        std::size_t pos = static_cast<std::size_t>(head);
        while (pos < bytes.size()) {
            const std::size_t size = std::min(kChunk, bytes.size() - pos);
            // Its answer is the last error, fatal or not: a stopped parser takes no
            // more input anyway.
            xmlParseChunk(ctxt.get(), bytes.data() + pos, static_cast<int>(size), 0);
            pos += size;
        }
        // The push parser waits at a construct the input has not finished, so up to
        // here a cut document has no error; ending it would report the cut.
        const bool unfinished = ctxt->wellFormed && ctxt->instate != XML_PARSER_EOF && !stream.roles.empty();
        if (unfinished && truncated) {
            *truncated = true;
        } else {
            xmlParseChunk(ctxt.get(), nullptr, 0, 1);
        }
    } else {
        xmlParseDocument(ctxt.get());
    }
    return ctxt;
}

std::string syntax_error(const xmlParserCtxt& ctxt)
{
    const xmlError* error = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(&ctxt));
    std::string message =
        error && error->message ? std::string(utf8::trim_ascii(error->message)) : "malformed document";
    if (error && error->line > 0) message = fmt::format("{} (line {})", message, error->line);
    return "unable to parse XML: " + message;
}

// The error a run of the parser ended with, if any.
std::optional<std::string> failure(const Stream& stream, const xmlParserCtxt* ctxt, const xmlDoc* doc)
{
    if (!ctxt) return std::string("unable to parse XML: Document is empty");
    if (stream.entity_declared)
        return std::string("unable to parse XML: entity declarations are not allowed");
    if (stream.too_large) {
        return fmt::format(
            "unable to read feed: more than {} elements in one entry or in the feed's own fields",
            kMaxLiveNodes);
    }
    if (!ctxt->wellFormed || !doc) return syntax_error(*ctxt);
    return std::nullopt;
}

// The message of a broken document: it is read once more by the pull parser, in the
// encoding the first reading had.
std::string broken_message(std::string_view bytes, const Stream& stream, std::string fallback)
{
    DiscardingSink discard;
    Stream again;
    again.base_url = stream.base_url;
    again.sink = &discard;
    again.encoding = stream.encoding;
    const ParserPtr pull = parse(bytes, again, false);
    const std::unique_ptr<xmlDoc, DocFree> pull_doc(pull ? pull->myDoc : nullptr);
    if (pull) pull->myDoc = nullptr;
    if (auto pull_failed = failure(again, pull.get(), pull_doc.get())) return *pull_failed;
    return fallback;
}

std::string unknown_root(const xmlNode* root)
{
    const std::string_view ns = ns_of(root);
    if (ns.empty()) return fmt::format("unable to parse feed: unknown root element {}", local_name(root));
    return fmt::format("unable to parse feed: unknown root element {} in namespace {}", local_name(root), ns);
}

std::expected<FeedModel, std::string> read_tree(const Stream& stream, const xmlNode* root, EntrySink& sink,
                                                bool truncated)
{
    switch (stream.flavour) {
        case Flavour::Rss:
            return read_rss(root, stream.base_url);
        case Flavour::Rdf:
            return read_rdf(root, stream.base_url);
        case Flavour::Atom:
            return read_atom(root, stream.base_url, sink);
        case Flavour::AtomEntry:
            // Cut short, the one entry would come back as a new article.
            if (truncated)
                return std::unexpected(std::string("unable to parse feed: the entry is cut short"));
            return read_atom_entry_document(root, stream.base_url, sink);
        case Flavour::Other:
            break;
    }
    return std::unexpected(unknown_root(root));
}

}  // namespace

}  // namespace vozidero_feed::reader::xml

namespace vozidero_feed::reader {

std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url,
                                               EntrySink& sink, std::string_view charset)
{
    using namespace xml;
    init_libxml();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(std::string("unable to read feed: document too large"));
    }
    if (bytes.empty()) return std::unexpected(std::string("unable to parse XML: Document is empty"));
    Stream stream;
    stream.base_url = base_url;
    stream.sink = &sink;
    stream.encoding = transport_encoding(bytes, charset);
    // The repairs read the bytes in the encoding the parser will: a windows-1252
    // document served as such is not UTF-8 with bad bytes.
    const std::optional<std::string> repaired =
        xml_repair::repair(bytes, xml_repair::encoding_of(bytes, stream.encoding));
    if (repaired) {
        if (repaired->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return std::unexpected(std::string("unable to read feed: document too large"));
        bytes = *repaired;
    }
    bool truncated = false;
    const ParserPtr ctxt = parse(bytes, stream, true, &truncated);
    std::unique_ptr<xmlDoc, DocFree> doc(ctxt ? ctxt->myDoc : nullptr);
    if (ctxt) ctxt->myDoc = nullptr;
    if (auto failed = failure(stream, ctxt.get(), doc.get()))
        return std::unexpected(broken_message(bytes, stream, std::move(*failed)));
    if (truncated && stream.open_entry) {
        // Cut short, it has no identifier yet and would come back as a new article.
        xmlUnlinkNode(stream.open_entry);
        xmlFreeNode(stream.open_entry);
        stream.open_entry = nullptr;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::unexpected(std::string("unable to parse feed: no root element"));
    auto feed = read_tree(stream, root, sink, truncated);
    // A cut document that gives no feed gets the parser's word on where it stops.
    if (!feed && truncated) return std::unexpected(broken_message(bytes, stream, std::move(feed.error())));
    return feed;
}

}  // namespace vozidero_feed::reader
