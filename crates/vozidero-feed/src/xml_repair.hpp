#pragma once
// The byte-level repairs made to an XML feed document before libxml2 reads it, for the
// slips feed generators commonly make.
//
// First the document is converted to UTF-8 (xml_encoding.hpp), so that every repair
// reads the characters the parser will, whatever the encoding: a byte the encoding
// does not have becomes U+FFFD there. Then:
// - an "&" that begins no reference (`?a=1&b=2`) is read as itself: "&amp;" inside a
//   tag; in text, the run of text from it to the next tag becomes a CDATA section, its
//   references as the characters they stand for, so that a text of many such
//   ampersands costs the parser what any text does;
// - a reference to one of the HTML 4 entity names (the 253 that the XHTML DTDs
//   declare), which no feed declares, becomes the numeric reference to its character;
//   a reference to any other undeclared name becomes text as written ("&foo;");
// - a byte that is not UTF-8 and a character XML does not allow (U+FFFE, U+FFFF)
//   become U+FFFD; a control character other than tab, line feed and carriage return
//   is dropped;
// - the declarations of the DOCTYPE's internal subset go (their line ends stay), so no
//   entity is ever declared, expanded or fetched, and the names read as undeclared
//   names are.
// References and ampersands inside comments, CDATA sections and processing
// instructions are left alone. Nothing is ever expanded: a name becomes one character
// or stays text, so no declaration is needed and none is added, and no line is added or
// taken away, so the line numbers of the parser's messages still match the document.
//
// Each repair is one forward walk over the document: linear in its size.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vozidero_feed::xml_repair {

// What the walk may touch.
enum class Bytes {
    Utf8,    // the document is UTF-8: every byte is checked
    Opaque,  // an encoding only the parser converts: references only
};

// The repairs made piece by piece, so that no repaired copy of the whole document is
// ever made: a piece that needs none is a view of the document.
class Repairer {
public:
    Repairer(std::string_view text, Bytes bytes);
    ~Repairer();
    Repairer(const Repairer&) = delete;
    Repairer& operator=(const Repairer&) = delete;

    // The repaired text from where the last piece ended to `until`, or a little further
    // (past a reference, or to the end of a run of text made a CDATA section); empty at
    // the end. Valid until the next call.
    std::string_view next(std::size_t until);
    // A piece so far was repaired.
    bool repaired() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The repaired document, or none when it needs no repair.
std::optional<std::string> repair(std::string_view text, Bytes bytes);

// A copy of the document with its end tags matched to the elements they close, or none
// when none needs it:
// - the end tag of an element that encloses the open one also closes the elements left
//   open inside it; an HTML element that has no content (`<br>`) so left open becomes
//   an empty element where it starts;
// - the start tag of an item or entry closes the item or entry of its name left open,
//   or else the elements left open inside the channel or feed (a `<title>` never
//   closed before the first item); only the children of the element holding the
//   entries (the Atom feed, the RDF document element, a channel) are entries, and a
//   start tag of their name deeper down closes them only where both the entry and
//   the start's parent were left open, never where the entry's own end tag comes
//   before the next entry or the parent's before the entry's end (an `<entry>` in
//   XHTML content or gd:entryLink);
// - the start tag of a field the reader reads in an item or entry (a link, a guid...)
//   closes the elements left open above the entry, those whose own end tag does not
//   come before the entry's end (`<foo><bar>text</baz><link>`);
// - an end tag that names no open element goes, with the ones right after it that name
//   none either, unless it stands where the open element's own belongs: that element
//   holds only text, the document has no end tag of its own for it before its
//   parent's or its item's or entry's end (the item's own end tag, the next item's
//   start or the channel's end), and it is not one that holds a feed's entries or
//   fields (the document element, a channel, feed, item or entry), which only their
//   own end tags close. Then it is taken for that one's (a misspelt `</langauge>`).
//   Where each element's own end tag is comes from one walk over the document before
//   the mend's, so that the mend stays linear however many strays there are.
// - the end tag of the document element or of the element holding the entries, inside
//   one of their elements with more entries after it (`<title></channel>` in the third
//   of five items), is a stray too: it closes nothing; so is an entry's end tag where
//   the element open in it has its own end tag still to come before the next entry.
// An end tag after the document element goes too; anything else there is left as it is.
// `deepest`, when given, is raised to the most elements that were open at once (which is
// at least the depth of the copy's elements).
std::optional<std::string> match_end_tags(std::string_view text, std::size_t* deepest = nullptr);

// A copy of a document whose end tags match its elements without the items and entries
// (the children of a feed or channel, as above) that hold elements nested deeper than
// `max_depth` (the document element at depth 1), and how many went; none when none
// does, or when one so deep is in no item or entry.
struct Cut {
    std::string text;
    std::size_t entries = 0;
    // Items and entries after one cut that is never closed (its end tags were not
    // matched): in its elements, they go with it.
    std::size_t within = 0;
};
std::optional<Cut> cut_deep_entries(std::string_view text, std::size_t max_depth);

}  // namespace vozidero_feed::xml_repair
