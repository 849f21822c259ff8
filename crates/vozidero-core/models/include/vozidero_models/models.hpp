/*
 * Pairs each record struct with a `ModelTraits` specialisation that ties its members to column
 * names. The order of a `fields` tuple is the order of the table's columns and of the values a row
 * is read from and written to, so moving an entry changes both. The arrays in `model_decls` hold
 * the indexes, full-text columns and relations, and the traits keep spans over them. Column and
 * table names are repeated there as plain strings, so a rename has to be made in the tuple and in
 * those lists together.
 */
#pragma once
// The five models of the article store, declared once: the records the model store
// holds, their columns in order with their flags, their indexes and full-text
// columns, and their relations. The persistence layer creates and migrates the
// tables from these declarations; the model store derives row codecs and by-name
// field access from them; the news core uses the records.
//
// Every table's key is `id`, the row's stable key; times are Unix seconds,
// positions REAL, flags 0 or 1.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "zezi_model/model.hpp"

namespace vozidero {

using zezi_model::One;
using zezi_model::RowId;

struct Folder;
struct Feed;
struct Article;
struct ArticleBody;
struct Tag;

struct Folder {
    RowId id;
    std::string name;
    double position = 0.0;
    bool operator==(const Folder&) const = default;
};

struct Feed {
    RowId id;
    std::string feed_url;
    std::string title;
    // Being in no folder has two forms: an empty optional, and a present `One` without a key. Both
    // are written as Null, and Null reads back as the empty optional, so a record holding the
    // second form does not compare equal to itself after a round trip.
    std::optional<One<Folder>> folder;
    std::optional<std::string> site_url;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    std::optional<std::int64_t> last_fetched_at;
    std::optional<std::string> last_error;
    double position = 0.0;
    bool operator==(const Feed&) const = default;
};

struct Article {
    RowId id;
    // Carries no unique flag, unlike `feed_url`, so the declaration does not stop two articles
    // from sharing a guid.
    std::string guid;
    // Not optional, so the column is NOT NULL; yet a new record's reference is unset and would be
    // written as Null. Set it before the article is stored.
    One<Feed> feed;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> author;
    std::int64_t published_at = 0;
    std::optional<std::string> summary;
    // Stored as an integer. A stored 2 reads as true and is written back as 1.
    bool is_read = false;
    bool is_starred = false;
    std::int64_t first_seen_at = 0;
    bool operator==(const Article&) const = default;
};

// The text sits in a table of its own, so article rows are read without it. `article` has no
// unique flag: one body per article is not something the declaration enforces.
struct ArticleBody {
    RowId id;
    One<Article> article;
    std::string content_html;
    bool operator==(const ArticleBody&) const = default;
};

// Holds no reference to articles: memberships are rows of the `article_tags` join table.
struct Tag {
    RowId id;
    std::string name;
    bool operator==(const Tag&) const = default;
};

// SQLite's FTS5 tokenizer: it folds case and, with option 2, also strips diacritics from
// characters that carry several, so `Café` and `cafe` become one term. Articles and bodies share
// it, so a word is split alike in both.
inline constexpr std::string_view full_text_tokenizer = "unicode61 remove_diacritics 2";

namespace model_decls {
using zezi_model::DeleteRule;
using zezi_model::IndexDecl;
using zezi_model::RelationDecl;

// Column order matters: with the feed fixed, SQLite can walk its articles by date without sorting.
// A query by date alone is served by the separate index on `published_at`.
inline constexpr std::array<std::string_view, 2> articles_feed_published{"feed", "published_at"};
inline constexpr std::array<std::string_view, 2> articles_read_published{"is_read", "published_at"};
inline constexpr std::array<IndexDecl, 2> article_indexes{IndexDecl{articles_feed_published},
                                                          IndexDecl{articles_read_published}};
inline constexpr std::array<std::string_view, 3> article_full_text{"title", "author", "summary"};
inline constexpr std::array<std::string_view, 1> body_full_text{"content_html"};

// Feeds point back through their `folder` column and are listed by their own `position`. Cascade
// holds although a feed may live without a folder: deleting a folder takes its feeds, and through
// the relations below their articles and bodies too.
inline constexpr std::array<RelationDecl, 1> folder_relations{
    RelationDecl{"feeds", "feeds", "folder", "position", std::nullopt, DeleteRule::Cascade}};
inline constexpr std::array<RelationDecl, 1> feed_relations{
    RelationDecl{"articles", "articles", "feed", std::nullopt, std::nullopt, DeleteRule::Cascade}};
// A body goes with its article. Tags are linked through `article_tags`, so there is no referring
// column to name and it stays empty; Nullify drops the memberships and keeps the tags.
inline constexpr std::array<RelationDecl, 2> article_relations{
    RelationDecl{"body", "article_bodies", "article", std::nullopt, std::nullopt, DeleteRule::Cascade},
    RelationDecl{"tags", "tags", "", std::nullopt, "article_tags", DeleteRule::Nullify}};
// The other side of an article's `tags`, over the same join table; deleting a tag leaves its
// articles in place.
inline constexpr std::array<RelationDecl, 1> tag_relations{
    RelationDecl{"articles", "articles", "", std::nullopt, "article_tags", DeleteRule::Nullify}};
}  // namespace model_decls

// The declarations in schema order: folders, feeds, articles, article_bodies, tags.
std::array<zezi_model::ModelDecl, 5> news_models();

}  // namespace vozidero

template <>
struct zezi_model::ModelTraits<vozidero::Folder> {
    using R = vozidero::Folder;
    static constexpr std::string_view table = "folders";
    static constexpr auto fields = std::tuple{field<&R::id>("id"), field<&R::name>("name", column_unique),
                                              field<&R::position>("position")};
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations = vozidero::model_decls::folder_relations;
};

template <>
struct zezi_model::ModelTraits<vozidero::Feed> {
    using R = vozidero::Feed;
    static constexpr std::string_view table = "feeds";
    // The flags add what the member types cannot say. Nullability comes from `std::optional` and
    // the reference to `folders` from `One<Folder>`. Titles are indexed but may repeat; `feed_url`
    // may not.
    static constexpr auto fields = std::tuple{
        field<&R::id>("id"),
        field<&R::feed_url>("feed_url", column_unique),
        field<&R::title>("title", column_indexed),
        field<&R::folder>("folder"),
        field<&R::site_url>("site_url"),
        field<&R::description>("description"),
        field<&R::icon_url>("icon_url"),
        field<&R::last_fetched_at>("last_fetched_at"),
        field<&R::last_error>("last_error"),
        field<&R::position>("position"),
    };
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations = vozidero::model_decls::feed_relations;
};

template <>
struct zezi_model::ModelTraits<vozidero::Article> {
    using R = vozidero::Article;
    static constexpr std::string_view table = "articles";
    // Values are matched by position: `is_read` is value 8. A row that stops short leaves the
    // remaining members at their defaults.
    static constexpr auto fields = std::tuple{
        field<&R::id>("id"),
        field<&R::guid>("guid"),
        field<&R::feed>("feed"),
        field<&R::title>("title"),
        field<&R::url>("url"),
        field<&R::author>("author"),
        field<&R::published_at>("published_at", column_indexed),
        field<&R::summary>("summary"),
        field<&R::is_read>("is_read", column_indexed),
        field<&R::is_starred>("is_starred", column_indexed),
        field<&R::first_seen_at>("first_seen_at"),
    };
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes = vozidero::model_decls::article_indexes;
    static constexpr std::span<const std::string_view> full_text = vozidero::model_decls::article_full_text;
    static constexpr std::string_view tokenizer = vozidero::full_text_tokenizer;
    static constexpr std::span<const RelationDecl> relations = vozidero::model_decls::article_relations;
};

template <>
struct zezi_model::ModelTraits<vozidero::ArticleBody> {
    using R = vozidero::ArticleBody;
    static constexpr std::string_view table = "article_bodies";
    static constexpr auto fields = std::tuple{field<&R::id>("id"), field<&R::article>("article"),
                                              field<&R::content_html>("content_html")};
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text = vozidero::model_decls::body_full_text;
    static constexpr std::string_view tokenizer = vozidero::full_text_tokenizer;
    static constexpr std::span<const RelationDecl> relations{};
};

template <>
struct zezi_model::ModelTraits<vozidero::Tag> {
    using R = vozidero::Tag;
    static constexpr std::string_view table = "tags";
    static constexpr auto fields = std::tuple{field<&R::id>("id"), field<&R::name>("name", column_unique)};
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations = vozidero::model_decls::tag_relations;
};
