// zezi_fts_match answers for every row exactly what the full-text index answers
// for the same query, and NULL for queries it does not decide; checked against
// MATCH over a real article store.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "container_support.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;

// The answers can agree with MATCH only while this is the tokenizer articles_fts was built with,
// so the tests that expect agreement pass it to zezi_fts_match.
constexpr std::string_view kTokenizer = vozidero::full_text_tokenizer;

// The three text columns handed to both sides. A missing value is stored as SQL NULL, which the
// tests keep apart from an empty string.
struct Document {
    std::optional<std::string> title, author, summary;
};

class FtsMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        // add() files its articles under feed 1, so that feed has to be there first.
        exec_ok(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'u', 'f', 0)");
    }

    void add(const Document& d)
    {
        const auto text = [](const std::optional<std::string>& s) {
            return s ? SqlValue::Text(*s) : SqlValue::Null();
        };
        // Ids count up from 1 and are given explicitly, so the id read by tested() and the rowid
        // read by indexed() name the same article.
        ++last;
        exec_ok(*c,
                "INSERT INTO articles (id, guid, feed, title, author, summary, published_at, is_read, is_starred, "
                "first_seen_at) VALUES (?, ?, 1, ?, ?, ?, 0, 0, 0, 0)",
                {SqlValue::Int(last), SqlValue::Text("g" + std::to_string(last)), text(d.title), text(d.author),
                 text(d.summary)});
    }

    std::set<std::int64_t> indexed(std::string_view query)
    {
        // MATCH returns matching rows alone, so a rowid missing from this set stands for the
        // answer 0.
        std::set<std::int64_t> out;
        for (const auto& row : rows_of(*c, "SELECT rowid FROM articles_fts WHERE articles_fts MATCH ?",
                                       {SqlValue::Text(std::string(query))}))
            out.insert(*row[0].as_int());
        return out;
    }

    // Each row's answer: 1, 0 or -1 for NULL.
    std::vector<std::pair<std::int64_t, int>> tested(std::string_view query,
                                                     std::string_view tokenizer = kTokenizer)
    {
        std::vector<std::pair<std::int64_t, int>> out;
        // The function gets its text from the articles table, not from the index, which makes the
        // two answers independent. NULL is tested before as_int() because the integer is
        // dereferenced.
        for (const auto& row : rows_of(*c,
                                       "SELECT id, zezi_fts_match(?, ?, title, author, summary) FROM articles "
                                       "ORDER BY id",
                                       {SqlValue::Text(std::string(tokenizer)), SqlValue::Text(std::string(query))}))
            out.emplace_back(*row[0].as_int(), row[1].is_null() ? -1 : static_cast<int>(*row[1].as_int()));
        return out;
    }

    // Every row answers as the index does.
    void expect_as_index(std::string_view query)
    {
        SCOPED_TRACE(std::string(query));
        const std::set<std::int64_t> expected = indexed(query);
        for (const auto& [id, answer] : tested(query)) {
            SCOPED_TRACE(id);
            // A NULL has to stop the check here: as -1 it is not equal to 1, so the next line
            // would take it for a correct "no match" on rows the index leaves out.
            ASSERT_NE(answer, -1);
            EXPECT_EQ(answer == 1, expected.contains(id));
        }
        // The query alone tells that it is decided.
        EXPECT_EQ(count_of(*c, "SELECT zezi_fts_match(?, ?) IS NOT NULL",
                           {SqlValue::Text(std::string(kTokenizer)), SqlValue::Text(std::string(query))}),
                  1);
    }

    // The index is not asked, since some of these queries, such as the unclosed string, are not
    // valid MATCH text. With no articles the loop would check nothing, so callers add rows first.
    void expect_undecided(std::string_view query, std::string_view tokenizer = kTokenizer)
    {
        SCOPED_TRACE(std::string(query) + " / " + std::string(tokenizer));
        for (const auto& [id, answer] : tested(query, tokenizer)) EXPECT_EQ(answer, -1) << id;
    }

    TempDir dir;
    ContainerRef c;
    std::int64_t last = 0;
};

TEST_F(FtsMatch, AnswersAsTheIndexForTheSearchForms)
{
    const Document documents[] = {
        {"Weather warning for the west", "Wendy Walsh", "Winds up to 90 km/h"},
        {"Crème brûlée recipe", std::nullopt, "Dessert, step by step"},
        {"CAFÉ SOCIETY", "Zoë", std::nullopt},
        {std::nullopt, std::nullopt, "The e-mail arrived; re-mail it"},
        {"New York new year", "Yorick", "york shire"},
        {"Sun and rain", "Rain Man", "sunny, then wet weather"},
        {"Ångström units", "", "Ωmega and ωmega"},
        {"Tab\tseparated\nlines", "O'Brien", "\"quoted\" words and don\"t"},
        {"x-ray vision", "ray", "X rays"},
        {"", std::nullopt, std::nullopt},
    };
    for (const Document& d : documents) add(d);
    // A quoted string is a phrase, a star after it makes its last token a prefix, and a space
    // between strings means both must match, in whichever columns. So "new yo"* finds "New York",
    // "ne yo"* does not because "ne" must be a whole token, and "sun" "w"* finds the row with
    // "Sun" in its title and "wet" in its summary.
    const char* const queries[] = {
        "\"w\"*", "\"we\"*", "\"weather\"", "\"weather\"*", "\"creme\"*", "\"brûlée\"", "\"cafe\"*", "\"zoe\"",
        "\"e-mail\"*", "\"e-mail\"", "\"re-mail\"*", "\"mail\"", "\"new york\"", "\"new yo\"*", "\"ne yo\"*",
        "\"york new\"", "\"sun\" \"w\"*", "\"rain\" \"man\"", "\"sun\"* \"rain\"", "\"angstrom\"*", "\"ωmega\"",
        "\"OMEGA\"", "\"o'brien\"", "\"brien\"*", "\"\"\"quoted\"\"\"", "\"don\"\"t\"", "\"x ray\"", "\"x-ray\"*",
        "\"rays\"", "\"zzz\"*", "\"a\"*", "  \"w\"*  \"rain\"  ", "\"tab separated\"", "\"separated lines\"",
    };
    for (const char* query : queries) expect_as_index(query);
}

TEST_F(FtsMatch, LeavesOtherQueriesUndecided)
{
    add({"Weather warning", "Wendy", "Winds"});
    add({"Sun", std::nullopt, "rain"});
    // Forms the search never builds, strings without tokens, and tokenizers it cannot make.
    for (const char* query : {"w*", "weather", "\"w\" OR \"sun\"", "\"w\"+\"sun\"", "NEAR(\"w\" \"sun\")",
                              "\"w\"\t\"sun\"", "\"w\" *", "\"unclosed", "", "   ", "\"\"", "\"—\"*", "\"sun\" \"?!\"",
                              "title:\"w\"", "^\"w\"", "\"w\"\"sun"})
        expect_undecided(query);
    // The query is one that kTokenizer decides, so a NULL here can come only from the tokenizer
    // text.
    for (const char* tokenizer : {"", "no_such_tokenizer", "unicode61 'remove_diacritics' 2", "unicode61  x",
                                  "unicode61 remove_diacritics 7"})
        expect_undecided("\"w\"*", tokenizer);
}

TEST_F(FtsMatch, CutsLongTokensAsTheIndexDoes)
{
    // The lengths lie around 32,768 bytes, the most FTS5 keeps of a token. Cut there, 40,000
    // letters followed by b and 40,000 followed by c become the same token and must match, while a
    // word of 32,767 letters stays a different one.
    const std::string word(40'000, 'a');
    add({word + "b", std::nullopt, std::nullopt});
    add({std::string(32'768, 'a'), std::nullopt, std::nullopt});
    add({std::string(32'767, 'a'), std::nullopt, std::nullopt});
    for (const std::string& query : {"\"" + word + "c\"", "\"" + std::string(32'768, 'a') + "\"",
                                     "\"" + std::string(32'767, 'a') + "\"", "\"" + std::string(32'767, 'a') + "\"*"})
        expect_as_index(query);
}

TEST_F(FtsMatch, AnswersAsTheIndexOverGeneratedText)
{
    const char* const words[] = {"wave", "Wäve", "wind", "window", "west", "wésterly", "rain", "rainbow", "sun",
                                 "sunday", "e-mail", "mail", "a", "an", "and", "Ånd", "x", "x-ray", "ray", "über",
                                 "UBER", "ü", "road", "roads", "w"};
    // A fixed seed with plain remainders gives the same rows and queries on each run, so a failure
    // can be repeated.
    std::mt19937 rng(28);
    const auto text = [&](int most) -> std::optional<std::string> {
        const int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
        // Zero words come out as NULL or as an empty string with equal chance.
        if (n == 0 && rng() % 2 == 0) return std::nullopt;
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i > 0) out += rng() % 5 == 0 ? ", " : " ";
            out += words[rng() % std::size(words)];
        }
        return out;
    };
    for (int i = 0; i < 300; ++i) add({text(5), text(2), text(12)});
    std::vector<std::string> queries;
    for (int i = 0; i < 60; ++i) {
        std::string query;
        const int strings = 1 + static_cast<int>(rng() % 3);
        for (int s = 0; s < strings; ++s) {
            std::string phrase = words[rng() % std::size(words)];
            if (rng() % 4 == 0) phrase += std::string(" ") + words[rng() % std::size(words)];
            // A one-byte phrase is left whole, as the remainder below would divide by zero. A cut
            // inside a UTF-8 letter moves forward past its continuation bytes: cutting "über" at 1
            // moves to 2 and leaves "ü".
            if (rng() % 2 == 0 && phrase.size() > 1) {
                // A cut that keeps whole letters.
                std::size_t n = 1 + rng() % (phrase.size() - 1);
                while (n < phrase.size() && (static_cast<unsigned char>(phrase[n]) & 0xC0) == 0x80) ++n;
                phrase.resize(n);
            }
            if (!query.empty()) query += ' ';
            query += '"' + phrase + '"';
            if (rng() % 2 == 0) query += '*';
        }
        queries.push_back(std::move(query));
    }
    for (const std::string& query : queries) {
        expect_as_index(query);
    }
}

}  // namespace
}  // namespace zezi_persistence
