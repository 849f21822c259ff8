// Full-text indexes: an external-content fts5 table over a model table's declared
// columns, kept in step by three triggers. The table is created and rebuilt only
// when it is missing; every statement tolerates repetition, so a registration that
// failed half-way is simply run again at the next open.

#include <fmt/format.h>

#include "text.hpp"
#include "zezi_persistence/container.hpp"

namespace zezi_persistence {

namespace {

// Builds the SQL that sets up a table's fts5 index and turns typed search text into a MATCH
// expression. create_fts_index joins the declared columns three times, bare, with "new." and with
// "old.", formats all four statements first and then runs them in order, returning at the first
// error. fts_match_text touches no database; its output has the quoted-string form that
// quoted_strings in fts_match.cpp reads.
std::string joined(std::span<const std::string_view> names, std::string_view prefix)
{
    std::string out;
    for (std::string_view name : names) {
        if (!out.empty()) out += ", ";
        out += prefix;
        out += name;
    }
    return out;
}

// Doubles each single quote, since the tokenizer stands inside a single-quoted SQL literal:
// tokenchars '-' becomes tokenchars ''-''.
std::string quoted_tokenizer(std::string_view tokenizer)
{
    std::string out;
    for (char ch : tokenizer) {
        out += ch;
        if (ch == '\'') out += '\'';
    }
    return out;
}

}  // namespace

PersistResult<void> create_fts_index(ModelContainer& c, const zezi_model::ModelDecl& decl)
{
    const std::string_view table = decl.table;
    if (!c.fulltext_supported)
        return persist_error(PersistErrorKind::Unsupported,
                             fmt::format("`{}` declares fts(…) but this driver's engine has no FTS5 — the bundled "
                                         "and cipher engines compile it in",
                                         table));
    const std::string cols = joined(decl.full_text, "");
    // Asked before the CREATE statements run; afterwards the table would exist either way and the
    // rebuild below could not be decided.
    auto existed = table_exists(c, fmt::format("{}_fts", table));
    if (!existed) return std::unexpected(std::move(existed.error()));
    const std::string tokenize = fmt::format(", tokenize='{}'", quoted_tokenizer(decl.tokenizer));
    const std::string newcols = joined(decl.full_text, "new.");
    const std::string oldcols = joined(decl.full_text, "old.");
    // An external-content index keeps no copy of the text, so removing an entry takes fts5's
    // 'delete' command with the old column values. The update trigger therefore deletes with old
    // values before it inserts the new ones.
    const std::string statements[] = {
        fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {0}_fts USING fts5({1}, content={0}, content_rowid={2}{3})",
                    table, cols, "id", tokenize),
        fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_fts_ai AFTER INSERT ON {0} BEGIN INSERT INTO {0}_fts(rowid, "
                    "{1}) VALUES (new.{2}, {3}); END",
                    table, cols, "id", newcols),
        fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_fts_ad AFTER DELETE ON {0} BEGIN INSERT INTO {0}_fts({0}_fts, "
                    "rowid, {1}) VALUES ('delete', old.{2}, {3}); END",
                    table, cols, "id", oldcols),
        fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_fts_au AFTER UPDATE ON {0} BEGIN INSERT INTO {0}_fts({0}_fts, "
                    "rowid, {1}) VALUES ('delete', old.{2}, {3}); INSERT INTO {0}_fts(rowid, {1}) VALUES (new.{2}, "
                    "{4}); END",
                    table, cols, "id", oldcols, newcols),
    };
    for (const auto& sql : statements) {
        if (auto r = container_execute(c, sql); !r) return std::unexpected(std::move(r.error()));
    }
    // The triggers see only later changes, so rows already in the table enter a new index through
    // 'rebuild'.
    if (!*existed) {
        if (auto r = container_execute(c, fmt::format("INSERT INTO {0}_fts({0}_fts) VALUES ('rebuild')", table)); !r)
            return std::unexpected(std::move(r.error()));
    }
    return {};
}

// Quoting each word makes fts5 operators such as OR or NEAR plain text; spaces between the strings
// mean AND. Input of foo "bar gives "foo" "bar"*.
std::string fts_match_text(std::string_view search)
{
    std::vector<std::string> pieces;
    for (std::string_view piece : text::split_white_space(search)) {
        std::string clean;
        for (char ch : piece)
            if (ch != '"') clean += ch;
        // A piece made only of double quotes is empty by now and is dropped.
        if (!clean.empty()) pieces.push_back(std::move(clean));
    }
    if (pieces.empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ' ';
        out += '"';
        out += pieces[i];
        out += '"';
        // Only the last word matches as a prefix, so a search finds rows while that word is still
        // being typed.
        if (i + 1 == pieces.size()) out += '*';
    }
    return out;
}

}  // namespace zezi_persistence
