#include "vozidero_app/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/keys.hpp"
#include "zezi_base/fd.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"

namespace vozidero_app {

namespace {

// The page, one line per entry, joined by LF without one after the last.
constexpr std::string_view kPageLines[] = {
    "<!doctype html>",
    "<html><head><meta charset=\"utf-8\">{12}",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    "<style>",
    "  :root { color-scheme: {0}; }",
    "  html, body { margin: 0; padding: 0; background: {1}; color: {2}; }",
    "  body {",
    "    font: 15px/1.65 -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto,",
    "          \"Helvetica Neue\", system-ui, sans-serif;",
    "    padding: 26px 32px 72px; max-width: 42em; margin: 0 auto;",
    "    overflow-wrap: break-word; word-break: break-word;",
    "  }",
    "  /* Masthead first: where the article comes from and who wrote it, a rule,",
    "     then the headline and the date. */",
    "  .src { color: {3}; text-decoration: none; font-weight: 600; font-size: 0.87em; }",
    "  .by { color: {4}; font-size: 0.87em; }",
    "  .mast { margin: 0 0 12px; }",
    "  .rule { border: none; border-top: 1px solid {5}; margin: 0 0 16px; }",
    "  h1.t { font-size: 1.85em; line-height: 1.2; letter-spacing: -0.012em; margin: 0 0 8px;",
    "          font-weight: 700; }",
    "  .when { color: {4}; font-size: 0.74em; letter-spacing: 0.06em; text-transform: uppercase;",
    "           margin: 0 0 22px; }",
    "  a { color: {3}; }",
    "  /* Feed HTML is arbitrary: keep media inside the pane rather than forcing a sideways scroll. */",
    "  img, video, iframe, table { max-width: 100%; height: auto; }",
    "  /* A picture, or a video without a poster, that could not be loaded gives its place to a",
    "     small stand-in with its text, put there once the page has loaded, not a frame of the",
    "     size it was to have. */",
    "  img[data-missing-picture], video[data-missing-picture] { display: none !important; }",
    "  video[data-cannot-play] { display: block; }",
    "  missing-picture { display: inline-block; box-sizing: border-box; max-width: 100%; min-width: 2.5em;",
    "    min-height: 1.9em; padding: 2px 8px; border: 1px solid {5}; border-radius: 4px; background: {6};",
    "    color: {4}; font-size: 0.87em; line-height: 1.5; vertical-align: middle; }",
    "  figure { margin: 1em 0; }",
    "  pre { background: {6}; padding: 12px; overflow-x: auto; border-radius: 8px; }",
    "  code { font-size: 0.9em; }",
    // Each list item takes its own direction: its indentation, where its marker hangs, and
    // its text sit on the start side of that direction, not of the list's.
    "  ul, ol { padding-inline-start: 0; }",
    "  li { margin-inline-start: 2.5em; text-align: start; }",
    "  blockquote { margin: 1em 0; padding-left: 1em; border-left: 3px solid {5}; color: {4}; }",
    "  hr { border: none; border-top: 1px solid {5}; }",
    "  /* The article's own box: what it holds is placed and painted inside it only, fixed and",
    "     sticky boxes included, never over the masthead, headline and date. */",
    "  reader-article { display: block; contain: layout paint; transform: translate(0); isolation: isolate; }",
    "  /* The article's own <html> and <body>, renamed, are blocks as they were: their colours",
    "     and the containing block of what they hold span the article's width. */",
    "  article-html, article-body { display: block; }",
    "</style>",
    // After the page's own style sheet, which a policy does not reach back to:
    // from the article come pictures, audio and video from the web or written in
    // (a "*" would take in the person's own files, the page being one) and its
    // style attributes, never a style sheet, a font or any other request of its
    // own, nor a script: the program's own run in a script world of their own,
    // which the page's policy does not govern.
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src http: https: data:; "
    "media-src http: https: data:; style-src-attr 'unsafe-inline'\">",
    "</head>",
    "<body>",
    "<p class=\"mast\" dir=\"auto\">{7}{8}</p>",
    "<hr class=\"rule\">",
    "<h1 class=\"t\" id=\"reader-title\" dir=\"auto\">{9}</h1>",
    "<p class=\"when\">{10}</p>",
    // The article ends the page: nothing of the page's own comes after it, so
    // whatever the article leaves open (a link, a <b>, a <font>) ends with the
    // document. Markup after it would have the parser reopen those elements there,
    // outside the box, with all their attributes.
    "<reader-article dir=\"auto\">{11}",
};

constexpr std::string_view kNoContent =
    "<p><em>This article has no content. Open it in your browser to read it.</em></p>";

// Replaces every "{N}" (decimal N below the number of values) with values[N];
// other braces (the style sheet's) stay as they are.
std::string fill(std::string_view line, const std::string (&values)[13])
{
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == '{') {
            std::size_t end = at + 1;
            std::size_t n = 0;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9' && end - at <= 2)
                n = n * 10 + static_cast<std::size_t>(line[end++] - '0');
            if (end > at + 1 && end < line.size() && line[end] == '}' && n < std::size(values)) {
                out += values[n];
                at = end + 1;
                continue;
            }
        }
        out += line[at++];
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool web_address(std::string_view url)
{
    for (const std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && ascii_iequal(url.substr(0, scheme.size()), scheme)) return true;
    return false;
}

// What relative addresses in the article resolve against, as its links do: the
// article's own link, else the feed's site, else the feed's address. The page
// itself is a local file, against which they would name nothing.
std::optional<std::string> page_base(const vozidero::ReaderRecord& record)
{
    for (const std::optional<std::string>* candidate : {&record.url, &record.feed_site_url, &record.feed_url})
        if (*candidate && web_address(**candidate)) return **candidate;
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_name_char(char c) { return !is_space(c) && c != '/' && c != '>'; }

// Block elements that hold a paragraph's text, each taking its direction from
// its own first strong character.
bool directional_block(std::string_view name)
{
    static constexpr std::string_view kBlocks[] = {
        "p",  "div",    "li",         "dd",         "dt",      "blockquote", "pre",     "h1",     "h2",
        "h3", "h4",     "h5",         "h6",         "td",      "th",         "caption", "figcaption",
        "ul", "ol",     "dl",         "section",    "article", "aside",      "header",  "footer", "address",
        "summary", "details", "table"};
    for (const std::string_view block : kBlocks)
        if (ascii_iequal(name, block)) return true;
    return false;
}

// Elements whose content is text up to their end tag, never markup.
bool raw_text_element(std::string_view name)
{
    for (const std::string_view raw : {"script", "style", "textarea", "title", "xmp"})
        if (ascii_iequal(name, raw)) return true;
    return false;
}

// Feed HTML with dir="auto" added to each block element's start tag that has no
// direction of its own, so a right-to-left paragraph among left-to-right ones
// (or the reverse) is laid out in its own direction.
std::string with_own_directions(std::string_view html)
{
    std::string out;
    out.reserve(html.size() + html.size() / 16);
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        if (open == std::string_view::npos || open + 1 >= html.size()) break;
        out.append(html.substr(at, open - at));
        at = open;
        if (html.substr(open, 4) == "<!--") {
            const std::size_t end = html.find("-->", open + 4);
            const std::size_t stop = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(open, stop - open));
            at = stop;
            continue;
        }
        std::size_t name_end = open + 1;
        while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
        const std::string_view name = html.substr(open + 1, name_end - open - 1);
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
            out += '<';
            ++at;
            continue;
        }
        // The attributes up to the tag's end, quoted values skipped whole.
        bool has_dir = false;
        std::size_t i = name_end;
        while (i < html.size() && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t attr = i;
            while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
            if (ascii_iequal(html.substr(attr, i - attr), "dir")) has_dir = true;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && html[i] == '=') {
                ++i;
                while (i < html.size() && is_space(html[i])) ++i;
                if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                    const std::size_t close = html.find(html[i], i + 1);
                    i = close == std::string_view::npos ? html.size() : close + 1;
                } else {
                    while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
                }
            }
        }
        const std::size_t tag_end = i < html.size() ? i + 1 : html.size();
        out.append(html.substr(open, name_end - open));
        if (!has_dir && directional_block(name)) out += " dir=\"auto\"";
        out.append(html.substr(name_end, tag_end - name_end));
        at = tag_end;
        if (raw_text_element(name)) {
            // Up to the matching end tag, left as it is.
            std::size_t end = at;
            for (;;) {
                end = html.find("</", end);
                if (end == std::string_view::npos) {
                    end = html.size();
                    break;
                }
                if (ascii_iequal(html.substr(end + 2, name.size()), name)) break;
                end += 2;
            }
            out.append(html.substr(at, end - at));
            at = end;
        }
    }
    if (at < html.size()) out.append(html.substr(at));
    return out;
}

// The tags of an article's markup that would reach out of its box: a <body> or
// <html> start tag, whose attributes the HTML parser adds to the page's own; a
// <link>, which the engine acts on whatever the policy says (a preconnect opens a
// connection); and the box's own end tag. Each is renamed into an element of no
// meaning that keeps its attributes and what follows it in the article's box.
// They are matched in the text as it stands, in an attribute's value, a comment
// or raw text alike: however the markup around them is written, the parser
// cannot read one of them as the tag it was.
constexpr std::string_view kReachingTags[] = {"<body", "<html", "<link", "</reader-article"};
constexpr std::string_view kRenamedPrefix = "article-";

std::string boxed_in(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    for (std::size_t open = html.find('<'); open != std::string_view::npos; open = html.find('<', open + 1)) {
        for (const std::string_view tag : kReachingTags) {
            if (!ascii_iequal(html.substr(open, tag.size()), tag)) continue;
            // A longer name ("<linked>", "<html-x>") is another element; anything
            // else after the name ends it, as the parser reads it.
            const std::size_t after = open + tag.size();
            if (after < html.size() && (std::isalnum(static_cast<unsigned char>(html[after])) || html[after] == '-'))
                continue;
            const std::size_t name = open + (tag[1] == '/' ? 2 : 1);
            out.append(html.substr(at, name - at));
            out.append(kRenamedPrefix);
            at = name;
            break;
        }
    }
    out.append(html.substr(at));
    return out;
}

// The folder, created 0700 when missing, opened without following a link and
// accepted only as a folder of the effective user; access for others is removed.
zezi::UniqueFd open_private_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return zezi::UniqueFd();
    zezi::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return dir;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return zezi::UniqueFd();
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return zezi::UniqueFd();
    return dir;
}

// Writes `bytes` to a fresh exclusive temporary file in the folder, then renames
// it over `name` (a link at `name` is replaced, never followed).
bool replace_file_in(int dir, const std::string& name, std::string_view bytes)
{
    thread_local std::uint64_t counter = 0;
    std::string temp;
    zezi::UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temp = fmt::format(".{}.{}-{}.partial", name, ::getpid(), ++counter);
        file = zezi::UniqueFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST) return false;
    }
    if (!file.valid()) return false;
    const bool written = zezi::write_all(file.get(), bytes);
    const bool closed = file.close();
    if (!written || !closed || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string article_page_html(const vozidero::ReaderRecord& record, Theme theme, std::int64_t now)
{
    const std::string feed_title = html_escape(record.feed_title.value_or(""));
    std::string source = feed_title;
    // A link of another scheme (javascript:, file:, ...) is not offered in the page.
    if (record.url && zezi::opens_externally(*record.url))
        source = fmt::format("<a class=\"src\" href=\"{}\">{}</a>", html_escape(*record.url), feed_title);
    const auto colour = [theme](PaletteColour c) { return hex_colour(app_palette(c, theme)); };
    const std::optional<std::string> base = page_base(record);
    const std::string values[13] = {
        theme == Theme::Dark ? "dark" : "light",
        colour(PaletteColour::PageBackground),
        colour(PaletteColour::PrimaryText),
        colour(PaletteColour::Accent),
        colour(PaletteColour::SecondaryText),
        colour(PaletteColour::Separator),
        colour(PaletteColour::TimelineBackground),
        source,
        record.author ? fmt::format(" <span class=\"by\">{}</span>", html_escape(*record.author)) : std::string(),
        record.title ? html_escape(*record.title) : std::string("Untitled"),
        html_escape(date_time_label(record.published_at, now)),
        record.body_html ? boxed_in(with_own_directions(*record.body_html))
        // The summary is stored as plain text: markup written in it is shown as written.
        : record.summary ? boxed_in(with_own_directions("<p>" + html_escape(*record.summary) + "</p>"))
                         : std::string(kNoContent),
        base ? fmt::format("<base href=\"{}\">", html_escape(*base)) : std::string(),
    };
    std::string page;
    for (std::size_t i = 0; i < std::size(kPageLines); ++i) {
        if (i > 0) page += '\n';
        page += fill(kPageLines[i], values);
    }
    return page;
}

std::filesystem::path article_page_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return base / "news-reader";
}

std::string article_page_file_name(std::int64_t key) { return fmt::format("article-{}.html", key); }

std::string file_url(const std::filesystem::path& path)
{
    std::string url = "file://";
    for (const char ch : path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain)
            url += ch;
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

std::optional<std::string> write_article_page(const vozidero::ReaderRecord& record, Theme theme,
                                              const std::filesystem::path& folder)
{
    const zezi::UniqueFd dir = open_private_folder(folder);
    if (!dir.valid()) return std::nullopt;
    const std::string name = article_page_file_name(record.key);
    if (!replace_file_in(dir.get(), name, article_page_html(record, theme, vozidero::now_unix_seconds())))
        return std::nullopt;
    return file_url(folder / name);
}

std::optional<std::string> write_article_page(const vozidero::ReaderRecord& record, Theme theme)
{
    return write_article_page(record, theme, article_page_folder());
}

ReaderPage reader_page_new()
{
    return ReaderPage{duro_vereveza::signal_new(std::string()), duro_vereveza::trigger_new(),
                      duro_vereveza::trigger_new()};
}

void reader_page_effect(const vozidero::NewsScene& scene, const ReaderPage& page, std::function<bool()> is_dark)
{
    struct Rendered {
        bool ran = false;
        bool had_record = false;
        std::int64_t key = 0;
        std::optional<std::string> feed_title;
        bool dark = false;
        std::string url;
    };
    auto last = std::make_shared<Rendered>();
    duro_vereveza::effect_new(
        [reader = scene.reader, page, is_dark = std::move(is_dark), last] {
            std::optional<std::string> feed_title;
            const std::optional<std::int64_t> key =
                reader.with([&](const std::optional<vozidero::ReaderRecord>& r) {
                    if (r) feed_title = r->feed_title;
                    return r ? std::optional<std::int64_t>(r->key) : std::nullopt;
                });
            const bool dark = is_dark();
            // The page names its feed: a feed renamed (a refresh of its document)
            // is a page written again.
            if (last->ran && key.has_value() == last->had_record && (!key || *key == last->key) &&
                feed_title == last->feed_title && dark == last->dark)
                return;
            std::string url;
            duro_vereveza::untracked([&] {
                const std::optional<vozidero::ReaderRecord> record = reader.get_untracked();
                if (record)
                    url = write_article_page(*record, dark ? Theme::Dark : Theme::Light).value_or(std::string());
                // The same article's page written anew where it was: the view reloads
                // it as it stands, scrolled where the reader left it.
                const bool in_place = last->ran && last->had_record && key && *key == last->key &&
                                      !url.empty() && url == last->url;
                page.url.set(url);
                (in_place ? page.reload_in_place : page.reload).notify();
            });
            *last = Rendered{true, key.has_value(), key.value_or(0), std::move(feed_title), dark, std::move(url)};
        },
        1);
}

// The program's scripts run in a script world of their own, where the page's
// objects are the engine's own; the article's markup still names elements on the
// document and the window ("<img name=getElementById>", "id=baseURI"), which its
// properties would answer. So they reach the document through the prototypes
// alone, and keep their marks in values no element can be.
std::string in_page_link_script(std::string_view link)
{
    // Both addresses as the engine writes them, so that equal ones compare equal.
    // As in a browser: the fragment names an element by id or an anchor by name,
    // as written, else percent-decoded (the engine percent-encodes what is not
    // ASCII); an empty one or "top" is the page's top. One that names nothing
    // here (a "Continue reading" link to a part only the web page has) is not
    // the page's: it opens in the browser.
    return fmt::format("(() => {{\n"
                       "  const link = {};\n"
                       "  const at = link.indexOf('#');\n"
                       "  const base = Object.getOwnPropertyDescriptor(Node.prototype, 'baseURI').get.call(document);\n"
                       "  if (at < 0 || link.slice(0, at) !== base.split('#')[0]) return false;\n"
                       "  const by_id = Document.prototype.getElementById, by_name = Document.prototype.getElementsByName;\n"
                       "  const find = name => by_id.call(document, name) ||\n"
                       "    Array.from(by_name.call(document, name)).find(e => e instanceof HTMLAnchorElement);\n"
                       "  const written = link.slice(at + 1);\n"
                       "  let decoded = written;\n"
                       "  try {{ decoded = decodeURIComponent(written); }} catch (e) {{}}\n"
                       "  const place = find(written) || find(decoded);\n"
                       "  if (place) Element.prototype.scrollIntoView.call(place);\n"
                       "  else if (written === '' || decoded.toLowerCase() === 'top') window.scrollTo(0, 0);\n"
                       "  else return false;\n"
                       "  return true;\n"
                       "}})()",
                       zezi::quoted(link));
}

std::string missing_pictures_script()
{
    // A picture whose load ended without an image (its file or address failed,
    // or it names none) is complete with no natural size. A video that cannot
    // play (its file failed or is of a kind the engine cannot play, or none of
    // its sources could be used) has no source left; the engine's controls would then paint their "cannot
    // play" sign on black over the whole box, poster and all, so they are taken
    // away: the poster shows, and the video's address under it. The listener
    // catches those that fail later, such as pictures loaded only when scrolled to.
    return "(() => {\n"
           "  const images = Object.getOwnPropertyDescriptor(Document.prototype, 'images').get.call(document);\n"
           "  const videos = Document.prototype.getElementsByTagName.call(document, 'video');\n"
           "  const create = Document.prototype.createElement;\n"
           "  const place_by = (element, text, where) => {\n"
           "    const place = create.call(document, 'missing-picture');\n"
           "    place.textContent = text;\n"
           "    place.setAttribute('role', 'img');\n"
           "    if (element.title) place.title = element.title;\n"
           "    element[where](place);\n"
           "  };\n"
           "  const stand_in = img => {\n"
           "    if (img.hasAttribute('data-missing-picture')) return;\n"
           "    img.setAttribute('data-missing-picture', '');\n"
           "    place_by(img, img.getAttribute('alt') || '', 'before');\n"
           "  };\n"
           "  const cannot_play = video => video.networkState === HTMLMediaElement.NETWORK_NO_SOURCE;\n"
           "  const poster_only = video => {\n"
           "    if (video.hasAttribute('data-cannot-play')) return;\n"
           "    video.setAttribute('data-cannot-play', '');\n"
           "    video.removeAttribute('controls');\n"
           "    const source = video.querySelector('source[src]');\n"
           "    place_by(video, video.currentSrc || video.src || (source ? source.src : ''), 'after');\n"
           "    if (!video.getAttribute('poster')) video.setAttribute('data-missing-picture', '');\n"
           "  };\n"
           "  for (const img of images)\n"
           "    if (img.complete && img.naturalWidth === 0 && img.naturalHeight === 0) stand_in(img);\n"
           "  for (const video of videos)\n"
           "    if (cannot_play(video)) poster_only(video);\n"
           "  if (window.missingPicturesWatched !== true) {\n"
           "    window.missingPicturesWatched = true;\n"
           "    EventTarget.prototype.addEventListener.call(document, 'error', e => {\n"
           "      const target = e.target;\n"
           "      if (target instanceof HTMLImageElement) stand_in(target);\n"
           "      const video = target instanceof HTMLSourceElement ? target.parentElement : target;\n"
           "      if (video instanceof HTMLVideoElement && cannot_play(video)) poster_only(video);\n"
           "    }, true);\n"
           "  }\n"
           "  return true;\n"
           "})()";
}

std::optional<std::string> browser_link_of(const std::optional<vozidero::ReaderRecord>& record)
{
    if (!record || !record->url || !zezi::opens_externally(*record->url)) return std::nullopt;
    return record->url;
}

}  // namespace vozidero_app
