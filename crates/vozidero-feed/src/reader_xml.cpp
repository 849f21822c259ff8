// RSS 0.9x, RSS 1.0, RSS 2.0, Atom 0.3 and Atom 1.0 through libxml2: the stream that
// builds what the tree readers (xml_rss.hpp, xml_atom.hpp) read.
//
// Safety: the parser runs with network access off, without DTD loading and without
// entity substitution. The byte repairs (xml_repair.hpp) take the declarations out of
// the document's internal subset, so no entity is ever declared (no external entities,
// no expansion bombs); any declaration that still reaches the parser stops the parse
// before it can be used. References to undeclared entities never reach the parser: the
// repairs give the HTML names as character references and every other name as text.
//
// Ill-formed documents: the document is converted to UTF-8 (xml_encoding.hpp), and the
// byte repairs take care of stray ampersands, bytes that are not in its encoding and
// characters XML does not allow. A document whose end tags do not match its elements,
// or whose elements nest deeper than libxml2 reads, is read again with them matched
// (xml_repair::match_end_tags) and without the entries nested too deep
// (xml_repair::cut_deep_entries), which are counted; every entry the first reading
// read to its end is kept or counted. A document that ends early (a cut download, a
// last end tag without its ">", elements never closed) is read up to where it stops,
// without the entry or the field it stops in. Any other syntax error refuses the
// document.
//
// Limits: an entry of more than kMaxLiveNodes elements or of a text longer than
// libxml2 builds in one node is left out, and so are the entries after those the sink
// takes (the document's limits); the model counts them. The feed's own fields past
// those limits, or nested too deep, refuse the document.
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
#include "xml_encoding.hpp"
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
// beyond which an entry is left out and the feed's own fields refuse the document: a
// real entry never comes near it, and it bounds the tree a hostile document can make.
constexpr std::size_t kMaxLiveNodes = 500'000;

// The longest text libxml2 builds in one node (without XML_PARSE_HUGE, which would lift
// its other limits too), looked at here first so that it leaves out an entry rather
// than stopping the parse.
constexpr std::size_t kMaxTextBytes = XML_MAX_TEXT_LENGTH;

// How deep elements may nest, the document element at depth 1: libxml2 (without
// XML_PARSE_HUGE) stops the parse just past it. The mend leaves out an entry holding
// deeper ones.
constexpr std::size_t kMaxDepth = 256;

// How a reading that failed may be mended.
enum class Fault : std::uint8_t {
    Other,
    Mismatch,  // an end tag that does not match its element, or one after the document element
    TooDeep,   // elements nested deeper than kMaxDepth
};

struct Stream {
    std::string_view base_url;
    EntrySink* sink = nullptr;
    Flavour flavour = Flavour::Other;
    std::vector<Role> roles;  // of the open elements, innermost last
    bool seen_channel = false;
    bool entries_wanted = true;
    std::string root_base;        // the base address in force inside the document element
    std::string entry_base;       // the base address in force for entries
    std::size_t live_nodes = 0;   // built and not yet freed
    std::size_t entry_start = 0;  // live_nodes when the open entry started
    std::string_view atom_ns;     // Atom: the namespace of its version
    xmlNode* open_entry = nullptr;
    bool entry_dropped = false;         // the open entry is over a limit: nothing more of it is built
    std::size_t text_run = 0;           // bytes of the text node being built
    LeftOut left_out;
    std::optional<std::string> refusal;  // why the stream stopped the parser
    int first_fatal = XML_ERR_OK;        // the parser's first fatal error
    std::size_t first_fatal_depth = 0;   // the open elements at it
    std::size_t reached = 0;             // entries read to their end, kept or left out
    std::uint8_t entry_given = 0;  // the Given bits of the open entry's own elements so far
    bool as_utf8 = true;           // the parser reads UTF-8 whatever the document declares
    std::string encoding;          // otherwise, named by the transport; empty: the document's own
    std::optional<xml_repair::Bytes> repair;  // the byte repairs the parser reads the document through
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

// An entry past those the sink takes is never built.
Role entry_role(Stream& stream)
{
    if (stream.entries_wanted) return Role::Entry;
    ++stream.left_out.beyond_limits;
    ++stream.reached;
    return Role::Skip;
}

Role role_of(Stream& stream, std::string_view name, std::string_view ns)
{
    if (stream.entry_dropped) return Role::Skip;
    if (stream.roles.empty()) {
        stream.flavour = flavour_of(stream, name, ns);
        return Role::Root;
    }
    const Role parent = stream.roles.back();
    if (parent == Role::Skip || parent == Role::Keep) return parent;
    switch (stream.flavour) {
        case Flavour::Rss:
            if (parent == Role::Root) {
                if (!stream.seen_channel && rss_named(name, ns, "channel")) {
                    stream.seen_channel = true;
                    return Role::Channel;
                }
                // An item written outside the channel is one of its items too.
                return rss_named(name, ns, "item") ? entry_role(stream) : Role::Skip;
            }
            if (parent == Role::Channel) {
                if (rss_named(name, ns, "item")) return entry_role(stream);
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
                if (rss_named(name, ns, "item")) return entry_role(stream);
                return Role::Skip;
            }
            if (parent == Role::Channel) return is_channel_field(name, ns) ? Role::Keep : Role::Skip;
            return rss_entry_field_role(stream, name, ns);
        case Flavour::Atom:
            if (parent == Role::Root) {
                if (name == "entry" && ns == stream.atom_ns) return entry_role(stream);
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

// Past a limit: the open entry is left out when it closes, and nothing more of it is
// built; outside an entry the document is refused.
void over_limit(void* ctx, std::string refusal)
{
    Stream& stream = stream_of(ctx);
    if (stream.open_entry) {
        stream.entry_dropped = true;
    } else if (!stream.refusal) {
        stream.refusal = std::move(refusal);
        xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
}

void count_nodes(void* ctx, std::size_t n)
{
    Stream& stream = stream_of(ctx);
    stream.live_nodes += n;
    if (stream.live_nodes > kMaxLiveNodes)
        over_limit(ctx, fmt::format("unable to read feed: more than {} elements in the feed's own fields",
                                    kMaxLiveNodes));
}

bool builds_inside(const Stream& stream)
{
    return !stream.roles.empty() && stream.roles.back() == Role::Keep && !stream.entry_dropped;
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
    stream.text_run = 0;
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
        stream.root_base = element_base(node, std::string(stream.base_url));
        stream.entry_base = stream.root_base;
    } else if (role == Role::Channel && stream.flavour == Flavour::Rss) {
        stream.entry_base = element_base(node, stream.entry_base);
    }
}

void finish_entry(Stream& stream, xmlNode* node)
{
    stream.open_entry = nullptr;
    ++stream.reached;
    if (stream.entry_dropped) {
        stream.entry_dropped = false;
        ++stream.left_out.too_large;
    } else {
        stream.entries_wanted = stream.sink->entry(
            stream.flavour == Flavour::Atom
                ? read_atom_entry(node, stream.entry_base, AtomContext{stream.atom_ns, stream.base_url}, {})
                : read_rss_item(node, stream.entry_base, stream.base_url));
        if (!stream.entries_wanted) ++stream.left_out.beyond_limits;
    }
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
    stream.text_run = 0;
    if (role == Role::Skip) return;
    // Items after the channel are under the document element's base.
    if (role == Role::Channel && stream.flavour == Flavour::Rss) stream.entry_base = stream.root_base;
    xmlNode* node = static_cast<xmlParserCtxt*>(ctx)->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (role == Role::Entry && node) finish_entry(stream, node);
}

// Text, references, comments and processing instructions are built only inside kept
// fields (and around the document element); between the fields of a channel or an
// entry nothing reads them.
void on_characters(void* ctx, const xmlChar* text, int len)
{
    Stream& stream = stream_of(ctx);
    if (!builds_inside(stream)) return;
    const auto size = static_cast<std::size_t>(len);
    if (size > kMaxTextBytes - stream.text_run) {
        over_limit(ctx, fmt::format("unable to read feed: a text of more than {} bytes in the feed's own fields",
                                    kMaxTextBytes));
        return;
    }
    stream.text_run += size;
    xmlSAX2Characters(ctx, text, len);
}

void on_reference(void* ctx, const xmlChar* name)
{
    Stream& stream = stream_of(ctx);
    if (!builds_inside(stream)) return;
    stream.text_run = 0;
    xmlSAX2Reference(ctx, name);
    count_nodes(ctx, 1);
}

void on_comment(void* ctx, const xmlChar* value)
{
    Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    stream.text_run = 0;
    xmlSAX2Comment(ctx, value);
    count_nodes(ctx, 1);
}

void on_processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data)
{
    Stream& stream = stream_of(ctx);
    if (!stream.roles.empty() && !builds_inside(stream)) return;
    stream.text_run = 0;
    xmlSAX2ProcessingInstruction(ctx, target, data);
    count_nodes(ctx, 1);
}

// ---- libxml2 ----

void refuse_declaration(void* ctx)
{
    Stream& stream = stream_of(ctx);
    if (!stream.refusal) stream.refusal = "unable to parse XML: entity declarations are not allowed";
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void reject_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    refuse_declaration(ctx);
}

void reject_unparsed_entity_decl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    refuse_declaration(ctx);
}

void on_error(void* ctx, xmlError* error)
{
    Stream& stream = stream_of(ctx);
    if (error && error->level == XML_ERR_FATAL && stream.first_fatal == XML_ERR_OK) {
        stream.first_fatal = error->code;
        stream.first_fatal_depth = stream.roles.size();
    }
}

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

// Runs libxml2 over the whole document with the stream's handlers. The push parser
// takes CDATA sections and text in bulk where the pull parser goes character by
// character; the pull parser's messages for broken documents are the better ones (and
// the ones this reader always gave).
// A document that stops early (the parser took every byte without an error, elements
// still open) is left unfinished: `truncated` tells so, and the tree holds what was
// read.
// The push parser reads the document through the byte repairs piece by piece; the pull
// parser needs the whole repaired copy.
ParserPtr parse(std::string_view bytes, Stream& stream, bool push, bool* truncated = nullptr)
{
    std::optional<std::string> repaired;
    if (!push && stream.repair) {
        repaired = xml_repair::repair(bytes, *stream.repair);
        if (repaired) {
            if (repaired->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
            bytes = *repaired;
        }
    }
    ParserPtr ctxt(push ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr)
                        : xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!ctxt) return ctxt;
    if (!stream.encoding.empty()) {
        // An encoding libxml2 does not know leaves the document to its own detection.
        if (xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(stream.encoding.c_str()))
            xmlSwitchToEncoding(ctxt.get(), handler);
    }
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      (stream.as_utf8 ? XML_PARSE_IGNORE_ENC : 0));
    // Whatever the process-wide defaults say: no substitution, no external subset.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    xmlSAXHandler& sax = *ctxt->sax;
    sax.entityDecl = reject_entity_decl;
    sax.unparsedEntityDecl = reject_unparsed_entity_decl;
    sax.serror = on_error;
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
        std::optional<xml_repair::Repairer> repairer;
        if (stream.repair) repairer.emplace(bytes, *stream.repair);
        for (std::size_t read = 0; read < bytes.size();) {
            const std::size_t until = std::min(read + kChunk, bytes.size());
            std::string_view piece = repairer ? repairer->next(until) : bytes.substr(read, until - read);
            read = until;
            while (!piece.empty()) {
                const std::size_t size = std::min(kChunk, piece.size());
                // Its answer is the last error, fatal or not: a stopped parser takes no
                // more input anyway.
                xmlParseChunk(ctxt.get(), piece.data(), static_cast<int>(size), 0);
                piece.remove_prefix(size);
            }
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

// libxml2's message without the advice to use one of its options ("Excessive depth in
// document: 256 use XML_PARSE_HUGE option"), which means nothing to a person.
std::string without_options(std::string_view message)
{
    std::string out(message);
    for (std::size_t at = out.find("XML_PARSE_"); at != std::string::npos; at = out.find("XML_PARSE_")) {
        std::size_t from = at;
        if (const std::size_t use = out.rfind("use ", at); use != std::string::npos && use + 4 == at) from = use;
        std::size_t to = out.find_first_of(" \t\n", at);
        if (to == std::string::npos) to = out.size();
        if (std::string_view(out).substr(to).starts_with(" option")) to += 7;
        while (from > 0 && (out[from - 1] == ' ' || out[from - 1] == ',')) --from;
        out.erase(from, to - from);
    }
    return out;
}

std::string syntax_error(const xmlParserCtxt& ctxt)
{
    const xmlError* error = xmlCtxtGetLastError(const_cast<xmlParserCtxt*>(&ctxt));
    std::string message = error && error->message ? without_options(utf8::trim_ascii(error->message))
                                                  : "malformed document";
    if (error && error->line > 0) message = fmt::format("{} (line {})", message, error->line);
    return "unable to parse XML: " + message;
}

// The error a run of the parser ended with, if any.
std::optional<std::string> failure(const Stream& stream, const xmlParserCtxt* ctxt, const xmlDoc* doc)
{
    if (!ctxt) return std::string("unable to parse XML: Document is empty");
    if (stream.refusal) return stream.refusal;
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
    again.as_utf8 = stream.as_utf8;
    again.encoding = stream.encoding;
    again.repair = stream.repair;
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

// Drops what a cut document was building where it stops: the open entry, which has no
// identifier yet and would come back as a new article, or the feed's own field.
void drop_cut(Stream& stream, xmlParserCtxt& ctxt)
{
    xmlNode* cut = stream.open_entry;
    if (!cut) {
        // The open elements built are the roles up to the first skipped one, and a
        // field's elements all keep: the outermost is the field.
        const auto fields = std::ranges::count(stream.roles, Role::Keep);
        cut = fields > 0 ? ctxt.node : nullptr;
        for (auto k = fields; cut && k > 1; --k) cut = cut->parent;
    }
    if (!cut) return;
    xmlUnlinkNode(cut);
    xmlFreeNode(cut);
    stream.open_entry = nullptr;
}

// How the parser reads a document.
struct Reading {
    std::string_view base_url;
    bool as_utf8 = true;
    std::string_view encoding;
    std::optional<xml_repair::Bytes> repair;
};

// What a reading came to besides its feed.
struct Outcome {
    Fault fault = Fault::Other;  // of a failed reading
    std::size_t reached = 0;     // entries read to their end
};

// One reading of the document. A failure the mend may take care of is not worded when
// `word_mendable` is off.
std::expected<FeedModel, std::string> read_text(std::string_view text, const Reading& reading, EntrySink& sink,
                                                bool word_mendable, Outcome& outcome)
{
    Stream stream;
    stream.base_url = reading.base_url;
    stream.sink = &sink;
    stream.as_utf8 = reading.as_utf8;
    stream.encoding = reading.encoding;
    stream.repair = reading.repair;
    bool truncated = false;
    const ParserPtr ctxt = parse(text, stream, true, &truncated);
    std::unique_ptr<xmlDoc, DocFree> doc(ctxt ? ctxt->myDoc : nullptr);
    if (ctxt) ctxt->myDoc = nullptr;
    outcome.reached = stream.reached;
    if (auto failed = failure(stream, ctxt.get(), doc.get())) {
        outcome.fault = Fault::Other;
        if (!stream.refusal && stream.first_fatal == XML_ERR_TAG_NAME_MISMATCH) outcome.fault = Fault::Mismatch;
        // Content after the document element, which may be a stray end tag.
        if (!stream.refusal && stream.first_fatal == XML_ERR_DOCUMENT_END && stream.first_fatal_depth == 0)
            outcome.fault = Fault::Mismatch;
        // libxml2 gives the depth limit no code of its own.
        if (!stream.refusal && stream.first_fatal == XML_ERR_INTERNAL_ERROR && stream.first_fatal_depth >= kMaxDepth)
            outcome.fault = Fault::TooDeep;
        if (outcome.fault != Fault::Other && !word_mendable) return std::unexpected(std::move(*failed));
        return std::unexpected(broken_message(text, stream, std::move(*failed)));
    }
    if (truncated) drop_cut(stream, *ctxt);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::unexpected(std::string("unable to parse feed: no root element"));
    auto feed = read_tree(stream, root, sink, truncated);
    // A cut document that gives no feed gets the parser's word on where it stops.
    if (!feed && truncated) return std::unexpected(broken_message(text, stream, std::move(feed.error())));
    if (feed) feed->left_out = stream.left_out;
    return feed;
}

}  // namespace

}  // namespace vozidero_feed::reader::xml

namespace vozidero_feed::reader {

std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url,
                                               EntrySink& sink, std::string_view charset, bool utf8_mark)
{
    using namespace xml;
    init_libxml();
    const auto too_large = [] { return std::unexpected(std::string("unable to read feed: document too large")); };
    constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (bytes.size() > kMaxBytes) return too_large();
    if (bytes.empty()) return std::unexpected(std::string("unable to parse XML: Document is empty"));
    const xml_encoding::Decoded decoded = xml_encoding::decode(bytes, charset, utf8_mark);
    const std::string_view text = decoded.utf8 ? std::string_view(*decoded.utf8) : bytes;
    if (text.size() > kMaxBytes) return too_large();
    // The repairs read the characters the parser will: a windows-1252 document is
    // converted first, and one left to the parser has only its references repaired.
    const bool readable = decoded.as_utf8 || decoded.ascii_compatible;
    std::optional<xml_repair::Bytes> repair;
    if (readable) repair = decoded.as_utf8 ? xml_repair::Bytes::Utf8 : xml_repair::Bytes::Opaque;
    const Reading reading{base_url, decoded.as_utf8, decoded.parser_encoding, repair};
    Outcome first;
    auto feed = read_text(text, reading, sink, !readable, first);
    if (feed || first.fault == Fault::Other || !readable) return feed;
    // The end tags are matched on the document before its repairs, which change no tag;
    // then the entries nested too deep go.
    std::size_t deepest = 0;
    const std::optional<std::string> matched = xml_repair::match_end_tags(text, &deepest);
    std::optional<xml_repair::Cut> cut;
    if (deepest > kMaxDepth) cut = xml_repair::cut_deep_entries(matched ? *matched : text, kMaxDepth);
    const std::string_view mended = cut ? std::string_view(cut->text) : matched ? *matched : text;
    sink.restart();
    Outcome again;
    if (mended.size() > kMaxBytes || mended.data() == text.data()) return read_text(text, reading, sink, true, again);
    feed = read_text(mended, reading, sink, true, again);
    if (!feed) return feed;
    const std::size_t cut_entries = cut ? cut->entries : 0;
    feed->left_out.too_large += cut_entries;
    if (cut) feed->left_out.unmatched += cut->within;
    // Every entry the first reading read to its end is kept or counted.
    if (again.reached + cut_entries < first.reached)
        feed->left_out.unmatched += first.reached - again.reached - cut_entries;
    return feed;
}

}  // namespace vozidero_feed::reader

