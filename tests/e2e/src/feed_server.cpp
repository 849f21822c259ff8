/*
 * Serves one RSS and one Atom feed with known entries from a local HTTP server, along with a page
 * for each entry and a path that answers with status 500. The constructor reads the clock once,
 * fills in both documents and only then renders and registers them, so the served text is fixed
 * from that point. Links in the feeds and the paths of the article pages come from the same slug,
 * which keeps the two in step. Tests can then ask how often a path was fetched.
 */
#include "vozidero_e2e/feed_server.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace vozidero_e2e {

namespace http = zezi_platform::http::testing;

namespace {

// An entry of today is a minute apart from the next, but never before midnight, so
// that it stays today whenever the suite runs.
long long published_at(long long now, std::size_t index, bool today)
{
    // Three days back, 259200 seconds, is well outside today at any hour.
    if (!today) return now - 3 * 86400;
    // Unix time counts 86400 seconds a day, so the remainder is the time since midnight UTC. The
    // program is started with TZ set to UTC and so has the same midnight.
    const long long midnight = now - now % 86400;
    // At 00:01:30 the first entry gets 00:00:30. The second would fall 30 seconds before midnight
    // and is moved to 00:00:01, as are those after it.
    return std::max(midnight + 1, now - 60 * static_cast<long long>(index + 1));
}

// The time is split up as UTC, which the literal "+0000" and "Z" in the callers' patterns rely on.
// The result must fit in 63 characters; the longer pattern gives 31.
std::string format_time(long long seconds, const char* pattern)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, pattern, &parts);
    return text;
}

// "/harbour.rss" with index 0 gives "harbour-0": the text between the leading slash and the first
// dot, then the index. A path needs both, and two feeds must differ in that part or their article
// pages would share an address.
std::string entry_slug(const FeedDocument& document, std::size_t index)
{
    return document.path.substr(1, document.path.find('.') - 1) + "-" + std::to_string(index);
}

}  // namespace

FeedServer::FeedServer()
    : m_now(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count())
{
    rss = {.path = "/harbour.rss",
           .title = "Harbour Gazette",
           .entries = {{.title = "Ferries resume after the storm", .body_marker = "quayside"},
                       {.title = "Lighthouse keeper retires", .body_marker = "lantern"},
                       {.title = "Fish market moves indoors", .body_marker = "mackerel", .today = false}}};
    atom = {.path = "/orchard.atom",
            .title = "Orchard Journal",
            .entries = {{.title = "Apple blossom arrives early", .body_marker = "pollinator"},
                        {.title = "Pruning old pear trees", .body_marker = "secateurs", .today = false}}};
    // Rendering uses the entries, `m_now` and the server's own address, so all three must be in
    // place before this point.
    server.on(rss.path, http::reply(200, rss_text(), {{"Content-Type", "application/rss+xml; charset=utf-8"}}));
    server.on(atom.path, http::reply(200, atom_text(), {{"Content-Type", "application/atom+xml; charset=utf-8"}}));
    server.on(failing_path, http::reply(500, "server fault", {{"Content-Type", "text/plain"}}));
    // The articles' own pages, so that nothing leaves the machine when one is opened.
    for (const FeedDocument* document : {&rss, &atom})
        for (std::size_t i = 0; i < document->entries.size(); ++i)
            server.on("/articles/" + entry_slug(*document, i) + ".html",
                      http::reply(200, "<html><body><p>" + document->entries[i].title + "</p></body></html>",
                                  {{"Content-Type", "text/html; charset=utf-8"}}));
}

// The article's address also serves as the guid, so it is unique within the feed. Titles and
// markers go in unescaped and must hold no markup characters.
std::string FeedServer::rss_text() const
{
    std::string items;
    for (std::size_t i = 0; i < rss.entries.size(); ++i) {
        const FeedEntry& entry = rss.entries[i];
        const std::string link = entry_url(rss, i);
        // CDATA lets the paragraph tags stand as they are; the Atom feed escapes them instead.
        items += "<item><title>" + entry.title + "</title><link>" + link + "</link><guid>" + link +
                 "</guid><pubDate>" +
                 format_time(published_at(m_now, i, entry.today), "%a, %d %b %Y %H:%M:%S +0000") +
                 "</pubDate><description><![CDATA[<p>The " + entry.body_marker +
                 " story in full.</p>]]></description></item>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>" + rss.title +
           "</title><link>" + server.url("/") + "</link><description>News from the harbour</description>\n" +
           items + "</channel></rss>\n";
}

// Gives each entry the same time as published and as updated. The HTML is escaped once, so that an
// XML parser hands the reader a plain paragraph element.
std::string FeedServer::atom_text() const
{
    std::string entries;
    for (std::size_t i = 0; i < atom.entries.size(); ++i) {
        const FeedEntry& entry = atom.entries[i];
        const std::string link = entry_url(atom, i);
        const std::string when = format_time(published_at(m_now, i, entry.today), "%Y-%m-%dT%H:%M:%SZ");
        entries += "<entry><title>" + entry.title + "</title><link href=\"" + link + "\"/><id>" + link +
                   "</id><updated>" + when + "</updated><published>" + when +
                   "</published><content type=\"html\">&lt;p&gt;The " + entry.body_marker +
                   " note in full.&lt;/p&gt;</content></entry>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>" +
           atom.title + "</title><id>" + server.url(atom.path) + "</id><updated>" +
           format_time(m_now, "%Y-%m-%dT%H:%M:%SZ") + "</updated><link href=\"" + server.url("/") + "\"/>\n" +
           entries + "</feed>\n";
}

std::string FeedServer::entry_url(const FeedDocument& document, std::size_t index) const
{
    return server.url("/articles/" + entry_slug(document, index) + ".html");
}

// Counts over the list of requests as it is at the call; a fetch still under way may not be in it
// yet.
int FeedServer::requests_for(const std::string& path) const
{
    const auto received = server.requests();
    return static_cast<int>(std::count_if(received.begin(), received.end(),
                                          [&](const auto& request) { return request.path() == path; }));
}

}  // namespace vozidero_e2e
