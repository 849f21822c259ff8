#pragma once
// The news scene of one window: its scope, timeline rows, selection, reader
// record, search text and the articles kept listed after being read in All Unread.
// Created under the window's owner; its effects and timeline query go with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_core/queries.hpp"
#include "zezi_model/keys.hpp"

namespace vozidero {

struct ArticleRow {
    std::int64_t key = 0;
    std::int64_t feed = 0;       // 0 when the feed cannot be loaded
    std::string feed_title;      // empty then
    std::optional<std::string> title, url, author, summary;
    std::int64_t published_at = 0;
    bool is_read = false;
    bool is_starred = false;
    bool operator==(const ArticleRow&) const = default;
};

struct ReaderRecord {
    std::int64_t key = 0;
    std::optional<std::int64_t> feed;
    std::optional<std::string> feed_title;
    std::optional<std::string> feed_url, feed_site_url;  // the feed's address and its site's
    std::optional<std::string> title, url, author, summary;
    std::optional<std::string> body_html;
    std::int64_t published_at = 0;
    bool is_read = false;
    bool is_starred = false;
    bool operator==(const ReaderRecord&) const = default;
};

struct NewsScene {
    duro_vereveza::Signal<Scope> scope;
    duro_vereveza::Signal<std::vector<ArticleRow>> timeline;
    duro_vereveza::Signal<std::optional<std::int64_t>> selected;
    duro_vereveza::Signal<std::optional<ReaderRecord>> reader;
    duro_vereveza::Signal<bool> reader_open;
    duro_vereveza::Signal<std::string> search;
    duro_vereveza::Signal<std::vector<zezi_model::InternedKey>> kept_read;
};

// The seven signals under the current owner; with the store open also the timeline
// query and the timeline, reader and reader-closed effects.
[[nodiscard]] NewsScene news_scene_new();
// The window's scene from the current owner upwards, else the active (or main)
// window's, else one provided at the root owner; stops the program when there is none.
[[nodiscard]] NewsScene scene_current();

[[nodiscard]] std::vector<ArticleRow> timeline_rows(const zezi_persistence::LiveQuery& query);
[[nodiscard]] std::optional<ReaderRecord> reader_record(std::int64_t key);

}  // namespace vozidero
