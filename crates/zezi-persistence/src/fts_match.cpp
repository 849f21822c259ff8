// zezi_fts_match: FTS5's phrase and prefix matching over a row's own text.
//
// What it mirrors of FTS5: a quoted string is dequoted ("" stands for ") and
// tokenized with FTS5_TOKENIZE_QUERY (plus FTS5_TOKENIZE_PREFIX when "*" follows);
// its last token is then a prefix of an indexed term. Strings separated by spaces
// are joined by an implicit AND. A string matches a column when its tokens stand
// at consecutive positions there; a token flagged FTS5_TOKEN_COLOCATED shares the
// position of the one before. Tokens are cut to 32768 bytes on both sides.

#include "fts_match.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_persistence::detail {

namespace {

constexpr std::size_t kMaxTokenBytes = 32768;  // FTS5_MAX_TOKEN_SIZE

std::string_view cut(const char* token, int size)
{
    return std::string_view(token, std::min(static_cast<std::size_t>(std::max(size, 0)), kMaxTokenBytes));
}

struct Tokenizer {
    std::string spec;
    fts5_tokenizer methods{};
    Fts5Tokenizer* instance = nullptr;  // none: the spec names no tokenizer that could be created

    Tokenizer() = default;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer()
    {
        if (instance != nullptr) methods.xDelete(instance);
    }
};

// The words of a `tokenize` option made only of bare words ([A-Za-z0-9_]) and
// single spaces; none for anything FTS5 would read with quoting rules.
std::optional<std::vector<std::string>> bare_words(std::string_view spec)
{
    std::vector<std::string> words;
    std::string word;
    for (char ch : spec) {
        if (ch == ' ') {
            if (word.empty()) return std::nullopt;
            words.push_back(std::move(word));
            word.clear();
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '_') {
            word += ch;
        } else {
            return std::nullopt;
        }
    }
    if (word.empty()) return std::nullopt;
    words.push_back(std::move(word));
    return words;
}

// The state of one connection's function: FTS5's API and the tokenizers made so far.
struct Connection {
    fts5_api* api = nullptr;
    std::vector<std::unique_ptr<Tokenizer>> tokenizers;
    // Tokens of the column being read, for strings of several tokens (reused).
    std::vector<std::pair<int, std::string>> column_tokens;

    Tokenizer& tokenizer(std::string_view spec)
    {
        for (auto& known : tokenizers)
            if (known->spec == spec) return *known;
        auto made = std::make_unique<Tokenizer>();
        made->spec = std::string(spec);
        const auto words = bare_words(spec);
        void* context = nullptr;
        if (api != nullptr && words &&
            api->xFindTokenizer(api, words->front().c_str(), &context, &made->methods) == SQLITE_OK) {
            std::vector<const char*> args;
            for (std::size_t i = 1; i < words->size(); ++i) args.push_back((*words)[i].c_str());
            Fts5Tokenizer* instance = nullptr;
            if (made->methods.xCreate(context, args.data(), static_cast<int>(args.size()), &instance) ==
                SQLITE_OK)
                made->instance = instance;
        }
        tokenizers.push_back(std::move(made));
        return *tokenizers.back();
    }
};

fts5_api* fts5_api_of(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

struct Phrase {
    std::vector<std::string> tokens;
    bool prefix = false;  // the last token is a prefix

    bool token_matches(std::size_t i, std::string_view token) const
    {
        return prefix && i + 1 == tokens.size() ? token.starts_with(tokens[i]) : token == tokens[i];
    }
};

// A query as read for one tokenizer; `decidable` is off when the function answers NULL.
struct CompiledQuery {
    std::string spec;
    std::string text;
    bool decidable = false;
    std::vector<Phrase> phrases;
    bool single_tokens = true;  // every phrase has one token
};

// The quoted strings of `query` and whether "*" follows each; none for any other form.
std::optional<std::vector<std::pair<std::string, bool>>> quoted_strings(std::string_view query)
{
    if (query.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::pair<std::string, bool>> out;
    std::size_t at = 0;
    for (;;) {
        while (at < query.size() && query[at] == ' ') ++at;
        if (at == query.size()) break;
        if (query[at] != '"') return std::nullopt;
        ++at;
        std::string text;
        for (;;) {
            if (at == query.size()) return std::nullopt;
            if (query[at] == '"') {
                if (at + 1 < query.size() && query[at + 1] == '"') {
                    text += '"';
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            text += query[at++];
        }
        const bool prefix = at < query.size() && query[at] == '*';
        if (prefix) ++at;
        if (at < query.size() && query[at] != ' ') return std::nullopt;
        out.emplace_back(std::move(text), prefix);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

struct QueryTokens {
    Phrase* phrase;
    bool colocated = false;
};

int collect_query_token(void* context, int flags, const char* token, int size, int, int) noexcept
{
    auto& into = *static_cast<QueryTokens*>(context);
    if ((flags & FTS5_TOKEN_COLOCATED) != 0) {
        into.colocated = true;
        return SQLITE_OK;
    }
    try {
        into.phrase->tokens.emplace_back(cut(token, size));
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

// Reads `text` for `tokenizer`; a result code (an error only when the tokenizer fails).
int compile_query(Tokenizer& tokenizer, CompiledQuery& out)
{
    if (tokenizer.instance == nullptr) return SQLITE_OK;
    const auto strings = quoted_strings(out.text);
    if (!strings) return SQLITE_OK;
    for (const auto& [text, prefix] : *strings) {
        Phrase phrase;
        phrase.prefix = prefix;
        QueryTokens into{&phrase};
        const int flags = FTS5_TOKENIZE_QUERY | (prefix ? FTS5_TOKENIZE_PREFIX : 0);
        const int rc = tokenizer.methods.xTokenize(tokenizer.instance, &into, flags, text.data(),
                                                   static_cast<int>(text.size()), collect_query_token);
        if (rc != SQLITE_OK) return rc;
        const bool empty_token = std::any_of(phrase.tokens.begin(), phrase.tokens.end(),
                                             [](const std::string& token) { return token.empty(); });
        if (into.colocated || phrase.tokens.empty() || empty_token) return SQLITE_OK;
        out.single_tokens = out.single_tokens && phrase.tokens.size() == 1;
        out.phrases.push_back(std::move(phrase));
    }
    out.decidable = true;
    return SQLITE_OK;
}

// One column's pass over a document, for queries of single-token strings: marks
// the strings found and stops the tokenizer once every one is.
struct SingleTokenScan {
    const CompiledQuery& query;
    std::vector<char>& found;
    std::size_t missing;
};

int scan_single_token(void* context, int, const char* token, int size, int, int) noexcept
{
    auto& scan = *static_cast<SingleTokenScan*>(context);
    const std::string_view term = cut(token, size);
    for (std::size_t i = 0; i < scan.query.phrases.size(); ++i) {
        if (scan.found[i] || !scan.query.phrases[i].token_matches(0, term)) continue;
        scan.found[i] = 1;
        if (--scan.missing == 0) return SQLITE_DONE;
    }
    return SQLITE_OK;
}

struct ColumnTokens {
    std::vector<std::pair<int, std::string>>& tokens;
    int size = 0;  // positions so far
};

int collect_column_token(void* context, int flags, const char* token, int size, int, int) noexcept
{
    auto& column = *static_cast<ColumnTokens*>(context);
    if ((flags & FTS5_TOKEN_COLOCATED) == 0 || column.size == 0) ++column.size;
    try {
        column.tokens.emplace_back(column.size - 1, std::string(cut(token, size)));
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

// Whether `phrase` stands at consecutive positions among `tokens` (in position order).
bool phrase_in(const Phrase& phrase, const std::vector<std::pair<int, std::string>>& tokens, int positions)
{
    // first[p]: the index of the first token at position p.
    std::vector<std::size_t> first(static_cast<std::size_t>(positions) + 1, tokens.size());
    for (std::size_t i = tokens.size(); i-- > 0;) first[static_cast<std::size_t>(tokens[i].first)] = i;
    for (std::size_t p = static_cast<std::size_t>(positions); p-- > 0;)
        first[p] = std::min(first[p], first[p + 1]);
    const auto at = [&](std::size_t position, std::size_t term) {
        for (std::size_t i = first[position];
             i < tokens.size() && tokens[i].first == static_cast<int>(position); ++i)
            if (phrase.token_matches(term, tokens[i].second)) return true;
        return false;
    };
    const std::size_t n = phrase.tokens.size();
    for (std::size_t start = 0; start + n <= static_cast<std::size_t>(positions); ++start) {
        std::size_t term = 0;
        while (term < n && at(start + term, term)) ++term;
        if (term == n) return true;
    }
    return false;
}

// Whether the document of `columns` matches `query`; a result code on failure.
int document_matches(Connection& connection, Tokenizer& tokenizer, const CompiledQuery& query, int count,
                     sqlite3_value** columns, bool& matches)
{
    std::vector<char> found(query.phrases.size(), 0);
    std::size_t missing = query.phrases.size();
    for (int c = 0; c < count && missing > 0; ++c) {
        if (sqlite3_value_type(columns[c]) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(columns[c]));
        const int size = sqlite3_value_bytes(columns[c]);
        if (text == nullptr) continue;  // as FTS5 reads it: no tokens
        if (query.single_tokens) {
            SingleTokenScan scan{query, found, missing};
            const int rc = tokenizer.methods.xTokenize(tokenizer.instance, &scan, FTS5_TOKENIZE_DOCUMENT,
                                                       text, size, scan_single_token);
            if (rc != SQLITE_OK && rc != SQLITE_DONE) return rc;
            missing = scan.missing;
            continue;
        }
        connection.column_tokens.clear();
        ColumnTokens column{connection.column_tokens};
        const int rc = tokenizer.methods.xTokenize(tokenizer.instance, &column, FTS5_TOKENIZE_DOCUMENT, text,
                                                   size, collect_column_token);
        if (rc != SQLITE_OK) return rc;
        for (std::size_t i = 0; i < query.phrases.size(); ++i) {
            if (found[i] || !phrase_in(query.phrases[i], connection.column_tokens, column.size)) continue;
            found[i] = 1;
            --missing;
        }
    }
    matches = missing == 0;
    return SQLITE_OK;
}

std::string_view text_of(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr) return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void delete_compiled(void* p) noexcept
{
    delete static_cast<CompiledQuery*>(p);
}
void delete_connection(void* p) noexcept
{
    delete static_cast<Connection*>(p);
}

void fts_match_function(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept
{
    try {
        if (argc < 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT ||
            sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
            sqlite3_result_null(context);
            return;
        }
        auto& connection = *static_cast<Connection*>(sqlite3_user_data(context));
        const std::string_view spec = text_of(argv[0]);
        const std::string_view text = text_of(argv[1]);
        Tokenizer& tokenizer = connection.tokenizer(spec);
        // The query is read once per statement: its arguments are bound values.
        std::unique_ptr<CompiledQuery> made;
        auto* query = static_cast<CompiledQuery*>(sqlite3_get_auxdata(context, 1));
        if (query == nullptr || query->spec != spec || query->text != text) {
            made = std::make_unique<CompiledQuery>();
            made->spec = std::string(spec);
            made->text = std::string(text);
            if (const int rc = compile_query(tokenizer, *made); rc != SQLITE_OK) {
                sqlite3_result_error_code(context, rc);
                return;
            }
            query = made.get();
        }
        bool matches = false;
        int rc = SQLITE_OK;
        if (query->decidable)
            rc = document_matches(connection, tokenizer, *query, argc - 2, argv + 2, matches);
        if (rc != SQLITE_OK)
            sqlite3_result_error_code(context, rc);
        else if (!query->decidable)
            sqlite3_result_null(context);
        else
            sqlite3_result_int(context, matches ? 1 : 0);
        if (made) sqlite3_set_auxdata(context, 1, made.release(), delete_compiled);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "zezi_fts_match failed", -1);
    }
}

}  // namespace

int register_fts_match(sqlite3* db)
{
    auto connection = std::make_unique<Connection>();
    connection->api = fts5_api_of(db);
    // On failure SQLite calls the destructor itself.
    return sqlite3_create_function_v2(
        db, "zezi_fts_match", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        connection.release(), fts_match_function, nullptr, nullptr, delete_connection);
}

}  // namespace zezi_persistence::detail
