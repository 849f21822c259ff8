#pragma once
// The small text formats that cross the flat interface, and the decisions made
// on them, kept out of the GTK code so they are tested without a display.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

// Strings into the host: null is "", invalid UTF-8 becomes U+FFFD.
std::string text_in(const char* text);

// A unit list: items separated by 0x1F, empty items dropped.
std::vector<std::string> split_units(std::string_view list);
// Picker items: labels separated by line feeds, empty pieces dropped; a
// carriage return stays part of its label.
std::vector<std::string> split_lines(std::string_view items);

// What a dialog's or prompt's ending reports to the result handler.
enum class ResultKind : std::int32_t { None = 0, Choice = 1, Text = 2, Paths = 3 };
struct PresentResult {
    ResultKind kind = ResultKind::None;
    std::int32_t value = 0;
    std::string text;
    bool operator==(const PresentResult&) const = default;
};

// How a message dialog ended: by its first or second button, or any other way
// (third button, Escape, the window's close button, dismissal).
enum class DialogOutcome { Primary, Secondary, Dismissed };
// The (kind, value) a dialog with `buttons` non-empty titles reports.
PresentResult dialog_result(std::size_t buttons, DialogOutcome outcome);

// File chooser filters from "label|ext,ext" items.
struct FileFilterChoice {
    std::string label;
    std::vector<std::string> patterns;  // "*.opml"; "*" for any file
};
// The open chooser: one filter of every listed extension, or "*" when none.
std::vector<std::string> open_patterns(std::string_view filter_units);
// The save chooser: one choice per item with extensions, or ("Any", ["*"]) when none.
std::vector<FileFilterChoice> save_choices(std::string_view filter_units);

// Only web and mail links go to the desktop's launcher.
bool uri_allowed_for_launch(std::string_view uri);

// A text area's text as the back end sees it: CR and VT become LF.
std::string normalise_line_breaks(std::string_view text);

// What a label limited to `lines` lines lays out of its text: the paragraphs
// that can show (a paragraph takes a line at least) and at most
// `kCharactersPerLine` characters a line, more than a line of the reader's
// widest column holds. Laying out only that much keeps a huge text as cheap to
// show as a short one. `keep` bytes are kept (whole characters); `cut` says
// more text follows them, which the label marks with an ellipsis.
inline constexpr std::size_t kCharactersPerLine = 256;
inline constexpr std::string_view kEllipsis = "\u2026";
struct LineCut {
    std::size_t keep = 0;
    bool cut = false;
    bool operator==(const LineCut&) const = default;
};
// `lines` 0 or less: no limit.
LineCut cut_for_lines(std::string_view text, int lines);
// The kept text, with the ellipsis when cut.
std::string text_for_lines(std::string_view text, int lines);

// Font list helpers: separators inside names become spaces; weights round to a
// multiple of 100 within 100..900.
std::string clean_font_name(std::string_view name);
// The family a font reference names: "ms-appx:///fonts/File.ttf#Family" names a
// bundled font, which fontconfig finds by its family; anything else is a family.
std::string font_family_name(const std::string& family);
int round_font_weight(int weight);

}  // namespace rivi_dadu_sys
