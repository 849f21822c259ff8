/*
 * Pins down how the five records behave in the generic model layer: the declared schema, the codec
 * between records and lists of SQL values, access to fields by name, and the collecting of
 * referenced keys. Rows are plain vectors of values in column order, so no database is opened.
 * Numeric subscripts are column positions, so reordering a `fields` tuple breaks these tests.
 * Failed decodes are compared by their exact message, which makes the wording part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include "vozidero_models/models.hpp"
#include "zezi_model/codec.hpp"
#include "zezi_model/field_access.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/sql_keys.hpp"

namespace zm = zezi_model;
namespace zp = zezi_persistence;
using namespace vozidero;
using V = zp::SqlValue;

namespace {

// A list of one 16-byte blob, a width that is accepted as a key; the 15-byte blob in
// `DecodeErrorTexts` is not. `last` sets the final byte, so different arguments give different
// keys. It is a list so that the caller can put the other columns around it.
std::vector<V> blob16(std::uint8_t last)
{
    zp::Bytes b(16, 0);
    b[0] = 0xA0;
    b[15] = last;
    return {V::Blob(b)};
}

// Gives the message of a decode that should fail. A decode that succeeds gives "decoded", which
// then shows up as a mismatch with the expected message. The check of the kind does not stop the
// test, so the message is compared as well.
template <class R>
std::string decode_error(std::vector<V> values)
{
    auto r = zm::decode_row<R>(values);
    if (r) return "decoded";
    EXPECT_EQ(r.error().kind, zp::PersistErrorKind::Decode);
    return r.error().message;
}

}  // namespace

TEST(ModelDecls, SchemaOrderAndColumns)
{
    const auto models = news_models();
    const std::vector<std::string_view> tables{"folders", "feeds", "articles", "article_bodies", "tags"};
    // Runs parallel to `tables`: a new column in a record needs its count raised here, a new model
    // an entry in both.
    const std::vector<std::size_t> widths{3, 10, 11, 3, 2};
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(tables[i]);
        EXPECT_EQ(models[i].table, tables[i]);
        EXPECT_EQ(models[i].columns.size(), widths[i]);
        EXPECT_EQ(models[i].columns[0].column, "id");
        EXPECT_TRUE(models[i].columns[0].primary_key);
    }
    const auto& feed = models[1].columns;
    EXPECT_TRUE(feed[1].unique && feed[1].not_null);  // feed_url
    EXPECT_TRUE(feed[2].indexed);                      // title
    EXPECT_EQ(feed[3].references, "folders");          // folder
    // The folder is optional in the record, so its column accepts Null; an article's feed, checked
    // below, is a bare `One` and its column does not.
    EXPECT_FALSE(feed[3].not_null);
    EXPECT_EQ(zm::column_type_sql(feed[9].type), "REAL");
    const auto& article = models[2];
    EXPECT_EQ(article.columns[2].references, "feeds");
    EXPECT_TRUE(article.columns[2].not_null);
    EXPECT_TRUE(article.columns[6].indexed && article.columns[8].indexed && article.columns[9].indexed);
    // An ASSERT, since the next line subscripts the list and must not run when it is shorter.
    ASSERT_EQ(article.indexes.size(), 2u);
    EXPECT_EQ(article.indexes[1].columns[0], "is_read");
    EXPECT_EQ(article.full_text.size(), 3u);
    EXPECT_EQ(article.tokenizer, "unicode61 remove_diacritics 2");
    ASSERT_EQ(article.relations.size(), 2u);
    EXPECT_EQ(article.relations[1].join_table, "article_tags");
    EXPECT_EQ(models[0].relations[0].order_field, "position");
    EXPECT_EQ(models[3].columns[1].references, "articles");
    EXPECT_TRUE(models[4].columns[1].unique);
}

// A value that is absent leaves its member at the default, so a row without values equals a
// freshly made record.
TEST(Codec, EmptyRowsDecodeToDefaults)
{
    EXPECT_EQ(*zm::decode_row<Tag>({}), Tag{});
    EXPECT_EQ(*zm::decode_row<Folder>({}), Folder{});
    EXPECT_EQ(*zm::decode_row<Feed>({}), Feed{});
    EXPECT_EQ(*zm::decode_row<ArticleBody>({}), ArticleBody{});
    EXPECT_EQ(*zm::decode_row<Article>({}), Article{});
}

// The opposite direction: what a fresh record writes. Plain text gives an empty string, flags and
// times 0, optionals Null. A bare reference gives Null too, even where its column is NOT NULL, as
// with an article's feed.
TEST(Codec, DefaultRowValues)
{
    const V n = V::Null();
    EXPECT_EQ(zm::default_row_values<Tag>(), (std::vector<V>{V::Int(0), V::Text("")}));
    EXPECT_EQ(zm::default_row_values<Folder>(), (std::vector<V>{V::Int(0), V::Text(""), V::Real(0.0)}));
    EXPECT_EQ(zm::default_row_values<Feed>(),
              (std::vector<V>{V::Int(0), V::Text(""), V::Text(""), n, n, n, n, n, n, V::Real(0.0)}));
    EXPECT_EQ(zm::default_row_values<ArticleBody>(), (std::vector<V>{V::Int(0), n, V::Text("")}));
    EXPECT_EQ(zm::default_row_values<Article>(),
              (std::vector<V>{V::Int(0), V::Text(""), n, n, n, n, V::Int(0), n, V::Int(0), V::Int(0), V::Int(0)}));
}

// The input is already in the form the codec writes (flags 0 or 1, a Real for the position), so it
// must come back value for value. Each row mixes Null with filled optionals to take both paths;
// input that comes back changed is the next test's subject.
TEST(Codec, RoundTrips)
{
    const std::vector<V> article{V::Int(9),         V::Text("g"), V::Int(3), V::Text("t"), V::Null(),  V::Text("au"),
                                 V::Int(1700000000), V::Null(),    V::Int(1), V::Int(0),    V::Int(1234)};
    auto a = zm::decode_row<Article>(article);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->feed, One<Feed>::to(3));
    EXPECT_TRUE(a->is_read);
    EXPECT_EQ(zm::row_to_values(*a), article);
    const std::vector<V> feed{V::Int(2), V::Text("u"), V::Text("T"), V::Int(5), V::Text("s"),
                              V::Null(), V::Null(),    V::Int(77),   V::Null(), V::Real(1.5)};
    auto f = zm::decode_row<Feed>(feed);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->folder, std::optional{One<Folder>::to(5)});
    EXPECT_EQ(zm::row_to_values(*f), feed);
}

TEST(Codec, NormalisingCases)
{
    // A flag of 2 reads as true and comes back as 1; a real column holding an Int reads as a float.
    const std::vector<V> values{V::Int(1), V::Text("g"), V::Null(), V::Null(), V::Null(), V::Null(), V::Int(0),
                                V::Null(),  V::Int(2)};
    // Nine values for eleven columns: `is_read` is the last one given, and `is_starred` and
    // `first_seen_at` keep their defaults.
    auto a = zm::decode_row<Article>(values);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is_read);
    // Null is read as an unset reference and not refused, although the schema declares this column
    // NOT NULL.
    EXPECT_FALSE(a->feed.is_set());
    EXPECT_EQ(zm::row_to_values(*a)[8], V::Int(1));
    EXPECT_EQ(zm::row_to_values(*a)[2], V::Null());
    EXPECT_EQ(zm::decode_row<Folder>(std::vector<V>{V::Int(1), V::Text("f"), V::Int(3)})->position, 3.0);
    // Reference 0 is the integer key 0.
    EXPECT_EQ(zm::decode_row<ArticleBody>(std::vector<V>{V::Int(1), V::Int(0)})->article, One<Article>::to(0));
    // No folder and a present but unset folder both write Null.
    Feed none;
    Feed unset;
    unset.folder = One<Folder>{};
    EXPECT_EQ(zm::row_to_values(none)[3], V::Null());
    EXPECT_EQ(zm::row_to_values(unset)[3], V::Null());
    EXPECT_FALSE(zm::decode_row<Feed>(zm::row_to_values(unset))->folder);
}

// Keys that are not integers are interned: the record holds a number marked with `interned_bit`,
// and writing looks up the original value again.
TEST(Codec, WideKeysRoundTrip)
{
    auto values = blob16(7);
    // Puts an id in front, which moves the blob to index 1, the `article` column.
    values.insert(values.begin(), V::Int(1));
    auto body = zm::decode_row<ArticleBody>(values);
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->article.key);
    EXPECT_NE(*body->article.key & zm::interned_bit, 0u);
    EXPECT_EQ(zm::row_to_values(*body)[1], values[1]);
    EXPECT_EQ(zm::key_to_value(zm::intern_stored_key(zm::StoredKey::text("k"))), V::Text("k"));
    // A key made from a pair has no single column value to stand for it, so it becomes Null.
    EXPECT_EQ(zm::key_to_value(zm::intern_pair(1, 2)), V::Null());
    // Equal text interns to an equal key, whichever of the two functions made it.
    EXPECT_EQ(zm::value_to_key(V::Text("k")), zm::intern_stored_key(zm::StoredKey::text("k")));
}

// Integers are taken where a REAL is expected (the Folder case above), but not the reverse: even
// Real(1.0) is refused for a flag. References have a message of their own that quotes the value,
// since integers, text and 16-byte blobs can all be keys.
TEST(Codec, DecodeErrorTexts)
{
    // The lambda puts the decode off until the loop runs it, so the kind check inside
    // `decode_error` also reports under the case's label.
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string message;
    };
    // Each row ends at the value under test and those before it are valid, so the message can come
    // from that value alone.
    const Case cases[] = {
        {"tags id", [] { return decode_error<Tag>({V::Text("1")}); }, "expected INTEGER, found Text(\"1\")"},
        {"tags name", [] { return decode_error<Tag>({V::Int(1), V::Int(2)}); }, "expected TEXT, found Int(2)"},
        {"folders position", [] { return decode_error<Folder>({V::Int(1), V::Text("f"), V::Text("x")}); },
         "expected REAL, found Text(\"x\")"},
        {"feeds title blob", [] { return decode_error<Feed>({V::Int(1), V::Text("u"), V::Blob({1, 2})}); },
         "expected TEXT, found Blob([1, 2])"},
        {"feeds folder negative",
         [] { return decode_error<Feed>({V::Int(1), V::Text("u"), V::Text("t"), V::Int(-1)}); },
         "a stored reference would not read as a key: Int(-1)"},
        {"feeds last_fetched_at", [] {
             // The Nulls fill nullable columns 3 to 6, which brings the Real to index 7,
             // `last_fetched_at`.
             return decode_error<Feed>({V::Int(1), V::Text("u"), V::Text("t"), V::Null(), V::Null(), V::Null(),
                                        V::Null(), V::Real(2.5)});
         },
         "expected INTEGER, found Real(2.5)"},
        {"articles feed real", [] { return decode_error<Article>({V::Int(1), V::Text("g"), V::Real(2.5)}); },
         "a stored reference would not read as a key: Real(2.5)"},
        {"articles is_read real", [] {
             return decode_error<Article>({V::Int(1), V::Text("g"), V::Int(1), V::Null(), V::Null(), V::Null(),
                                           V::Int(0), V::Null(), V::Real(1.0)});
         },
         "expected INTEGER, found Real(1.0)"},
        {"article_bodies article short blob",
         [] { return decode_error<ArticleBody>({V::Int(1), V::Blob(zp::Bytes(15, 0))}); },
         "a stored reference would not read as a key: Blob([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
        {"article_bodies content", [] { return decode_error<ArticleBody>({V::Int(1), V::Int(1), V::Int(5)}); },
         "expected TEXT, found Int(5)"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, as all cases share the same EXPECT line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.message);
    }
}

// These match what the codec writes for the same fields, so a filter compares like with like:
// flags become 0 or 1, and an unset reference and an empty optional both become Null.
TEST(Codec, FilterValues)
{
    EXPECT_EQ(zm::filter_value_bool(true), V::Int(1));
    EXPECT_EQ(zm::filter_value_bool(false), V::Int(0));
    EXPECT_EQ(zm::filter_value_int(-4), V::Int(-4));
    EXPECT_EQ(zm::filter_value_ref(One<Feed>::to(8)), V::Int(8));
    EXPECT_EQ(zm::filter_value_ref(One<Feed>{}), V::Null());
    EXPECT_EQ(zm::filter_value_opt_ref(std::optional{One<Folder>::to(3)}), V::Int(3));
    EXPECT_EQ(zm::filter_value_opt_ref(std::optional<One<Folder>>{}), V::Null());
}

// A write by name succeeds when the name matches, case included, and the value has exactly the
// member's type. Nothing is converted: an integer 2 is refused for `position` while 2.0 is taken,
// and a bare `One<Folder>` is refused for the optional `folder`. A `SharedValue` is judged by what
// it holds, so one holding an int does not fit a bool.
TEST(ByName, ExactTypeIdentity)
{
    Feed feed;
    ArticleBody body;
    Article article;
    Folder folder;
    struct Case {
        const char* what;
        std::function<bool()> write;
        bool written;
    };
    // The lambdas share the four records by reference and run in this order, so later cases see
    // what earlier ones wrote.
    const Case cases[] = {
        {"feed folder as One", [&] { return zm::field_set_by_name(feed, "folder", One<Folder>::to(1)); }, false},
        {"feed folder as optional One",
         [&] { return zm::field_set_by_name(feed, "folder", std::optional{One<Folder>::to(1)}); }, true},
        {"feed folder as none", [&] { return zm::field_set_by_name(feed, "folder", std::optional<One<Folder>>{}); },
         true},
        {"body article as optional One",
         [&] { return zm::field_set_by_name(body, "article", std::optional{One<Article>::to(1)}); }, false},
        {"body article as One", [&] { return zm::field_set_by_name(body, "article", One<Article>::to(1)); }, true},
        {"body article as One of Feed", [&] { return zm::field_set_by_name(body, "article", One<Feed>::to(1)); },
         false},
        {"position as integer", [&] { return zm::field_set_by_name(folder, "position", std::int64_t{2}); }, false},
        {"position as real", [&] { return zm::field_set_by_name(folder, "position", 2.0); }, true},
        {"id as integer", [&] { return zm::field_set_by_name(article, "id", std::int64_t{2}); }, false},
        {"id as row id", [&] { return zm::field_set_by_name(article, "id", zm::RowId{2}); }, true},
        {"Title", [&] { return zm::field_set_by_name(feed, "Title", std::string("x")); }, false},
        {"title shared", [&] { return zm::field_set_by_name(feed, "title", zm::SharedValue::of(std::string("T"))); },
         true},
        {"is_read shared integer", [&] { return zm::field_set_by_name(article, "is_read", zm::SharedValue::of(1)); },
         false},
        {"last_fetched_at", [&] { return zm::field_set_by_name(feed, "last_fetched_at", std::optional<std::int64_t>(5)); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.write(), c.written);
    }
    // True must also mean that the member changed, so the records are read back once all cases
    // have run.
    EXPECT_EQ(article.id, zm::RowId{2});
    EXPECT_EQ(feed.title, "T");
    EXPECT_EQ(body.article, One<Article>::to(1));
}

// A value read by name is independent of the record: it still says "before" after the title
// changes. It holds the member's declared type, so `folder` comes back as an optional `One`, not
// as the `One` inside it. An unknown name gives an empty value.
TEST(ByName, ReadsAreCopiesWithTheirType)
{
    Feed feed;
    feed.title = "before";
    auto value = zm::field_get_by_name(feed, "title");
    feed.title = "after";
    ASSERT_TRUE(value.holds<std::string>());
    EXPECT_EQ(*value.get<std::string>(), "before");
    EXPECT_FALSE(zm::field_get_by_name(feed, "Title"));
    EXPECT_TRUE(zm::field_get_by_name(feed, "id").holds<zm::RowId>());
    EXPECT_TRUE(zm::field_get_by_name(feed, "folder").holds<std::optional<One<Folder>>>());
    Article article;
    article.feed = One<Feed>::to(4);
    // Takes the key from a bare `One` and from an optional one alike. A column that is no
    // reference, or a reference that is unset, gives none.
    EXPECT_EQ(zm::row_reference_key(article, "feed"), 4u);
    EXPECT_FALSE(zm::row_reference_key(article, "guid"));
    feed.folder = One<Folder>::to(6);
    EXPECT_EQ(zm::row_reference_key(feed, "folder"), 6u);
    feed.folder = One<Folder>{};
    EXPECT_FALSE(zm::row_reference_key(feed, "folder"));
}

// Keys come back in the order of the ids asked for, one for each loaded row that has a reference;
// a caller that wants distinct keys has to remove the repeats.
TEST(Reads, ReferencedKeysKeepOrderAndDuplicates)
{
    auto t = zm::table_new<Article>();
    auto article = [](std::int64_t id, std::optional<zm::InternedKey> feed) {
        Article a;
        a.id = RowId{id};
        a.feed.key = feed;
        return a;
    };
    zm::merge_loaded(t, {article(1, 10), article(3, std::nullopt), article(4, 10), article(5, 11)});
    // Row 2 is not loaded and row 3 has no feed, so both are skipped and row 1's key 10 remains.
    EXPECT_EQ(zm::referenced_keys(t, {1, 2, 3}, &Article::feed), (std::vector<zm::InternedKey>{10}));
    // Rows 1 and 4 share feed 10, which therefore appears twice, after row 5's key 11.
    EXPECT_EQ(zm::referenced_keys(t, {5, 1, 4}, &Article::feed), (std::vector<zm::InternedKey>{11, 10, 10}));
}
