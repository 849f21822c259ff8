#pragma once
// The article page of the reader pane: the HTML document rendered from the
// window's reader record with the palette of the current theme, written to the
// user's private "news-reader" folder in the temporary folder and shown through a
// "file://" URL, and the effect that keeps the page's URL in step with the record
// and the theme.
//
// The folder is created with mode 0700 and used only when it is a real folder
// (not a link) owned by the effective user without access for others; page files
// are written to a fresh temporary file opened exclusively without following
// links, then renamed over the page, so a planted link is never written through.
// Feed HTML (content, summary) goes into the page as it is, except that each
// block element without a direction of its own takes it from its text
// (dir="auto"); every other text is escaped. Relative addresses in the page
// resolve against the article's link, else the feed's site, else the feed's
// address (a <base> element), the first of them that is a web address. UI thread
// only; the write is synchronous.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/timeline.hpp"
#include "vozidero_core/scene.hpp"

namespace vozidero_app {

// The five characters " & ' < > as entities; everything else unchanged.
[[nodiscard]] std::string html_escape(std::string_view text);

// The complete page for the record, dated against `now` (Unix seconds).
[[nodiscard]] std::string article_page_html(const vozidero::ReaderRecord& record, Theme theme, std::int64_t now);

// The temporary folder ("TMPDIR", else "/tmp") joined with "news-reader".
[[nodiscard]] std::filesystem::path article_page_folder();
// "article-<key>.html".
[[nodiscard]] std::string article_page_file_name(std::int64_t key);
// "file://" and the path, each byte outside the unreserved set and "/" percent-encoded.
[[nodiscard]] std::string file_url(const std::filesystem::path& path);

// Renders the page into `folder` (created when missing) and answers its URL; none
// when the folder is not private to the user or the file cannot be written.
[[nodiscard]] std::optional<std::string> write_article_page(const vozidero::ReaderRecord& record, Theme theme,
                                                            const std::filesystem::path& folder);
[[nodiscard]] std::optional<std::string> write_article_page(const vozidero::ReaderRecord& record, Theme theme);

// The page's address as the web view reads it, the trigger that loads it, and
// the one that reloads the page shown in its place, keeping where the reader is.
struct ReaderPage {
    duro_vereveza::Signal<std::string> url;
    duro_vereveza::Trigger reload;
    duro_vereveza::Trigger reload_in_place;
};
// The URL signal (empty) and the triggers, under the current owner.
[[nodiscard]] ReaderPage reader_page_new();

// Starts the effect that renders the scene's reader record whenever the open
// article, its feed's title or the theme changes (not when only its flags
// change), writes the URL (empty without an article or when the write failed)
// and then notifies the reload trigger, or the in-place one when the same
// article's page was written again at the same address. `is_dark` is the tracked theme read (`zezi::ambient_is_dark` in
// the window). Under the current owner.
void reader_page_effect(const vozidero::NewsScene& scene, const ReaderPage& page, std::function<bool()> is_dark);

// The address the Open in Browser command hands to the system for the shown
// article: its link, only when the system would open it (`zezi::opens_externally`),
// the same rule that decides whether the page links it.
[[nodiscard]] std::optional<std::string> browser_link_of(const std::optional<vozidero::ReaderRecord>& record);

// A script for the article page that answers whether `link`, the address of a
// link activated in it, points into the page itself: its address without the
// fragment is the page's base (the article's web address, against which a link
// such as "#fn1" resolves) without one, and the page has the place its fragment
// names (an element's id or an anchor's name; an empty fragment or "top" is the
// page's top). When it does, the page moves there; a link to a place the page
// lacks is left to the browser.
[[nodiscard]] std::string in_page_link_script(std::string_view link);

// A script for the article page, run once it has loaded (again is harmless): each
// picture that could not be loaded (its file or address failed) is hidden, and a
// small <missing-picture> stand-in showing its alternative text takes its place,
// in the page's style for either theme; a picture that fails later is treated
// the same. The page's own scripts are off; this one is the program's.
[[nodiscard]] std::string missing_pictures_script();

}  // namespace vozidero_app
