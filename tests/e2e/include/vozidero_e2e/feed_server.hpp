#pragma once
// The feeds the end-to-end scenarios subscribe to, served from a loopback HTTP
// server: an RSS feed, an Atom feed and an address that always fails. Entries are
// dated relative to the time the server is made, so that some fall on today and
// one does not; every entry has a distinct title and a word found only in it, for
// searches and for checks of the reader's page.

#include <string>
#include <vector>

#include <platform_http_testing/loopback_server.hpp>

namespace vozidero_e2e {

struct FeedEntry {
    std::string title;
    std::string body_marker;  // a word found only in this entry's content
    bool today = true;        // published today (else three days ago)
};

struct FeedDocument {
    std::string path;
    std::string title;
    std::vector<FeedEntry> entries;
};

class FeedServer {
public:
    FeedServer();

    std::string rss_url() const { return server.url(rss.path); }
    std::string atom_url() const { return server.url(atom.path); }
    std::string failing_url() const { return server.url(failing_path); }

    // The documents as served (rss is RSS 2.0, atom is Atom 1.0).
    std::string rss_text() const;
    std::string atom_text() const;

    // The address of an entry's own page, which is also its guid.
    std::string entry_url(const FeedDocument& document, std::size_t index) const;

    // Requests received for `path`.
    int requests_for(const std::string& path) const;

    FeedDocument rss;
    FeedDocument atom;
    std::string failing_path = "/gone.xml";
    zezi_platform::http::testing::LoopbackServer server;

private:
    long long m_now;  // Unix seconds when the server was made
};

}  // namespace vozidero_e2e
