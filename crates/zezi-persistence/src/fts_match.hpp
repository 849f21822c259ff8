#pragma once
// The SQL function zezi_fts_match(tokenizer, query, column...): whether a row's
// full-text columns match a full-text query, decided on the row's own text with
// the index's own tokenizer instead of through the index.
//
// It answers 1 or 0 exactly as "rowid IN (SELECT rowid FROM x_fts WHERE x_fts
// MATCH query)" answers for a row whose indexed columns are `column...`, and NULL
// when it cannot decide that: a query outside the form the search builds (double-
// quoted strings separated by spaces, each optionally followed by "*"), a string
// without tokens, a tokenizer that gives synonyms for a query, or a tokenizer that
// cannot be created from `tokenizer` (the table's `tokenize` option, words
// separated by spaces). NULL depends only on the first two arguments, so a caller
// learns it from zezi_fts_match(tokenizer, query) with no column.
//
// A prefix query over a large index merges the posting lists of every term with
// that prefix, whatever the statement reads afterwards; testing a few hundred
// rows this way costs a small fraction of that.

struct sqlite3;

namespace zezi_persistence::detail {

// Registers the function on `db`; an SQLite result code. Without FTS5 the
// function exists and answers NULL.
int register_fts_match(sqlite3* db);

}  // namespace zezi_persistence::detail
