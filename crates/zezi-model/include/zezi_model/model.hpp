#pragma once
// How a model is declared. A model is a plain record plus a `ModelTraits`
// specialisation that lists its fields (name, member, column flags) in column order,
// its table name, its composite and full-text indexes and its relations. The model
// store derives its row codec and by-name field access from the field list; the
// persistence layer reads the same declaration to create and migrate the table.
//
// A specialisation provides:
//   static constexpr std::string_view table;
//   static constexpr auto fields = std::tuple{field<&R::id>("id"), ...};
//   static InternedKey key(const R&);                  // the row's interned primary key
// and, for database models, `indexes`, `full_text`, `tokenizer` and `relations`
// (spans; empty when the model has none).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "zezi_model/keys.hpp"

namespace zezi_model {

template <class R>
struct ModelTraits;

// The primary key of the application models: an integer of a type of its own, so
// that by-name writes tell it from a plain integer.
struct RowId {
    std::int64_t value = 0;
    auto operator<=>(const RowId&) const = default;
};

// A reference to a row of model `T`: unset, or the referenced row's interned key.
template <class T>
struct One {
    std::optional<InternedKey> key;

    static One to(InternedKey k) { return One{k}; }
    bool is_set() const { return key.has_value(); }
    bool operator==(const One&) const = default;
};

template <class V>
struct is_one : std::false_type {};
template <class T>
struct is_one<One<T>> : std::true_type {
    using target = T;
};

enum class ColumnType : std::uint8_t { Integer, Real, Text, Blob };
// "INTEGER", "REAL", "TEXT", "BLOB".
std::string_view column_type_sql(ColumnType type);

enum ColumnFlags : std::uint8_t { column_plain = 0, column_unique = 1, column_indexed = 2 };

// One declared column: field and column names are equal in this program. The id
// column is the table's primary key.
struct ColumnDecl {
    std::string_view field;
    std::string_view column;
    ColumnType type = ColumnType::Integer;
    bool not_null = false;
    bool unique = false;
    bool indexed = false;
    bool primary_key = false;
    // Table of the referenced model for a reference column, else empty.
    std::string_view references;
};

// A composite index over two or more columns, in order.
struct IndexDecl {
    std::span<const std::string_view> columns;
};

enum class DeleteRule : std::uint8_t { Nullify = 0, Cascade = 1, Deny = 2 };

// A relation declared by a model: one-to-many (children hold a reference field
// `inverse` that names the parent) or many-to-many (memberships in `join_table`).
struct RelationDecl {
    std::string_view field;
    std::string_view target_table;
    std::string_view inverse;
    std::optional<std::string_view> order_field;
    std::optional<std::string_view> join_table;
    DeleteRule rule = DeleteRule::Nullify;
};

// The run-time view of a declared model that the persistence layer reads.
struct ModelDecl {
    std::string_view table;
    std::span<const ColumnDecl> columns;
    std::span<const IndexDecl> indexes;
    std::span<const std::string_view> full_text;
    std::string_view tokenizer;
    std::span<const RelationDecl> relations;
};

// One field of a model: its name, its member and its column flags.
template <auto Member>
struct FieldDecl;

template <class R, class V, V R::*Member>
struct FieldDecl<Member> {
    using record_type = R;
    using value_type = V;
    static constexpr auto member = Member;

    std::string_view name;
    std::uint8_t flags = column_plain;

    static V& get(R& row) { return row.*Member; }
    static const V& get(const R& row) { return row.*Member; }
};

template <auto Member>
constexpr FieldDecl<Member> field(std::string_view name, std::uint8_t flags = column_plain)
{
    return FieldDecl<Member>{name, flags};
}

// The interned key of a model whose primary key is `RowId id`.
template <class R>
InternedKey id_key(const R& row)
{
    return intern_stored_key(StoredKey::integer(row.id.value));
}

template <class R>
InternedKey row_key_of(const R& row)
{
    return ModelTraits<R>::key(row);
}

// Calls `f(decl)` for every field of `R` in column order.
template <class R, class F>
constexpr void for_each_field(F&& f)
{
    std::apply([&](const auto&... decl) { (f(decl), ...); }, ModelTraits<R>::fields);
}

template <class R>
constexpr std::size_t field_count()
{
    return std::tuple_size_v<std::remove_cvref_t<decltype(ModelTraits<R>::fields)>>;
}

namespace detail {
template <class V>
struct column_shape {
    static constexpr ColumnType type = ColumnType::Integer;
    static constexpr bool not_null = true;
    static constexpr bool is_key = false;
};
template <>
struct column_shape<RowId> {
    static constexpr ColumnType type = ColumnType::Integer;
    static constexpr bool not_null = true;
    static constexpr bool is_key = true;
};
template <>
struct column_shape<double> {
    static constexpr ColumnType type = ColumnType::Real;
    static constexpr bool not_null = true;
    static constexpr bool is_key = false;
};
template <>
struct column_shape<std::string> {
    static constexpr ColumnType type = ColumnType::Text;
    static constexpr bool not_null = true;
    static constexpr bool is_key = false;
};
template <class T>
struct column_shape<std::optional<T>> {
    static constexpr ColumnType type = column_shape<T>::type;
    static constexpr bool not_null = false;
    static constexpr bool is_key = false;
};
template <class V>
constexpr std::string_view referenced_table()
{
    if constexpr (is_one<V>::value) {
        return ModelTraits<typename is_one<V>::target>::table;
    } else if constexpr (requires { typename V::value_type; } && !std::is_same_v<V, std::string>) {
        if constexpr (is_one<typename V::value_type>::value)
            return ModelTraits<typename is_one<typename V::value_type>::target>::table;
        else
            return {};
    } else {
        return {};
    }
}
}  // namespace detail

// The column declarations of `R`, derived from its fields, in column order.
template <class R>
constexpr auto column_decls()
{
    std::array<ColumnDecl, field_count<R>()> out{};
    std::size_t i = 0;
    for_each_field<R>([&](const auto& decl) {
        using V = typename std::remove_cvref_t<decltype(decl)>::value_type;
        using Shape = detail::column_shape<V>;
        out[i++] = ColumnDecl{decl.name,
                              decl.name,
                              Shape::type,
                              Shape::not_null,
                              (decl.flags & column_unique) != 0,
                              (decl.flags & column_indexed) != 0,
                              Shape::is_key,
                              detail::referenced_table<V>()};
    });
    return out;
}

template <class R>
inline constexpr auto column_decls_v = column_decls<R>();

// The run-time declaration of a database model.
template <class R>
ModelDecl model_decl()
{
    using T = ModelTraits<R>;
    return ModelDecl{T::table, column_decls_v<R>, T::indexes, T::full_text, T::tokenizer, T::relations};
}

}  // namespace zezi_model
